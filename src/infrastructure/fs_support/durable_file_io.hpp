#pragma once
// What every layer that writes files beneath the workspace or the store shares: durable
// synchronisation, the refusal of symbolic links, whole reads of an open file, streaming
// SHA-256 of files, paths as messages show them, and the named steps tests stop a write at.
// It knows no file format and no store; the confined layer and the store stand on it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// Reads and writes of object files and sources go in pieces of this size.
inline constexpr std::size_t kCasIoChunk = 64 * 1024;

// ---- Durability --------------------------------------------------------------------------

// Full synchronisation of an open file or folder to stable storage (fsync stands in for
// F_FULLFSYNC here), repeated while interrupted. The error is the system error's text.
Result<void> full_sync_fd(int fd);
// Synchronisation of the whole file system holding the open file or folder (syncfs): every
// file written there before the call is on stable storage after it. Counted and failed with
// the same test seam as `full_sync_fd`.
Result<void> full_syncfs_fd(int fd);

// Makes a folder's entries durable: "CAS_DIR_SYNC_OPEN_FAILED: '{}': {}" when the folder
// cannot be opened, "CAS_DIR_SYNC_FAILED: '{}': {}" when the sync fails.
Result<void> sync_dir_strict(const std::filesystem::path& dir);

// While alive, every full synchronisation of the store fails with EIO, and `count` tells
// how many were attempted. Only tests use it.
class ScopedCasSyncFault {
public:
    explicit ScopedCasSyncFault(bool fail = true);
    ~ScopedCasSyncFault();
    ScopedCasSyncFault(const ScopedCasSyncFault&) = delete;
    ScopedCasSyncFault& operator=(const ScopedCasSyncFault&) = delete;
    std::uint64_t count() const;
    // Of those, the synchronisations of a whole file system (`full_syncfs_fd`).
    std::uint64_t file_system_count() const;
};

// ---- Links -------------------------------------------------------------------------------

// "Refusing symlink: '{}'" when the path itself is a symbolic link; success otherwise,
// also when it does not exist or cannot be examined.
Result<void> reject_symlink(const std::filesystem::path& path);

// ---- Whole reads -------------------------------------------------------------------------

// Reads an open file from its position to its end, or up to `max_bytes` bytes, whichever
// comes first; interrupted reads are repeated. The error is the system error's text.
Result<std::string> read_fd_to_end(int fd, std::uint64_t max_bytes = UINT64_MAX);

// The whole content of an open file as UTF-8 text, refusing anything but a regular file,
// anything larger than `limit` bytes and bytes that are not UTF-8 (`shown` names the file in
// the refusals). Never reads more than `limit` + 1 bytes.
Result<std::string> read_text_fd_bounded(const plumbing::UniqueFd& fd, std::string_view shown, std::uint64_t limit);

// ---- Streaming hashes --------------------------------------------------------------------

struct CasStreamHash {
    std::string identity; // hex_lower_32 of the SHA-256
    std::uint64_t len = 0;
    bool operator==(const CasStreamHash&) const = default;
};

// Hashes an open file from its position to its end; "Failed hashing opened file: {}" on a
// failed read. Leaves the file open.
Result<CasStreamHash> stream_hash_opened_file(int fd);

// Hashes a regular file by path when it is at most `max_bytes` long. Nothing when the file
// is absent, not a regular file or too large (also when it grows past the limit while being
// read); an error for a symbolic link or a file that cannot be opened or read.
Result<std::optional<CasStreamHash>> stream_hash_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// ---- Test seam: named steps --------------------------------------------------------------

// Capture, the restore apply and recovery announce named steps ("capture:staged",
// "apply:persisted:Committed", ...). While a ScopedCasStepHook is alive its function runs at
// each of them: tests end a forked child there to leave the store as a crash would, and
// capture treats an error from it as the failure of that step. The program never sets one.
using CasStepHook = std::function<Result<void>(std::string_view step)>;

class ScopedCasStepHook {
public:
    explicit ScopedCasStepHook(CasStepHook hook);
    ~ScopedCasStepHook();
    ScopedCasStepHook(const ScopedCasStepHook&) = delete;
    ScopedCasStepHook& operator=(const ScopedCasStepHook&) = delete;
};

// Runs the hook for `step`, if one is set; success otherwise.
Result<void> cas_step(std::string_view step);
// The same where only a crash can be simulated: an error from the hook is not acted on.
void cas_crash_point(std::string_view step);

} // namespace dz::infrastructure
