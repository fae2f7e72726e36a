/*
 * Puts restored files in a staging place and renames them into the workspace from there. The
 * constructor picks the place once by comparing device numbers, and naming, creating, publishing
 * and measuring space all follow that choice. A name is allocated first, then created, then
 * published; beside the store, publishing uses the folder descriptor that creating the first file
 * opened. Removal and sweeping need no staging object, so recovery can run them from a journal's
 * names alone.
 */
#include "infrastructure/restore/workspace_restore_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "infrastructure/error_codes.hpp"
#include "infrastructure/fs_support/durable_file_io.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "plumbing/os_error.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using plumbing::UniqueFd;

constexpr mode_t kStagingFolderMode = 0700;

std::filesystem::path store_staging_path(const std::filesystem::path& store_root) {
    return store_root / kStoreStagingFolder;
}

// A bare name may also lie in the workspace root, so true only says where to look first.
bool names_store_staging(std::string_view name) { return name.find('/') == std::string_view::npos; }

// The store's staging folder, made when missing; none when it cannot be made or opened.
UniqueFd open_store_staging(const std::filesystem::path& store_root) {
    const auto path = store_staging_path(store_root);
    // EEXIST also covers a file or link of that name; the open below refuses both through
    // O_DIRECTORY and O_NOFOLLOW.
    if (::mkdir(path.c_str(), kStagingFolderMode) != 0 && errno != EEXIST) return {};
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Unlinks every entry of the folder `dir` that is not itself a folder.
void remove_files_in(int dir) {
    // closedir closes the descriptor it was given, so the stream gets a duplicate and `dir` stays
    // open for the unlinks.
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listed), &::closedir);
    if (!stream) {
        ::close(listed);
        return;
    }
    // Names are gathered before anything is unlinked, because removing entries during readdir can
    // upset the listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const auto& name : names) (void)::unlinkat(dir, name.c_str(), 0);
}

} // namespace

// `root` is kept as a pointer and must outlive this object. A store root that cannot be looked at
// counts as being elsewhere.
RestoreStaging::RestoreStaging(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root)
    : store_root_(store_root), root_(&root) {
    // A rename cannot cross file systems, so the store's folder serves only when it shares
    // the workspace's.
    struct stat st {};
    beside_store_ = ::stat(store_root.c_str(), &st) == 0 && static_cast<std::int64_t>(st.st_dev) == root.root_dev();
}

std::string RestoreStaging::allocate_name(std::string_view tag) const {
    std::string name = ConfinedWorkspaceDir::allocate_root_temp_rel(tag);
    if (beside_store_) return name;
    return fmt::format("{}/{}", kWorkspaceStagingFolder, name);
}

// The first call must finish before others run in parallel: it sets `store_dir_` without a lock,
// and later calls only read it. The umask still applies to `mode`, so a caller that needs exact
// bits sets them afterwards.
Result<UniqueFd> RestoreStaging::create(std::string_view name, mode_t mode) {
    if (!beside_store_) {
        DZ_TRY(root_->open_parent_confined(name, true));
        return root_->create_file_excl(name, mode);
    }
    if (!store_dir_) store_dir_ = open_store_staging(store_root_);
    const std::string leaf(name);
    UniqueFd fd(store_dir_ ? ::openat(store_dir_.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)
                           : -1);
    if (!fd) {
        return std::unexpected(Error::coded("CAS_CONFINEMENT_CREATE_FAILED",
                                            fmt::format("'{}': {}", leaf, plumbing::os_error_text(errno))));
    }
    return fd;
}

