#include "infrastructure/confined_fs/workspace_fs_confined.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/error_codes.hpp"
#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/parallel_chunks.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

constexpr mode_t kCreatedDirMode = 0755;
constexpr std::size_t kMaxTempTagChars = 32;
constexpr std::size_t kReadCapacityCap = 64 * 1024;

constexpr int kDirOpenFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;
constexpr int kLeafOpenFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

std::atomic<std::uint64_t> g_cas_temp_counter{0};

// Set once a kernel answered that it has no openat2; every chain is then walked.
std::atomic<bool> g_no_openat2{false};

std::mutex g_open_hook_mutex;
std::function<void(std::string_view)> g_open_hook;

void run_open_hook(std::string_view rel) {
    std::function<void(std::string_view)> hook;
    {
        const std::lock_guard lock(g_open_hook_mutex);
        if (!g_open_hook) return;
        hook = g_open_hook;
    }
    hook(rel);
}

// The whole chain in one call, resolved beneath the root with no link of any kind followed
// (and, unless mounts may be crossed, without leaving the root's mount). Nothing when the
// kernel has no openat2 or the call fails for any reason: the component walk then does the
// same one step at a time and says what it met.
UniqueFd open_chain_beneath(int root_fd, const std::vector<std::string>& components, bool cross_mounts) {
    if (components.empty() || g_no_openat2.load(std::memory_order_relaxed)) return {};
    std::string rel;
    for (const std::string& comp : components) {
        if (!rel.empty()) rel.push_back('/');
        rel += comp;
    }
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_DIRECTORY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (!cross_mounts) how.resolve |= RESOLVE_NO_XDEV;
    const long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd < 0) {
        if (errno == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
        return {};
    }
    return UniqueFd(static_cast<int>(fd));
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Linux's st_dev is 64 bits wide; all of them are kept, in the signed field of the identity.
std::int64_t device_of(const struct stat& st) { return static_cast<std::int64_t>(st.st_dev); }

// A socket cannot be opened at all (ENXIO; EOPNOTSUPP on some file systems). It is an
// unsupported entry like a FIFO or a device, not a failure of the whole operation.
bool is_unopenable_special(int err) { return err == ENXIO || err == EOPNOTSUPP; }

std::string join_rel(std::string_view prefix, std::string_view name) {
    if (prefix.empty()) return std::string(name);
    std::string out;
    out.reserve(prefix.size() + 1 + name.size());
    out.append(prefix).push_back('/');
    out.append(name);
    return out;
}

// The components before the leaf.
std::vector<std::string> parent_chain(const std::vector<std::string>& components) {
    return std::vector<std::string>(components.begin(), components.end() - 1);
}

// The text before the last "/", or nothing when there is none.
std::optional<std::string> parent_rel(std::string_view rel) {
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(rel.substr(0, slash));
}

struct OpenedRoot {
    UniqueFd fd;
    ConfinedRootId id;
};

Result<OpenedRoot> open_root(const std::string& path) {
    if (has_nul(path))
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_INVALID_PATH", "workspace root contains NUL"));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
    if (!fd) {
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_ROOT_OPEN_FAILED",
                         fmt::format("'{}': {}", path_text(path), os_error_text(errno))));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_ROOT_STAT_FAILED", os_error_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_NOT_DIR", "workspace root is not a directory"));
    }
    return OpenedRoot{std::move(fd), ConfinedRootId{device_of(st), static_cast<std::uint64_t>(st.st_ino)}};
}

// Closes a directory stream (and its descriptor) when the walk leaves a level.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d != nullptr) ::closedir(d);
    }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

} // namespace

// ---- Opening and identity ----------------------------------------------------------------

FileIdentity file_identity_of(const struct stat& st) {
    FileIdentity id;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.mtime_sec = st.st_mtim.tv_sec;
    id.mtime_nsec = st.st_mtim.tv_nsec;
    id.dev = static_cast<std::uint64_t>(st.st_dev);
    id.mode = st.st_mode;
    id.nlink = static_cast<std::uint64_t>(st.st_nlink);
    id.ino = static_cast<std::uint64_t>(st.st_ino);
    id.ctime_sec = st.st_ctim.tv_sec;
    id.ctime_nsec = st.st_ctim.tv_nsec;
    return id;
}

Result<ConfinedWorkspaceDir> ConfinedWorkspaceDir::open(const std::string& workspace_path) {
    OpenedRoot root = DZ_TRY(open_root(workspace_path));
    return ConfinedWorkspaceDir(workspace_path, root.id.dev, root.id.ino, std::move(root.fd), false);
}

Result<ConfinedWorkspaceDir> ConfinedWorkspaceDir::open_crossing_mounts(const std::string& workspace_path) {
    OpenedRoot root = DZ_TRY(open_root(workspace_path));
    return ConfinedWorkspaceDir(workspace_path, root.id.dev, root.id.ino, std::move(root.fd), true);
}

Result<void> ConfinedWorkspaceDir::verify_root_identity(std::optional<ConfinedRootId> expected) const {
    if (expected && (expected->dev != root_dev_ || expected->ino != root_ino_)) {
        return std::unexpected(
            Error::coded("CAS_WORKSPACE_IDENTITY_CHANGED",
                         fmt::format("pinned root ({},{}) != journal ({},{})", root_dev_, root_ino_,
                                     expected->dev, expected->ino)));
    }
    const OpenedRoot fresh = DZ_TRY(open_root(root_path_));
    if (fresh.id.dev != root_dev_ || fresh.id.ino != root_ino_) {
        return std::unexpected(
            Error::coded("CAS_WORKSPACE_IDENTITY_CHANGED",
                         fmt::format("live root ({},{}) != pinned ({},{})", fresh.id.dev,
                                     fresh.id.ino, root_dev_, root_ino_)));
    }
    return {};
}

// ---- Relative paths and temporary names --------------------------------------------------

