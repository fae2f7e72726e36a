#pragma once
// The repository's refs as the last capture of this process read them, for as long as the
// files git reads them from show no change: listing them costs two git runs, and a capture
// runs twice a turn.
//
// What git reads the refs from: `HEAD` of the git folder, the common folder's `packed-refs`,
// every folder and file under `refs` (the common folder's, and the git folder's own when a
// linked work tree has one), the stash's reflog, both configurations and the index (whose
// tree is recorded with them). Git changes a ref by writing a lock file and renaming it over
// the ref (a new inode, and the folder's times move);
// any other writer changes the file's size or times. Each is noted by its identity, and the
// note is trusted only when every one of them last changed more than the file system's
// timestamp step before it was taken, so that any later change shows in its identity. A
// repository named through git's variables (`GIT_DIR` and the like) is always read by git.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/store/workspace_git_refs.hpp"

namespace dz::infrastructure {

struct GitRefsFilesNote {
    std::filesystem::path git_folder;
    // Path -> identity, in a fixed order; an absent file has an identity of zeros.
    std::vector<std::pair<std::string, FileIdentity>> files;
    bool operator==(const GitRefsFilesNote&) const = default;
};

struct GitRefsMemo {
    std::optional<GitRefsFilesNote> note;
    GitRefsRecord record;
};

// The refs of the repository the workspace is in, from `memo` while its note still holds,
// else from git; the memo then keeps what git gave with a note taken before git ran, when that
// note can be trusted.
std::optional<GitRefsRecord> read_git_refs_memoized(const std::filesystem::path& workspace, const GitRefsRunner& git,
                                                    GitRefsMemo& memo);

} // namespace dz::infrastructure
