#pragma once
// Turning workspace files into stored objects and stored objects back into content.
//
// Readers never trust an object: they decode the payload, check every length its header
// declares and recompute the SHA-256 of the content against the identity the caller expects,
// so a damaged object is reported instead of being handed back as the user's file. Ingest
// hashes a file, chooses a raw or zlib payload and stages a complete object as a temporary
// file in `blobs`, inside the capture's byte budget; making it durable and publishing it is
// the capture's part.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

// ---- Reading objects ---------------------------------------------------------------------

// Reads the object at `object_path` through and reports the content length. Header-less
// (legacy) objects are accepted as content whose digest is the identity.
Result<std::uint64_t> verify_blob_streaming(const std::filesystem::path& object_path,
                                            std::string_view expected_identity,
                                            std::optional<std::uint64_t> expected_size);

// Decodes the object into `destination` (owned, closed on every path) and makes it durable.
// The destination is synchronised only when the content matched the identity; on failure
// its contents are undefined and the caller discards it.
Result<void> stage_restore_blob_to_opened_file(const std::filesystem::path& object_path,
                                               std::string_view expected_identity,
                                               std::optional<std::uint64_t> expected_size,
                                               plumbing::UniqueFd destination);
// The same without the synchronisation: gives the destination back, all written, for a
// caller that makes many staged files durable at once (`full_syncfs_fd`).
Result<plumbing::UniqueFd> stage_restore_blob_unsynced(const std::filesystem::path& object_path,
                                                       std::string_view expected_identity,
                                                       std::optional<std::uint64_t> expected_size,
                                                       plumbing::UniqueFd destination);

// Decodes the object into memory, refusing content above `cap` bytes.
Result<std::vector<std::uint8_t>> decode_blob_to_vec_bounded(const std::filesystem::path& object_path,
                                                             std::string_view expected_identity,
                                                             std::optional<std::uint64_t> expected_size,
                                                             std::uint64_t cap);

// ---- Ingest ------------------------------------------------------------------------------

// Files up to this size are read whole and written with one write; larger ones are
// streamed into a raw and a compressed temporary file side by side.
inline constexpr std::uint64_t kCasSmallIngestMax = 64 * 1024;
// Content of at most this many bytes is never compressed.
inline constexpr std::uint64_t kCasNeverCompressMax = 16;

// What identifies a source file's version: taken when ingest starts and compared again
// after the content was read, so a file changed in between is refused.
struct CasSourceIdentity {
    std::int64_t mtime_sec = 0; // both 0 when the time lies before the epoch
    std::int64_t mtime_nsec = 0;
    std::uint64_t size = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    bool operator==(const CasSourceIdentity&) const = default;
};

CasSourceIdentity source_identity_from_metadata(const struct stat& st);

struct CasIngestedBlob {
    std::string identity;
    std::optional<std::filesystem::path> staged_path; // absent when nothing was staged
    std::uint64_t raw_len = 0;
    std::uint64_t staged_bytes = 0; // header plus payload of the staged file
    bool compressed = false;
    // The source's metadata when ingest began, which its unchanged check held to the end.
    struct stat source_metadata {};
};

struct CasEncodedSizeProbe {
    std::string identity;
    std::uint64_t raw_len = 0;
    std::uint64_t encoded_len = 0; // 60 + the payload length ingest would choose
};

// Reads the source path's metadata again without following a symbolic link.
using CasSourceRecheck = std::function<Result<struct stat>()>;

// How many bytes the object of an opened file would take, without writing anything. Nothing
// when the file is not a regular file or is (or grows) larger than `max_bytes`. Reads from
// the file's current position and leaves it open.
Result<std::optional<CasEncodedSizeProbe>> probe_encoded_size_opened_file(int fd, std::uint64_t max_bytes);

// Stages the object of an opened workspace file in `blobs_dir`. Nothing when the file is not
// a regular file or is larger than `max_single_blob_bytes`. Nothing is staged when the
// identity is in `staged_in_capture` or a sound object of it is already stored. The source is
// closed on every path; on failure no temporary file of this ingest is left and the ledger's
// reservation is given back. The staged object is written but not synchronised: a capture
// makes all of its staged objects durable together before any of them is published.
Result<std::optional<CasIngestedBlob>> ingest_opened_file_streaming_budgeted(
    plumbing::UniqueFd source, const std::filesystem::path& source_path, const CasSourceRecheck& recheck,
    const std::filesystem::path& blobs_dir, std::uint64_t max_single_blob_bytes,
    const std::unordered_set<std::string>& staged_in_capture, bool pre_hash, CasBudgetLedger& ledger);

// While alive, `hook` runs inside every ingest after the source's metadata was read and
// checked and before its content is read. Only tests use it, to change a file at that point.
class ScopedCasIngestSourceHook {
public:
    explicit ScopedCasIngestSourceHook(std::function<void()> hook);
    ~ScopedCasIngestSourceHook();
    ScopedCasIngestSourceHook(const ScopedCasIngestSourceHook&) = delete;
    ScopedCasIngestSourceHook& operator=(const ScopedCasIngestSourceHook&) = delete;
};

} // namespace dz::infrastructure
