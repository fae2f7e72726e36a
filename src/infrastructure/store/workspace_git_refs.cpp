/*
 * Records where a workspace's git refs, HEAD, stash and index stand, and later moves them back by
 * running git through the runner the caller supplies. A record is read from the repository, turned
 * into line-based text and kept under a snapshot id, with the index tree in a separate folder.
 * Putting back reads the present state first and compares it with the target and, when a turn is
 * being undone, with the state that turn left, so that what changed afterwards is reported instead
 * of overwritten. Refs go first, then the stash, then the index, and outcomes are gathered as
 * message lines. The rest sweeps records no longer kept and finds the git folder that governs a
 * path.
 */
#include "infrastructure/store/workspace_git_refs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "infrastructure/store/workspace_cas_storage.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

constexpr std::string_view kGitRefsRecordHeader = "git-refs 1";
constexpr std::string_view kGitIndexRecordHeader = "git-index 1";
constexpr std::uint64_t kMaxGitIndexRecordBytes = 4096;
constexpr std::string_view kGitIndexName = "index";
constexpr std::string_view kGitRefsRefLine = "ref ";
constexpr std::string_view kGitRefsHeadLine = "head ";
constexpr std::string_view kGitRefsStashLine = "stash ";
constexpr std::string_view kGitHeadName = "HEAD";
constexpr std::string_view kGitStashRef = "refs/stash";
// Marks a symbolic value in a record, as in "ref: refs/heads/main"; a value without it is an
// object name. `set_ref` picks its git command by this prefix.
constexpr std::string_view kGitSymbolicPrefix = "ref: ";
// A repository with tens of thousands of tags stays far below this.
constexpr std::uint64_t kMaxGitRefsRecordBytes = 16ull * 1024 * 1024;
constexpr mode_t kGitRefsDirMode = 0700;

// A missing ref comes back as none, so absence compares like a value: none against an object name
// means created or removed, and two nones mean no change.
std::optional<std::string> recorded_ref_value(const GitRefsRecord& record, const std::string& name) {
    const auto it = record.refs.find(name);
    if (it == record.refs.end()) return std::nullopt;
    return it->second;
}

// Without a newline `find` gives npos and the whole trimmed text is kept, so one-line output needs
// no special case.
std::string first_line_trimmed(std::string_view text) {
    const std::string_view trimmed = plumbing::utf8::trim(text);
    return std::string(trimmed.substr(0, trimmed.find('\n')));
}

// Snapshot ids are made by the store ("snap_<turn>_<digest>[_<n>]"); anything else names
// no record, so no name can reach outside the records' folder.
bool is_git_refs_record_name(std::string_view id) {
    // The id becomes a file name: with '.' and '/' outside the set, neither ".." nor "a/b" passes.
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
           });
}

// Runs the git commands that change the repository and collects one message per outcome. It keeps
// references to the workspace path and the runner, so both must outlive it. A failure becomes a
// line and does not stop later calls.
class RefsPutBack {
public:
    RefsPutBack(const std::filesystem::path& workspace, const GitRefsRunner& git) : workspace_(workspace), git_(git) {}

    // `cat-file -e` only tests for existence. A run that fails for another reason also reads as
    // absent, so the caller then leaves things as they are.
    bool has_object(const std::string& object) const {
        return git_(workspace_, {"cat-file", "-e", object}).succeeded();
    }

    // `done_line` brings its own trailing space: "[Removed ref] " and "refs/heads/x" join into one
    // message. On failure the reason is git's first error line, or a fixed text when git could not
    // be started and left none.
    void run(std::vector<std::string> arguments, std::string_view done_line, const std::string& name) {
        const GitRefsRun ran = git_(workspace_, arguments);
        if (ran.succeeded()) {
            lines_.push_back(std::string(done_line) + name);
        } else {
            not_restored(name, ran.ran ? first_line_trimmed(ran.err) : "git did not run");
        }
    }

    void not_restored(const std::string& name, std::string_view why) {
        lines_.push_back("[Ref not restored] " + name + ": " + std::string(why));
    }

