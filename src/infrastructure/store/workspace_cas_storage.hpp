#pragma once
// Storage of the per-workspace snapshot store: the store lock, the symbolic-link guard every
// store path passes, the snapshot manifests, the store's accounting with its reconciliation
// and budget eviction, and the turn receipts log.
//
// The store lock has two modes (exclusive for everything that writes, shared for readers)
// and two layers taken in this order: an in-process reader-writer slot per store root, which
// orders this process's threads and prefers waiting writers, then an advisory flock on
// ".cas.lock" in the store root, which orders processes. Releasing goes the other way: file
// unlock, slot release, close. Locks are not reentrant: a holder never acquires a second
// guard for the same store.

#include <bit>
#include <compare>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/turn_receipt.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/result.hpp"
#include "plumbing/sha256.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

inline constexpr std::string_view kCasLockFileName = ".cas.lock";
// Names of manifests still being written; readers and the accounting skip them.
inline constexpr std::string_view kManifestTempPrefix = ".tmp_";

// "Refusing symlink inside CAS root: '{}'" when the path itself is a symbolic link; success
// otherwise, also when it does not exist or cannot be examined.
Result<void> reject_if_symlink(const std::filesystem::path& path);

// A small store file as text, or nothing when it is missing, a link, not a regular file or
// larger than `limit`.
std::optional<std::string> read_store_file(const std::filesystem::path& path, std::uint64_t limit);

// ---- Store lock --------------------------------------------------------------------------

// Shared by every holder and waiter of one store root in this process.
struct CasLockSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t readers = 0;
    bool writer = false;
    std::uint64_t waiting_writers = 0;
    // Readers held back by a writer; kept for inspection only.
    std::uint64_t waiting_readers = 0;
};

// One per process, never destroyed: store root (canonical) -> weak reference to its slot.
class CasProcessLockTable {
public:
    static CasProcessLockTable& instance();

    // The live slot of `key`, or a new one. Sweeps dead entries first once the table has
    // grown past 64 entries.
    std::shared_ptr<CasLockSlot> slot_for(const std::string& key);

    struct SlotState {
        std::uint64_t readers = 0;
        bool writer = false;
        std::uint64_t waiting_writers = 0;
        std::uint64_t waiting_readers = 0;
    };
    // What the slot of a store root holds right now; nothing when it has no live slot.
    // For diagnostics and tests.
    std::optional<SlotState> inspect(const std::filesystem::path& store_root);
    std::size_t entry_count();

private:
    CasProcessLockTable() = default;
    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<CasLockSlot>> slots_;
};

// The table key of a store root: its canonical absolute path, or the path as given (with
// doubled and trailing separators dropped) when it cannot be resolved.
std::string cas_lock_key(const std::filesystem::path& store_root);

namespace detail {

// A held store lock of either mode; destroying it releases the lock.
class CasLockHold {
public:
    CasLockHold(std::shared_ptr<CasLockSlot> slot, plumbing::UniqueFd fd, bool exclusive)
        : slot_(std::move(slot)), fd_(std::move(fd)), exclusive_(exclusive) {}
    ~CasLockHold();
    CasLockHold(CasLockHold&&) noexcept = default;
    CasLockHold& operator=(CasLockHold&&) noexcept;
    CasLockHold(const CasLockHold&) = delete;
    CasLockHold& operator=(const CasLockHold&) = delete;

private:
    void release() noexcept;
    std::shared_ptr<CasLockSlot> slot_;
    plumbing::UniqueFd fd_;
    bool exclusive_;
};

} // namespace detail

// The exclusive store lock, held until the guard is destroyed.
class CasLockGuard {
public:
    explicit CasLockGuard(detail::CasLockHold hold) : hold_(std::move(hold)) {}

private:
    detail::CasLockHold hold_;
};

// The shared store lock, held until the guard is destroyed.
class CasSharedLockGuard {
public:
    explicit CasSharedLockGuard(detail::CasLockHold hold) : hold_(std::move(hold)) {}

private:
    detail::CasLockHold hold_;
};

// Both create the store root when missing and block until the lock is granted.
Result<CasLockGuard> acquire_cas_lock(const std::filesystem::path& store_root);
Result<CasSharedLockGuard> acquire_cas_shared_lock(const std::filesystem::path& store_root);