Result<std::vector<std::string>> ConfinedWorkspaceDir::parse_rel_components(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || has_nul(rel) || rel.find('\\') != std::string_view::npos) {
        return std::unexpected(Error::coded(
            "CAS_CONFINEMENT_INVALID_PATH",
            fmt::format("unsafe relative path '{}'", path_text(std::string(rel)))));
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string_view comp = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        if (comp.empty() || comp == "." || comp == "..") {
            return std::unexpected(Error::coded(
                "CAS_CONFINEMENT_INVALID_PATH",
                fmt::format("unsafe component in '{}'", path_text(std::string(rel)))));
        }
        components.emplace_back(comp);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return components;
}

bool ConfinedWorkspaceDir::rel_path_is_safe(std::string_view rel) noexcept {
    if (rel.empty() || rel.front() == '/' || has_nul(rel) || rel.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string_view comp = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        if (comp.empty() || comp == "." || comp == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string ConfinedWorkspaceDir::allocate_root_temp_rel(std::string_view tag) {
    std::string clean;
    for (char c : tag) {
        if (clean.size() == kMaxTempTagChars) break;
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (allowed) clean.push_back(c);
    }
    if (clean.empty()) clean = "obj";
    const std::uint64_t n = g_cas_temp_counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format(".{}{}{}-{}-{}", clean, kCasWorkspaceTempMarker, ::getpid(), plumbing::now_epoch_ms(), n);
}

// ---- Resolving a directory chain ---------------------------------------------------------

Result<ConfinedWorkspaceDir::DirRef>
ConfinedWorkspaceDir::open_dir_components_confined(const std::vector<std::string>& components, bool create,
                                                   std::vector<std::string>* created) const {
    DirRef current(root_fd_.get());
    std::string prefix;
    if (UniqueFd whole = open_chain_beneath(root_fd_.get(), components, cross_mounts_)) {
        current = DirRef(std::move(whole));
        for (const std::string& comp : components) prefix += (prefix.empty() ? "" : "/") + comp;
        run_open_hook(prefix);
        return current;
    }
    for (const std::string& comp : components) {
        if (!prefix.empty()) prefix.push_back('/');
        prefix += comp;
        if (has_nul(comp)) {
            return std::unexpected(
                Error::coded("CAS_CONFINEMENT_INVALID_PATH",
                             fmt::format("NUL in '{}'", path_text(comp))));
        }
        UniqueFd next(::openat(current.get(), comp.c_str(), kDirOpenFlags));
        int err = next ? 0 : errno;
        if (!next && err == ENOENT && create) {
            if (::mkdirat(current.get(), comp.c_str(), kCreatedDirMode) == 0) {
                if (created != nullptr) created->push_back(prefix);
            } else if (errno != EEXIST) {
                return std::unexpected(Error::coded(
                    "CAS_CONFINEMENT_MKDIR_FAILED",
                    fmt::format("'{}': {}", path_text(prefix), os_error_text(errno))));
            }
            next.reset(::openat(current.get(), comp.c_str(), kDirOpenFlags));
            err = next ? 0 : errno;
        }
        if (!next) {
            const std::string shown = path_text(prefix);
            if (err == ENOENT)
                return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementNotFound),
                                                    fmt::format("'{}' not found", shown)));
            if (err == ENOTDIR) {
                // Linux reports a linked component opened with O_DIRECTORY|O_NOFOLLOW as
                // ENOTDIR; a second open without O_DIRECTORY tells a link from a file.
                UniqueFd probe(::openat(current.get(), comp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
                if (!probe && errno == ELOOP) {
                    return std::unexpected(
                        Error::coded(std::string(error_codes::kCasConfinementSymlink),
                                     fmt::format("parent '{}' is a symlink", shown)));
                }
                return std::unexpected(Error::coded(
                    std::string(error_codes::kCasConfinementNotDir),
                    fmt::format("parent '{}' is not a directory ({})", shown, os_error_text(err))));
            }
            if (err == ELOOP) {
                return std::unexpected(Error::coded(
                    std::string(error_codes::kCasConfinementSymlink),
                    fmt::format("parent '{}' is a symlink ({})", shown, os_error_text(err))));
            }
            return std::unexpected(
                Error::coded("CAS_CONFINEMENT_OPENAT_FAILED",
                             fmt::format("'{}': {}", shown, os_error_text(err))));
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) {
            return std::unexpected(Error::coded(
                "CAS_CONFINEMENT_STAT_FAILED",
                fmt::format("'{}': {}", path_text(prefix), os_error_text(errno))));
        }
        if (!S_ISDIR(st.st_mode)) {
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasConfinementNotDir),
                             fmt::format("'{}' is not a directory", path_text(prefix))));
        }
        if (!cross_mounts_ && device_of(st) != root_dev_) {
            return std::unexpected(
                Error::coded("CAS_MOUNT_BOUNDARY_CROSSED",
                             fmt::format("'{}' device {} != root {}", path_text(prefix),
                                         device_of(st), root_dev_)));
        }
        current = DirRef(std::move(next));
    }
    run_open_hook(prefix);
    return current;
}

Result<std::optional<ConfinedParent>> ConfinedWorkspaceDir::open_parent_confined(std::string_view rel,
                                                                                 bool create_parents) const {
    auto components = DZ_TRY(parse_rel_components(rel));
    auto parent = open_dir_components_confined(parent_chain(components), create_parents, nullptr);
    if (!parent) {
        // A file where a folder is expected: the folder does not exist either.
        const bool missing = parent.error().code == error_codes::kCasConfinementNotFound ||
                             parent.error().code == error_codes::kCasConfinementNotDir;
        if (!create_parents && missing) return std::nullopt;
        return std::unexpected(parent.error());
    }
    // The root is only borrowed by the chain; the caller gets a descriptor of its own.
    UniqueFd dir(::fcntl(parent->get(), F_DUPFD_CLOEXEC, 0));
    if (!dir) return std::unexpected(Error::coded("CAS_CONFINEMENT_OPENAT_FAILED", os_error_text(errno)));
    return ConfinedParent{std::move(dir), std::move(components.back())};
}

// ---- Leaves ------------------------------------------------------------------------------

Result<ConfinedLeaf> ConfinedWorkspaceDir::inspect_leaf(std::string_view rel) const {
    const auto components = DZ_TRY(parse_rel_components(rel));
    return inspect_components(rel, components);
}

