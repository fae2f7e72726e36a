#pragma once
// The snapshot store's low-level write primitives and the object header.
//
// Every stored object is a 60-byte header followed by its payload (raw content or a zlib
// stream of it). This module fixes that header's bytes and its validation, the byte ledger
// that keeps a capture's staged files inside the store's budget, the writers that enforce
// each file's share of it, durable synchronisation, the refusal of symbolic links, and
// streaming SHA-256 of files.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/result.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/saturating.hpp"

namespace dz::infrastructure {

// ---- Object header -----------------------------------------------------------------------

inline constexpr std::size_t kCasHeaderLen = 60;
inline constexpr std::array<std::uint8_t, 8> kCasMagic = {'Q', 'C', 'A', 'S', 'O', 'B', 'J', 0};
inline constexpr std::uint8_t kCasFormatVersion = 1;
inline constexpr std::uint8_t kCasEncodingRaw = 0;
inline constexpr std::uint8_t kCasEncodingZlib = 1;
// Reads and writes of object files and sources go in pieces of this size.
inline constexpr std::size_t kCasIoChunk = 64 * 1024;

using CasHeaderBytes = std::array<std::uint8_t, kCasHeaderLen>;

// 64 lower-case hex characters of a 32-byte digest, high nibble first.
std::string hex_lower_32(const plumbing::Sha256Digest& digest);

// True when the first eight bytes are "QCASOBJ\0".
bool has_cas_magic(std::span<const std::uint8_t> bytes);

struct CasObjectHeader {
    plumbing::Sha256Digest sha256{};
    std::uint64_t raw_len = 0;
    std::uint64_t payload_len = 0;
    std::uint8_t version = kCasFormatVersion;
    std::uint8_t encoding = kCasEncodingRaw;
    std::uint8_t codec_id = kCasEncodingRaw;

    // Checks a header against the object file's length and the identity the caller expects
    // (normally the object's file name) and, when given, the manifest's content size. The
    // checks run in a fixed order and the first failure is the result. Looks at the header
    // only; the payload is tested while it is read.
    static Result<CasObjectHeader> decode_and_validate(std::span<const std::uint8_t, kCasHeaderLen> header,
                                                       std::uint64_t file_len, std::string_view expected_identity,
                                                       std::optional<std::uint64_t> expected_size);
};

// The header bytes a writer puts in front of a payload: version 1, `encoding` and `codec_id`
// both `encoding`, no flags, then the lengths big-endian and the digest.
CasHeaderBytes encode_cas_object_header(std::uint8_t encoding, std::uint64_t raw_len, std::uint64_t payload_len,
                                        const plumbing::Sha256Digest& digest);

// ---- Paths in messages -------------------------------------------------------------------

// A path as messages show it: its bytes, with invalid UTF-8 replaced by U+FFFD.
std::string cas_path_display(const std::filesystem::path& path);

// ---- Budget ledger -----------------------------------------------------------------------

using plumbing::saturating_add;
using plumbing::saturating_sub;

// The byte reservations of one capture against the store's logical budget. Additions
// saturate at the largest 64-bit value and subtractions at 0, so an enormous request is
// refused instead of wrapping into an acceptable total.
struct CasBudgetLedger {
    std::uint64_t committed = 0; // bytes of committed objects when the capture began
    std::uint64_t reserved = 0;  // promised to staging operations still running
    std::uint64_t staged = 0;    // staged by finished ingests, not yet published
    std::uint64_t budget = 0;    // the store's logical budget

    // Reserves `request` bytes when committed + reserved + staged + request fits the budget
    // (equal to it included); returns the amount reserved. Leaves the ledger unchanged on a
    // refusal.
    Result<std::uint64_t> reserve(std::uint64_t request);
    // A staging operation that reserved `reservation` ended; `staged_bytes` is the size of
    // the file it left staged (0 when it staged nothing or failed).
    void settle(std::uint64_t reservation, std::uint64_t staged_bytes = 0);
};

// ---- Budgeted staging writers ------------------------------------------------------------

// Writes straight to a file, refusing any write that would take the file past `limit`.
// Its errors are I/O texts that callers put behind their own codes.
class CasStagingWriter {
public:
    CasStagingWriter(plumbing::UniqueFd fd, std::uint64_t limit) : fd_(std::move(fd)), limit_(limit) {}

    Result<void> write_all(std::span<const std::uint8_t> bytes);
    std::uint64_t written() const { return written_; }
    std::uint64_t limit() const { return limit_; }
    int fd() const { return fd_.get(); }
    plumbing::UniqueFd into_fd() && { return std::move(fd_); }

private:
    plumbing::UniqueFd fd_;
    std::uint64_t written_ = 0;
    std::uint64_t limit_;
};

// The same limit with a 64 KiB buffer in front of the file; the buffer goes out when full
// and on `flush`. `written` counts bytes accepted, buffered or not.
class CasBufferedStagingWriter {
public:
    CasBufferedStagingWriter(plumbing::UniqueFd fd, std::uint64_t limit);

    Result<void> write_all(std::span<const std::uint8_t> bytes);
    Result<void> flush();
    std::uint64_t written() const { return written_; }
    // Hands the file back; the caller flushes first (a buffer still holding bytes is an error).
    Result<plumbing::UniqueFd> into_fd() &&;

private:
    plumbing::UniqueFd fd_;
    std::uint64_t written_ = 0;
    std::uint64_t limit_;
    std::vector<std::uint8_t> buffer_;
};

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