    // Sets one ref (or HEAD) to `want`, or removes it when `want` is none.
    void set_ref(const std::string& name, const std::optional<std::string>& want, const std::optional<std::string>& now) {
        if (!want) {
            std::vector<std::string> arguments = {"update-ref", "-d", name};
            // Given the old value, git deletes the ref only if it still holds it, which catches a
            // change made since the state was read. A symbolic value is no object name and cannot
            // serve as that guard.
            if (now && !now->starts_with(kGitSymbolicPrefix)) arguments.push_back(*now);
            run(std::move(arguments), "[Removed ref] ", name);
            return;
        }
        // Only the part after the prefix goes to git: "ref: refs/heads/main" passes
        // "refs/heads/main". No object is looked up, as HEAD may name a branch that has no commit
        // yet.
        if (want->starts_with(kGitSymbolicPrefix)) {
            run({"symbolic-ref", name, want->substr(kGitSymbolicPrefix.size())}, "[Restored ref] ", name);
            return;
        }
        // Checked beforehand so that the message gives a plain reason in place of git's own error.
        if (!has_object(*want)) {
            not_restored(name, "its object is no longer in the repository");
            return;
        }
        // Without `--no-deref`, writing HEAD while it is attached to a branch would move that
        // branch instead of detaching HEAD. The old value is again added as a guard when it is an
        // object name.
        std::vector<std::string> arguments = {"update-ref", "--no-deref", name, *want};
        if (now && !now->starts_with(kGitSymbolicPrefix)) arguments.push_back(*now);
        run(std::move(arguments), "[Restored ref] ", name);
    }

    // Rebuilds the stash's entries as `wanted` (newest first) from what it holds now.
    void set_stash(const std::vector<GitStashEntry>& wanted, bool stash_exists) {
        const std::string name(kGitStashRef);
        // `stash store` can only add, so the old entries must go first or they would stay beneath
        // the rebuilt ones. Deleting the ref drops its log of entries as well. With `wanted` empty
        // the loop below does nothing and the stash stays absent.
        if (stash_exists) {
            const GitRefsRun removed = git_(workspace_, {"update-ref", "-d", name});
            if (!removed.succeeded()) {
                not_restored(name, removed.ran ? first_line_trimmed(removed.err) : "git did not run");
                return;
            }
        }
        // `stash store` adds on top, so the oldest goes first.
        for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
            // For `wanted` = {C, B, A} the calls store A, B, C, which leaves C as the newest entry
            // again.
            const GitRefsRun stored = git_(workspace_, {"stash", "store", "-m", it->message, it->object});
            if (!stored.succeeded()) {
                not_restored(name, stored.ran ? first_line_trimmed(stored.err) : "git did not run");
                return;
            }
        }
        lines_.push_back("[Restored ref] " + name);
    }

    // Puts the index back to `want` while it holds `untouched` (what it holds when nobody
    // changed it since); leaves it and says why otherwise.
    void set_index(const std::optional<std::string>& want, const std::optional<std::string>& now,
                   const std::optional<std::string>& untouched, bool for_turn) {
        // Nothing to do when the target recorded no tree or the index already holds it; neither
        // case adds a message.
        if (!want || want == now) return;
        const std::string name(kGitIndexName);
        if (for_turn && !untouched) return; // the turn left no tree to compare with
        // No `now` means git could not write the index as a tree, for instance with unmerged
        // paths, so its content cannot be compared and is left alone. A restore that could not
        // learn HEAD's tree also ends here, because `untouched` is then none.
        if (!now || now != untouched) {
            lines_.push_back("[Index left] " + name +
                             (for_turn ? ": it changed after the turn" : ": it holds changes staged since"));
            return;
        }
        if (!has_object(*want)) {
            lines_.push_back("[Index left] " + name + ": its tree is no longer in the repository");
            return;
        }
        // Plain `read-tree` replaces the index entries and leaves the working files untouched.
        const GitRefsRun read = git_(workspace_, {"read-tree", *want});
        if (read.succeeded()) {
            lines_.push_back("[Restored index] " + name);
        } else {
            lines_.push_back("[Index left] " + name + ": " + (read.ran ? first_line_trimmed(read.err) : "git did not run"));
        }
    }

    // Moves the messages out, so it is called once, after the last step.
    std::vector<std::string> take_lines() { return std::move(lines_); }

private:
    const std::filesystem::path& workspace_;
    const GitRefsRunner& git_;
    std::vector<std::string> lines_;
};