Result<void> RestoreStaging::publish(std::string_view name, std::string_view rel, std::vector<std::string>& created,
                                     bool replace) const {
    if (!beside_store_) {
        return replace ? root_->rename_confined(name, rel, true, &created)
                       : root_->rename_confined_noreplace(name, rel, true, &created);
    }
    if (!store_dir_) return std::unexpected(Error::coded("CAS_CONFINEMENT_RENAME_FAILED", "nothing was staged"));
    // The folders on the way that are missing now are the ones opening the parent makes.
    std::vector<std::string> missing;
    // This must run before the parent is opened, which makes the folders. For "a/b/c.txt" with
    // only "a" present, it checks "a" and "a/b" and notes "a/b"; the leaf is not checked.
    for (auto slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1)) {
        const std::string folder(rel.substr(0, slash));
        if (!DZ_TRY(root_->dir_exists_confined(folder))) missing.push_back(folder);
    }
    auto parent = DZ_TRY(root_->open_parent_confined(rel, true));
    // Recorded before the rename, so that if it fails the caller's roll back still learns of these
    // folders.
    created.insert(created.end(), missing.begin(), missing.end());
    if (!parent) return std::unexpected(Error::coded(std::string(error_codes::kCasConfinementNotFound), fmt::format("'{}'", rel)));
    const std::string source(name);
    const int renamed =
        replace ? ::renameat(store_dir_.get(), source.c_str(), parent->dir.get(), parent->leaf.c_str())
                : rename_at_noreplace(store_dir_.get(), source.c_str(), parent->dir.get(), parent->leaf.c_str());
    if (renamed != 0) {
        const int err = errno;
        // The caller takes the "exists" code as a possible save by someone else, so it is given
        // only when replacing was not allowed.
        return std::unexpected(Error::coded(
            err == EEXIST && !replace ? std::string(error_codes::kCasConfinementExists)
                                      : std::string("CAS_CONFINEMENT_RENAME_FAILED"),
            fmt::format("'{}' -> '{}': {}", source, path_text(std::string(rel)), plumbing::os_error_text(err))));
    }
    return {};
}

std::optional<StagingSpace> RestoreStaging::space() const {
    struct statvfs vfs {};
    // Beside the store the staging folder may not exist yet; the store root shares its file
    // system.
    const int asked = beside_store_ ? ::statvfs(store_root_.c_str(), &vfs) : ::fstatvfs(root_->root_fd(), &vfs);
    if (asked != 0) return std::nullopt;
    // f_bavail counts f_frsize units: 1000 of them at 4096 bytes give 4096000 free bytes.
    const std::uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    StagingSpace space;
    space.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * block;
    // Never zero, since the size estimate takes file sizes modulo this value.
    space.block_bytes = block != 0 ? block : 1;
    space.place = beside_store_ ? store_root_.string() : root_->root_path();
    return space;
}

Result<bool> remove_staged_file(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root,
                                std::string_view name) {
    if (names_store_staging(name)) {
        const auto path = store_staging_path(store_root) / std::string(name);
        if (::unlink(path.c_str()) == 0) return true;
        // A bare name absent here falls through to the workspace root; any other error ends the
        // search.
        if (errno != ENOENT) {
            return std::unexpected(Error::coded("CAS_CONFINEMENT_UNLINK_FAILED",
                                                fmt::format("'{}': {}", path_text(path),
                                                            plumbing::os_error_text(errno))));
        }
    }
    // In the workspace: the hidden staging folder, or the root for a journal written before
    // staging moved out of it.
    return root.unlink_file_confined(name);
}

void sweep_restore_staging(const std::filesystem::path& store_root, const ConfinedWorkspaceDir& root) {
    const auto path = store_staging_path(store_root);
    if (UniqueFd store_dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); store_dir) {
        remove_files_in(store_dir.get());
    }
    // "entry" need not exist: it is a leaf that makes the confined open return the staging folder
    // as its parent.
    const std::string inside = fmt::format("{}/entry", kWorkspaceStagingFolder);
    auto folder = root.open_parent_confined(inside, false);
    if (!folder || !*folder) return;
    // The files go first, because only an empty folder can be removed.
    remove_files_in((*folder)->dir.get());
    (void)root.rmdir_confined(kWorkspaceStagingFolder);
}

} // namespace dz::infrastructure