Result<ConfinedLeaf> ConfinedWorkspaceDir::inspect_components(std::string_view rel,
                                                              const std::vector<std::string>& components) const {
    auto parent = open_dir_components_confined(parent_chain(components), false, nullptr);
    if (!parent) {
        if (parent.error().code == error_codes::kCasConfinementNotFound) return ConfinedLeaf{};
        return std::unexpected(parent.error());
    }
    return inspect_leaf_at(parent->get(), components.back(), rel);
}

Result<ConfinedLeaf> ConfinedWorkspaceDir::inspect_leaf_at(int dir_fd, std::string_view leaf_name,
                                                           std::string_view rel, bool unreadable_unsupported) const {
    const std::string leaf(leaf_name);
    if (has_nul(leaf)) return std::unexpected(Error::text("NUL in leaf"));

    ConfinedLeaf out;
    UniqueFd fd(::openat(dir_fd, leaf.c_str(), kLeafOpenFlags));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT) return out;
        if (err == ELOOP) {
            out.kind = ConfinedLeaf::Kind::Symlink;
            return out;
        }
        if (is_unopenable_special(err) || (unreadable_unsupported && (err == EACCES || err == EPERM))) {
            out.kind = ConfinedLeaf::Kind::Unsupported;
            return out;
        }
        return std::unexpected(Error::coded(
            "CAS_CONFINEMENT_INSPECT_FAILED",
            fmt::format("'{}': {}", path_text(std::string(rel)), os_error_text(err))));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(Error::coded(
            "CAS_CONFINEMENT_STAT_FAILED",
            fmt::format("'{}': {}", path_text(std::string(rel)), os_error_text(errno))));
    }
    if (!cross_mounts_ && device_of(st) != root_dev_) {
        return std::unexpected(Error::coded(
            "CAS_MOUNT_BOUNDARY_CROSSED",
            fmt::format("'{}' crossed filesystem boundary", path_text(std::string(rel)))));
    }
    if (S_ISREG(st.st_mode)) {
        out.kind = ConfinedLeaf::Kind::RegularFile;
        out.fd = std::move(fd);
        out.metadata = st;
    } else if (S_ISDIR(st.st_mode)) {
        out.kind = ConfinedLeaf::Kind::Directory;
    } else {
        out.kind = ConfinedLeaf::Kind::Unsupported;
    }
    return out;
}

Result<std::optional<ConfinedOpenedEntry>> ConfinedWorkspaceDir::open_entry_for_reading(std::string_view rel) const {
    auto parent = DZ_TRY(open_parent_confined(rel, false));
    if (!parent) return std::nullopt;
    const std::string shown = path_text(std::string(rel));
    UniqueFd fd(::openat(parent->dir.get(), parent->leaf.c_str(), kLeafOpenFlags | O_NOCTTY));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        if (err == ELOOP) {
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasConfinementSymlink), fmt::format("'{}' is a symlink", shown)));
        }
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_OPENAT_FAILED", fmt::format("'{}': {}", shown, os_error_text(err))));
    }
    ConfinedOpenedEntry opened{std::move(fd), {}};
    if (::fstat(opened.fd.get(), &opened.metadata) != 0) {
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_STAT_FAILED", fmt::format("'{}': {}", shown, os_error_text(errno))));
    }
    if (!cross_mounts_ && device_of(opened.metadata) != root_dev_) {
        return std::unexpected(
            Error::coded("CAS_MOUNT_BOUNDARY_CROSSED", fmt::format("'{}' crossed filesystem boundary", shown)));
    }
    return opened;
}

Result<ConfinedLeaf> ConfinedLeafOpener::inspect(std::string_view rel) {
    const auto slash = rel.rfind('/');
    const std::string_view dir_rel = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    const std::string_view leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    if (!dir_ || dir_rel != dir_rel_) {
        dir_.reset();
        auto parent = root_.open_parent_confined(rel, false);
        if (!parent) return std::unexpected(parent.error());
        if (!*parent) return ConfinedLeaf{};
        dir_ = std::move((*parent)->dir);
        dir_rel_ = std::string(dir_rel);
    }
    return root_.inspect_leaf_at(dir_.get(), leaf, rel, true);
}

Result<std::optional<std::vector<std::uint8_t>>>
ConfinedWorkspaceDir::read_regular_file_bounded(std::string_view rel, std::uint64_t max_bytes) const {
    ConfinedLeaf leaf = DZ_TRY(inspect_leaf(rel));
    const std::string shown = path_text(std::string(rel));
    switch (leaf.kind) {
    case ConfinedLeaf::Kind::Symlink:
        return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementSymlink),
                                            fmt::format("refusing symlink '{}'", shown)));
    case ConfinedLeaf::Kind::Missing:
    case ConfinedLeaf::Kind::Directory:
    case ConfinedLeaf::Kind::Unsupported:
        return std::nullopt;
    case ConfinedLeaf::Kind::RegularFile:
        break;
    }
    const auto size = static_cast<std::uint64_t>(leaf.metadata.st_size);
    if (size > max_bytes) return std::nullopt;
    // Reading stops one byte past the limit, which is enough to tell that the file grew.
    const std::uint64_t read_limit = plumbing::saturating_add(max_bytes, 1);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadCapacityCap)));
    std::vector<std::uint8_t> chunk(kCasIoChunk);
    while (bytes.size() < read_limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), read_limit - bytes.size()));
        const ssize_t n = ::read(leaf.fd.get(), chunk.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                Error::coded("CAS_CONFINEMENT_READ_FAILED",
                             fmt::format("'{}': {}", shown, os_error_text(errno))));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    if (bytes.size() > max_bytes) return std::nullopt;
    return bytes;
}