// ---- Snapshot manifests ------------------------------------------------------------------

// An object's name as the 32 bytes of its digest, ordered as its hexadecimal digits are.
// Compared a machine word at a time: a capture sorts and searches tens of thousands of them,
// and the byte-wise comparison of a plain array made a library call of every comparison.
struct CasObjectKey : plumbing::Sha256Digest {
    static constexpr std::size_t kBytes = sizeof(plumbing::Sha256Digest);

    friend std::strong_ordering operator<=>(const CasObjectKey& a, const CasObjectKey& b) noexcept {
        for (std::size_t at = 0; at < kBytes; at += sizeof(std::uint64_t)) {
            const std::uint64_t x = a.word(at);
            const std::uint64_t y = b.word(at);
            if (x != y) return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        return std::strong_ordering::equal;
    }
    friend bool operator<(const CasObjectKey& a, const CasObjectKey& b) noexcept { return (a <=> b) < 0; }
    friend bool operator==(const CasObjectKey& a, const CasObjectKey& b) noexcept {
        return std::memcmp(a.data(), b.data(), kBytes) == 0;
    }

private:
    // Eight bytes from `at` as one number whose order is theirs.
    std::uint64_t word(std::size_t at) const noexcept {
        std::uint64_t w = 0;
        std::memcpy(&w, data() + at, sizeof(w));
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        return w;
    }
};
static_assert(sizeof(CasObjectKey) == CasObjectKey::kBytes);
// The key of an object name of 64 lower-case hexadecimal digits; nothing for any other name.
std::optional<CasObjectKey> cas_object_key(std::string_view name);
std::string cas_object_name(const CasObjectKey& key);
// Puts keys in ascending order. Digests spread evenly over their leading bits, so one pass
// that places each key by those bits leaves only runs of a few keys to sort: a file map's
// tens of thousands of keys sort several times faster than by comparisons alone.
void sort_cas_object_keys(std::vector<CasObjectKey>& keys);
// The object keys of a file map's compact text (`file_map_compact_text`), in path order, as
// retention reads a stored map without building it; nothing for a text not of that form.
std::optional<std::vector<CasObjectKey>> scan_file_map_objects(std::string_view text);

inline constexpr std::string_view kCasManifestsDirName = "manifests";

// A manifest written now keeps its file map apart, in a file of the `filemaps` folder named
// after the SHA-256 of the map's compact text ("<64 hex digits>.filemap"), and names that
// digest instead of holding the map: snapshots of an unchanged tree share one file map, so a
// capture that finds the tree as it was writes only a small manifest. A file map is written
// beside and renamed into place like a manifest, made durable before any manifest naming it,
// and removed once no listed manifest names it. A manifest holding its file map itself (the
// form written before) still reads.
inline constexpr std::string_view kCasFileMapsDirName = "filemaps";
inline constexpr std::string_view kCasFileMapSuffix = ".filemap";
std::string cas_file_map_name(std::string_view digest);
bool is_cas_file_map_name(std::string_view name);
// The file map of that digest as this process already holds it, or `files` kept as that from
// now on: manifests naming one file map share one copy of it.
std::shared_ptr<const domain::types::CasFileMap> share_cas_file_map(const std::string& digest,
                                                                     domain::types::CasFileMap files);
// The manifest text naming `digest` as its file map.
std::string cas_manifest_with_file_map_text(const domain::types::CasSnapshotManifest& header, std::string_view digest);

// The part of a manifest that orders and names it, without its file map.
struct CasManifestHeader {
    std::string id;
    std::string label;
    std::uint64_t turn_number = 0;
    std::uint64_t timestamp_ms = 0;
    // The digest of the file map the manifest names; empty when it holds its file map.
    std::string file_map;
};

// What a listing knows of a manifest's file map once read; shared by every copy of the listing.
// The map itself is held only while someone uses it: a store keeps 40 snapshots of tens of
// thousands of files each, and holding every map read would cost the process a map per kept
// snapshot. It is read again when next asked for.
struct CasManifestBodySlot {
    std::mutex mutex;
    std::weak_ptr<const domain::types::CasFileMap> files;
    // The whole manifest, kept once `body` was asked for it (what walks a listing and its
    // maps, as checks do; the store's own operations take `files`, which keeps nothing).
    std::shared_ptr<const domain::types::CasSnapshotManifest> whole;
    // Set once the manifest was read and found to match its listing: a separate file map is
    // then read again by its digest alone, which the read checks.
    bool read = false;
    std::size_t file_count = 0;
};

// A listed manifest: its header, the file it lives in (eviction deletes through that path)
// and its file map. A listing takes headers from the manifest index without reading the
// files, so the file map (tens of thousands of entries per snapshot) is read when used and
// let go when its users are done; only what needs the file map pays for it. Manifests are
// never changed once written, so lists of them share each file map instead of copying it,
// and manifests that name one separate file map share one copy of it in memory.
struct ManifestWithPath {
    std::string id;
    std::string label;
    std::uint64_t turn_number = 0;
    std::uint64_t timestamp_ms = 0;
    std::filesystem::path path;
    // The digest of the separate file map it names; empty when the manifest holds its map.
    std::string file_map;
    // The file's identity when it was listed; all zero when unknown. Manifests are never
    // changed in place, so a file of the same identity holds the same manifest.
    FileIdentity file{};
    std::shared_ptr<CasManifestBodySlot> body_slot = std::make_shared<CasManifestBodySlot>();

