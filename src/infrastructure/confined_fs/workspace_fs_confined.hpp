#pragma once
// The confined view of a workspace: every read or change the snapshot store makes inside the
// workspace resolves its relative path one component at a time from the pinned root
// descriptor, never following a symbolic link and never leaving the root's file system. A
// workspace changed while the store works (a folder swapped for a link, a mount appearing)
// makes an operation fail instead of redirecting it.
//
// The file tools use the same handle: they open the folder that holds a file once
// (`open_parent_confined`) and then create, write, rename and remove only relative to that
// folder's descriptor, so nothing checked by path is used by path again.
//
// A handle is used by one thread at a time (the store's under the store lock).

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/error_codes.hpp"
#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// renameat that never replaces an entry at the destination (EEXIST when one is there). On a
// file system without that rename a link and an unlink do the same for a regular file.
int rename_at_noreplace(int from_dir, const char* from, int to_dir, const char* to);

// Identity of the workspace root folder. `dev` keeps all 64 bits of the system's device
// number in a signed field; a journal writes the same bits as unsigned.
struct ConfinedRootId {
    std::int64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const ConfinedRootId&) const = default;
};

// What `inspect_leaf` found at a relative path.
struct ConfinedLeaf {
    enum class Kind { Missing, RegularFile, Directory, Symlink, Unsupported };
    Kind kind = Kind::Missing;
    // RegularFile only: read-only, non-blocking descriptor owned by the receiver, and the
    // file's metadata.
    plumbing::UniqueFd fd;
    struct stat metadata {};
};

// What makes a file count as unchanged: size, modification time, device, mode, link count,
// inode number and status-change time, as the file's metadata reports them. Equal only when
// every field is.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::uint64_t dev = 0;
    std::uint32_t mode = 0;
    std::uint64_t nlink = 0;
    std::uint64_t ino = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity file_identity_of(const struct stat& st);

// A regular file found by the walk: workspace-relative path and size, and the identity the
// walk saw (read relative to the file's folder, without opening the file). Entries compare
// by path and size.
struct ConfinedWalkEntry {
    std::string rel_path;
    std::uint64_t size = 0;
    FileIdentity identity{};
    bool operator==(const ConfinedWalkEntry& o) const { return rel_path == o.rel_path && size == o.size; }
};

// Whether a walk may share its work among threads (see `walk_regular_files_confined`).
enum class ConfinedWalkThreads { One, Several };

struct ConfinedWalkResult {
    std::vector<ConfinedWalkEntry> files; // sorted by path, byte-wise
    // The walk stopped at its entry limit while at least one more file it would have listed
    // remained, so the list is not the whole workspace.
    bool cut = false;
};

// A folder opened under confinement and the name of one entry in it.
struct ConfinedParent {
    plumbing::UniqueFd dir;
    std::string leaf;
};

// An entry opened for reading under confinement, with the metadata of what was opened.
struct ConfinedOpenedEntry {
    plumbing::UniqueFd fd;
    struct stat metadata {};
};

// Marks the store's temporary files in the workspace; capture skips names holding it.
inline constexpr std::string_view kCasWorkspaceTempMarker = ".vaveviv-cas-tmp-";

class ConfinedWorkspaceDir {
public:
    // Answers whether to skip a directory entry by name / a regular file by relative path.
    using NameFilter = std::function<bool(std::string_view name)>;
    using PathFilter = std::function<bool(std::string_view rel_path)>;

    static Result<ConfinedWorkspaceDir> open(const std::string& workspace_path);
    // The same, except that a mount inside the workspace is entered like any folder: the file
    // tools may change files on a volume mounted into the project; the snapshot store may not.
    static Result<ConfinedWorkspaceDir> open_crossing_mounts(const std::string& workspace_path);

    ConfinedWorkspaceDir(ConfinedWorkspaceDir&&) noexcept = default;
    ConfinedWorkspaceDir& operator=(ConfinedWorkspaceDir&&) noexcept = default;

    const std::string& root_path() const { return root_path_; }
    std::int64_t root_dev() const { return root_dev_; }
    std::uint64_t root_ino() const { return root_ino_; }
    ConfinedRootId root_id() const { return {root_dev_, root_ino_}; }
    int root_fd() const { return root_fd_.get(); }

    // Fails when `expected` differs from the pinned identity, or when the path no longer
    // opens to the pinned folder (it was replaced at the same path).
    Result<void> verify_root_identity(std::optional<ConfinedRootId> expected) const;

    // Splits a workspace-relative path into components, refusing anything that could leave
    // the root or name it ambiguously.
    static Result<std::vector<std::string>> parse_rel_components(std::string_view rel);
    // Whether `parse_rel_components` accepts `rel`, without building the components: for
    // checking many paths at once.
    static bool rel_path_is_safe(std::string_view rel) noexcept;

    // A fresh single-component name for a temporary file in the root:
    // ".{tag}.vaveviv-cas-tmp-{pid}-{ms}-{n}".
    static std::string allocate_root_temp_rel(std::string_view tag);

    // The folder holding the last component of `rel`, opened beneath the root without
    // following any link, with missing folders made on the way when `create_parents`; nothing
    // when a folder on the way does not exist or is a file (and none may be made).
    Result<std::optional<ConfinedParent>> open_parent_confined(std::string_view rel, bool create_parents) const;