Result<bool> ConfinedWorkspaceDir::dir_exists_confined(std::string_view rel) const {
    if (rel.empty()) return true;
    auto leaf = inspect_leaf(rel);
    if (!leaf) {
        if (leaf.error().code == error_codes::kCasConfinementNotDir) return false;
        return std::unexpected(leaf.error());
    }
    const std::string shown = path_text(std::string(rel));
    switch (leaf->kind) {
    case ConfinedLeaf::Kind::Missing:
    case ConfinedLeaf::Kind::RegularFile:
        return false;
    case ConfinedLeaf::Kind::Directory:
        return true;
    case ConfinedLeaf::Kind::Symlink:
        return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementSymlink),
                                            fmt::format("parent '{}' is a symlink", shown)));
    case ConfinedLeaf::Kind::Unsupported:
        return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementNotDir),
                                            fmt::format("parent '{}' is unsupported", shown)));
    }
    return false;
}

// ---- Walk --------------------------------------------------------------------------------

namespace {

// Files listed but not yet examined: examining them a batch at a time, on a few threads,
// hides each `fstatat`'s wait in the kernel. A batch is bounded by files and by folders, as
// every folder in it stays open until the batch is done.
constexpr std::size_t kWalkBatchFiles = 8192;
constexpr std::size_t kWalkBatchFolders = 256;
constexpr std::size_t kWalkFilesPerStatChunk = 1024;

// Room for one read of folder entries: a folder of a few hundred names in one system call.
constexpr std::size_t kWalkDirentBufferBytes = 64 * 1024;

// The smallest record `getdents64` gives for one entry, header and padding included: a
// read of `n` bytes lists at most `n / kMinDirentBytes` entries.
constexpr std::size_t kMinDirentBytes = 24;

// A folder being walked, open so that its files are examined relative to it, with the names
// it listed. Kept until the last of its files waiting in a batch is examined.
struct ListedFolder {
    UniqueFd dir;
    std::string prefix;
    std::uint32_t depth = 0;
    // The listed names one after another, each followed by a NUL, so that a name's view is a
    // C string for the system calls too: one buffer, instead of a string for each name.
    std::string names;

    std::string_view name(std::uint32_t at, std::uint32_t size) const {
        return {names.data() + at, size};
    }
};

// One folder entry as listed: its place in the folder's `names`, the type the listing gave
// (DT_UNKNOWN when it gave none), and the first bytes of its path order (see `InPathOrder`).
struct ListedName {
    std::uint64_t order_key = 0;
    std::uint32_t at = 0;
    std::uint16_t size = 0; // a listed name has at most 255 bytes
    // A d_type; as wide as the rest of the record, so that the sort moves 16 bytes without a
    // gap it would copy around.
    std::uint16_t type = DT_UNKNOWN;
};

// One listed file of a batch, and the errno of examining it (0 when that succeeded).
struct PendingFile {
    std::uint32_t folder; // in the batch's `folders`
    std::uint32_t name_at;
    std::uint32_t name_size;
    int err;
};

// The files waiting to be examined, in listing order, with the folders they lie in: one
// element of `folders` for each run of a folder's files.
struct WalkBatch {
    std::vector<std::shared_ptr<const ListedFolder>> folders;
    std::vector<PendingFile> files;
    // The identities of `files` once examined: the identity, not the whole metadata, as tens
    // of thousands of these are held at once.
    std::vector<FileIdentity> ids;
    // Folders with files in the batch, each counted once: a folder's files may wait there in
    // several runs, and its later runs are added while the folder is still being walked,
    // open anyway.
    std::size_t distinct_folders = 0;

    void clear() {
        folders.clear();
        files.clear();
        ids.clear();
        distinct_folders = 0;
    }
};

// A folder at the top of the workspace left for one of several walkers, and how many files the
// top's own walk had listed before it, where its files go in the list.
struct DeferredFolder {
    std::size_t files_before = 0;
    std::string name;
};

struct WalkState {
    std::uint32_t max_depth;
    std::size_t max_entries;
    std::uint64_t max_size;
    std::int64_t root_dev;
    const ConfinedWorkspaceDir::NameFilter& name_filter;
    const ConfinedWorkspaceDir::PathFilter& path_filter;
    ConfinedWalkResult result = {};
    // A file was listed before one its path comes after: one whose type changed or was not
    // given. The list is sorted once it is complete.
    bool out_of_order = false;
    bool finished = false;
    WalkBatch pending = {};
    // The memory of the last batch examined, handed to the next one, so that it is set up
    // once per walk rather than once per batch.
    WalkBatch spare = {};
    // Folder entries are read into this one buffer, instead of a directory stream's own per
    // folder: a walk of a large tree opens hundreds of folders.
    std::vector<char> dirents = std::vector<char>(kWalkDirentBufferBytes);
    // When several walkers share one walk: the files all of them listed so far (the limit is
    // the walk's), and how many folders a batch keeps open (the walkers together keep no more
    // than one walk would).
    std::atomic<std::size_t>* found_by_all = nullptr;
    std::size_t batch_folders = kWalkBatchFolders;
    // The top folder's walk, when other walkers take its folders: they are noted here instead
    // of walked.
    std::vector<DeferredFolder>* deferred = nullptr;

    std::size_t found() const {
        return found_by_all != nullptr ? found_by_all->load(std::memory_order_relaxed) : result.files.size();
    }
    // Once the list is full the walk only looks for one more file it would have listed, to
    // report the cut; failures it meets from then on are not the caller's concern.
    bool full() const { return found() >= max_entries; }
};

// Whether `a` comes before `b` (entries of one folder) in the order of the paths beneath it:
// a folder's paths go on with a '/' after its name, so "a.c" comes before the folder "a" and
// "a0" after it. An entry of unknown type is taken for a file. That is the byte order of
// each name with a '/' after a folder's, and most pairs differ in those texts' first eight
// bytes, compared at once as one number: `order_key`.
struct InPathOrder {
    const std::string& names;

    // The first eight bytes of the name (and a folder's '/'), the first byte highest, zeros
    // after a shorter text: as no name holds a NUL, keys that differ order their names.
    static std::uint64_t key_of(std::string_view name, unsigned char type) {
        std::uint64_t key = 0;
        if (name.size() >= 8) {
            std::memcpy(&key, name.data(), 8);
            if constexpr (std::endian::native == std::endian::little) key = std::byteswap(key);
            return key;
        }
        std::size_t bytes = 0;
        for (; bytes < 8 && bytes < name.size(); ++bytes)
            key = key << 8 | static_cast<unsigned char>(name[bytes]);
        if (bytes < 8 && type == DT_DIR) {
            key = key << 8 | '/';
            ++bytes;
        }
        return bytes == 8 ? key : key << (8 * (8 - bytes));
    }