bool holds_stash_entry(const std::vector<GitStashEntry>& entries, const GitStashEntry& entry) {
    return std::ranges::find(entries, entry) != entries.end();
}

} // namespace

// Produces lines such as "head ref: refs/heads/main", "ref <object> refs/tags/v1" and "stash
// <object> <message>" under the header. The index tree is not part of this text;
// `save_git_refs_record` writes it separately.
std::string git_refs_record_text(const GitRefsRecord& record) {
    std::string out(kGitRefsRecordHeader);
    out.push_back('\n');
    for (const auto& [name, value] : record.refs) {
        // HEAD has its own keyword because its value may contain a space ("ref: refs/heads/main"),
        // which would break the split at the first space that the parser uses for other refs.
        if (name == kGitHeadName) {
            out.append(kGitRefsHeadLine).append(value).push_back('\n');
        } else {
            out.append(kGitRefsRefLine).append(value).append(" ").append(name).push_back('\n');
        }
    }
    for (const GitStashEntry& entry : record.stash) {
        out.append(kGitRefsStashLine).append(entry.object).append(" ").append(entry.message).push_back('\n');
    }
    return out;
}

// Inverse of `git_refs_record_text`. One malformed line rejects the whole record, since a ref
// silently left out would later look like one that did not exist.
std::optional<GitRefsRecord> parse_git_refs_record(std::string_view text) {
    const auto lines = plumbing::split_git_lines(text);
    // A last line without its newline may have been cut short, so such text is refused.
    if (lines.empty() || lines.front() != kGitRefsRecordHeader || !text.ends_with('\n')) return std::nullopt;
    GitRefsRecord record;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with(kGitRefsHeadLine)) {
            record.refs[std::string(kGitHeadName)] = std::string(line.substr(kGitRefsHeadLine.size()));
            continue;
        }
        const bool is_ref = line.starts_with(kGitRefsRefLine);
        if (!is_ref && !line.starts_with(kGitRefsStashLine)) return std::nullopt;
        // For "ref abc refs/tags/v1" the rest is "abc refs/tags/v1": the first space is at 3,
        // giving object "abc" and name "refs/tags/v1". Only that first space splits, so stash
        // messages may contain more.
        const std::string_view rest = line.substr(is_ref ? kGitRefsRefLine.size() : kGitRefsStashLine.size());
        const std::size_t space = rest.find(' ');
        if (space == 0 || space == std::string_view::npos) return std::nullopt;
        std::string object(rest.substr(0, space));
        std::string second(rest.substr(space + 1));
        if (is_ref) {
            // A ref needs a name, while a stash entry may have an empty message.
            if (second.empty()) return std::nullopt;
            record.refs[std::move(second)] = std::move(object);
        } else {
            record.stash.push_back(GitStashEntry{std::move(object), std::move(second)});
        }
    }
    return record;
}

// Returns none rather than a partial record when refs, HEAD or stash cannot be read:
// `put_back_git_refs` takes a name missing from a record as a ref that does not exist. Only the
// index tree may be missing from a successful result.
std::optional<GitRefsRecord> read_git_refs(const std::filesystem::path& workspace, const GitRefsRunner& git) {
    if (!git) return std::nullopt;
    const GitRefsRun listed = git(workspace, {"for-each-ref", "--format=%(objectname) %(refname)"});
    if (!listed.succeeded()) return std::nullopt;
    GitRefsRecord record;
    for (const std::string_view line : plumbing::split_git_lines(listed.out)) {
        const std::size_t space = line.find(' ');
        if (space == 0 || space == std::string_view::npos || space + 1 == line.size()) return std::nullopt;
        record.refs[std::string(line.substr(space + 1))] = std::string(line.substr(0, space));
    }
    // With `-q`, exit code 1 means that HEAD is not symbolic; other failures are real errors and
    // end the read. A branch without commits still succeeds here, so its name is recorded.
    const GitRefsRun symbolic = git(workspace, {"symbolic-ref", "-q", "HEAD"});
    if (symbolic.succeeded()) {
        record.refs[std::string(kGitHeadName)] = std::string(kGitSymbolicPrefix) + first_line_trimmed(symbolic.out);
    } else if (symbolic.ran && symbolic.exit_code == 1) {
        // A detached HEAD names its commit.
        const GitRefsRun detached = git(workspace, {"rev-parse", "-q", "--verify", "HEAD"});
        if (!detached.succeeded()) return std::nullopt;
        record.refs[std::string(kGitHeadName)] = first_line_trimmed(detached.out);
    } else {
        return std::nullopt;
    }
    // Writes no tree object git lacks that a commit of this index would not write too.
    if (const GitRefsRun tree = git(workspace, {"write-tree"}); tree.succeeded()) {
        // When `write-tree` fails the tree stays none and the rest of the record is still used.
        record.index_tree = first_line_trimmed(tree.out);
    }
    // The ref listing shows only the newest stash entry; older ones exist in the ref's log. `log
    // -g` lists them newest first, the order `set_stash` expects. The command would fail without
    // the ref, hence the test.
    if (record.refs.contains(std::string(kGitStashRef))) {
        const GitRefsRun entries = git(workspace, {"log", "-g", "--format=%H %gs", std::string(kGitStashRef)});
        if (!entries.succeeded()) return std::nullopt;
        for (const std::string_view line : plumbing::split_git_lines(entries.out)) {
            const std::size_t space = line.find(' ');
            if (space == 0 || space == std::string_view::npos) return std::nullopt;
            record.stash.push_back(
                GitStashEntry{std::string(line.substr(0, space)), std::string(line.substr(space + 1))});
        }
    }
    return record;
}

