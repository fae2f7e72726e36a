#pragma once
// The repository's refs beside each workspace snapshot: its branches, tags and other refs,
// HEAD, and the stash's entries, as git lists them. A snapshot's file map holds the work
// tree only, and a turn's `git stash clear` or `git branch -D` leaves every work-tree file
// as it was, so without this record an undo could never bring the user's stash or branch
// back. Objects are not copied: a ref is put back only while git still has its object.
//
// Git is run only through the runner the store is given (the engine's hardened invocation:
// no hooks, no file-system monitor, no program of the repository's configuration); a store
// without one records and restores no ref. One small file per snapshot, named by its id, in
// the store's "gitrefs" folder; a snapshot that is gone takes its record with it.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dz::infrastructure {

inline constexpr std::string_view kCasGitRefsDirName = "gitrefs";

// What one git run gave. `ran` is false when git did not run to an exit of its own.
struct GitRefsRun {
    bool ran = false;
    int exit_code = -1;
    std::string out;
    std::string err;
    bool succeeded() const { return ran && exit_code == 0; }
};

// Runs git with `arguments` in the workspace folder `workspace`.
using GitRefsRunner =
    std::function<GitRefsRun(const std::filesystem::path& workspace, const std::vector<std::string>& arguments)>;

// One stash entry: the stash commit and the reflog's message for it.
struct GitStashEntry {
    std::string object;
    std::string message;
    bool operator==(const GitStashEntry&) const = default;
};

struct GitRefsRecord {
    // Ref name -> object name; "HEAD" -> "ref: <name>" while HEAD names a branch, else its
    // object. The stash's ref is among them; its entries are below.
    std::map<std::string, std::string> refs;
    // Newest first, as `git stash list` shows them.
    std::vector<GitStashEntry> stash;
    // The tree git's index held (`git write-tree`); none when git could not say (a merge in
    // conflict). A turn that commits leaves the index at its commit's tree, so an undo that
    // puts HEAD back puts this back too. Kept in a file of its own beside the record, which
    // an older build neither reads nor needs.
    std::optional<std::string> index_tree;
    bool operator==(const GitRefsRecord&) const = default;
};

std::string git_refs_record_text(const GitRefsRecord& record);
// Nothing when the text is not what `git_refs_record_text` writes.
std::optional<GitRefsRecord> parse_git_refs_record(std::string_view text);

// The refs of the repository the workspace is in; nothing when it is in none or git fails.
std::optional<GitRefsRecord> read_git_refs(const std::filesystem::path& workspace, const GitRefsRunner& git);

// The git folder git run in `folder` uses, found by reading the `.git` entries from the folder
// upward (no git runs): a `.git` folder, a link to one, or a `.git` file's "gitdir:" line;
// none outside a repository.
std::optional<std::filesystem::path> discovered_git_folder(const std::filesystem::path& folder);

// Makes the refs `target` names hold what it records, and returns the report lines
// ("[Restored ref] <name>", "[Removed ref] <name>", "[Ref not restored] <name>: <why>",
// "[Restored index] index", "[Index left] index: <why>").
//
// With `turn_after` (an undo of one turn, `target` being the refs before it) only what the
// turn changed is put back, and only where the ref still holds what the turn left there: a
// ref the turn created is removed, a stash entry the turn made is dropped (the undo puts its
// files back), and a ref or stash entry that changed since is left as it is. Without it (a
// restore of a whole snapshot) every ref the snapshot records is put back and refs made since
// stay; stash entries made since stay on top of the restored ones. A ref whose object git no
// longer has is left and reported.
//
// The index goes back to the tree `target` records (the work tree is not touched) where the
// user has not changed it since: for a turn, while it holds the tree the turn left; for a
// restore, while it holds nothing staged (the tree of the commit HEAD named). Otherwise it is
// left, and the report says so.
std::vector<std::string> put_back_git_refs(const std::filesystem::path& workspace, const GitRefsRunner& git,
                                           const GitRefsRecord& target, const GitRefsRecord* turn_after);

// ---- The records in the store --------------------------------------------------------------

// Writes the record of snapshot `id` (mode 0600, atomically; not synchronised: a lost record
// only leaves the refs as they are at an undo).
void save_git_refs_record(const std::filesystem::path& store_root, std::string_view id, const GitRefsRecord& record);
// The record of snapshot `id`; nothing when there is none or it cannot be read.
std::optional<GitRefsRecord> load_git_refs_record(const std::filesystem::path& store_root, std::string_view id);
// The index tree of a record is kept in this folder, a file per snapshot.
inline constexpr std::string_view kCasGitIndexDirName = "gitindex";

// Removes the records of snapshots not in `kept`.
void sweep_git_refs_records(const std::filesystem::path& store_root, const std::vector<std::string>& kept);

} // namespace dz::infrastructure
