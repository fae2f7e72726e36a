#include "plumbing/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace dz::plumbing {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

bool is_folder(const std::filesystem::path& p, int& err) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    err = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return S_ISDIR(st.st_mode);
}

} // namespace

std::expected<void, int> create_private_dirs(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    int err = 0;
    if (is_folder(folder, err)) return {};
    if (err != ENOENT) return std::unexpected(err);
    const auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto made = create_private_dirs(parent); !made) return made;
    }
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
        const int mkdir_err = errno;
        // Another process may have made it meanwhile.
        if (mkdir_err == EEXIST && is_folder(folder, err)) return {};
        return std::unexpected(mkdir_err);
    }
    // The umask may have taken bits away; set the mode exactly.
    if (::chmod(folder.c_str(), kPrivateFolderMode) != 0) return std::unexpected(errno);
    return {};
}

} // namespace dz::plumbing