// Without `turn_after` this restores `target`; with it, only what differs between `target` and
// `turn_after` is undone. Example for a turn that moved main from A to B: if main is now B it goes
// back to A, if it is A nothing runs, and if it is C it stays and is reported. The result is empty
// when there is no runner or the present state cannot be read.
std::vector<std::string> put_back_git_refs(const std::filesystem::path& workspace, const GitRefsRunner& git,
                                           const GitRefsRecord& target, const GitRefsRecord* turn_after) {
    if (!git) return {};
    const std::optional<GitRefsRecord> now = read_git_refs(workspace, git);
    if (!now) return {};
    RefsPutBack put_back(workspace, git);
    // For a restore: the tree of the commit HEAD names before any ref moves, which an index
    // with nothing staged holds.
    std::optional<std::string> head_tree;
    // HEAD's tree is needed only when a restore finds a different index. If git cannot name it,
    // `head_tree` stays none and `set_index` leaves the index as it is.
    if (!turn_after && target.index_tree && now->index_tree != target.index_tree) {
        if (const GitRefsRun tree = git(workspace, {"rev-parse", "-q", "--verify", "HEAD^{tree}"}); tree.succeeded()) {
            head_tree = first_line_trimmed(tree.out);
        }
    }

    // The refs to put back, HEAD first (it sorts before "refs/"), so that a branch the turn
    // made and checked out is no longer HEAD's when it is removed.
    std::vector<std::string> names;
    // The stash is skipped because it is a list of entries, merged separately below; setting its
    // ref alone would not bring back the older ones.
    const auto consider = [&](const std::string& name) {
        if (name == kGitStashRef || std::ranges::find(names, name) != names.end()) return;
        const bool changed = turn_after ? recorded_ref_value(target, name) != recorded_ref_value(*turn_after, name)
                                        : recorded_ref_value(target, name) != recorded_ref_value(*now, name);
        if (changed) names.push_back(name);
    };
    for (const auto& [name, value] : target.refs) consider(name);
    // Refs the turn created appear only in `turn_after` and must be considered so they can be
    // removed. A plain restore walks just the target's names, so branches created since then stay.
    if (turn_after) {
        for (const auto& [name, value] : turn_after->refs) consider(name);
    }
    std::ranges::sort(names);
    for (const std::string& name : names) {
        const std::optional<std::string> want = recorded_ref_value(target, name);
        const std::optional<std::string> current = recorded_ref_value(*now, name);
        if (current == want) continue;
        // The ref holds neither the wanted value nor the one the turn left, so it was moved
        // afterwards and overwriting it would lose that change.
        if (turn_after && current != recorded_ref_value(*turn_after, name)) {
            put_back.not_restored(name, "it changed after the turn");
            continue;
        }
        // `current` is handed on as the old value git checks before it changes the ref.
        put_back.set_ref(name, want, current);
    }

    const bool stash_changed = turn_after ? target.stash != turn_after->stash : target.stash != now->stash;
    if (stash_changed) {
        // Entries made since (and, for a turn, not by the turn) stay on top; those recorded
        // come back below them while git still has their commits.
        std::vector<GitStashEntry> wanted;
        // Example for a turn that stashed T on top of O: target {O}, after {T, O}, now {N, T, O}.
        // N is kept as newer, T is dropped as the turn's own, and the next loop adds O, giving {N,
        // O}.
        for (const GitStashEntry& entry : now->stash) {
            if (holds_stash_entry(target.stash, entry)) continue;
            if (turn_after && holds_stash_entry(turn_after->stash, entry)) continue;
            wanted.push_back(entry);
        }
        std::size_t gone = 0;
        for (const GitStashEntry& entry : target.stash) {
            // An entry the turn left and the user dropped since stays dropped.
            if (turn_after && !holds_stash_entry(now->stash, entry) && holds_stash_entry(turn_after->stash, entry)) {
                continue;
            }
            // An entry still in the stash needs no lookup. One that has left it returns only if
            // git still has its object; otherwise it is counted and reported once at the end.
            if (holds_stash_entry(now->stash, entry) || put_back.has_object(entry.object)) {
                wanted.push_back(entry);
            } else {
                ++gone;
            }
        }
        // An equal list skips the delete and rebuild, for example when a restore finds only newer
        // entries above the recorded ones.
        if (wanted != now->stash) {
            put_back.set_stash(wanted, now->refs.contains(std::string(kGitStashRef)));
        }
        if (gone > 0) {
            put_back.not_restored(std::string(kGitStashRef),
                                  std::to_string(gone) + " entries' objects are no longer in the repository");
        }
    }
    // Moving refs and storing stash entries do not alter the index, so the tree read at the start
    // still describes it. The expected content is what the turn left or, for a restore, the tree
    // of the former HEAD.
    put_back.set_index(target.index_tree, now->index_tree,
                       turn_after ? turn_after->index_tree : head_tree, turn_after != nullptr);
    return put_back.take_lines();
}

