#pragma once
// The store's identity cache: for each workspace file whose content a capture hashed, the
// file's whole identity at that moment and the identity of its content, so that the next
// capture reuses the digest of a file whose identity is unchanged instead of reading it.
//
// An entry is only written for a file that was settled when its capture began: its
// status-change and modification times lay more than the settle span (the timestamp
// granularity or the page-cache writeback window, whichever is longer; see
// `cas_settle_span_ns`) before the capture's start, or, after a capture found that no process
// could write the file unseen, more than the granularity (see workspace_cas_settle_rule.hpp).
// Any change made to the file afterwards moves its status-change time to a later tick (a
// write through a shared mapping once its page was written back, which the window waits for,
// or once the mapping was made after the capture looked), so an unchanged identity means
// unchanged content. A file changed within the tick of a capture ("racily clean") is left
// out and read again next time.
//
// The cache is a hint and never a source of truth: a missing, damaged or foreign file (other
// version, other workspace folder) reads as empty and is rebuilt by the next capture. It is
// replaced only after a successful capture, and removed when an interrupted restore is
// finished. A restore or undo leaves it: what it puts in place are new files, with
// identities no entry recorded, and its plan takes every other file from it. One that fails
// removes it. Callers hold the exclusive store lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/json/reader.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

inline constexpr std::string_view kCasIdentityCacheFileName = "identity-cache.bin";
inline constexpr std::uint64_t kCasIdentityCacheVersion = 2;
// A cache file larger than this is not read (25,000 entries take about 4.5 MB).
inline constexpr std::uint64_t kCasIdentityCacheMaxBytes = 64ull * 1024 * 1024;
// How far before a capture's start a file's status-change time must lie for its entry to be
// written, on a file system whose timestamp step is not known. Larger than any file system's
// step (FAT keeps 2 s) and than the kernel's coarse clock tick, so a change in the same tick
// as the hashing is never mistaken for none.
inline constexpr std::int64_t kCasTimestampGranularityNs = 2'000'000'000;

struct CasIdentityCacheEntry {
    std::string_view rel_path;
    FileIdentity identity;
    std::string_view sha256; // 64 lower-case hex digits
};

// The entries of one cache file in ascending path order. They view the file's bytes instead
// of copying tens of thousands of paths and digests, so the cache moves but never copies. The
// bytes and the entries share one block of memory of the cache's own, which a capture in a
// fresh process fills in a few page faults instead of one per page (see the .cpp).
class CasIdentityCache {
public:
    CasIdentityCache() = default;
    // A cache moved from is empty.
    CasIdentityCache(CasIdentityCache&& other) noexcept;
    CasIdentityCache& operator=(CasIdentityCache&& other) noexcept;
    CasIdentityCache(const CasIdentityCache&) = delete;
    CasIdentityCache& operator=(const CasIdentityCache&) = delete;

    // The cache file's bytes for the workspace root `root`; nothing when they are not exactly
    // what the writer makes (another version, another root, paths out of order, anything else).
    static std::optional<CasIdentityCache> parse(std::string_view bytes, ConfinedRootId root);
    // The cache file open at `fd`, of `size` bytes as its metadata says, read from where the
    // descriptor stands; nothing when it cannot be read whole or is not what `parse` takes.
    static std::optional<CasIdentityCache> read(int fd, std::uint64_t size, ConfinedRootId root);