    bool operator()(const ListedName& a, const ListedName& b) const {
        if (a.order_key != b.order_key) return a.order_key < b.order_key;
        const std::size_t common = std::min(a.size, b.size);
        // Byte-wise, as memcmp compares: the order of the paths' bytes.
        if (const int order = std::memcmp(names.data() + a.at, names.data() + b.at, common);
            order != 0) {
            return order < 0;
        }
        const auto next = [&](const ListedName& e) -> int {
            if (e.size > common) return static_cast<unsigned char>(names[e.at + common]);
            return e.type == DT_DIR ? '/' : -1;
        };
        return next(a) < next(b);
    }
};

// Grows `v` to hold `more` elements past its size, doubling at least, so that a folder read
// in many parts is not copied once per part.
template <class V> void make_room(V& v, std::size_t more) {
    if (v.capacity() - v.size() < more) v.reserve(std::max(v.size() + more, 2 * v.capacity()));
}

// Whether every byte is below 0x80: the names of most trees, valid UTF-8 without a closer look.
bool is_ascii(std::string_view name) {
    std::uint64_t any = 0;
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + at, 8);
        any |= word;
    }
    for (; at < name.size(); ++at) any |= static_cast<unsigned char>(name[at]);
    return (any & 0x8080808080808080ULL) == 0;
}

Result<void> walk_dir(UniqueFd dir_fd, std::string prefix, std::uint32_t depth, WalkState& state);

// Opens the folder `name` (a view of a NUL-terminated name) of the folder `fd` and walks it,
// unless it is too deep, gone, not ours to read or on another device.
Result<void> enter_dir(int fd, const std::string& prefix, std::string_view name,
                       std::uint32_t depth, WalkState& state) {
    if (depth >= state.max_depth) return {};
    UniqueFd child(::openat(fd, name.data(), kDirOpenFlags));
    if (!child) {
        const int err = errno;
        // Gone, replaced by a link or a file, or not ours to read: not listed.
        const bool skip = err == ELOOP || err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM;
        if (skip || state.full()) return {};
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_WALK_OPENAT_FAILED",
                         fmt::format("'{}/{}': {}", path_text(prefix), path_text(std::string(name)),
                                     os_error_text(err))));
    }
    struct stat st {};
    if (::fstat(child.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    if (device_of(st) != state.root_dev) return {};
    auto nested = walk_dir(std::move(child), join_rel(prefix, name), depth + 1, state);
    if (!nested && !state.full()) return nested;
    return {};
}

// One examined entry `name` of `folder` (a view of a NUL-terminated name): `err` is the
// examination's errno, 0 when `id` holds the entry's own metadata.
Result<void> take_examined(const ListedFolder& folder, std::string_view name, int err,
                           const FileIdentity& id, WalkState& state) {
    if (err != 0) {
        if (err == ENOENT || err == EACCES || err == EPERM || state.full()) return {};
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_WALK_OPENAT_FAILED",
                         fmt::format("'{}/{}': {}", path_text(folder.prefix),
                                     path_text(std::string(name)), os_error_text(err))));
    }
    if (static_cast<std::int64_t>(id.dev) != state.root_dev) return {};
    // Listed as something else and a folder by now: walked like any folder.
    if (S_ISDIR(id.mode))
        return enter_dir(folder.dir.get(), folder.prefix, name, folder.depth, state);
    const std::uint64_t size = id.size;
    if (size > state.max_size || !S_ISREG(id.mode)) return {};
    if (state.full()) {
        // Whether the list leaves this file out, or the filter would have anyway.
        if (state.path_filter && state.path_filter(join_rel(folder.prefix, name))) return {};
        state.result.cut = true;
        state.finished = true;
        return {};
    }
    // The path is built once, in the entry that keeps it.
    std::vector<ConfinedWalkEntry>& files = state.result.files;
    ConfinedWalkEntry& entry = files.emplace_back();
    if (folder.prefix.empty()) {
        entry.rel_path.assign(name);
    } else {
        entry.rel_path.reserve(folder.prefix.size() + 1 + name.size());
        entry.rel_path.append(folder.prefix).push_back('/');
        entry.rel_path.append(name);
    }
    if (state.path_filter && state.path_filter(entry.rel_path)) {
        files.pop_back();
        return {};
    }
    entry.size = size;
    entry.identity = id;
    if (files.size() > 1 && entry.rel_path < files[files.size() - 2].rel_path)
        state.out_of_order = true;
    if (state.found_by_all != nullptr) state.found_by_all->fetch_add(1, std::memory_order_relaxed);
    return {};
}

// Examines every pending file, a few threads at once, then takes them in listing order. The
// examinations run back to back: the kernel finds what the last one left in the caches, where
// taking each file between them would cost it more than the taking saves.
Result<void> flush_pending(WalkState& state) {
    // Taken out while in use: a file that became a folder is walked from the loop below, and
    // that walk may examine a batch of its own.
    WalkBatch batch = std::exchange(state.pending, std::move(state.spare));
    state.pending.clear();
    make_room(state.result.files, batch.files.size());
    batch.ids.resize(batch.files.size());
    const auto examine = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            PendingFile& file = batch.files[i];
            const ListedFolder& folder = *batch.folders[file.folder];
            struct stat st; // filled by the call, read only when it succeeded
            if (::fstatat(folder.dir.get(), folder.names.data() + file.name_at, &st,
                          AT_SYMLINK_NOFOLLOW) != 0) {
                file.err = errno;
            } else {
                batch.ids[i] = file_identity_of(st);
            }
        }
    };
    plumbing::run_parallel_chunks(batch.files.size(), kWalkFilesPerStatChunk, examine);
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
        if (state.finished) return {};
        const PendingFile& file = batch.files[i];
        const ListedFolder& folder = *batch.folders[file.folder];
        DZ_TRY(take_examined(folder, folder.name(file.name_at, file.name_size), file.err,
                             batch.ids[i], state));
    }
    batch.clear();
    state.spare = std::move(batch);
    return {};
}

