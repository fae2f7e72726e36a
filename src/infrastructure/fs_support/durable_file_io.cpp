/*
 * Provides the low-level file steps that durable writes and checks are built from: syncing,
 * refusing links, bounded reads and streaming SHA-256. Most work is done on an already open
 * descriptor, so that the checks and the bytes read concern the same file even if its path is
 * replaced meanwhile. The path-based functions open a descriptor and hand it to the
 * descriptor-based ones. Two process-wide test seams sit beside them: atomics that count syncs and
 * make them fail, and a mutex-guarded hook run at named steps.
 */
#include "infrastructure/fs_support/durable_file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/fs_support/path_bytes.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using plumbing::os_error_text;
using plumbing::UniqueFd;

// Test seam for full synchronisation (see ScopedCasSyncFault).
std::atomic<bool> g_sync_fault{false};
// Counts attempts of both kinds of sync, so g_syncfs_count is always part of this number and not
// an addition to it.
std::atomic<std::uint64_t> g_sync_count{0};
std::atomic<std::uint64_t> g_syncfs_count{0};

} // namespace

// ---- Durability --------------------------------------------------------------------------

Result<void> full_sync_fd(int fd) {
    // Counting comes before the fault check, so that a sync failed by the test seam is still seen
    // as attempted.
    g_sync_count.fetch_add(1, std::memory_order_relaxed);
    if (g_sync_fault.load(std::memory_order_relaxed)) return std::unexpected(Error::text(os_error_text(EIO)));
    // Only an interrupted call is repeated. Other errors must reach the caller at once: on Linux a
    // second fsync after EIO can succeed although the data was lost.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(Error::text(os_error_text(errno)));
    }
    return {};
}

Result<void> full_syncfs_fd(int fd) {
    g_sync_count.fetch_add(1, std::memory_order_relaxed);
    g_syncfs_count.fetch_add(1, std::memory_order_relaxed);
    if (g_sync_fault.load(std::memory_order_relaxed)) return std::unexpected(Error::text(os_error_text(EIO)));
    while (::syncfs(fd) != 0) {
        if (errno != EINTR) return std::unexpected(Error::text(os_error_text(errno)));
    }
    return {};
}

// A new or renamed entry is durable only once its folder is synced, since syncing the file itself
// does not promise that. O_DIRECTORY makes the open fail when the path is not a folder.
Result<void> sync_dir_strict(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(
            Error::coded("CAS_DIR_SYNC_OPEN_FAILED",
                         fmt::format("'{}': {}", path_text(dir), os_error_text(errno))));
    }
    if (auto s = full_sync_fd(fd.get()); !s) {
        return std::unexpected(
            Error::coded("CAS_DIR_SYNC_FAILED",
                         fmt::format("'{}': {}", path_text(dir), s.error().rendered())));
    }
    return {};
}

// Both counters restart at zero, so they cover this object's lifetime. With `fail` false the syncs
// really run and are merely counted.
ScopedCasSyncFault::ScopedCasSyncFault(bool fail) {
    g_sync_count.store(0);
    g_syncfs_count.store(0);
    g_sync_fault.store(fail);
}

// Clears the fault outright instead of restoring an earlier value, so instances must not overlap.
// The counters keep their values.
ScopedCasSyncFault::~ScopedCasSyncFault() { g_sync_fault.store(false); }

std::uint64_t ScopedCasSyncFault::count() const { return g_sync_count.load(); }

std::uint64_t ScopedCasSyncFault::file_system_count() const { return g_syncfs_count.load(); }

// ---- Links -------------------------------------------------------------------------------

Result<void> reject_symlink(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. Only the last component is
    // examined; links among the parent folders pass.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return std::unexpected(Error::text(fmt::format("Refusing symlink: '{}'", path_text(path))));
    }
    return {};
}

// ---- Whole reads -------------------------------------------------------------------------

