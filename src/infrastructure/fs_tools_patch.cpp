// The tools that change the set of files: apply_unified_diff, delete_file and move_file.
//
// Unlike the editing tools they keep the transaction id of each record and drop the record
// again when the change it guards fails, so that an undo never "restores" what never
// changed. They refuse what they cannot journal: the workspace root, folder renames, and
// folder trees too deep, too many or too large for the journal to hold whole.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "infrastructure/fs_tools_internal.hpp"
#include "infrastructure/search_tools.hpp"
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
using search_tools::path_text;

namespace {

// Deeper trees than collection allows can appear while a delete runs; the removal walk
// stops somewhere rather than recursing without bound.
constexpr unsigned kMaxRemovalDepth = 64;

// Each path being a prefix of the other leaves no room for an extra component on either side, so
// the two match component for component.
bool same_path(const fs::path& a, const fs::path& b) {
    return search_tools::path_starts_with(a, b) && search_tools::path_starts_with(b, a);
}

// The lock is a temporary that lasts until the end of this statement, so a caller needs no lock of
// its own around the call.
void discard(SharedJournal& journal, const std::string& transaction_id) { journal.lock()->discard_tx(transaction_id); }

// Names in a folder, read before anything in it is removed.
std::expected<std::vector<std::string>, int> list_names(int dir_fd) {
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // dir_fd stays open for the caller's fstatat, openat and unlinkat calls. The two share one
    // read position: a second listing through the same dir_fd would start where the first one
    // ended.
    const int listing_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return std::unexpected(errno);
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
        // A failed fdopendir has not taken the descriptor over, so it is closed by hand, after
        // errno is saved from whatever close does to it.
        const int err = errno;
        ::close(listing_fd);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end of the folder and on an error, and only errno tells
    // them apart. It is therefore cleared before each call, also after the body of the loop, where
    // an allocation may have set it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Taken before closedir, which may change errno. On a read error the names gathered so far are
    // dropped, so a caller never takes a partial list for the whole folder.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(err);
    return names;
}

// Removes everything inside the open folder. Entries are examined without following links
// and folders opened with O_NOFOLLOW, so a link met (or swapped in) during the walk is
// removed itself and never followed. Gives errno, or 0.
int remove_folder_contents(int dir_fd, unsigned depth) {
    // The starting folder is depth 0, so folders down to depth 64 are emptied and one at depth 65
    // ends the walk. What was removed before that stays removed. Each level keeps its own
    // descriptor open while its subfolders are emptied, so this bound also limits the open
    // descriptors.
    if (depth > kMaxRemovalDepth) return ELOOP;
    auto names = list_names(dir_fd);
    if (!names) return names.error();
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished after the listing is already what the walk wants, so it is no
            // error, here or at the unlinkat calls below.
            if (errno == ENOENT) continue;
            return errno;
        }
        if (S_ISDIR(st.st_mode)) {
            // Opened relative to dir_fd, so renaming or replacing a folder higher up cannot lead
            // the walk into another tree. A link in this place makes the open fail with ELOOP or
            // ENOTDIR, and the name is then unlinked like a file.
            plumbing::UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child) {
                if (int err = remove_folder_contents(child.get(), depth + 1); err != 0) return err;
                child.reset();
                // AT_REMOVEDIR removes an empty folder only: an entry created after the listing
                // makes this fail, and the walk stops with that error.
                if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
                continue;
            }
            // Replaced by a link or a file since it was examined: remove that instead.
            if (errno != ELOOP && errno != ENOTDIR) return errno;
        }
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    }
    return 0;
}

// Empties the folder through its descriptor, then removes the folder itself by path, since rmdir
// needs it empty. O_NOFOLLOW covers the last component: if that is a link, the open fails and
// nothing behind it is touched. Returns 0 or the errno of the first step that failed.
int remove_folder_tree(const fs::path& folder) {
    plumbing::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    if (int err = remove_folder_contents(fd.get(), 0); err != 0) return err;
    fd.reset();
    return ::rmdir(folder.c_str()) == 0 ? 0 : errno;
}

// Content the journal would hold for these files: regular files within its per-file limit.
std::uint64_t journaled_bytes(const std::vector<fs::path>& paths) {
    std::uint64_t total = 0;
    for (const fs::path& p : paths) {
        struct stat st {};
        // Files that are gone, links and other special entries add nothing to the sum.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // A file of exactly the limit counts in full, while one byte more makes it count as zero,
        // not as a part of its size.
        if (size <= TransactionJournal::kMaxPriorContentBytes) total += size;
    }
    return total;
}

} // namespace

