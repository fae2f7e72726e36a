// The tools that change the set of files: apply_unified_diff, delete_file and move_file.
//
// Unlike the editing tools they keep the transaction id of each record and drop the record
// again when the change it guards fails, so that an undo never "restores" what never
// changed. They refuse what they cannot journal: the workspace root, folder renames, and
// folder trees too deep, too many or too large for the journal to hold whole. Each opens the
// folder of every file it changes once under confinement and works only relative to it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/git_guard/git_pointer_files.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::fs_tools {

namespace fs = std::filesystem;
using nlohmann::json;
using plumbing::FilePatch;
using plumbing::PatchOp;
using plumbing::os_error_text;
using path_bytes::path_text;

namespace {

// Two paths that are each a prefix of the other are the same path. One direction alone would also
// hold for a folder and anything inside it, and the root check in delete_file would then refuse
// every file of the workspace.
bool same_path(const fs::path& a, const fs::path& b) {
    return path_bytes::path_starts_with(a, b) && path_bytes::path_starts_with(b, a);
}

// The lock lasts for this one statement. The callers have let go of the journal by the time a file
// operation fails, so the lock has to be taken afresh here.
void discard(SharedJournal& journal, const std::string& transaction_id) { journal.lock()->discard_tx(transaction_id); }

// Content the journal would hold for these files: regular files within its per-file limit.
std::uint64_t journaled_bytes(const std::vector<fs::path>& paths) {
    // Sum over the paths as they are now, so it has to run before anything is removed. With lstat
    // a symbolic link counts as a link, not as the file it points to, and adds nothing; a path
    // that cannot be examined adds nothing either.
    std::uint64_t total = 0;
    for (const fs::path& p : paths) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // A file above the per-file limit adds 0, not the limit: one such file beside two of 10
        // bytes gives a total of 20.
        if (size <= TransactionJournal::kMaxPriorContentBytes) total += size;
    }
    return total;
}

} // namespace

// =======================================================================================
// Journal steps

std::string record_patch_change(SharedJournal& journal, std::optional<std::uint64_t> group, const fs::path& path,
                                const fs::path& root) {
    // Call this before touching the file: the journal is given the path and no content. The
    // returned id is what discard needs if the change then fails. `group` is empty for a patch of
    // a single file.
    return journal.lock()->record("apply_unified_diff", path, group, root);
}

// Takes over the caller's lock and releases it before returning, so the removal that follows runs
// with the journal free and a failed one can lock it again to discard the id.
std::string record_delete(SharedJournal::Access locked, const fs::path& path, const fs::path& root) {
    std::string id = locked->record("delete_file", path, std::nullopt, root);
    locked.unlock();
    return id;
}

// Both halves of a move share one group and are written under one lock, so no other call can put a
// record between them. The ids come back as source first, target second; move_file unpacks them in
// that order.
std::pair<std::string, std::string> record_move(SharedJournal::Access locked, const fs::path& source,
                                                const fs::path& target, const fs::path& root) {
    const std::uint64_t group = locked->next_group();
    std::string source_id = locked->record("move_file", source, group, root);
    std::string target_id = locked->record_move_target(source, target, group, root);
    locked.unlock();
    return {std::move(source_id), std::move(target_id)};
}

// Walks the tree depth first and appends to `targets` whatever is not a folder. Folders are
// neither listed nor counted, so a tree of empty folders gives an empty list. On an error
// `targets` may already hold part of the tree and must not be used.
Result<void> collect_delete_targets(const fs::path& folder, std::vector<fs::path>& targets, std::uint32_t depth,
                                    std::size_t limit) {
    // The top folder is depth 0 and a folder at exactly kDeleteMaxDepth is still read; one level
    // further fails the whole walk.
    if (depth > kDeleteMaxDepth) return std::unexpected(Error::text("Directory nesting exceeds safe delete journaling depth"));
    // With O_NOFOLLOW a symbolic link standing at the folder's own name makes the open fail
    // instead of leading the walk to another tree.
    plumbing::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // errno is copied directly after open, before another call can overwrite it. If the open
    // succeeded, the copy means nothing and the next line replaces it.
    std::expected<std::vector<std::string>, int> names = std::unexpected(errno);
    if (fd) names = list_folder_names(fd.get());
    if (!names) {
        return std::unexpected(Error::text(
            fmt::format("Failed reading directory '{}': {}", path_text(folder), os_error_text(names.error()))));
    }
    // Closed before the recursion, so a deep tree does not hold one open descriptor per level. The
    // names are already copied.
    fd.reset();
    for (const std::string& name : *names) {
        const fs::path entry = path_bytes::join_path(folder, name);
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        // As lstat does not follow links, a symbolic link to a folder is not a folder here: it
        // becomes a target itself and is never descended into.
        if (S_ISDIR(st.st_mode)) {
            DZ_TRY(collect_delete_targets(entry, targets, depth + 1, limit));
            continue;
        }
        // Tested before the append, so exactly `limit` entries are allowed: with a limit of 3 the
        // third is stored and the fourth fails the walk. The list is shared by all levels, so the
        // limit holds for the whole tree.
        if (targets.size() >= limit) {
            return std::unexpected(Error::text(fmt::format("Refusing recursive delete exceeding {} journaled files", limit)));
        }
        targets.push_back(entry);
    }
    return {};
}