// Best effort: an unusable id or a linked folder ends the save quietly, and results of folder
// creation and writing are ignored, so an existing folder is no obstacle. The caller learns of no
// failure.
void save_git_refs_record(const std::filesystem::path& store_root, std::string_view id, const GitRefsRecord& record) {
    if (!is_git_refs_record_name(id)) return;
    const std::filesystem::path folder = store_root / kCasGitRefsDirName;
    if (!reject_if_symlink(folder)) return;
    (void)::mkdir(folder.c_str(), kGitRefsDirMode);
    (void)plumbing::atomic_write_file(folder / std::string(id), git_refs_record_text(record));
    const std::filesystem::path index_folder = store_root / kCasGitIndexDirName;
    // A record without an index tree gets no index file, which `load_git_refs_record` reads back
    // as a record whose tree is none.
    if (!record.index_tree || !reject_if_symlink(index_folder)) return;
    (void)::mkdir(index_folder.c_str(), kGitRefsDirMode);
    (void)plumbing::atomic_write_file(index_folder / std::string(id),
                                      std::string(kGitIndexRecordHeader) + "\n" + *record.index_tree + "\n");
}

// An unusable id, a linked folder, or a refs file that cannot be read or parsed gives none.
// Trouble with the index file merely leaves `index_tree` empty, because refs and stash can be put
// back without it.
std::optional<GitRefsRecord> load_git_refs_record(const std::filesystem::path& store_root, std::string_view id) {
    if (!is_git_refs_record_name(id)) return std::nullopt;
    const std::filesystem::path folder = store_root / kCasGitRefsDirName;
    if (!reject_if_symlink(folder)) return std::nullopt;
    const auto text = read_store_file(folder / std::string(id), kMaxGitRefsRecordBytes);
    if (!text) return std::nullopt;
    auto record = parse_git_refs_record(*text);
    if (!record) return record;
    const std::filesystem::path index_folder = store_root / kCasGitIndexDirName;
    if (!reject_if_symlink(index_folder)) return record;
    if (const auto index = read_store_file(index_folder / std::string(id), kMaxGitIndexRecordBytes)) {
        const auto lines = plumbing::split_git_lines(*index);
        // Exactly the header and one non-empty line, closed by a newline, are accepted; otherwise
        // the index file is ignored.
        if (lines.size() == 2 && lines[0] == kGitIndexRecordHeader && !lines[1].empty() && index->ends_with('\n')) {
            record->index_tree = std::string(lines[1]);
        }
    }
    return record;
}

