/*
 * Reads and writes the small files of the per-workspace stores, reporting each failure as a value.
 * readStoreFile makes its checks on the open descriptor rather than on the path, so the item it
 * examined is the item it reads. writeStoreFile calls createPrivateFolders first and hands the
 * bytes to the atomic writer only when that succeeds. The error texts come from errno, so each
 * must be built directly after the call that failed.
 */
#include "VavevivCodeCore/workspace/WorkspaceStoreFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vaveviv::core {

namespace {

// Reads errno when called, so no other system call may come between the failure and this. The
// result ends in a full stop, which callers must not add again.
std::string describe(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno) + ".";
}

} // namespace

StoreFileRead readStoreFile(const std::string& path, std::size_t limit) {
    using Outcome = StoreFileRead::Outcome;
    // O_NONBLOCK keeps a FIFO in the file's place from holding the open; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT also covers a missing parent folder, so a store that was never written reads as
        // missing and not as a failure.
        if (errno == ENOENT) return {Outcome::missing, {}, {}};
        // With O_NOFOLLOW a symbolic link at the end of the path makes the open fail with ELOOP.
        if (errno == ELOOP) return {Outcome::refused, {}, {}};
        return {Outcome::failed, {}, describe("The file could not be opened")};
    }
    // Closes the descriptor on every return below. A returned error is built before this runs, so
    // the close cannot change the errno it describes.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {Outcome::failed, {}, describe("The file could not be examined")};
    if (!S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > limit)
        return {Outcome::refused, {}, {}};
    // The extra byte reveals a file that grew after fstat. With a limit of 10 the buffer holds 11:
    // a file of exactly 10 bytes stops at end of file with filled at 10, while one that has grown
    // to 15 fills all 11 and is over the limit.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            // A signal interrupted the read before it gave any bytes, so it is tried again.
            if (errno == EINTR) continue;
            return {Outcome::failed, {}, describe("The file could not be read")};
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return {Outcome::overLimit, {}, {}};
    bytes.resize(filled);
    return {Outcome::read, std::move(bytes), {}};
}

std::expected<void, std::string> createPrivateFolders(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> missing;
    std::error_code error;
    fs::path start = fs::path(folder).lexically_normal();
    // A trailing slash leaves an empty last component: "/x/a/" would otherwise list both "/x/a/"
    // and "/x/a".
    if (!start.has_filename()) start = start.parent_path();
    for (fs::path at = start; !at.empty(); at = at.parent_path()) {
        // symlink_status does not follow links, so even a link that leads nowhere counts as
        // existing and ends the walk.
        if (fs::exists(fs::symlink_status(at, error))) break;
        missing.push_back(at);
        // The root is its own parent, so without this the walk would never end there.
        if (at == at.parent_path()) break;
    }
    // The walk collected the deepest folder first. With only /x present, /x/a/b gives {/x/a/b,
    // /x/a}, and going backwards makes each parent before its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) {
            // The umask may have taken bits away; a new folder is private either way.
            ::chmod(it->c_str(), 0700);
        } else if (errno != EEXIST) {
            return std::unexpected(
                describe("The folder " + it->string() + " could not be created"));
        }
    }
    // EEXIST was let through above because something else may have made the item meanwhile. This
    // check settles whether it is a folder; stat follows links, so a link to a folder is accepted.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::unexpected(describe("The folder " + folder + " could not be examined"));
    if (!S_ISDIR(info.st_mode)) {
        // stat succeeded and left no error, so errno is set by hand for describe to read.
        errno = ENOTDIR;
        return std::unexpected(describe("The folder " + folder + " could not be created"));
    }
    return {};
}

std::expected<void, StoreFileWriteFailure> writeStoreFile(const std::string& folder,
                                                          const std::string& path,
                                                          const std::string& bytes,
                                                          const AtomicWriteOptions& options,
                                                          std::string_view things,
                                                          std::string_view thing) {
    if (auto made = createPrivateFolders(folder); !made)
        return std::unexpected(StoreFileWriteFailure{
            false, "The " + std::string(things) + " folder could not be created. " + made.error()});
    if (auto written = writeFileAtomically(path, bytes, options); !written) {
        // No text is given here: the caller reads the flag and supplies its own error for an
        // invalid file.
        if (written.error().step == AtomicWriteFailure::Step::createTemporary)
            return std::unexpected(StoreFileWriteFailure{true, {}});
        return std::unexpected(StoreFileWriteFailure{
            false, "The " + std::string(thing) + " could not be written: " +
                       written.error().message + "."});
    }
    return {};
}

} // namespace vaveviv::core