namespace detail {

// =======================================================================================
// apply_unified_diff

namespace {

// The patch reader knows no rename: a V4A "*** Move to:" line would be skipped and the
// patch reported as applied while the file stays where it was.
Result<void> refuse_v4a_move(std::string_view diff_text) {
    constexpr std::string_view kMoveMarker = "*** Move to:";
    std::size_t start = 0;
    while (start < diff_text.size()) {
        // A last line without a newline ends at the end of the text. For "a\nb" the lines end at 1
        // and 3, and `start` goes 0, 2, 4, which ends the loop.
        const std::size_t end = std::min(diff_text.find('\n', start), diff_text.size());
        // Trimming lets the marker match when it is indented or followed by a carriage return. A
        // line with "+" or "-" before the marker is file content and does not match.
        if (plumbing::utf8::trim(diff_text.substr(start, end - start)).starts_with(kMoveMarker)) {
            return std::unexpected(Error::text(
                "V4A \"*** Move to:\" is not supported: nothing was changed. Move the file with "
                "move_file, then patch it under its new path."));
        }
        start = end + 1;
    }
    return {};
}

} // namespace

// Patches are applied one by one, and a failing one does not stop or roll back the others: its
// message is collected and the loop goes on. The call fails as a whole only if no patch took
// effect.
FileToolOutcome apply_unified_diff(const ToolCall& call) {
    const std::string_view diff_text = DZ_TRY(required_text(call.arguments, "diff"));
    DZ_TRY(refuse_v4a_move(diff_text));
    const std::vector<FilePatch> patches = plumbing::DeterministicPatchEngine::parse(diff_text);
    if (patches.empty()) return std::unexpected(Error::text("No valid Unified Diff or V4A patch operations found"));

    // The records of a patch of several files are undone together.
    std::optional<std::uint64_t> group;
    // Counts patches, not distinct files: two patches of the same file also get a group. The lock
    // is released again at the end of the statement.
    if (patches.size() >= 2) group = call.journal.lock()->next_group();

    std::vector<std::string> modified;
    std::vector<std::string> diffs;
    std::vector<std::string> errors;
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    bool truncated = false;

    // Order matters: each patch is applied to what is on disk at that point, so a second patch of
    // the same file has to match the result of the first.
    for (const FilePatch& patch : patches) {
        auto path = confine(call, patch.path);
        if (!path) {
            errors.push_back(std::move(path.error().message));
            continue;
        }
        auto file = ConfinedFile::open(call.root, *path, patch.op == PatchOp::Add);
        if (!file) {
            errors.push_back(fmt::format("Failed to reach '{}': {}", patch.path, file.error().message));
            continue;
        }
        std::string old_text;
        std::string new_text;
        // Inside this switch `continue` moves on to the next patch and so skips the summary below,
        // while `break` leads to it. Each failing branch must use `continue`, or the file would be
        // reported as modified.
        switch (patch.op) {
        case PatchOp::Delete: {
            // The old text serves only the diff. A file that cannot be read as text is still
            // deleted, and its summary is then built from an empty text.
            old_text = file->read_text(search_tools::kFileToolReadLimit).value_or("");
            // Recorded before the removal, while the file is still there to be recorded; a failed
            // removal takes the record back.
            const std::string tx = record_patch_change(call.journal, group, *path, call.root);
            if (auto unlinked = file->remove_file(); !unlinked) {
                discard(call.journal, tx);
                errors.push_back(fmt::format("Failed to delete '{}': {}", patch.path, os_error_text(unlinked.error())));
                continue;
            }
            break;
        }
        case PatchOp::Add: {
            // An Add without content writes an empty file. `old_text` stays empty, so the summary
            // is that of a new file.
            new_text = patch.content.value_or("");
            // Judged before the record is made, so a refusal leaves nothing in the journal to
            // discard.
            if (auto pointer = git_pointer_files::refuse_pointer_outside(call.root, *path, new_text); !pointer) {
                errors.push_back(std::move(pointer.error().message));
                continue;
            }
            const std::string tx = record_patch_change(call.journal, group, *path, call.root);
            if (auto written = file->write_atomic(new_text); !written) {
                discard(call.journal, tx);
                errors.push_back(fmt::format("Failed to add '{}': {}", patch.path, written.error().message));
                continue;
            }
            break;
        }
        case PatchOp::Update: {
            auto read = file->read_text(search_tools::kFileToolReadLimit);
            if (!read) {
                errors.push_back(fmt::format("Failed to read '{}': {}", patch.path, read.error().message));
                continue;
            }
            old_text = std::move(*read);
            // Everything that can refuse an update, the read, the hunks and the pointer check,
            // comes before the record and the write. A mismatch therefore leaves both file and
            // journal as they were.
            auto patched = plumbing::DeterministicPatchEngine::apply_hunks(old_text, patch.hunks);
            if (!patched) {
                errors.push_back(fmt::format("Patch mismatch in '{}': {}", patch.path, patched.error().message));
                continue;
            }
            new_text = std::move(*patched);
            if (auto pointer = git_pointer_files::refuse_pointer_outside(call.root, *path, new_text); !pointer) {
                errors.push_back(std::move(pointer.error().message));
                continue;
            }
            const std::string tx = record_patch_change(call.journal, group, *path, call.root);
            if (auto written = file->write_atomic(new_text); !written) {
                discard(call.journal, tx);
                errors.push_back(fmt::format("Failed to write '{}': {}", patch.path, written.error().message));
                continue;
            }
            break;
        }
        }
        // Reached only after a change took effect. For a delete `new_text` is still empty, for an
        // add `old_text` is.
        ChangeSummary summary = summarize_change(call.root, *path, old_text, new_text);
        modified.push_back(std::move(summary.relative_path));
        diffs.push_back(std::move(summary.diff));
        added += summary.lines_added;
        removed += summary.lines_removed;
        truncated = truncated || summary.diff_truncated;
    }

    // Every patch ends in either `errors` or `modified`, so this is the case where all failed. If
    // two of three succeed, the call returns a result with "success" false, two modified files and
    // one error.
    if (!errors.empty() && modified.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i > 0) joined.append("; ");
            joined.append(errors[i]);
        }
        return std::unexpected(Error::text(std::move(joined)));
    }

    std::string joined_diff;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        if (i > 0) joined_diff.push_back('\n');
        joined_diff.append(diffs[i]);
    }
    // The joined text is capped once more, as several diffs can be too long together even when
    // none was cut alone. Either cut sets "diffTruncated".
    auto [diff, cut] = cap_diff(std::move(joined_diff));

    json result = json::object();
    // "success" and "relativePath" are read before `errors` and `modified` are moved into the
    // result; after the moves both would be read from emptied lists.
    result["success"] = errors.empty();
    result["relativePath"] = modified.empty() ? std::string() : modified.front();
    result["modifiedFiles"] = std::move(modified);
    result["errors"] = std::move(errors);
    result["diff"] = std::move(diff);
    result["linesAdded"] = added;
    result["linesRemoved"] = removed;
    result["diffTruncated"] = truncated || cut;
    return result;
}