// Hands a run of one folder's files to the next batch, examined before any other folder is
// listed once what waits could fill the list and show one file more: a tree far past the
// limit costs the walk the files the limit needs, not a batch beyond them.
Result<void> add_pending_files(const std::shared_ptr<const ListedFolder>& folder,
                               std::span<const ListedName> run, bool first_of_folder,
                               WalkState& state) {
    WalkBatch& batch = state.pending;
    const auto index = static_cast<std::uint32_t>(batch.folders.size());
    batch.folders.push_back(folder);
    if (first_of_folder) ++batch.distinct_folders;
    make_room(batch.files, run.size());
    for (const ListedName& listed : run)
        batch.files.push_back(PendingFile{index, listed.at, listed.size, 0});
    const std::size_t waiting = batch.files.size();
    const bool may_fill = state.found() + waiting > state.max_entries;
    if (may_fill || waiting >= kWalkBatchFiles || batch.distinct_folders >= state.batch_folders) {
        return flush_pending(state);
    }
    return {};
}

Result<void> walk_dir(UniqueFd dir_fd, std::string prefix, std::uint32_t depth, WalkState& state) {
    if (depth > state.max_depth || state.finished) return {};
    auto listing = std::make_shared<ListedFolder>(
        ListedFolder{std::move(dir_fd), std::move(prefix), depth, {}});
    const int fd = listing->dir.get();
    std::string& names = listing->names;

    // All names first, so the buffer is not being read across a recursion step.
    std::vector<ListedName> listed;
    for (;;) {
        const ssize_t got = ::getdents64(fd, state.dirents.data(), state.dirents.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            if (state.full()) return {};
            return std::unexpected(Error::coded(
                "CAS_CONFINEMENT_FDOPENDIR_FAILED",
                fmt::format("'{}': {}", path_text(listing->prefix), os_error_text(errno))));
        }
        if (got == 0) break;
        // Every name with its NUL takes less room than its record.
        make_room(names, static_cast<std::size_t>(got));
        make_room(listed, static_cast<std::size_t>(got) / kMinDirentBytes);
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(state.dirents.data() + at);
            at += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            // A symbolic link is never listed nor entered.
            if (entry->d_type == DT_LNK) continue;
            if (!is_ascii(name) && !plumbing::utf8::is_valid(name)) continue;
            if (state.name_filter && state.name_filter(name)) continue;
            listed.push_back(ListedName{InPathOrder::key_of(name, entry->d_type),
                                        static_cast<std::uint32_t>(names.size()),
                                        static_cast<std::uint16_t>(name.size()), entry->d_type});
            names.append(name.data(), name.size() + 1);
        }
    }

    // Files are examined relative to this folder's descriptor, without being opened and
    // without following a link; only folders are opened, each once. Entries listed with a
    // type other than folder wait for the next batch. Taken in the order of their paths, the
    // files come out already sorted, unless a type changed or was not given.
    std::sort(listed.begin(), listed.end(), InPathOrder{names});
    const std::shared_ptr<const ListedFolder> folder = std::move(listing);
    // The run of files waiting for the next batch is gathered at the front of `listed`, over
    // entries already taken: [run_begin, run_end).
    std::size_t run_begin = 0;
    std::size_t run_end = 0;
    bool first_run = true;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (state.finished) return {};
        const ListedName& entry = listed[i];
        const std::string_view name = folder->name(entry.at, entry.size);
        if (entry.type == DT_DIR) {
            // The files before this folder go before the files beneath it.
            if (run_end > run_begin) {
                DZ_TRY(add_pending_files(folder,
                                         std::span(listed).subspan(run_begin, run_end - run_begin),
                                         first_run, state));
                first_run = false;
                run_begin = run_end;
            }
            if (depth == 0 && state.deferred != nullptr) {
                // Its files go after the top's files listed so far, which the list takes now.
                DZ_TRY(flush_pending(state));
                state.deferred->push_back(DeferredFolder{state.result.files.size(), std::string(name)});
            } else {
                DZ_TRY(enter_dir(fd, folder->prefix, name, depth, state));
            }
        } else if (entry.type == DT_UNKNOWN) {
            struct stat st {};
            const int err = ::fstatat(fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            DZ_TRY(take_examined(*folder, name, err, file_identity_of(st), state));
        } else {
            if (run_end != i) listed[run_end] = entry;
            ++run_end;
        }
    }
    if (run_end == run_begin) return {};
    return add_pending_files(folder, std::span(listed).subspan(run_begin, run_end - run_begin),
                             first_run, state);
}

// One folder of the top walked by one of several walkers.
struct WalkedPart {
    Result<void> walked = {};
    ConfinedWalkResult result = {};
    bool out_of_order = false;
};