    // A manifest whose body is already in memory.
    static ManifestWithPath loaded(CasManifestHeader header, std::shared_ptr<const domain::types::CasFileMap> files,
                                   std::filesystem::path path, FileIdentity file);
    // A manifest known by its header only; the body is read from `path` when first asked for.
    static ManifestWithPath unread(CasManifestHeader header, std::filesystem::path path, FileIdentity file);

    CasManifestHeader header() const { return CasManifestHeader{id, label, turn_number, timestamp_ms, file_map}; }
    // The whole manifest. Reading it fails with CAS_MANIFEST_UNREADABLE when the file no
    // longer has the identity it was listed with, cannot be read, is not a valid manifest or
    // holds another header: whoever needs the file map then does without it (and deletes
    // nothing on its account).
    Result<std::shared_ptr<const domain::types::CasSnapshotManifest>> body() const;
    // Only the file map, read (and checked) like the body, without copying it.
    Result<std::shared_ptr<const domain::types::CasFileMap>> files() const;
    // The whole manifest as a new copy, which the listing does not keep.
    Result<std::shared_ptr<const domain::types::CasSnapshotManifest>> copy_body() const;
    // The objects its file map names, one per entry, without building the map: from the map
    // when this process holds it, else from the text of the separate file map it names,
    // checked against its digest and taken only in exactly the form the writer makes (what
    // the counts of that digest were made from); otherwise through `files`, failing alike.
    Result<std::vector<CasObjectKey>> object_keys() const;
    // How many files its file map holds, read (like `files`) only the first time.
    Result<std::size_t> file_count() const;
    // Whether its file map was read since it was listed (it may have been let go since).
    bool body_loaded() const;
};

// Refuses a manifest whose id could name a path ("/", "\\", NUL, ".." or blank) or whose
// file map holds an unsafe relative path or a digest that is not 64 lower-case hex digits.
Result<void> validate_snapshot_manifest(const domain::types::CasSnapshotManifest& manifest);

// Every readable, valid manifest in the store's `manifests` folder, oldest first (by
// timestamp, then turn number, then id). Never fails: an unreadable or unsafe manifest is
// left out, so a damaged file hides its snapshot instead of failing the store. The caller
// holds the store lock, shared or exclusive. A manifest of `known` whose file still has the
// identity it had then is taken from there instead of being read and checked again; one that
// the manifest index (below) describes with the identity the file has is listed by its
// header, its body left unread. The index is rewritten when the listing read any manifest or
// found one of its entries gone.
std::vector<ManifestWithPath> load_manifests_with_paths(const std::filesystem::path& store_root,
                                                        const std::vector<ManifestWithPath>* known = nullptr);

// The manifest index in the store root: for each manifest file that a listing read and found
// valid, its name, its identity then and its header (with the digest of the separate file map
// it names, if any). An entry counts only while the file has
// exactly that identity: manifests are written beside and renamed into place, never edited,
// so another content comes with another identity. Reading a body checks it against the
// header it was listed with, so even a file edited within one timestamp tick is refused
// when its file map is needed, never taken for another snapshot. Written through an atomic write of mode 0600 and not made durable: a lost
// or damaged index (read with the strict reader; another version or anything unexpected
// makes the whole file unusable) only costs reading every manifest once.
inline constexpr std::string_view kCasManifestIndexFileName = "manifest-index.json";
inline constexpr std::uint64_t kCasManifestIndexVersion = 2;

// Temporary files of an interrupted index write, which reconciliation removes.
bool is_manifest_index_temp(std::string_view name);

// Replaces the index with the listed manifests whose identity is known. A failed write is
// ignored: the next listing reads what the index lacks.
void save_manifest_index(const std::filesystem::path& store_root, const std::vector<ManifestWithPath>& manifests);

// ---- Accounting, reconciliation and budget eviction --------------------------------------
//
// All of these expect the caller to hold the exclusive store lock and take none themselves.

class ConfinedWorkspaceDir;

inline constexpr std::string_view kCasBlobsDirName = "blobs";
inline constexpr std::string_view kReceiptsFileName = "receipts.jsonl";
// Receipts compaction and rewrite temporaries in the store root; reconciliation sweeps them.
inline constexpr std::string_view kReceiptsTempPrefix = ".receipts.jsonl.tmp.";

// Object identities or snapshot ids that eviction and object collection must keep.
using CasPins = std::unordered_set<std::string>;

// A set of object names. Names of object digests are kept as their keys in one sorted array:
// a store's listing holds tens of thousands, and each capture that changes the objects makes
// a changed copy of it. Any other name a folder may hold is kept apart as it is.
class CasObjectSet {
public:
    CasObjectSet() = default;
    CasObjectSet(std::initializer_list<std::string_view> names);
    // The set of `names`, each taken once.
    static CasObjectSet of(std::vector<std::string> names);
    // The digests of `keys`, each taken once.
    static CasObjectSet of_keys(std::vector<CasObjectKey> keys);
    // This set with the names of `added`, then without those of `removed`.
    CasObjectSet changed(const std::vector<std::string>& added, const std::vector<std::string>& removed) const;