// =======================================================================================
// delete_file

namespace {

// Collects, checks the limits, records every file and only then removes the tree. Up to the
// recording a failure leaves disk and journal untouched.
FileToolOutcome delete_folder(const ToolCall& call, const ConfinedFile& confined) {
    const fs::path& folder = confined.path();
    std::vector<fs::path> targets;
    DZ_TRY(collect_delete_targets(folder, targets, 0, kDeleteCollectLimit));

    // A tree the journal cannot hold whole would push its own first records out and make
    // the undo silently partial: refuse it before anything is recorded or removed.
    if (targets.size() > TransactionJournal::kMaxTransactions) {
        return std::unexpected(Error::text(fmt::format("Refusing recursive delete exceeding {} journaled files",
                                                       TransactionJournal::kMaxTransactions)));
    }
    if (journaled_bytes(targets) > TransactionJournal::kMaxTotalPriorBytes) {
        return std::unexpected(Error::text(fmt::format("Refusing recursive delete exceeding {} MiB of journaled content",
                                                       TransactionJournal::kMaxTotalPriorBytes / (1024 * 1024))));
    }

    {
        // One group, so that "undo last change" brings the whole folder back.
        auto journal = call.journal.lock();
        // The lock is held over the whole loop, so the group's records stand together, and is
        // released by the closing brace before the removal starts.
        const std::uint64_t group = journal->next_group();
        for (const fs::path& target : targets) journal->record("delete_file", target, group, call.root);
    }

    // Unlike with a single file, a failure here keeps the records: part of the tree may already be
    // gone, and those files can only be brought back from them.
    if (auto removed = confined.remove_folder_tree(); !removed) {
        return std::unexpected(
            Error::text(fmt::format("Failed to remove directory: {}", os_error_text(removed.error()))));
    }
    json result = json::object();
    result["success"] = true;
    result["path"] = path_text(folder);
    return result;
}

FileToolOutcome delete_single_file(const ToolCall& call, const ConfinedFile& file) {
    const fs::path& path = file.path();
    const std::string old_text = file.read_text(search_tools::kFileToolReadLimit).value_or("");
    // The lock is handed over and released inside record_delete. Holding it here instead would
    // leave it locked when discard asks for it.
    const std::string tx = record_delete(call.journal.lock(), path, call.root);
    if (auto unlinked = file.remove_file(); !unlinked) {
        discard(call.journal, tx);
        return std::unexpected(
            Error::text(fmt::format("Failed to delete file: {}", os_error_text(unlinked.error()))));
    }
    return change_result(path, summarize_change(call.root, path, old_text, ""));
}

} // namespace