    // The entry of `rel`, if any. `cursor` keeps where the previous lookup ended: a caller
    // that asks in ascending path order (as the walk lists files) finds each in a step.
    const CasIdentityCacheEntry* find(std::string_view rel, std::size_t& cursor) const;
    const CasIdentityCacheEntry* find(std::string_view rel) const {
        std::size_t cursor = 0;
        return find(rel, cursor);
    }
    bool contains(std::string_view rel) const { return find(rel) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::span<const CasIdentityCacheEntry> entries() const { return entries_; }

private:
    // Unmaps a block of `length` bytes. The length has no default member initializer: with one,
    // g++ takes the deleter as not default-constructible until this class is complete.
    struct MemoryRelease {
        std::size_t length;
        void operator()(char* begin) const noexcept;
    };
    using Memory = std::unique_ptr<char, MemoryRelease>;

    static Memory map_memory(std::size_t file_bytes);
    static std::optional<CasIdentityCache> parse_in_place(Memory memory, std::size_t file_bytes, ConfinedRootId root);

    Memory memory_;
    std::span<const CasIdentityCacheEntry> entries_;
};

// One entry to write: the path and the entry, owned by the caller.
struct CasIdentityCacheRecord {
    std::string_view rel_path;
    const FileIdentity* identity = nullptr;
    std::string_view sha256;
};

// The current time in nanoseconds since the Unix epoch, as the capture's start.
std::int64_t cas_capture_clock_ns();
// The same, never shifted: for what only the process itself remembers of the store, whose
// trust no test should be able to widen.
std::int64_t cas_wall_clock_ns();

// While alive, `cas_capture_clock_ns` runs `shift_ns` ahead of the clock. Only tests use it,
// to make files they just wrote count as settled.
class ScopedCasCaptureClockShift {
public:
    explicit ScopedCasCaptureClockShift(std::int64_t shift_ns);
    ~ScopedCasCaptureClockShift();
    ScopedCasCaptureClockShift(const ScopedCasCaptureClockShift&) = delete;
    ScopedCasCaptureClockShift& operator=(const ScopedCasCaptureClockShift&) = delete;
};

// The timestamp step of the file system holding `fd` (or `path`). The disk and memory file
// systems Linux itself keeps (ext2/3/4, XFS, Btrfs, F2FS, tmpfs, and overlays of them) stamp
// times in nanoseconds from the kernel's coarse clock, so a change is at most one tick of that
// clock late; they get two ticks, and at least 10 ms. Any other file system (network, FUSE,
// FAT), or one that cannot be asked, gets `kCasTimestampGranularityNs`.
std::int64_t cas_timestamp_granularity_ns(int fd);
std::int64_t cas_timestamp_granularity_ns(const std::filesystem::path& path);

// While alive, every file system counts with the step `granularity_ns`. Only tests use it, to
// keep "changed just before the capture" meaning the same on every machine.
class ScopedCasTimestampGranularity {
public:
    explicit ScopedCasTimestampGranularity(std::int64_t granularity_ns);
    ~ScopedCasTimestampGranularity();
    ScopedCasTimestampGranularity(const ScopedCasTimestampGranularity&) = delete;
    ScopedCasTimestampGranularity& operator=(const ScopedCasTimestampGranularity&) = delete;
};

// How long after its last stamped change a file may still change without any stat field
// moving. A write through a shared mapping stamps the file's times only at the first write
// fault of a clean page; a later write to a page still dirty changes nothing the cache
// compares. The kernel's flusher writes a page back (write-protecting it, so that the next
// write faults and stamps again) once it has been dirty for `dirty_expire_centisecs`, at its
// next wake-up, at most `dirty_writeback_centisecs` later: the window is their sum, read from
// /proc/sys/vm at each call (35 s, the kernel's defaults, when either cannot be read). A
// memory file system (tmpfs) never writes pages back, so there a mapping kept open and written
// past the window can still go unseen; disk file systems are covered.
inline constexpr std::int64_t kCasDefaultWritebackWindowNs = 35'000'000'000;
std::int64_t cas_writeback_window_ns();

// While alive, the writeback window is `window_ns`. Only tests use it, so that "settled" does
// not wait on the machine's page-cache settings.
class ScopedCasWritebackWindow {
public:
    explicit ScopedCasWritebackWindow(std::int64_t window_ns);
    ~ScopedCasWritebackWindow();
    ScopedCasWritebackWindow(const ScopedCasWritebackWindow&) = delete;
    ScopedCasWritebackWindow& operator=(const ScopedCasWritebackWindow&) = delete;

private:
    std::int64_t previous_ns_;
};

// How far before a capture's start a file's times must lie for the cache to vouch for it (and
// for its entry to be written): the timestamp step of the file system holding `fd` or the
// writeback window, whichever is longer. A file changed since then is hashed again, as git
// treats a racily clean entry.
std::int64_t cas_settle_span_ns(int fd);

// Whether a file of this identity was settled at a capture that began at `capture_start_ns`,
// on a file system whose timestamp step is `granularity_ns`.
bool cas_identity_settled(const FileIdentity& identity, std::int64_t capture_start_ns,
                          std::int64_t granularity_ns = kCasTimestampGranularityNs);

// Whether the cache entry `cached` vouches for the content of a file that has `now` as its
// identity at a look that began at `start_ns`: the whole identity is the one recorded with
// the digest and the file was settled then (`settle_ns`, as `cas_settle_span_ns`). A capture
// and a restore's plan trust an entry by this one rule.
bool cas_identity_cache_vouches(const CasIdentityCacheEntry& cached, const FileIdentity& now, std::int64_t start_ns,
                                std::int64_t settle_ns);

// The cache of the store at `store_root` for the workspace root `root`; empty when the file
// is missing, a link, not a regular file, too large, damaged, of another version or of
// another workspace folder. Never fails.
CasIdentityCache load_identity_cache(const std::filesystem::path& store_root, ConfinedRootId root);

// What a process remembers of the cache file it read last: the file's identity then, when
// it was read, and what it held.
struct CasIdentityCacheMemo {
    FileIdentity file{};
    ConfinedRootId root{};
    std::int64_t read_at_ns = 0;
    std::shared_ptr<const CasIdentityCache> cache;
};

// `load_identity_cache` for a process that captures more than once (a turn captures before
// and after): the cache read last is taken again while the file has the identity it had and
// had last changed more than the timestamp granularity before it was read (a file replaced
// since then gets a later status-change time). Otherwise the file is read and remembered.
std::shared_ptr<const CasIdentityCache> load_identity_cache_memoized(const std::filesystem::path& store_root,
                                                                     ConfinedRootId root, CasIdentityCacheMemo& memo);

// Replaces the cache with `records` (any order) through an atomic write (mode 0600), and
// removes the text cache an earlier version left. It is not made durable: a cache lost in a
// crash costs one full read, and an older one stays true.
Result<void> save_identity_cache(const std::filesystem::path& store_root, ConfinedRootId root,
                                 const std::vector<CasIdentityCacheRecord>& records);

// Removes the cache, and an earlier version's text cache (a missing one is fine).
void clear_identity_cache(const std::filesystem::path& store_root);

// Makes the entries of the paths in `rels` (any order) vouch for no file any more and keeps
// the rest, so that the next capture reads those files again (and stores their objects anew
// when the stored ones are damaged) while it takes every other file from the cache. When the
// changed cache cannot be written the whole cache goes instead.
void forget_identity_cache_entries(const std::filesystem::path& store_root, ConfinedRootId root,
                                   const std::vector<std::string_view>& rels);

// Temporary files of an interrupted cache write, which reconciliation removes.
bool is_identity_cache_temp(std::string_view name);

// A file identity as the store's own files write it: nine JSON integers after the element
// before them (size, modification time s and ns, device, mode, link count, inode,
// status-change time s and ns), each preceded by a comma.
void append_identity_fields(std::string& out, const FileIdentity& identity);
// Reads those nine elements; false on anything else.
bool read_identity_fields(plumbing::json::Reader& reader, FileIdentity& identity);

} // namespace dz::infrastructure