    bool contains(std::string_view name) const;
    std::size_t size() const { return keys_.size() + others_.size(); }
    bool empty() const { return size() == 0; }
    // The digests, in key order, and the other names, in byte order.
    const std::vector<CasObjectKey>& keys() const { return keys_; }
    const std::vector<std::string>& others() const { return others_; }

private:
    // Where each run of keys that share their leading bits begins in `keys_`: digests are
    // spread evenly, so a look-up searches a handful of keys instead of the whole array, and
    // a capture that takes no file from the cache's shortcut looks up every file it records.
    void index_keys();
    std::vector<CasObjectKey> keys_;
    std::vector<std::string> others_;
    std::vector<std::uint32_t> runs_;
    unsigned run_shift_ = 16;
};


// Per object, how many entries of a set of file maps name it. Kept as one array of fixed-size
// entries in key order: a capture changes the counts of every file its new map names, and
// copying or writing tens of thousands of separately allocated names cost more than the rest
// of the bookkeeping.
class CasObjectRefs {
public:
    struct Entry {
        CasObjectKey key{};
        std::uint32_t count = 0;
    };

    // Adds one for every entry of `files`; false (the counts then partly changed: callers
    // change a copy) when an entry names no object digest or a count would overflow.
    bool add(const domain::types::CasFileMap& files);
    bool add(const std::vector<CasObjectKey>& keys);
    // Takes one off for each of `keys`; the objects no entry names any more leave the counts
    // and are appended to `freed` as names. False (the counts then partly changed) when one
    // of them is not counted as often.
    bool release(const std::vector<CasObjectKey>& keys, std::vector<std::string>& freed);