// The walk with the top folder's folders shared out among `walkers` threads, each walking
// whole folders, the list put together in path order afterwards. A walk that found more files
// than the limit is cut, whichever files it kept. Nothing when a walker failed, or the walk
// found exactly the limit: which failure counts, and whether one does, depends on where the
// failures and the limit fall in path order, which one walker in path order finds out.
std::optional<ConfinedWalkResult> walk_in_parallel(int root_fd, std::size_t walkers, std::uint32_t max_depth,
                                                   std::size_t max_entries, std::uint64_t max_size,
                                                   std::int64_t root_dev,
                                                   const ConfinedWorkspaceDir::NameFilter& name_filter,
                                                   const ConfinedWorkspaceDir::PathFilter& path_filter) {
    UniqueFd start(::openat(root_fd, ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!start) return std::nullopt;
    std::atomic<std::size_t> found{0};
    std::vector<DeferredFolder> deferred;
    WalkState top{max_depth, max_entries, max_size, root_dev, name_filter, path_filter};
    top.found_by_all = &found;
    top.deferred = &deferred;
    if (!walk_dir(std::move(start), std::string(), 0, top) || !flush_pending(top)) return std::nullopt;
    if (top.result.cut) return std::move(top.result);
    std::vector<WalkedPart> parts(deferred.size());
    const std::size_t walking = std::min(walkers, parts.size());
    std::atomic<std::size_t> next{0};
    std::mutex failed_mutex;
    std::exception_ptr failed;
    const auto walk_parts = [&] {
        try {
            for (;;) {
                const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= parts.size() || found.load(std::memory_order_relaxed) >= max_entries) return;
                WalkState part{max_depth, max_entries, max_size, root_dev, name_filter, path_filter};
                part.found_by_all = &found;
                // Each walker still examines its batches on a few threads: a workspace whose
                // files lie mostly in one folder of the top leaves the others idle otherwise.
                part.batch_folders = std::max<std::size_t>(1, kWalkBatchFolders / std::max<std::size_t>(1, walking));
                Result<void> walked = enter_dir(root_fd, std::string(), deferred[k].name, 0, part);
                if (walked) walked = flush_pending(part);
                parts[k] = WalkedPart{std::move(walked), std::move(part.result), part.out_of_order};
            }
        } catch (...) {
            // Ends the walk, and goes to the caller once every walker stopped.
            next.store(parts.size(), std::memory_order_relaxed);
            const std::lock_guard lock(failed_mutex);
            if (!failed) failed = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < walking; ++t) helpers.emplace_back(walk_parts);
    } catch (const std::system_error&) {
        // No thread to be had: the caller's walks whatever is left.
    }
    walk_parts();
    for (std::thread& helper : helpers) helper.join();
    if (failed) std::rethrow_exception(failed);
    ConfinedWalkResult out;
    if (std::any_of(parts.begin(), parts.end(), [](const WalkedPart& p) { return p.walked && p.result.cut; })) {
        out.cut = true;
        return out;
    }
    if (found.load() >= max_entries) return std::nullopt;
    out.files.reserve(found.load());
    bool out_of_order = top.out_of_order;
    const auto append = [&](std::vector<ConfinedWalkEntry>& files, std::size_t begin, std::size_t end) {
        if (begin == end) return;
        if (!out.files.empty() && files[begin].rel_path < out.files.back().rel_path) out_of_order = true;
        out.files.insert(out.files.end(), std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(begin)),
                         std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(end)));
    };
    std::size_t taken = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // A part never walked (the limit was reached first) is caught by the count above.
        if (!parts[k].walked) return std::nullopt;
        append(top.result.files, taken, deferred[k].files_before);
        taken = deferred[k].files_before;
        append(parts[k].result.files, 0, parts[k].result.files.size());
        out_of_order = out_of_order || parts[k].out_of_order;
    }
    append(top.result.files, taken, top.result.files.size());
    if (out_of_order) {
        std::stable_sort(out.files.begin(), out.files.end(),
                         [](const ConfinedWalkEntry& a, const ConfinedWalkEntry& b) { return a.rel_path < b.rel_path; });
    }
    return out;
}

} // namespace

Result<ConfinedWalkResult> ConfinedWorkspaceDir::walk_regular_files_confined(std::uint32_t max_depth,
                                                                             std::size_t max_entries,
                                                                             std::uint64_t max_size,
                                                                             const NameFilter& name_filter,
                                                                             const PathFilter& path_filter,
                                                                             ConfinedWalkThreads threads) const {
    // On several cores the top folder's folders are walked side by side: listing folders and
    // taking each file cost a walk as much as examining the files.
    const std::size_t walkers = std::min(plumbing::usable_cpu_count(), plumbing::kMaxParallelChunkThreads);
    if (threads == ConfinedWalkThreads::Several && walkers > 1) {
        if (auto walked = walk_in_parallel(root_fd_.get(), walkers, max_depth, max_entries, max_size, root_dev_,
                                           name_filter, path_filter)) {
            return std::move(*walked);
        }
    }
    UniqueFd start(::openat(root_fd_.get(), ".", O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!start)
        return std::unexpected(
            Error::coded("CAS_CONFINEMENT_WALK_OPEN_FAILED", os_error_text(errno)));
    WalkState state{max_depth, max_entries, max_size, root_dev_, name_filter, path_filter};
    DZ_TRY(walk_dir(std::move(start), std::string(), 0, state));
    DZ_TRY(flush_pending(state));
    if (state.out_of_order) {
        std::stable_sort(state.result.files.begin(), state.result.files.end(),
                         [](const ConfinedWalkEntry& a, const ConfinedWalkEntry& b) {
                             return a.rel_path < b.rel_path;
                         });
    }
    return std::move(state.result);
}

// ---- Changes -----------------------------------------------------------------------------

Result<UniqueFd> ConfinedWorkspaceDir::create_file_excl(std::string_view rel, mode_t mode) const {
    const auto components = DZ_TRY(parse_rel_components(rel));
    const DirRef parent = DZ_TRY(open_dir_components_confined(parent_chain(components), false, nullptr));
    const std::string& leaf = components.back();
    if (has_nul(leaf)) return std::unexpected(Error::text("NUL in leaf"));
    UniqueFd fd(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        return std::unexpected(Error::coded(
            "CAS_CONFINEMENT_CREATE_FAILED",
            fmt::format("'{}': {}", path_text(std::string(rel)), os_error_text(errno))));
    }
    return fd;
}

int rename_at_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
    return ::unlinkat(from_dir, from, 0);
}