FileToolOutcome delete_file(const ToolCall& call) {
    const std::string_view raw_path = DZ_TRY(required_text(call.arguments, "path"));
    const fs::path path = DZ_TRY(confine(call, raw_path));

    // The root may be given through a symbolic link, so its resolved form is compared. If it
    // cannot be resolved, the comparison cannot be made and nothing is deleted.
    const auto canonical_root = path_bytes::real_path(call.root);
    if (!canonical_root) {
        return std::unexpected(
            Error::text(fmt::format("Failed to resolve workspace root: {}", plumbing::last_os_error_text())));
    }
    if (same_path(path, *canonical_root)) {
        return std::unexpected(Error::text("Access denied: cannot delete workspace root directory"));
    }

    const ConfinedFile file = DZ_TRY(ConfinedFile::open(call.root, path, false));
    const auto st = file.status();
    if (!st) return std::unexpected(Error::text(fmt::format("File '{}' does not exist", path_text(path))));
    // The kind is taken from the status of the opened entry, not from the arguments: the same
    // "path" key deletes a file or a whole folder.
    return S_ISDIR(st->st_mode) ? delete_folder(call, file) : delete_single_file(call, file);
}

// =======================================================================================
// move_file

FileToolOutcome move_file(const ToolCall& call) {
    const std::string_view raw_source = DZ_TRY(required_text(call.arguments, "source"));
    const std::string_view raw_target = DZ_TRY(required_text(call.arguments, "target"));
    const fs::path source = DZ_TRY(confine(call, raw_source));
    const fs::path target = DZ_TRY(confine(call, raw_target));

    if (const auto canonical_root = path_bytes::real_path(call.root);
        canonical_root && same_path(source, *canonical_root)) {
        return std::unexpected(Error::text("Cannot move the workspace root directory"));
    }
    const ConfinedFile from = DZ_TRY(ConfinedFile::open(call.root, source, false));
    // A source without a status is not refused here; it passes on to the rename, whose failure is
    // reported below.
    if (const auto st = from.status(); st && S_ISDIR(st->st_mode)) {
        return std::unexpected(Error::text(fmt::format(
            "Refusing move_file on directory '{}' because directory renames cannot be atomically journaled",
            path_text(source))));
    }

    // Decided by the target's name alone. Moves to other names are never read, so binary or very
    // large files can be moved there.
    if (git_pointer_files::names_pointer_file(target)) {
        // The moved bytes become the pointer: they are judged as if written there. What
        // cannot be read as text cannot be judged and is not moved there.
        auto moved_text = from.read_text(search_tools::kFileToolReadLimit);
        if (!moved_text) {
            return std::unexpected(Error::text(fmt::format("Refusing to move '{}' to '{}': {}", path_text(source),
                                                           path_text(target), moved_text.error().message)));
        }
        DZ_TRY(git_pointer_files::refuse_pointer_outside(call.root, target, *moved_text));
    }
    // Recorded before the target is opened, so from here on each failure has two records to take
    // back.
    const auto [source_tx, target_tx] = record_move(call.journal.lock(), source, target, call.root);
    auto to = ConfinedFile::open(call.root, target, true);
    // The 0 is a placeholder that lets a target that cannot be opened and a failed rename share
    // one branch. It is never shown: without `to`, the reason comes from the error of the open.
    std::expected<void, int> moved = std::unexpected(0);
    if (to) moved = from.rename_to(*to);
    if (!moved) {
        const std::string reason = to ? os_error_text(moved.error()) : to.error().message;
        {
            // Both records go under one lock, the newer first, so no other call can find half a
            // move in the journal. The block ends the lock before the message is built.
            auto journal = call.journal.lock();
            journal->discard_tx(target_tx);
            journal->discard_tx(source_tx);
        }
        return std::unexpected(Error::text(
            fmt::format("Failed to move '{}' -> '{}': {}", path_text(source), path_text(target), reason)));
    }

    json result = json::object();
    result["success"] = true;
    result["source"] = path_text(source);
    result["target"] = path_text(target);
    return result;
}

} // namespace detail

} // namespace dz::infrastructure::fs_tools