    bool contains(std::string_view name) const;
    // How often the object is named; 0 when not counted.
    std::uint32_t count_of(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    // Takes entries that are strictly in key order with counts above zero; false otherwise.
    bool assign(std::vector<Entry> entries);

private:
    const Entry* find(const CasObjectKey& key) const;
    Entry* find(const CasObjectKey& key) {
        return const_cast<Entry*>(static_cast<const CasObjectRefs&>(*this).find(key));
    }
    std::vector<Entry> entries_;
};

struct CasReconcileReport {
    std::vector<ManifestWithPath> remaining_manifests; // oldest first
    std::uint64_t removed_tmp_objects = 0;
    std::uint64_t removed_tmp_manifests = 0;
    std::uint64_t removed_tmp_receipts = 0;
    std::uint64_t recovery_count = 0;
    std::uint64_t evicted_snapshots = 0;
    std::uint64_t removed_unreferenced_objects = 0;
    std::uint64_t committed_bytes = 0;
    // Whether the objects were listed, matched against every kept file map and summed: the
    // memo could not be trusted (none, damaged, or the folder changed behind it).
    bool recounted = false;
    // Names of the objects left in `blobs` (temporaries aside), as listed; not verified.
    std::shared_ptr<const CasObjectSet> stored_objects = std::make_shared<const CasObjectSet>();
};

// What a reconciliation learnt about `blobs`: the folder's own identity once it was done, how
// many objects it held and their bytes. The next reconciliation of the same process reuses
// the byte count, instead of examining every object again, while the folder, its object count
// and its identity are unchanged and nothing was removed. Whatever else changes objects
// (a capture that reads a file, publishes, evicts or collects) makes it invalid first.
struct CasObjectsMemo {
    bool valid = false;
    std::uint64_t dir_ino = 0;
    std::int64_t dir_mtime_sec = 0;
    std::int64_t dir_mtime_nsec = 0;
    std::int64_t dir_ctime_sec = 0;
    std::int64_t dir_ctime_nsec = 0;
    std::uint64_t dir_size = 0;
    std::size_t objects = 0;
    std::uint64_t bytes = 0;
    // Whether every object listed was referenced by `manifests` (the identities of the
    // manifest files read then) and nothing else was kept. The next reconciliation deletes
    // nothing and reads no file map while the folder's identity is unchanged and was settled
    // when it was listed (changed more than the timestamp granularity before, so any later
    // change shows in it), and every one of those manifests is still there: then no object
    // can have become unreferenced. It takes `listing` instead of reading the folder again
    // when the process has it or the names file the memo names holds it, and lists only the
    // names otherwise.
    bool complete = false;
    std::shared_ptr<const CasObjectSet> listing;
    std::vector<FileIdentity> manifests;
    std::int64_t listed_at_ns = 0;
    // For a complete listing whose snapshots all name separate file maps: the distinct file
    // maps (`ref_maps`, by digest) and, per object, how many of their entries name it. An
    // eviction then frees what only its own file map named, read from these counts, instead
    // of reading every kept file map and examining every object. `refs` is read from the
    // counts file (checked against `refs_digest`, the digest of its text) when first needed;
    // an empty digest marks counts not yet written.
    bool refs_known = false;
    std::vector<std::string> ref_maps;
    std::shared_ptr<const CasObjectRefs> refs;
    std::string refs_digest;
    // The changes log beside the counts file that the counts are read through (see
    // `kCasObjectRefsLogFileName`): how many of its bytes, and their digest; none when 0.
    std::uint64_t refs_log_bytes = 0;
    std::string refs_log_digest;
    // As read from a memo file: how many names it said the names file holds, and its digest.
    std::size_t names = 0;
    std::string names_digest;
    // And the part of the names log it trusts (see `kObjectNamesLogFileName`); none when 0.
    std::uint64_t names_log_bytes = 0;
    std::string names_log_digest;
};

// The objects memo a capture leaves for the next process: the `blobs` folder's identity, its
// object count and their bytes, as the capture knew them when it ended, and whether that
// listing was complete for the manifests then (with their identities, and the digest of the
// names file that holds the objects' names). Every reconciliation
// removes the file before anything can change an object, and reads it only when the process
// knows nothing yet; what it read then stands in for examining every object only while the
// folder's identity and its object count are what it says, like the process's own memo. A
// missing, damaged or foreign file is ignored.
inline constexpr std::string_view kCasObjectsMemoFileName = "objects-memo";

// The objects' names of a complete memo, beside it: one line "object-names 1 <names>", then
// each name as its digest's 32 bytes. Written (atomically, mode 0600, not made durable) only
// when the names changed: a capture that changed no object names the file as it is. Only
// the memo that names its digest trusts it, and a names file that cannot be trusted only
// costs reading the folder's names again.
inline constexpr std::string_view kObjectNamesFileName = "object-names";
// The changes to the names since the names file was written, so that a capture that adds or
// removes a few objects writes those and not every name: one line "object-names-log 1 <digest
// of the names file>", then per change a line "names-change <added> <removed>" and the 32
// digest bytes of each name added, then of each removed, in key order. Appended (not made
// durable) while this process knows what both files hold; the memo names how many of its bytes
// it trusts and their digest (a field older builds refuse, so they count the objects again),
// and it is folded into a new names file once it grows.
inline constexpr std::string_view kObjectNamesLogFileName = "object-names-log";

// The objects a capture checked since they were written, so that the next capture may name
// them for an unread file without looking at them again: one line "object-verified 1 <n>",
// then each name as its digest's 32 bytes. An object a capture writes is not among them until
// a later capture that names it unread finds it unchanged (its mark, else its digest). Written
// (atomically, mode 0600, not made durable) only when it changed; a missing or damaged file
// only costs checking the objects again. Older builds neither read nor need it.
inline constexpr std::string_view kCasVerifiedObjectsFileName = "object-verified";

// The names the file holds; an empty set when it is missing or not of that form.
std::shared_ptr<const CasObjectSet> load_cas_verified_objects(const std::filesystem::path& store_root);
void save_cas_verified_objects(const std::filesystem::path& store_root, const CasObjectSet& verified);

// Writes `memo` (when valid) for the next process, through an atomic write of mode 0600; not
// made durable: a memo lost in a crash only costs one examination of the objects. Exclusive
// store lock.
void save_cas_objects_memo(const std::filesystem::path& store_root, const CasObjectsMemo& memo);
// The longest a capture waits for its listing of the objects to settle.
inline constexpr std::int64_t kObjectsMemoSettleWaitNs = 25'000'000;
// Returns once the folder's last change that `memo` records lies more than `granularity_ns`
// (the file system's timestamp step) in the past, so that a listing taken from then on settles
// the memo; at once when it does already or would only after more than
// `kObjectsMemoSettleWaitNs`.
void wait_for_objects_memo_to_settle(const CasObjectsMemo& memo, std::int64_t granularity_ns);

// Temporary files of an interrupted memo or counts write, which reconciliation removes.
bool is_cas_objects_memo_temp(std::string_view name);

// The per-object counts beside the memo: one line "object-refs 2 <objects>", then per object
// in key order its digest's 32 bytes and its count in four. Written (atomically, mode 0600, not made durable) only when
// they changed and the change is not appended to the log below; the memo names the digest of
// the text it trusts, so a stale or damaged file is never taken.
inline constexpr std::string_view kCasObjectRefsFileName = "object-refs";

// The changes to the counts since the counts file was written, so that a capture past the
// retention limit (which both adds and releases a file map's tens of thousands of references)
// writes what changed rather than the whole file: one line "object-refs-log 1 <digest of the
// counts file>", then per change a line "refs-change <-1|0|1> <file map digest or -> <n>" and
// n entries of an object's 32 digest bytes and a signed change of its count in four (least
// significant first). A change adds its factor times one reference per entry of that file
// map, then the entries' changes. Appended (not made durable); the memo names how many of its
// bytes it trusts and their digest, so a torn or foreign tail is never taken, and every file
// map a change names is still kept when the memo is written. Folded into the counts file, in
// the form older builds read, once it grows or a file map it names goes; a memo naming a log
// carries a field older builds refuse, so they count again instead of reading only part.
inline constexpr std::string_view kCasObjectRefsLogFileName = "object-refs-log";

// The memo's counts as the caller's own to change: a copy of those in memory, else those read
// from the counts file when its digest is the memo's (without a copy: nothing else holds
// them); nothing when neither is at hand.
std::shared_ptr<CasObjectRefs> load_cas_object_refs(const std::filesystem::path& store_root,
                                                    const CasObjectsMemo& memo);

// Writes the memo's counts when they are known and not yet written, as a change appended to
// the log when this process knows what the files hold, else as a whole counts file, and
// records what to trust in `memo`; a failed write leaves them unknown for the next process.
void save_cas_object_refs(const std::filesystem::path& store_root, CasObjectsMemo& memo);

// The identity of the `blobs` folder, as a memo without counts; nothing when it is not a
// folder.
std::optional<CasObjectsMemo> cas_objects_dir_state(const std::filesystem::path& blobs);

// Bytes of the stored objects and manifests (temporaries, receipts, the lock and the journal
// are not counted). Never fails: what cannot be examined adds nothing.
std::uint64_t committed_cas_bytes_locked(const std::filesystem::path& store_root);

// Deletes the separate file maps that no manifest of `manifests` names, once the removals of
// manifests before it are durable; returns how many went. Deletes nothing while the folder
// holds a manifest file the list does not have: whatever it names may still be needed.
std::uint64_t collect_unreferenced_file_maps_locked(const std::filesystem::path& store_root,
                                                    const std::vector<ManifestWithPath>& manifests);

// Deletes every object that no manifest of `manifests` names and no pin keeps; returns how
// many went. The list, not the folder, decides what is referenced.
std::uint64_t gc_unreferenced_blobs_with_pins_locked(const std::filesystem::path& store_root,
                                                     const std::vector<ManifestWithPath>& manifests,
                                                     const CasPins& protected_objects);

// Housekeeping: finishes an interrupted restore when asked, removes crash leftovers, evicts
// snapshots beyond `snapshot_limit` (never the oldest, never a pinned one), collects
// unreferenced objects and reports what remains.
Result<CasReconcileReport> reconcile_cas_with_pins_locked(const std::filesystem::path& store_root,
                                                          const ConfinedWorkspaceDir* workspace,
                                                          std::size_t snapshot_limit, const CasPins& protected_objects,
                                                          const CasPins& protected_snapshots, bool recover_journal,
                                                          CasObjectsMemo* memo = nullptr,
                                                          const std::vector<ManifestWithPath>* known = nullptr);

// The newest snapshots an eviction takes last: the undo of each of the two newest turns needs
// the snapshots from before and after it.
inline constexpr std::size_t kCasRecentSnapshotsKept = 4;

// The next snapshot eviction may take: the first unpinned one from the second oldest upward
// that is not among the `kCasRecentSnapshotsKept` newest, else the oldest when `oldest_too`
// and it is not pinned, else the oldest unpinned of the newest (the second oldest upward).
std::optional<std::size_t> cas_eviction_candidate(const std::vector<ManifestWithPath>& manifests,
                                                  const CasPins& protected_snapshots, bool oldest_too);

// Makes room for `incoming` bytes within `budget` by evicting unpinned snapshots from
// `manifests` (removed from the list as they go): from the second oldest upward, then the
// oldest. Returns the committed byte count afterwards, or refuses.
Result<std::uint64_t> ensure_cas_budget_locked(const std::filesystem::path& store_root, std::uint64_t incoming,
                                               std::uint64_t budget, std::vector<ManifestWithPath>& manifests,
                                               const CasPins& protected_objects, const CasPins& protected_snapshots);

// ---- Turn receipts log -------------------------------------------------------------------

// Loading reads at most this many bytes from the end of the log.
inline constexpr std::uint64_t kReceiptsReadWindow = 4 * 1024 * 1024;

// Appends one receipt line; a log that would grow past `budget` bytes is first compacted to
// its newest lines. Exclusive lock.
Result<void> append_turn_receipt_locked(const std::filesystem::path& store_root, const domain::TurnReceipt& receipt,
                                        std::uint64_t budget);

// The newest `count` readable receipts, oldest first; unreadable lines are skipped and a log
// that does not exist holds none. Fails when the log is a symbolic link or cannot be opened,
// positioned or read (test seam: the step "receipts:read"), so that a caller never takes a
// failed read for an empty log. Shared lock at least.
Result<std::vector<domain::TurnReceipt>> load_recent_receipts_bounded(
    const std::filesystem::path& store_root, std::size_t count);

// Replaces the log with exactly `receipts` (none leaves an empty file), atomically and
// durably. Exclusive lock.
Result<void> rewrite_turn_receipts_locked(const std::filesystem::path& store_root,
                                          const std::vector<domain::TurnReceipt>& receipts);

} // namespace dz::infrastructure