namespace {

void sweep_records_folder(const std::filesystem::path& folder, const std::vector<std::string>& kept) {
    if (!reject_if_symlink(folder)) return;
    // `O_NOFOLLOW` also refuses a link that appears after the check above. A folder that was never
    // created fails to open, and there is nothing to sweep.
    plumbing::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd) return;
    // `release` gives up ownership before `fdopendir` is known to succeed, so the number is kept:
    // on failure it must be closed by hand, on success `closedir` closes it. It is therefore valid
    // only while `listing` lives.
    const int fd = dir_fd.get();
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(dir_fd.release()), &::closedir);
    if (!listing) {
        ::close(fd);
        return;
    }
    // Names are collected first and removed after the walk, so the folder does not change under
    // `readdir`. They are copied because the entry's buffer may be reused by the next call.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (std::ranges::find(kept, name) == kept.end()) stale.emplace_back(name);
    }
    // Removal is relative to the open folder, so it acts on the folder that was listed even if the
    // path now leads elsewhere. With flag 0 subfolders are not removed.
    for (const std::string& name : stale) (void)::unlinkat(fd, name.c_str(), 0);
}

} // namespace

// Both folders name their files by snapshot id, so one list serves for both. An empty `kept`
// clears them.
void sweep_git_refs_records(const std::filesystem::path& store_root, const std::vector<std::string>& kept) {
    sweep_records_folder(store_root / kCasGitRefsDirName, kept);
    sweep_records_folder(store_root / kCasGitIndexDirName, kept);
}

namespace {

// The git folder a `.git` entry leads to: the folder itself, the folder a link names, or the
// folder a `.git` file's "gitdir:" line names (relative to the file's folder); none for
// anything else, and the search goes on above.
std::optional<std::filesystem::path> git_folder_of_entry(const std::filesystem::path& dot_git) {
    namespace fs = std::filesystem;
    // A `.git` file is one short line; anything bigger is not a pointer git would follow.
    constexpr std::uintmax_t kPointerFileBytes = 64 * 1024;
    // `lstat` is used so a link is seen as a link and resolved explicitly below.
    struct stat st {};
    if (::lstat(dot_git.c_str(), &st) != 0) return std::nullopt;
    std::error_code error;
    if (S_ISLNK(st.st_mode)) {
        const fs::path resolved = fs::weakly_canonical(dot_git, error);
        if (error || ::stat(resolved.c_str(), &st) != 0) return std::nullopt;
        // A link to a regular file is not finished here; it goes on to be read as a pointer file.
        if (S_ISDIR(st.st_mode)) return resolved;
    } else if (S_ISDIR(st.st_mode)) {
        return dot_git;
    }
    if (!fs::is_regular_file(dot_git, error) || fs::file_size(dot_git, error) > kPointerFileBytes || error) {
        return std::nullopt;
    }
    std::ifstream in(dot_git, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::string_view value = plumbing::utf8::trim(text);
    if (value.starts_with("gitdir:")) value = plumbing::utf8::trim(value.substr(std::string_view("gitdir:").size()));
    const fs::path target{std::string(value)};
    // Example: "/w/sub/.git" holding "gitdir: ../.git/modules/sub" gives "/w/.git/modules/sub".
    // Whether that folder exists is not checked.
    return (target.is_absolute() ? target : dot_git.parent_path() / target).lexically_normal();
}

} // namespace

std::optional<std::filesystem::path> discovered_git_folder(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    // Links are resolved first so that the walk climbs the real folder's parents. From "/a/b" it
    // tries "/a/b/.git", "/a/.git" and "/.git", and the nearest match wins. If resolving fails,
    // the path is used as given.
    for (std::filesystem::path at = (error ? folder : resolved).lexically_normal();; at = at.parent_path()) {
        if (auto git_folder = git_folder_of_entry(at / ".git")) return git_folder;
        // The root is its own parent, and so is an empty path, which ends the climb for absolute
        // and relative paths alike.
        if (at == at.parent_path()) return std::nullopt;
    }
}

} // namespace dz::infrastructure