Result<std::string> read_fd_to_end(int fd, std::uint64_t max_bytes) {
    std::string out;
    std::vector<char> buf(kCasIoChunk);
    while (out.size() < max_bytes) {
        // The last piece is cut to what is left: with a limit of 100000 a full first read takes
        // 65536 bytes and the next asks for 34464. A result of exactly `max_bytes` therefore does
        // not tell whether more follows.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), max_bytes - out.size()));
        const ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::text(os_error_text(errno)));
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// Reading starts at the descriptor's current position, so it must be at the start of the file for
// the whole content to be returned.
Result<std::string> read_text_fd_bounded(const plumbing::UniqueFd& fd, std::string_view shown, std::uint64_t limit) {
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return std::unexpected(Error::text(fmt::format("'{}' is not a regular file", shown)));
    }
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    if (size > limit) {
        return std::unexpected(
            Error::text(fmt::format("File '{}' is too large ({} bytes > {} byte limit)", shown, size, limit)));
    }

    // Room for one byte more than the limit tells a file that grew past it.
    const std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size, limit) + 1);
    std::string text;
    int read_error = 0;
    // The callback fills the string's buffer directly, without zeroing it first, and can return
    // only a length. A failed read is therefore carried out through `read_error` and reported
    // afterwards.
    text.resize_and_overwrite(capacity, [&](char* buffer, std::size_t given) {
        // The count given can exceed the one asked for (libstdc++ 12 passes a short string's
        // capacity); never read past what was asked.
        const std::size_t n = std::min(given, capacity);
        std::size_t filled = 0;
        while (filled < n) {
            const ssize_t got = ::read(fd.get(), buffer + filled, n - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                read_error = errno;
                break;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    });
    if (read_error != 0) {
        return std::unexpected(Error::text(fmt::format("Failed to read '{}': {}", shown, os_error_text(read_error))));
    }
    // The file may have grown after the size check and filled the spare byte; read on until
    // the limit is passed for sure.
    if (text.size() == capacity && capacity <= limit) {
        char extra[4096];
        while (text.size() <= limit) {
            // Asking for at most `limit` + 1 bytes in total is enough to prove the limit passed,
            // without reading the rest of a growing file.
            const ssize_t got = ::read(fd.get(), extra, std::min<std::uint64_t>(sizeof extra, limit + 1 - text.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                return std::unexpected(
                    Error::text(fmt::format("Failed to read '{}': {}", shown, plumbing::last_os_error_text())));
            }
            if (got == 0) break;
            text.append(extra, static_cast<std::size_t>(got));
        }
    }
    if (text.size() > limit) {
        return std::unexpected(Error::text(fmt::format("File '{}' is too large (> {} byte limit)", shown, limit)));
    }

    // The valid prefix length is also the index of the first bad byte: for "ab" followed by the
    // byte 0xFF it is 2, and the message names index 2.
    const std::size_t valid = plumbing::utf8::valid_prefix_length(text);
    if (valid != text.size()) {
        const auto step = plumbing::utf8::decode_at(text, valid);
        return std::unexpected(Error::text(fmt::format(
            "Failed to read '{}' as UTF-8: invalid utf-8 sequence of {} bytes from index {}", shown, step.length, valid)));
    }
    return text;
}

// ---- Streaming hashes --------------------------------------------------------------------

Result<CasStreamHash> stream_hash_opened_file(int fd) {
    plumbing::Sha256 hasher;
    std::vector<std::uint8_t> buf(kCasIoChunk);
    std::uint64_t total = 0;
    for (;;) {
        // An interrupted read ends the hash like any other failed read.
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) return std::unexpected(Error::text("Failed hashing opened file: " + os_error_text(errno)));
        if (n == 0) break;
        hasher.update(buf.data(), static_cast<std::size_t>(n));
        // The length is the sum of the bytes hashed, not the size from a stat, so hash and length
        // always describe the same data.
        total += static_cast<std::uint64_t>(n);
    }
    return CasStreamHash{plumbing::to_hex(hasher.finish()), total};
}

Result<std::optional<CasStreamHash>> stream_hash_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // Gives links their own clear refusal. O_NOFOLLOW below still matters, because a link could
    // take the file's place between this check and the open.
    DZ_TRY(reject_symlink(path));
    // O_NONBLOCK keeps a FIFO planted at the path from stalling the open; it is not a
    // regular file and is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // A missing file is an ordinary answer, not an error. A missing parent folder gives ENOENT
        // as well and ends here too.
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(
            Error::text(fmt::format("Failed opening '{}' for hashing: {}", path_text(path), os_error_text(errno))));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(Error::text(fmt::format("Failed stat '{}': {}", path_text(path), os_error_text(errno))));
    }
    // Refuses by size before any hashing, so a file already too large costs no reads.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    CasStreamHash hashed = DZ_TRY(stream_hash_opened_file(fd.get()));
    // With a limit of 1000, a file of 900 bytes at the stat that yields 1100 bytes by the end of
    // the hash is dropped here.
    if (hashed.len > max_bytes) return std::nullopt;
    return hashed;
}

// ---- Test seam: named steps --------------------------------------------------------------

namespace {

// Guards the hook variable only; it is not held while a hook runs.
std::mutex g_step_hook_mutex;
CasStepHook g_step_hook;

} // namespace

ScopedCasStepHook::ScopedCasStepHook(CasStepHook hook) {
    std::lock_guard lock(g_step_hook_mutex);
    g_step_hook = std::move(hook);
}

// Leaves no hook set, whatever was there before, so hooks do not nest.
ScopedCasStepHook::~ScopedCasStepHook() {
    std::lock_guard lock(g_step_hook_mutex);
    g_step_hook = nullptr;
}

Result<void> cas_step(std::string_view step) {
    CasStepHook hook;
    {
        std::lock_guard lock(g_step_hook_mutex);
        // The hook is copied under the lock and called after it is released, so it may reach
        // another step or change the hook without deadlock. A copy can still be running on another
        // thread after ScopedCasStepHook is destroyed, so what it captures must live long enough.
        hook = g_step_hook;
    }
    if (!hook) return {};
    return hook(step);
}

void cas_crash_point(std::string_view step) { (void)cas_step(step); }

} // namespace dz::infrastructure
