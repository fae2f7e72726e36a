/*
 * Replaces a workspace file with edited text through a chain of checks that each return a notice
 * on failure. The path is reduced to components, its folder resolved and opened, and from then on
 * files are reached by name relative to that folder's descriptor. The bytes on disk are read and
 * matched to the page's revision before a temporary sibling is written, and the original is
 * compared once more just before the rename. The system-error notices are built from errno, so no
 * other call may come between a failure and its report.
 */
#include "VavevivCodeCore/inspector/InspectedFileSave.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// Sole owner of one file descriptor, with -1 meaning none. The many early returns in save rely on
// the destructor to close what was opened; copying is deleted so that no number is closed twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership without closing: the caller must close the number returned.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Leaves errno as realpath set it, which save reads to tell a missing folder from other errors.
std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

bool liesInside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    // The added slash keeps siblings apart: with root "/w/app", "/w/app2/x" does not match but
    // "/w/app/x" does. The root "/" already ends in one.
    const auto prefix = root == "/" ? root : root + "/";
    return path.starts_with(prefix);
}

// The path's components with "." dropped and ".." applied; nothing when it is empty, absolute
// or climbs above its start.
std::optional<std::vector<std::string>> components(const std::string& path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further slash, find gives npos and min turns it into the path's size; start then
        // becomes size + 1, which ends the loop.
        const auto end = std::min(path.find('/', start), path.size());
        const auto part = path.substr(start, end - start);
        if (part == "..") {
            // Purely textual: "src/./a/../b.cpp" gives "src" and "b.cpp", while "../x" and "a/.."
            // give nothing.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

bool readAll(int fd, std::string& out, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<std::size_t>(got));
        // Stops soon after passing the limit and still reports success, so the caller must compare
        // the size itself. The excess is at most one buffer.
        if (out.size() > limit) return true;
    }
}

// A write may take only part of the bytes, so the rest is offered again. A result of zero counts
// as failure, which keeps the loop from spinning without progress.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

} // namespace

std::string InspectedFileSave::revisionOf(std::string_view bytes) {
    return "rev-" + sha256Hex(bytes).substr(0, 12);
}

std::string InspectedFileSave::withLineEndsOf(std::string_view original, std::string_view text) {
    std::size_t breaks = 0, crlf = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (original[i] != '\n') continue;
        ++breaks;
        if (i > 0 && original[i - 1] == '\r') ++crlf;
    }
    // A file with no line breaks or with mixed ones leaves the text as it is. For "a\r\nb\r\n"
    // both counts are 2, so the text "x\ny\r\n" becomes "x\r\ny\r\n".
    if (breaks == 0 || crlf != breaks) return std::string(text);
    std::string out;
    // Only a capacity hint, allowing one added CR per 16 bytes; longer output still grows as
    // needed.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

std::expected<InspectedFileSave::Saved, InspectedFileSave::Failure> InspectedFileSave::save(
    const std::string& folder, const std::string& path, std::string_view text,
    const std::string& pageRevision) {
    const auto failed = [&](std::string_view reason) {
        return std::unexpected(Failure{"Could not save " + path + ": " + std::string(reason)});
    };
    const auto systemFailure = [&] { return failed(std::strerror(errno)); };
    const auto outside = [] { return std::unexpected(Failure{std::string(kOutsideRoot)}); };

    const auto parts = components(path);
    if (!parts) return outside();
    const auto root = realPath(folder);
    if (!root) return systemFailure();
    std::string parentPath = *root;
    // Joins all components but the last: "src/a/b.cpp" yields the root followed by "/src/a". A
    // file directly in the workspace has the root itself as its parent.
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) parentPath += "/" + (*parts)[i];
    const auto parent = realPath(parentPath);
    if (!parent) return errno == ENOENT ? failed(kChangedOnDisk) : systemFailure();
    if (!liesInside(*parent, *root)) return outside();
    Descriptor folderFd(::open(parent->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderFd.valid()) return errno == ELOOP ? outside() : systemFailure();
    // The folder opened may not be the one checked if a link was swapped in meanwhile: check
    // the descriptor itself.
    const auto opened = realPath("/proc/self/fd/" + std::to_string(folderFd.get()));
    if (!opened || !liesInside(*opened, *root)) return outside();

    const auto& name = parts->back();
    // O_NOFOLLOW makes a link at the name fail with ELOOP. O_NONBLOCK keeps the open from waiting
    // on a FIFO without a writer, which the regular-file test below then refuses.
    Descriptor original(
        ::openat(folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!original.valid()) {
        if (errno == ELOOP) return outside();
        return errno == ENOENT ? failed(kChangedOnDisk) : systemFailure();
    }
    struct stat status {};
    if (::fstat(original.get(), &status) != 0) return systemFailure();
    if (!S_ISREG(status.st_mode)) return failed(kChangedOnDisk);
    std::string current;
    if (!readAll(original.get(), current, kMaxFileBytes)) return systemFailure();
    // The size test comes first, so a file that was read only up to the limit is never hashed.
    if (current.size() > kMaxFileBytes || revisionOf(current) != pageRevision)
        return failed(kChangedOnDisk);
    // Comes after the revision test, so a file that changed into something other than UTF-8 is
    // reported as changed.
    if (!isValidUtf8(current) || !isValidUtf8(text)) return failed(kNotUtf8);
    const auto bytes = withLineEndsOf(current, text);

    // It sits in the target's own folder because a rename cannot cross file systems. For "a.txt"
    // the name is ".a.txt.vaveviv-", 8 characters and ".tmp".
    const auto temporary = "." + name + ".vaveviv-" + makeUuid().substr(0, 8) + ".tmp";
    Descriptor written(::openat(folderFd.get(), temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!written.valid()) return systemFailure();
    const auto discard = [&] {
        // Closing and unlinking may overwrite errno, so the error that led here is kept for the
        // notice.
        const auto saved = errno;
        written.reset();
        ::unlinkat(folderFd.get(), temporary.c_str(), 0);
        errno = saved;
        return systemFailure();
    };
    // Same owner where allowed (a user cannot give a file away; then the user keeps it).
    if (::fchown(written.get(), status.st_uid, status.st_gid) != 0) errno = 0;
    if (::fchmod(written.get(), status.st_mode & 07777) != 0) return discard();
    // The data is synced before the rename, so the name is not switched to content that has yet to
    // reach the disk.
    if (!writeAll(written.get(), bytes) || ::fsync(written.get()) != 0) return discard();
    // Closed by hand because close can report a late write error. Releasing first means neither
    // discard nor the destructor closes that number again.
    if (::close(written.release()) != 0) return discard();
    // The name must still be the file that was checked.
    struct stat now {};
    // Device and inode reveal a replaced file; size and modification time reveal one edited in
    // place while the temporary was being written.
    if (::fstatat(folderFd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != status.st_ino || now.st_dev != status.st_dev ||
        now.st_size != status.st_size || now.st_mtim.tv_sec != status.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != status.st_mtim.tv_nsec) {
        ::unlinkat(folderFd.get(), temporary.c_str(), 0);
        return failed(kChangedOnDisk);
    }
    if (::renameat(folderFd.get(), temporary.c_str(), folderFd.get(), name.c_str()) != 0)
        return discard();
    ::fsync(folderFd.get());
    // The new revision covers the bytes after line-end conversion, so it can differ from the hash
    // of the text passed in.
    return Saved{revisionOf(bytes), bytes.size()};
}

} // namespace vaveviv::core