    Result<ConfinedLeaf> inspect_leaf(std::string_view rel) const;
    // The same for the entry `leaf` of a folder already opened under confinement (`dir_fd`);
    // `rel` is the entry's workspace-relative path, for messages. With
    // `unreadable_unsupported`, a file the process may not open is Unsupported, not a failure.
    Result<ConfinedLeaf> inspect_leaf_at(int dir_fd, std::string_view leaf, std::string_view rel,
                                         bool unreadable_unsupported = false) const;
    // The entry at `rel` opened read-only beneath the root (no link followed on the way or at
    // its end, no blocking on a pipe) and its metadata, read from that descriptor. A reader
    // that serves this descriptor and never the path again cannot be redirected by a folder
    // swapped for a link after its check. Nothing when the entry or a folder on the way is
    // missing; a link met anywhere is `error_codes::kCasConfinementSymlink`. Reads only the pinned root, so
    // several threads may call it on one handle.
    Result<std::optional<ConfinedOpenedEntry>> open_entry_for_reading(std::string_view rel) const;
    // The file's bytes when it is a regular file of at most `max_bytes`; nothing when it is
    // missing, not a regular file, larger, or grows past the limit while being read.
    Result<std::optional<std::vector<std::uint8_t>>> read_regular_file_bounded(std::string_view rel,
                                                                               std::uint64_t max_bytes) const;
    Result<bool> dir_exists_confined(std::string_view rel) const;
    // Lists the regular files beneath the root, up to `max_depth` folder levels, without
    // following a link or leaving the root's file system. Folders are opened once each; files
    // are only examined (`fstatat` relative to their folder), so a file the process may not
    // read can be listed: opening it is the caller's step.
    //
    // With `ConfinedWalkThreads::Several`, on a machine with more than one core, the top
    // folder's folders are walked side by side: the filters are then called from several
    // threads at once, and a walk that is cut lists some of the files it met rather than the
    // first ones in path order (and says it is cut even where a failure came first in path
    // order). Any other walk's list, or failure, is the same either way.
    Result<ConfinedWalkResult> walk_regular_files_confined(std::uint32_t max_depth, std::size_t max_entries,
                                                           std::uint64_t max_size, const NameFilter& name_filter,
                                                           const PathFilter& path_filter,
                                                           ConfinedWalkThreads threads = ConfinedWalkThreads::One) const;
    Result<plumbing::UniqueFd> create_file_excl(std::string_view rel, mode_t mode) const;
    Result<void> rename_confined(std::string_view from, std::string_view to, bool create_parents,
                                 std::vector<std::string>* created) const;
    // The same, but never over an entry at `to`: "CAS_CONFINEMENT_EXISTS" when one is there.
    Result<void> rename_confined_noreplace(std::string_view from, std::string_view to, bool create_parents,
                                           std::vector<std::string>* created) const;
    Result<void> hardlink_confined(std::string_view existing, std::string_view new_rel) const;
    Result<bool> unlink_file_confined(std::string_view rel) const;
    Result<bool> rmdir_confined(std::string_view rel) const;
    Result<void> sync_rel_dir(std::string_view rel) const;
    void prune_empty_parents_confined(std::string_view rel, std::set<std::string>& dirs) const;

private:
    ConfinedWorkspaceDir(std::string root_path, std::int64_t dev, std::uint64_t ino, plumbing::UniqueFd fd,
                         bool cross_mounts)
        : root_path_(std::move(root_path)),
          root_dev_(dev),
          root_ino_(ino),
          root_fd_(std::move(fd)),
          cross_mounts_(cross_mounts) {}

    // An open directory along a chain: either the root (borrowed) or a descriptor of its own.
    class DirRef {
    public:
        explicit DirRef(int root) : fd_(root) {}
        explicit DirRef(plumbing::UniqueFd owned) : owned_(std::move(owned)), fd_(owned_.get()) {}
        DirRef(DirRef&& o) noexcept : owned_(std::move(o.owned_)), fd_(o.fd_) {}
        DirRef& operator=(DirRef&& o) noexcept {
            owned_ = std::move(o.owned_);
            fd_ = o.fd_;
            return *this;
        }
        int get() const { return fd_; }

    private:
        plumbing::UniqueFd owned_;
        int fd_;
    };

    Result<DirRef> open_dir_components_confined(const std::vector<std::string>& components, bool create,
                                                std::vector<std::string>* created) const;
    Result<ConfinedLeaf> inspect_components(std::string_view rel, const std::vector<std::string>& components) const;
    Result<void> rename_entry_confined(std::string_view from, std::string_view to, bool create_parents,
                                       std::vector<std::string>* created, bool replace) const;

    std::string root_path_;
    std::int64_t root_dev_ = 0;
    std::uint64_t root_ino_ = 0;
    plumbing::UniqueFd root_fd_;
    bool cross_mounts_ = false;
};

// Opens the files a walk listed relative to their folder's descriptor, keeping the folder
// last opened, so files of one folder cost one folder resolution between them. Like
// `inspect_leaf`, except that a file the process may not open counts as Unsupported: the
// walk left such files out before it stopped opening every file. Used by one thread.
class ConfinedLeafOpener {
public:
    explicit ConfinedLeafOpener(const ConfinedWorkspaceDir& root) : root_(root) {}
    Result<ConfinedLeaf> inspect(std::string_view rel);

private:
    const ConfinedWorkspaceDir& root_;
    std::string dir_rel_;
    plumbing::UniqueFd dir_;
};

// While alive, every chain of folders opened under confinement in the process calls `hook`
// with the chain's relative path ("" for the root) right after it was opened and before
// anything is done in it. Only tests use it, to swap a folder for a link at exactly the
// moment between the check and the use.
class ScopedConfinedOpenHook {
public:
    explicit ScopedConfinedOpenHook(std::function<void(std::string_view rel)> hook);
    ~ScopedConfinedOpenHook();
    ScopedConfinedOpenHook(const ScopedConfinedOpenHook&) = delete;
    ScopedConfinedOpenHook& operator=(const ScopedConfinedOpenHook&) = delete;
};

} // namespace dz::infrastructure