Result<void> ConfinedWorkspaceDir::rename_entry_confined(std::string_view from, std::string_view to,
                                                         bool create_parents, std::vector<std::string>* created,
                                                         bool replace) const {
    const auto src = DZ_TRY(parse_rel_components(from));
    const auto dst = DZ_TRY(parse_rel_components(to));
    const DirRef src_parent = DZ_TRY(open_dir_components_confined(parent_chain(src), false, nullptr));
    const DirRef dst_parent = DZ_TRY(open_dir_components_confined(parent_chain(dst), create_parents, created));
    if (has_nul(src.back())) return std::unexpected(Error::text("NUL in src"));
    if (has_nul(dst.back())) return std::unexpected(Error::text("NUL in dst"));
    const int renamed =
        replace ? ::renameat(src_parent.get(), src.back().c_str(), dst_parent.get(), dst.back().c_str())
                : rename_at_noreplace(src_parent.get(), src.back().c_str(), dst_parent.get(), dst.back().c_str());
    if (renamed != 0) {
        const int err = errno;
        return std::unexpected(Error::coded(
            err == EEXIST && !replace ? std::string(error_codes::kCasConfinementExists)
                                      : std::string("CAS_CONFINEMENT_RENAME_FAILED"),
            fmt::format("'{}' -> '{}': {}", path_text(std::string(from)), path_text(std::string(to)),
                        os_error_text(err))));
    }
    return {};
}

Result<void> ConfinedWorkspaceDir::rename_confined(std::string_view from, std::string_view to, bool create_parents,
                                                   std::vector<std::string>* created) const {
    return rename_entry_confined(from, to, create_parents, created, true);
}

Result<void> ConfinedWorkspaceDir::rename_confined_noreplace(std::string_view from, std::string_view to,
                                                             bool create_parents,
                                                             std::vector<std::string>* created) const {
    return rename_entry_confined(from, to, create_parents, created, false);
}

Result<void> ConfinedWorkspaceDir::hardlink_confined(std::string_view existing, std::string_view new_rel) const {
    const auto src = DZ_TRY(parse_rel_components(existing));
    const auto dst = DZ_TRY(parse_rel_components(new_rel));
    const DirRef src_parent = DZ_TRY(open_dir_components_confined(parent_chain(src), false, nullptr));
    const DirRef dst_parent = DZ_TRY(open_dir_components_confined(parent_chain(dst), false, nullptr));
    if (has_nul(src.back())) return std::unexpected(Error::text("NUL in src"));
    if (has_nul(dst.back())) return std::unexpected(Error::text("NUL in dst"));
    // Flags 0: a final symbolic link is linked itself, never followed.
    if (::linkat(src_parent.get(), src.back().c_str(), dst_parent.get(), dst.back().c_str(), 0) != 0) {
        return std::unexpected(Error::coded(
            "CAS_CONFINEMENT_LINK_FAILED",
            fmt::format("'{}' -> '{}': {}", path_text(std::string(existing)),
                        path_text(std::string(new_rel)), os_error_text(errno))));
    }
    return {};
}

Result<bool> ConfinedWorkspaceDir::unlink_file_confined(std::string_view rel) const {
    const auto components = DZ_TRY(parse_rel_components(rel));
    auto parent = open_dir_components_confined(parent_chain(components), false, nullptr);
    if (!parent) {
        if (parent.error().code == error_codes::kCasConfinementNotFound) return false;
        return std::unexpected(parent.error());
    }
    if (has_nul(components.back())) return std::unexpected(Error::text("NUL in leaf"));
    if (::unlinkat(parent->get(), components.back().c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(Error::coded(
        "CAS_CONFINEMENT_UNLINK_FAILED",
        fmt::format("'{}': {}", path_text(std::string(rel)), os_error_text(errno))));
}

Result<bool> ConfinedWorkspaceDir::rmdir_confined(std::string_view rel) const {
    const auto components = DZ_TRY(parse_rel_components(rel));
    auto parent = open_dir_components_confined(parent_chain(components), false, nullptr);
    if (!parent) {
        if (parent.error().code == error_codes::kCasConfinementNotFound) return false;
        return std::unexpected(parent.error());
    }
    if (has_nul(components.back())) return std::unexpected(Error::text("NUL in leaf"));
    if (::unlinkat(parent->get(), components.back().c_str(), AT_REMOVEDIR) == 0) return true;
    const int err = errno;
    const std::string shown = path_text(std::string(rel));
    if (err == ENOENT) return false;
    if (err == ENOTEMPTY || err == EEXIST) {
        return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementNotEmpty),
                                            fmt::format("'{}': {}", shown, os_error_text(err))));
    }
    if (err == ENOTDIR) {
        return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementNotDir),
                                            fmt::format("'{}': {}", shown, os_error_text(err))));
    }
    return std::unexpected(Error::coded("CAS_CONFINEMENT_RMDIR_FAILED",
                                        fmt::format("'{}': {}", shown, os_error_text(err))));
}

Result<void> ConfinedWorkspaceDir::sync_rel_dir(std::string_view rel) const {
    if (rel.empty()) {
        if (auto s = full_sync_fd(root_fd_.get()); !s) {
            return std::unexpected(
                Error::coded("CAS_CONFINEMENT_SYNCDIR_FAILED", "root: " + s.error().rendered()));
        }
        return {};
    }
    const auto components = DZ_TRY(parse_rel_components(rel));
    const DirRef dir = DZ_TRY(open_dir_components_confined(components, false, nullptr));
    if (auto s = full_sync_fd(dir.get()); !s) {
        return std::unexpected(Error::coded(
            "CAS_CONFINEMENT_SYNCDIR_FAILED",
            fmt::format("'{}': {}", path_text(std::string(rel)), s.error().rendered())));
    }
    return {};
}

ScopedConfinedOpenHook::ScopedConfinedOpenHook(std::function<void(std::string_view rel)> hook) {
    const std::lock_guard lock(g_open_hook_mutex);
    g_open_hook = std::move(hook);
}

ScopedConfinedOpenHook::~ScopedConfinedOpenHook() {
    const std::lock_guard lock(g_open_hook_mutex);
    g_open_hook = nullptr;
}

void ConfinedWorkspaceDir::prune_empty_parents_confined(std::string_view rel, std::set<std::string>& dirs) const {
    std::optional<std::string> parent = parent_rel(rel);
    while (parent) {
        auto removed = rmdir_confined(*parent);
        if (!removed || !*removed) return;
        dirs.erase(*parent);
        std::string grand = parent_rel(*parent).value_or(std::string());
        dirs.insert(grand);
        if (grand.empty()) return;
        parent = std::move(grand);
    }
}

} // namespace dz::infrastructure