// =======================================================================================
// Journal steps

std::string record_patch_change(SharedJournal& journal, std::optional<std::uint64_t> group, const fs::path& path) {
    // Has to run before the file is changed. The returned id is what the caller hands to discard
    // when the change fails; a patch of a single file passes no group.
    return journal.lock()->record("apply_unified_diff", path, group);
}

// Takes over the lock the caller acquired and releases it before returning, so the caller can lock
// the journal again, as discard does after a failed unlink.
std::string record_delete(SharedJournal::Access locked, const fs::path& path) {
    std::string id = locked->record("delete_file", path);
    locked.unlock();
    return id;
}

// Both records are made under one lock and share a group, so no other record can come between them
// and they belong to one change. The ids come back in the order source, target.
std::pair<std::string, std::string> record_move(SharedJournal::Access locked, const fs::path& source,
                                                const fs::path& target) {
    const std::uint64_t group = locked->next_group();
    std::string source_id = locked->record("move_file", source, group);
    std::string target_id = locked->record_move_target(source, target, group);
    locked.unlock();
    return {std::move(source_id), std::move(target_id)};
}

// Appends to targets every entry below the folder that is not itself a folder. The recursion
// shares the one vector, so the limit holds for the whole tree and not per folder. Subfolders are
// walked but not listed, so an empty one leaves no trace in targets. After an error the vector
// holds a partial list that must not be used.
Result<void> collect_delete_targets(const fs::path& folder, std::vector<fs::path>& targets, std::uint32_t depth,
                                    std::size_t limit) {
    // The first call passes depth 0, so a maximum of N allows N levels of subfolders. The test
    // comes before the open, so even an empty folder one level deeper refuses the whole delete.
    if (depth > kDeleteMaxDepth) return std::unexpected(Error::text("Directory nesting exceeds safe delete journaling depth"));
    plumbing::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Starts out as the error of the open above, so it has to follow that call directly, before
    // anything else can change errno. When the open succeeded, the listing replaces it.
    std::expected<std::vector<std::string>, int> names = std::unexpected(errno);
    if (fd) names = list_names(fd.get());
    if (!names) {
        return std::unexpected(Error::text(
            fmt::format("Failed reading directory '{}': {}", path_text(folder), os_error_text(names.error()))));
    }
    // Closed before the recursion, so that a deep tree does not hold one descriptor per level.
    fd.reset();
    for (const std::string& name : *names) {
        const fs::path entry = search_tools::join_path(folder, name);
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        // The lstat above does not follow links, so a link to a folder is not entered: it becomes
        // a target itself.
        if (S_ISDIR(st.st_mode)) {
            DZ_TRY(collect_delete_targets(entry, targets, depth + 1, limit));
            continue;
        }
        // Tested before the entry is added: with a limit of 3 the third file finds two in the list
        // and is taken, and the fourth is refused.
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
        // Without a further newline find gives npos, which is cut to the size of the text, so a
        // last line without a newline is still examined. For "a\nb" start goes from 0 to 2 and
        // then to 4, past the size of 3, which ends the loop.
        const std::size_t end = std::min(diff_text.find('\n', start), diff_text.size());
        // Whitespace before the marker does not hide it, but an added line such as "+*** Move to:"
        // begins with "+" and passes as file content.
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

// Applies the patches one by one, in their order, each on its own: a failure adds a message to
// errors and the loop goes on with the next file. Files already changed are not rolled back, so
// the result can report changes and errors side by side.
FileToolOutcome apply_unified_diff(const ToolCall& call) {
    const std::string_view diff_text = DZ_TRY(required_text(call.arguments, "diff"));
    DZ_TRY(refuse_v4a_move(diff_text));
    const std::vector<FilePatch> patches = plumbing::DeterministicPatchEngine::parse(diff_text);
    if (patches.empty()) return std::unexpected(Error::text("No valid Unified Diff or V4A patch operations found"));

    // The records of a patch of several files are undone together.
    std::optional<std::uint64_t> group;
    // The temporary lock is gone at the end of the statement, so the record calls in the loop can
    // take it again.
    if (patches.size() >= 2) group = call.journal.lock()->next_group();

    std::vector<std::string> modified;
    std::vector<std::string> diffs;
    std::vector<std::string> errors;
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    bool truncated = false;

    for (const FilePatch& patch : patches) {
        auto path = confine(call, patch.path);
        if (!path) {
            errors.push_back(std::move(path.error().message));
            continue;
        }
        std::string old_text;
        std::string new_text;
        switch (patch.op) {
        case PatchOp::Delete: {
            // The old text only feeds the diff summary here. A file that cannot be read within the
            // limit is still deleted, and its summary is made from empty text.
            old_text = search_tools::read_text_file_bounded(*path, search_tools::kFileToolReadLimit).value_or("");
            const std::string tx = record_patch_change(call.journal, group, *path);
            if (::unlink(path->c_str()) != 0) {
                // The reason is read from errno first, because dropping the record may overwrite
                // it.
                const std::string reason = plumbing::last_os_error_text();
                discard(call.journal, tx);
                errors.push_back(fmt::format("Failed to delete '{}': {}", patch.path, reason));
                // Inside the switch this continues the loop over the patches, so a failed file
                // never reaches the summary below.
                continue;
            }
            break;
        }
        case PatchOp::Add: {
            // A patch without content creates an empty file. old_text stays empty, so the summary
            // shows the whole content as added.
            new_text = patch.content.value_or("");
            const std::string tx = record_patch_change(call.journal, group, *path);
            if (auto written = search_tools::atomic_write_file(*path, new_text); !written) {
                discard(call.journal, tx);
                errors.push_back(fmt::format("Failed to add '{}': {}", patch.path, written.error().message));
                continue;
            }
            break;
        }
        case PatchOp::Update: {
            // Unlike a delete, an update needs the old text to place its hunks, so a failed read
            // ends the work on this file.
            auto read = search_tools::read_text_file_bounded(*path, search_tools::kFileToolReadLimit);
            if (!read) {
                errors.push_back(fmt::format("Failed to read '{}': {}", patch.path, read.error().message));
                continue;
            }
            old_text = std::move(*read);
            // The hunks are applied in memory, and a mismatch leaves the file as it was. The
            // record is made only after this step, so neither a failed read nor a mismatch has one
            // to discard.
            auto patched = plumbing::DeterministicPatchEngine::apply_hunks(old_text, patch.hunks);
            if (!patched) {
                errors.push_back(fmt::format("Patch mismatch in '{}': {}", patch.path, patched.error().message));
                continue;
            }
            new_text = std::move(*patched);
            const std::string tx = record_patch_change(call.journal, group, *path);
            if (auto written = search_tools::atomic_write_file(*path, new_text); !written) {
                discard(call.journal, tx);
                errors.push_back(fmt::format("Failed to write '{}': {}", patch.path, written.error().message));
                continue;
            }
            break;
        }
        }
        // Reached only by a change that succeeded. A delete arrives with an empty new_text, an add
        // with an empty old_text and an update with both as read and patched.
        ChangeSummary summary = summarize_change(call.root, *path, old_text, new_text);
        modified.push_back(std::move(summary.relative_path));
        diffs.push_back(std::move(summary.diff));
        added += summary.lines_added;
        removed += summary.lines_removed;
        truncated = truncated || summary.diff_truncated;
    }

    // The call fails as a whole only when no file was changed. If one of three files fails, the
    // caller gets a result with success false, two modifiedFiles and one entry in errors, and so
    // learns what did change.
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
    // The files' diffs can each be short enough and still be too long together, so the joined text
    // is capped again. diffTruncated reports either kind of cut.
    auto [diff, cut] = cap_diff(std::move(joined_diff));

    json result = json::object();
    // success and relativePath are read before the lines below move errors and modified into the
    // result, which leaves both vectors without their contents.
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

// Collects, checks both limits, records and only then removes, so every refusal comes while the
// tree and the journal are still untouched.
FileToolOutcome delete_folder(const ToolCall& call, const fs::path& folder) {
    std::vector<fs::path> targets;
    DZ_TRY(collect_delete_targets(folder, targets, 0, kDeleteCollectLimit));

    // A tree the journal cannot hold whole would push its own first records out and make
    // the undo silently partial: refuse it before anything is recorded or removed.
    if (targets.size() > TransactionJournal::kMaxTransactions) {
        return std::unexpected(Error::text(fmt::format("Refusing recursive delete exceeding {} journaled files",
                                                       TransactionJournal::kMaxTransactions)));
    }
    // The number of files says nothing about their size, so the content the journal would have to
    // keep is checked separately.
    if (journaled_bytes(targets) > TransactionJournal::kMaxTotalPriorBytes) {
        return std::unexpected(Error::text(fmt::format("Refusing recursive delete exceeding {} MiB of journaled content",
                                                       TransactionJournal::kMaxTotalPriorBytes / (1024 * 1024))));
    }

    {
        // One group, so that "undo last change" brings the whole folder back.
        auto journal = call.journal.lock();
        // The lock is held until every target is recorded, so records of other calls cannot fall
        // in between. The block ends before the removal, which can take long and does not need the
        // journal.
        const std::uint64_t group = journal->next_group();
        for (const fs::path& target : targets) journal->record("delete_file", target, group);
    }

    // The removal may fail halfway, with some files already gone, so the records made above stay
    // in the journal.
    if (int err = remove_folder_tree(folder); err != 0) {
        return std::unexpected(Error::text(fmt::format("Failed to remove directory: {}", os_error_text(err))));
    }
    json result = json::object();
    result["success"] = true;
    result["path"] = path_text(folder);
    return result;
}

FileToolOutcome delete_single_file(const ToolCall& call, const fs::path& path) {
    // Read before the unlink, as the diff in the result needs the text. Failing to read it does
    // not stop the delete.
    const std::string old_text =
        search_tools::read_text_file_bounded(path, search_tools::kFileToolReadLimit).value_or("");
    const std::string tx = record_delete(call.journal.lock(), path);
    if (::unlink(path.c_str()) != 0) {
        const std::string reason = plumbing::last_os_error_text();
        discard(call.journal, tx);
        return std::unexpected(Error::text(fmt::format("Failed to delete file: {}", reason)));
    }
    return change_result(path, summarize_change(call.root, path, old_text, ""));
}

} // namespace

FileToolOutcome delete_file(const ToolCall& call) {
    const std::string_view raw_path = DZ_TRY(required_text(call.arguments, "path"));
    const fs::path path = DZ_TRY(confine(call, raw_path));

    // Without the root's real path the comparison below has nothing to go by, so a root that
    // cannot be resolved ends the call before anything is deleted.
    const auto canonical_root = search_tools::real_path(call.root);
    if (!canonical_root) {
        return std::unexpected(
            Error::text(fmt::format("Failed to resolve workspace root: {}", plumbing::last_os_error_text())));
    }
    if (same_path(path, *canonical_root)) {
        return std::unexpected(Error::text("Access denied: cannot delete workspace root directory"));
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected(Error::text(fmt::format("File '{}' does not exist", path_text(path))));
    }
    // A folder gets one record per file in a common group and a result without a diff; a single
    // file gets one record and a diff that shows its text as removed.
    return S_ISDIR(st.st_mode) ? delete_folder(call, path) : delete_single_file(call, path);
}

// =======================================================================================
// move_file

FileToolOutcome move_file(const ToolCall& call) {
    const std::string_view raw_source = DZ_TRY(required_text(call.arguments, "source"));
    const std::string_view raw_target = DZ_TRY(required_text(call.arguments, "target"));
    const fs::path source = DZ_TRY(confine(call, raw_source));
    const fs::path target = DZ_TRY(confine(call, raw_target));

    if (const auto canonical_root = search_tools::real_path(call.root); canonical_root && same_path(source, *canonical_root)) {
        return std::unexpected(Error::text("Cannot move the workspace root directory"));
    }
    struct stat st {};
    // A source that does not exist passes this test. The rename below then fails, and its error is
    // what the caller sees.
    if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return std::unexpected(Error::text(fmt::format(
            "Refusing move_file on directory '{}' because directory renames cannot be atomically journaled",
            path_text(source))));
    }

    // rename replaces an existing target file without asking, so the target too has to be recorded
    // before the move.
    const auto [source_tx, target_tx] = record_move(call.journal.lock(), source, target);
    if (auto parent = target.parent_path(); !parent.empty()) {
        // A failure here needs no report of its own: if the folder is still missing, the rename
        // fails and gives the reason.
        std::error_code ignored;
        fs::create_directories(parent, ignored);
    }
    // rename works only within one file system. Across two it fails with EXDEV, and no copy is
    // tried instead.
    if (::rename(source.c_str(), target.c_str()) != 0) {
        const std::string reason = plumbing::last_os_error_text();
        {
            // Both records go under one lock, the later one first, so no other user of the journal
            // finds half of the pair.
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
