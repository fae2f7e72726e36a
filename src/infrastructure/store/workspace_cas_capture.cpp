// Snapshot capture, with its steps under budget pressure.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/error_codes.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/store/workspace_cas_codec.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_own_captures.hpp"
#include "infrastructure/store/workspace_cas_restore_objects.hpp"
#include "infrastructure/store/workspace_cas_settle_rule.hpp"
#include "infrastructure/restore/workspace_restore_tx.hpp"
#include "plumbing/free_heap_pages.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/parallel_chunks.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using domain::types::CasFileEntry;
using domain::types::CasFileMap;
using domain::types::CasSnapshotManifest;
using plumbing::os_error_text;
using plumbing::UniqueFd;

// Room a small file's object needs beyond its content, and the threshold above which ingest
// writes a raw and a compressed temporary side by side.
constexpr std::uint64_t kObjectOverhead = kCasHeaderLen;
constexpr std::uint64_t kDualStagingThreshold = 64 * 1024;
constexpr std::uint64_t kManifestEstimateBase = 256;
// Warnings kept until the turn takes them; a store no turn asks keeps no more.
constexpr std::size_t kCaptureWarningsKept = 16;
constexpr std::string_view kRecentSnapshotEvicted =
    "The snapshot store's byte budget made this capture remove snapshot '{}', which the undo of "
    "one of the newest turns needs: that turn can no longer be undone.";
constexpr std::uint64_t kManifestEstimatePerFile = 128;
constexpr mode_t kManifestMode = 0600;

// The permission bits a file map records for a file of this status mode.
std::uint32_t recorded_mode(std::uint32_t st_mode) { return st_mode & domain::types::kCasRecordedModeBits; }

// The clock is read for a capture's watcher once per this many files, which keeps it off the
// per-file cost.
constexpr std::size_t kCaptureClockEveryFiles = 32;

// Tells a capture's watcher how far its reading got, throttled, and asks it between files
// whether to go on. Without a watcher it does nothing.
class CaptureFollower {
public:
    CaptureFollower() = default;
    CaptureFollower(const core::CaptureWatch* watch, std::chrono::steady_clock::time_point started)
        : watch_(watch), next_report_(watch != nullptr ? started + watch->quiet_for : started) {}

    Result<void> between_files(std::size_t done, std::size_t total) {
        if (watch_ == nullptr) return {};
        if (watch_->stop && watch_->stop()) {
            return std::unexpected(Error::coded(std::string(core::kCaptureStopped),
                                                "The snapshot was stopped before it was complete"));
        }
        if (!watch_->progress || done % kCaptureClockEveryFiles != 0) return {};
        const auto now = std::chrono::steady_clock::now();
        if (now < next_report_) return {};
        watch_->progress(done, total);
        reported_ = true;
        next_report_ = now + watch_->report_every;
        return {};
    }

    // The last word, with every file read, for a watcher that was told anything.
    void finished(std::size_t total) const {
        if (reported_) watch_->progress(total, total);
    }

private:
    const core::CaptureWatch* watch_ = nullptr;
    std::chrono::steady_clock::time_point next_report_{};
    bool reported_ = false;
};

// Shared by every capture of the process, so concurrent captures never pick one name.
std::atomic<std::uint64_t> g_manifest_temp_counter{0};

// The length of a text once written as a JSON string body.
std::uint64_t escaped_len(std::string_view text) {
    std::uint64_t len = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        len += (c == '"' || c == '\\') ? 2 : (b < 0x20 ? 6 : 1);
    }
    return len;
}

// What makes a file count as unchanged while it is read.
bool same_file_identity(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_dev == b.st_dev && a.st_mode == b.st_mode && a.st_nlink == b.st_nlink && a.st_ino == b.st_ino &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// An object this store wrote or checked against its digest carries this modification time:
// a write into it afterwards (a torn write, a stray program) stamps the time of that write,
// so a capture can tell with one look at its status that the object still holds what was
// checked. An object without it (from an older build, or put back by other means) is checked
// once against its digest before a capture names it unread.
constexpr timespec kSoundObjectMtime{86'400, 0};

bool marked_sound(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_mtim.tv_sec == kSoundObjectMtime.tv_sec &&
           st.st_mtim.tv_nsec == kSoundObjectMtime.tv_nsec;
}

// Marks an object (or its temporary) as checked; a mark that cannot be set only costs a check.
void mark_sound(int dir, const char* name) {
    const timespec times[2] = {{0, UTIME_OMIT}, kSoundObjectMtime};
    (void)::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW);
}

bool object_is_sound(const std::filesystem::path& blobs, const std::string& id, std::uint64_t size) {
    const std::filesystem::path path = blobs / id;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && verify_blob_streaming(path, id, size).has_value();
}

// Lets go of a file map this process no longer keeps. Freeing tens of thousands of entries
// takes milliseconds, which a running engine spends on a task thread rather than before the
// capture returns to the turn waiting for it.
void release_file_map_apart(std::shared_ptr<const CasFileMap> map) {
    if (map == nullptr || map.use_count() > 1 || !plumbing::task_pool_started()) return;
    plumbing::post_task([held = std::move(map)]() mutable { held.reset(); });
}

// Runs a function when its scope ends, however it ends.
template <class F>
class AtScopeEnd {
public:
    explicit AtScopeEnd(F f) : f_(std::move(f)) {}
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;
    ~AtScopeEnd() { f_(); }

private:
    F f_;
};

// Staged objects of one capture: whatever it still holds when the capture ends without
// success is deleted.
class StagedBatchGuard {
public:
    ~StagedBatchGuard() {
        for (const auto& blob : staged_) {
            if (blob.staged_path) ::unlink(blob.staged_path->c_str());
        }
    }
    void add(CasIngestedBlob blob) {
        ids_.insert(blob.identity);
        staged_.push_back(std::move(blob));
    }
    std::vector<CasIngestedBlob>& staged() { return staged_; }
    const std::unordered_set<std::string>& ids() const { return ids_; }

private:
    std::vector<CasIngestedBlob> staged_;
    std::unordered_set<std::string> ids_;
};

} // namespace

std::uint64_t capture_worst_case_need(std::uint64_t n) {
    const std::uint64_t one = saturating_add(n, kObjectOverhead);
    if (n <= kDualStagingThreshold) return one;
    return saturating_add(one, saturating_add(saturating_add(one, n / 1000), 64));
}

// ---- Live state --------------------------------------------------------------------------

namespace {

Result<ConfinedWalkResult> walk_capture_files(const ConfinedWorkspaceDir& root, std::uint64_t max_size,
                                              std::size_t max_files) {
    ConfinedWalkResult walk = DZ_TRY(root.walk_regular_files_confined(
        kCaptureMaxDepth, max_files, max_size, capture_dir_is_skipped, capture_file_is_sensitive,
        ConfinedWalkThreads::Several));
    if (walk.cut) {
        return std::unexpected(Error::coded(
            "CAS_WORKSPACE_TOO_LARGE",
            fmt::format("more than {} files to capture; snapshot not taken", max_files)));
    }
    return walk;
}

} // namespace

Result<std::map<std::string, CasStreamHash>> hash_live_workspace(const ConfinedWorkspaceDir& root,
                                                                 std::uint64_t max_size, std::size_t max_files,
                                                                 const CasLiveTrust& trust,
                                                                 std::map<std::string, std::uint32_t>* modes) {
    const ConfinedWalkResult walk = DZ_TRY(walk_capture_files(root, max_size, max_files));
    const std::vector<ConfinedWalkEntry>& files = walk.files;
    // Per walk entry: its content as the cache vouches for it or as read, nothing for a file
    // that is not recorded (a link met on the way, no longer a regular file, grown too large).
    std::vector<Result<std::optional<CasStreamHash>>> seen(files.size(), std::optional<CasStreamHash>());
    std::vector<std::size_t> to_read;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CasIdentityCacheEntry* known =
            trust.cache == nullptr ? nullptr : trust.cache->find(files[i].rel_path, cursor);
        if (known != nullptr && known->identity.size == files[i].size &&
            cas_identity_cache_vouches(*known, files[i].identity, trust.start_ns, trust.settle_ns)) {
            seen[i] = CasStreamHash{std::string(known->sha256), files[i].size};
        } else {
            to_read.push_back(i);
        }
    }
    plumbing::run_parallel_chunks(to_read.size(), plumbing::kFilesPerHashChunk, [&](std::size_t begin, std::size_t end) {
        // Each thread resolves folders with an opener of its own.
        ConfinedLeafOpener opener(root);
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t i = to_read[k];
            auto leaf = opener.inspect(files[i].rel_path);
            if (!leaf) {
                if (leaf.error().code != error_codes::kCasConfinementSymlink) seen[i] = std::unexpected(leaf.error());
                continue;
            }
            if (leaf->kind != ConfinedLeaf::Kind::RegularFile ||
                static_cast<std::uint64_t>(leaf->metadata.st_size) > max_size) {
                continue;
            }
            auto hashed = stream_hash_opened_file(leaf->fd.get());
            if (!hashed) {
                seen[i] = std::unexpected(hashed.error());
            } else if (hashed->len <= max_size) {
                seen[i] = std::move(*hashed);
            }
        }
    });
    // The first failure in path order is the answer, as one thread reading them in turn finds it.
    for (const std::size_t i : to_read) {
        if (!seen[i]) return std::unexpected(seen[i].error());
        DZ_TRY(cas_step(fmt::format("live:hashed:{}", files[i].rel_path)));
    }
    std::map<std::string, CasStreamHash> out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!*seen[i]) continue;
        out.emplace_hint(out.end(), files[i].rel_path, std::move(**seen[i]));
        if (modes != nullptr) modes->emplace_hint(modes->end(), files[i].rel_path, recorded_mode(files[i].identity.mode));
    }
    return out;
}

// ---- Capture -----------------------------------------------------------------------------

namespace {

// The state of one capture run.
struct CaptureRun {
    CaptureRun(const ConfinedWorkspaceDir& workspace, const std::filesystem::path& store_root,
               const CasStoreLimits& store_limits, const CasPins& pinned_objects,
               const CasPins& pinned_snapshots)
        : root(workspace),
          cas_root(store_root),
          blobs(store_root / kCasBlobsDirName),
          manifests(store_root / kCasManifestsDirName),
          limits(store_limits),
          protected_objects(pinned_objects),
          protected_snapshots(pinned_snapshots),
          opener(workspace) {}

    const ConfinedWorkspaceDir& root;
    const std::filesystem::path& cas_root;
    std::filesystem::path blobs;
    std::filesystem::path manifests;
    const CasStoreLimits& limits;
    const CasPins& protected_objects;
    const CasPins& protected_snapshots;
    std::vector<ConfinedWalkEntry> entries;
    std::vector<ManifestWithPath> list;
    // The newest snapshot when the capture began: a file of the same size as there is
    // probably unchanged, so ingest hashes it before staging anything. Its file map is read
    // when a file is first read (a capture that reads none needs it not); without it
    // (unreadable), no size is known.
    std::optional<ManifestWithPath> newest_at_start;
    std::shared_ptr<const CasFileMap> previous;
    CasFileMap files;
    // Files are opened relative to their folder, each folder resolved once in a row.
    ConfinedLeafOpener opener;
    // When the capture began, how long before that a file must have last changed for the
    // identity cache to vouch for it (`CasSettleRule`), the cache read then, and the
    // objects in the store.
    std::int64_t start_ns = 0;
    CasSettleRule settle;
    std::shared_ptr<const CasIdentityCache> cache;
    // Files a restore read moments ago and found soundly stored (none outside a restore).
    const RestoreKnownFiles* known_files = nullptr;
    std::size_t cache_hits = 0;
    // What this process knows of the objects' bytes; invalid once the capture may change them.
    CasObjectsMemo* objects_memo = nullptr;
    void objects_may_change() {
        if (objects_memo != nullptr) objects_memo->valid = false;
    }
    std::shared_ptr<const CasObjectSet> stored_objects;
    // Objects checked since they were written, and those this capture checked.
    std::shared_ptr<const CasObjectSet> verified = std::make_shared<const CasObjectSet>();
    std::vector<std::string> newly_verified;
    // The memo as it held when the capture began, and what the capture itself added to the
    // objects since. While only its own publishing of new objects changed them (no eviction,
    // no collection, no damaged object replaced), the memo is advanced by that at the end
    // instead of the next process examining every object again.
    std::optional<CasObjectsMemo> objects_at_start;
    std::size_t objects_added = 0;
    std::uint64_t object_bytes_added = 0;
    std::vector<std::string> published_names;
    // The memo's per-object counts with this capture's file map and its evictions: while
    // `refs_tracked`, the memo is advanced with them, and `objects_removed` objects (of
    // `object_bytes_removed` bytes, named `removed_names`) went with the snapshots whose
    // manifest files were `evicted_files`. Null `refs` while they are those of the start.
    bool refs_tracked = false;
    std::vector<std::string> ref_maps;
    std::shared_ptr<const CasObjectRefs> refs;
    std::size_t objects_removed = 0;
    std::uint64_t object_bytes_removed = 0;
    std::vector<std::string> removed_names;
    std::vector<FileIdentity> evicted_files;
    // Objects the counts released that stay because a pin or the new snapshot wants them:
    // one no snapshot names once the capture is done stays uncounted, so the listing the
    // capture leaves is not complete and the next one counts again.
    std::vector<std::string> kept_released;
    void objects_may_be_removed() {
        objects_may_change();
        objects_at_start.reset();
        refs_tracked = false;
    }
    // The counts as tracked so far, as a copy to change: an update that gives up midway leaves
    // those tracked as they were. Read from the counts file when nothing changed them yet.
    std::shared_ptr<CasObjectRefs> counts_to_change() {
        if (refs) return std::make_shared<CasObjectRefs>(*refs);
        if (!objects_at_start) return nullptr;
        if (const EvictionReadAhead* ahead = read_ahead(); ahead != nullptr && ahead->counts) {
            return std::make_shared<CasObjectRefs>(*ahead->counts);
        }
        return load_cas_object_refs(cas_root, *objects_at_start);
    }
    // Per walk entry: whether its content was recorded, from the identity cache or by reading
    // the file, and then with the identity in the entry (which a file read during the capture
    // replaces with the identity it was read at).
    enum class Recorded : std::uint8_t { No, FromCache, Read };
    std::vector<Recorded> recorded;
    void recorded_as(std::size_t index, const FileIdentity& identity) {
        entries[index].identity = identity;
        recorded[index] = Recorded::Read;
    }
    // The file map this process published last. While every entry so far was found through
    // the identity cache as that map has it (up to `same_next`), nothing is recorded one by
    // one; when all were and nothing else is in it, the map is this capture's too. The first
    // entry it does not vouch for ends that: what it matched is recorded, the rest as usual.
    const CasFileMap* same_as = nullptr;
    CasFileMap::const_iterator same_next;
    bool same_as_published = false;
    void follow(const CasFileMap* published) {
        same_as = published;
        if (same_as != nullptr) same_next = same_as->begin();
        along = published;
        if (along != nullptr) along_at = along->begin();
    }
    // Whether the entry of `size` recorded with `sha256` is the next one of that map.
    bool is_next_published(const std::string& rel, std::uint64_t size, std::string_view sha256,
                           std::uint32_t mode) const {
        return same_as != nullptr && same_next != same_as->end() && same_next->first == rel &&
               same_next->second.size == size && same_next->second.sha256 == sha256 &&
               same_next->second.mode == mode;
    }
    bool follows(const std::string& rel, std::uint64_t size, std::string_view sha256, std::uint32_t mode) {
        if (!is_next_published(rel, size, sha256, mode)) return false;
        ++same_next;
        return true;
    }
    // The same map, walked along the entries whether or not the capture still follows it:
    // an entry it has with the same content names an object found in the listing, when all
    // of its objects were, without a search of the listing.
    const CasFileMap* along = nullptr;
    CasFileMap::const_iterator along_at;
    const CasFileEntry* published_entry(const std::string& rel) {
        if (along == nullptr) return nullptr;
        while (along_at != along->end() && along_at->first < rel) ++along_at;
        return along_at != along->end() && along_at->first == rel ? &along_at->second : nullptr;
    }
    // The size `rel` had in that map: a file changed moments ago is read again by every
    // capture until it settles, and is probably what this process stored last time.
    std::optional<std::uint64_t> published_size(const std::string& rel) {
        const CasFileEntry* entry = published_entry(rel);
        return entry != nullptr ? std::optional(entry->size) : std::nullopt;
    }
    bool published_with(const std::string& rel, std::string_view sha256) {
        const CasFileEntry* entry = published_entry(rel);
        return entry != nullptr && entry->sha256 == sha256;
    }
    // Whether every object of that map was found in `stored_objects`, the very listing this
    // capture was handed.
    bool published_objects_listed = false;
    void stop_following() {
        if (same_as == nullptr) return;
        files.insert(same_as->begin(), same_next);
        same_as = nullptr;
    }
    // The objects of the file map that an eviction will probably release, read on another
    // thread while the workspace is walked: at the store's limits every capture evicts one
    // snapshot, and reading and checking its map is a good part of what that costs.
    // With them, the counts as the counts file holds them, and those counts less that map's
    // objects, with the objects no snapshot names then: the eviction that takes that map
    // first has only to delete.
    struct EvictionReadAhead {
        Result<std::vector<CasObjectKey>> keys = std::vector<CasObjectKey>{};
        std::shared_ptr<const CasObjectRefs> counts;  // null: not read
        std::shared_ptr<CasObjectRefs> released;      // null: not worked out
        std::vector<std::string> freed;
    };
    std::string prefetched_map;
    std::future<EvictionReadAhead> prefetched;
    std::optional<EvictionReadAhead> taken_ahead;
    bool keys_taken = false;
    EvictionReadAhead* read_ahead() {
        if (prefetched.valid()) taken_ahead = prefetched.get();
        return taken_ahead ? &*taken_ahead : nullptr;
    }
    Result<std::vector<CasObjectKey>> object_keys_of(const ManifestWithPath& manifest) {
        if (EvictionReadAhead* ahead = read_ahead(); ahead != nullptr && !keys_taken && manifest.file_map == prefetched_map) {
            keys_taken = true;
            return std::move(ahead->keys);
        }
        return manifest.object_keys();
    }
    // The counts `from` less the objects of `map` into `out`, as read ahead, when `from` are
    // the read-ahead counts themselves.
    bool take_released(const CasObjectRefs& from, const std::string& map, std::shared_ptr<CasObjectRefs>& out,
                       std::vector<std::string>& freed) {
        EvictionReadAhead* ahead = read_ahead();
        if (ahead == nullptr || !ahead->released || !ahead->counts || map != prefetched_map) return false;
        const auto& read = ahead->counts->entries();
        if (!std::equal(from.entries().begin(), from.entries().end(), read.begin(), read.end(),
                        [](const CasObjectRefs::Entry& a, const CasObjectRefs::Entry& b) {
                            return a.count == b.count && a.key == b.key;
                        })) {
            return false;
        }
        out = std::move(ahead->released);
        freed.insert(freed.end(), std::make_move_iterator(ahead->freed.begin()), std::make_move_iterator(ahead->freed.end()));
        return true;
    }
    StagedBatchGuard staged;
    CasBudgetLedger ledger;
    std::uint64_t manifest_estimate = 0;
    CaptureFollower follower;

    // Records the content of a walk entry. Entries are taken in path order, so each one goes
    // at the end of the map without a search.
    void record(const std::string& rel, CasFileEntry entry) {
        files.insert_or_assign(files.end(), rel, std::move(entry));
    }

    // The size `rel` had when its content was last recorded: from its identity cache entry
    // (`known`), or, when the cache knows no file at all, from the newest snapshot of when
    // the capture began. A file the cache does not know is new or was changed as it was
    // recorded: reading a whole file map to learn its old size would cost more than it saves.
    std::optional<std::uint64_t> previous_size(const std::string& rel, const CasIdentityCacheEntry* known) {
        if (known != nullptr) return known->identity.size;
        if (!cache->empty()) return std::nullopt;
        if (newest_at_start) {
            if (auto map = newest_at_start->files()) previous = std::move(*map);
            newest_at_start.reset();
        }
        if (!previous) return std::nullopt;
        const auto it = previous->find(rel);
        if (it == previous->end()) return std::nullopt;
        return it->second.size;
    }

    bool has_unprotected_snapshot() const {
        return std::any_of(list.begin(), list.end(),
                           [&](const ManifestWithPath& m) { return !protected_snapshots.contains(m.id); });
    }

    // Removes published objects that neither a listed snapshot nor a pin needs.
    bool collected_against_every_map = false;
    void collect_unreferenced() {
        collected_against_every_map = true;
        objects_may_be_removed();
        (void)gc_unreferenced_blobs_with_pins_locked(cas_root, list, protected_objects);
    }
};

// The memo's per-object counts of when the capture began, taken up by the capture: false when
// the memo was not complete, did not know them or they cannot be read.
bool start_tracking_refs(CaptureRun& run) {
    if (run.refs_tracked) return true;
    if (!run.objects_at_start || !run.objects_at_start->complete || !run.objects_at_start->refs_known) return false;
    run.ref_maps = run.objects_at_start->ref_maps;
    run.refs = nullptr;
    run.refs_tracked = true;
    return true;
}

// The counts as they will be once the file map named `digest` is published, worked out on
// another thread while the publishing waits on the disk: reading the counts and counting in
// tens of thousands of entries costs about what those syncs take. Only what the capture would
// count itself afterwards: while it can track the counts and the map is not counted yet.
class CountsInAdvance {
public:
    CountsInAdvance(const CaptureRun& run, const std::string& digest, const CasFileMap& files) {
        const bool trackable =
            run.refs_tracked || (run.objects_at_start && run.objects_at_start->complete &&
                                 run.objects_at_start->refs_known);
        if (!trackable) return;
        const std::vector<std::string>& counted_maps =
            run.refs_tracked ? run.ref_maps : run.objects_at_start->ref_maps;
        if (std::find(counted_maps.begin(), counted_maps.end(), digest) != counted_maps.end())
            return;
        // As `counts_to_change` takes them: those tracked so far, else the counts file's.
        base_ = run.refs_tracked ? run.refs : nullptr;
        std::optional<CasObjectsMemo> memo;
        if (!base_) {
            if (!run.objects_at_start) return;
            memo = run.objects_at_start;
        }
        started_ = true;
        counted_ = std::async(std::launch::async,
                              [base = base_, memo = std::move(memo), root = run.cas_root, &files] {
                                  auto refs = base ? std::make_shared<CasObjectRefs>(*base)
                                                   : load_cas_object_refs(root, *memo);
                                  // As the capture's own counting: counts that cannot take
                                  // the map are not known.
                                  if (refs && !refs->add(files)) refs = nullptr;
                                  return refs;
                              });
    }
    CountsInAdvance(const CountsInAdvance&) = delete;
    CountsInAdvance& operator=(const CountsInAdvance&) = delete;
    // Destroying it waits for the thread: the file map it reads outlives it.
    ~CountsInAdvance() {
        if (counted_.valid()) counted_.wait();
    }

    // Waits for the thread; after it the file map may change.
    void finish() {
        if (counted_.valid()) result_ = counted_.get();
    }

    // The counts worked out (nothing when none were, or they cannot be read), as `refs`;
    // false when the capture's counts are no longer those they were worked out from.
    bool take(const CaptureRun& run, std::shared_ptr<CasObjectRefs>& refs) {
        finish();
        if (!started_ || run.refs != base_ || (!base_ && !run.objects_at_start)) return false;
        started_ = false;
        refs = std::move(result_);
        return true;
    }

private:
    bool started_ = false;
    std::shared_ptr<const CasObjectRefs> base_;
    std::future<std::shared_ptr<CasObjectRefs>> counted_;
    std::shared_ptr<CasObjectRefs> result_;
};

// Counts in with the file map the capture published (named by `digest`), when they are known;
// from `in_advance` when it worked them out.
void track_published_refs(CaptureRun& run, const std::string& digest, const CasFileMap& published,
                          CountsInAdvance& in_advance) {
    if (!start_tracking_refs(run)) return;
    if (std::find(run.ref_maps.begin(), run.ref_maps.end(), digest) != run.ref_maps.end()) return;
    std::shared_ptr<CasObjectRefs> refs;
    if (in_advance.take(run, refs)) {
        if (!refs) {
            run.refs_tracked = false;
            return;
        }
        run.refs = std::move(refs);
        run.ref_maps.push_back(digest);
        return;
    }
    refs = run.counts_to_change();
    if (!refs) {
        run.refs_tracked = false;
        return;
    }
    if (!refs->add(published)) {
        run.refs_tracked = false;
        return;
    }
    run.refs = std::move(refs);
    run.ref_maps.push_back(digest);
}

// What an eviction for the budget must keep: the pins, and the objects of the file map about
// to be published. That map's tens of thousands of digests are gathered only when asked: most
// evictions free an object or none, and building a set of every name cost more than they did.
class WantedObjects {
public:
    WantedObjects(const CasPins& pins, const CasFileMap* files) : pins_(pins), files_(files) {}

    bool contains(const std::string& name) const {
        if (pins_.contains(name)) return true;
        if (files_ == nullptr) return false;
        // The first few names are looked for along the map, which costs less than its set.
        constexpr std::size_t kLookedForAlong = 8;
        if (!of_files_ && asked_++ < kLookedForAlong) {
            return std::any_of(files_->begin(), files_->end(),
                               [&](const auto& file) { return file.second.sha256 == name; });
        }
        // Freed names are always objects' digests, so the map's other digests, which name no
        // object, need no place in the set.
        if (!of_files_) {
            std::vector<CasObjectKey> keys;
            keys.reserve(files_->size());
            for (const auto& [rel, entry] : *files_) {
                if (auto key = cas_object_key(entry.sha256)) keys.push_back(*key);
            }
            of_files_ = CasObjectSet::of_keys(std::move(keys));
        }
        return of_files_->contains(name);
    }

    // Every name at once, for the eviction that takes a set.
    const CasPins& all() const {
        if (files_ == nullptr) return pins_;
        if (!all_) {
            all_ = pins_;
            all_->reserve(pins_.size() + files_->size());
            for (const auto& [rel, entry] : *files_) all_->insert(entry.sha256);
        }
        return *all_;
    }

private:
    const CasPins& pins_;
    const CasFileMap* files_;
    mutable std::size_t asked_ = 0;
    mutable std::optional<CasObjectSet> of_files_;
    mutable std::optional<CasPins> all_;
};

// The oldest snapshot no pin keeps, which the retention limit takes first.
std::optional<std::size_t> oldest_unpinned(const std::vector<ManifestWithPath>& list,
                                           const CasPins& pinned) {
    const auto it = std::ranges::find_if(
        list, [&](const ManifestWithPath& m) { return !pinned.contains(m.id); });
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

// Starts reading the objects of the file map that this capture will probably evict: the
// oldest snapshot's at the retention limit, else the one the budget eviction takes when the
// store holds so much that a file map as large as the newest one would not fit. A guess that
// turns out wrong costs a read on another thread and nothing else.
void prefetch_eviction_keys(CaptureRun& run, std::uint64_t committed) {
    if (run.list.empty()) return;
    std::optional<std::size_t> candidate;
    if (run.list.size() >= kCasSnapshotLimit) {
        candidate = oldest_unpinned(run.list, run.protected_snapshots);
    } else if (const std::string& newest = run.list.back().file_map; !newest.empty()) {
        struct stat st {};
        const std::filesystem::path map = run.cas_root / kCasFileMapsDirName / cas_file_map_name(newest);
        if (::lstat(map.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (saturating_add(committed, static_cast<std::uint64_t>(st.st_size)) <= run.limits.cas_budget_bytes) return;
        candidate = cas_eviction_candidate(run.list, run.protected_snapshots, true);
    }
    if (!candidate) return;
    const ManifestWithPath& oldest = run.list[*candidate];
    if (oldest.file_map.empty()) return;
    // Only the last snapshot of its map releases anything.
    const auto shared = std::count_if(run.list.begin(), run.list.end(),
                                      [&](const ManifestWithPath& m) { return m.file_map == oldest.file_map; });
    if (shared != 1) return;
    run.prefetched_map = oldest.file_map;
    std::optional<CasObjectsMemo> memo;
    if (run.objects_at_start && run.objects_at_start->complete && run.objects_at_start->refs_known) {
        memo = run.objects_at_start;
    }
    run.prefetched = std::async(std::launch::async, [manifest = oldest, memo = std::move(memo), root = run.cas_root] {
        CaptureRun::EvictionReadAhead ahead;
        ahead.keys = manifest.object_keys();
        if (!ahead.keys) return ahead;
        // In key order, as the counts release them.
        sort_cas_object_keys(*ahead.keys);
        if (!memo) return ahead;
        ahead.counts = load_cas_object_refs(root, *memo);
        if (!ahead.counts) return ahead;
        auto released = std::make_shared<CasObjectRefs>(*ahead.counts);
        if (released->release(*ahead.keys, ahead.freed)) ahead.released = std::move(released);
        return ahead;
    });
}

// Which snapshots an eviction by the counts takes, and until when.
struct EvictionGoal {
    // Room for this many bytes within the budget,
    std::uint64_t incoming = 0;
    // and at most this many snapshots kept.
    std::size_t snapshots = SIZE_MAX;
};

// Evicts snapshots until `goal` is met, releasing from the counts: only objects whose count
// reaches zero go, so the counts stay those of the snapshots and no later process examines
// every object again. For room in the budget it evicts as the budget eviction does; for the
// number of snapshots, the oldest first, as the retention limit does. The objects of `wanted`
// (those the new snapshot names, and the pinned ones) stay even when no kept snapshot names
// them, and so does the file map `new_map` with its counts; pinned snapshots stay. Nothing
// (and the caller evicts against every file map, or after the publishing) when the counts are
// not known or anything is not as counted; the committed bytes left otherwise. `new_map` is asked
// for only once an evicted manifest's deletion is durable, so the new map can still be put together
// meanwhile.
std::optional<std::uint64_t> evict_by_counts(CaptureRun& run, const EvictionGoal& goal,
                                             const std::function<std::string_view()>& new_map,
                                             const WantedObjects& wanted) {
    const std::uint64_t incoming = goal.incoming;
    if (incoming > run.ledger.budget) return std::nullopt;
    if (!start_tracking_refs(run)) return std::nullopt;
    std::unordered_set<std::string> listed_maps;
    for (const ManifestWithPath& m : run.list) {
        if (m.file_map.empty()) return std::nullopt;
        listed_maps.insert(m.file_map);
    }
    if (listed_maps.size() != run.ref_maps.size() ||
        !std::all_of(run.ref_maps.begin(), run.ref_maps.end(),
                     [&](const std::string& map) { return listed_maps.contains(map); })) {
        return std::nullopt;
    }
    auto refs = run.counts_to_change();
    if (!refs) return std::nullopt;
    const UniqueFd blobs_dir(::open(run.blobs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!blobs_dir) return std::nullopt;
    const std::filesystem::path maps_dir = run.cas_root / kCasFileMapsDirName;
    const auto size_of = [](int dir, const char* name) -> std::optional<std::uint64_t> {
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    };
    std::uint64_t committed = run.ledger.committed;
    const auto take_off = [&](std::uint64_t bytes) { committed = committed > bytes ? committed - bytes : 0; };
    run.objects_may_change();
    const auto over_budget = [&] { return saturating_add(committed, incoming) > run.ledger.budget; };
    while (over_budget() || run.list.size() > goal.snapshots) {
        // For the limit the oldest goes that no pin keeps.
        const auto candidate = over_budget()
                                   ? cas_eviction_candidate(run.list, run.protected_snapshots, true)
                                   : oldest_unpinned(run.list, run.protected_snapshots);
        if (!candidate) break;
        const auto it = run.list.begin() + static_cast<std::ptrdiff_t>(*candidate);
        const bool last_of_its_map = std::none_of(run.list.begin(), run.list.end(), [&](const ManifestWithPath& m) {
            return &m != &*it && m.file_map == it->file_map;
        });
        std::optional<std::vector<CasObjectKey>> released;
        if (last_of_its_map) {
            auto keys = run.object_keys_of(*it);
            if (!keys) break;
            released = std::move(*keys);
        }
        struct stat manifest_stat {};
        const bool manifest_sized = ::lstat(it->path.c_str(), &manifest_stat) == 0 && S_ISREG(manifest_stat.st_mode);
        if (::unlink(it->path.c_str()) != 0 && errno != ENOENT) break;
        if (manifest_sized) take_off(static_cast<std::uint64_t>(manifest_stat.st_size));
        // No object may disappear before the manifest deletion that released it is durable.
        if (auto synced = sync_dir_strict(run.manifests); !synced) break;
        run.evicted_files.push_back(it->file);
        const std::string map = it->file_map;
        run.list.erase(it);
        // A map the new snapshot names again stays, with its counts.
        if (released && map == new_map()) released.reset();
        if (!released) continue;
        const std::string map_path = (maps_dir / cas_file_map_name(map)).native();
        if (auto bytes = size_of(AT_FDCWD, map_path.c_str()); bytes && ::unlink(map_path.c_str()) == 0) {
            take_off(*bytes);
        }
        std::erase(run.ref_maps, map);
        std::vector<std::string> freed;
        if (!run.take_released(*refs, map, refs, freed) && !refs->release(*released, freed)) {
            run.objects_may_be_removed();
            return std::nullopt;
        }
        for (std::string& name : freed) {
            if (wanted.contains(name)) {
                run.kept_released.push_back(std::move(name));
                continue;
            }
            const auto bytes = size_of(blobs_dir.get(), name.c_str());
            if (::unlinkat(blobs_dir.get(), name.c_str(), 0) != 0) {
                if (errno == ENOENT && !bytes) continue;
                run.objects_may_be_removed();
                return std::nullopt;
            }
            ++run.objects_removed;
            run.object_bytes_removed = saturating_add(run.object_bytes_removed, bytes.value_or(0));
            run.removed_names.push_back(name);
            take_off(bytes.value_or(0));
        }
    }
    run.refs = std::move(refs);
    // The file maps and objects that went are no snapshot's any more: a crash that brings one
    // back leaves only something to collect, so their removal is not waited for on the disk.
    if (over_budget()) {
        // Pinned or unreadable: the eviction against every file map decides, and refuses.
        run.objects_may_be_removed();
        return std::nullopt;
    }
    return committed;
}

// Makes room for `incoming` bytes within the budget, from the counts when they are known,
// else by the eviction that collects against every kept file map.
Result<void> evict_for_budget(CaptureRun& run, std::uint64_t incoming, std::string_view new_map,
                              const WantedObjects& wanted, const std::function<void()>& refresh_snapshots) {
    if (auto committed = evict_by_counts(run, EvictionGoal{incoming}, [new_map] { return new_map; }, wanted)) {
        refresh_snapshots();
        run.ledger.committed = *committed;
        return {};
    }
    run.objects_may_be_removed();
    auto committed = ensure_cas_budget_locked(run.cas_root, incoming, run.limits.cas_budget_bytes, run.list,
                                              wanted.all(), run.protected_snapshots);
    refresh_snapshots(); // evictions made before a refusal stay made
    run.ledger.committed = DZ_TRY(std::move(committed));
    return {};
}

enum class Pressure { Recorded, Ingest };

// Sizes what the rest of the capture will write and lets the budget enforcement evict old
// snapshots to make room for it.
Result<void> eviction_pass(CaptureRun& run, std::size_t from, const std::function<void()>& refresh_snapshots) {
    CasPins protected_objects = run.protected_objects;
    for (const auto& [rel, entry] : run.files) protected_objects.insert(entry.sha256);
    std::unordered_set<std::string> counted = run.staged.ids();
    std::uint64_t running = run.ledger.staged;
    std::uint64_t peak = run.ledger.staged;
    for (std::size_t i = from; i < run.entries.size(); ++i) {
        auto leaf = run.opener.inspect(run.entries[i].rel_path);
        if (!leaf) {
            if (leaf.error().code == error_codes::kCasConfinementSymlink) continue;
            return std::unexpected(leaf.error());
        }
        if (leaf->kind != ConfinedLeaf::Kind::RegularFile) continue;
        auto probe = probe_encoded_size_opened_file(leaf->fd.get(), run.limits.max_single_blob_bytes);
        leaf->fd.reset();
        if (!probe) return std::unexpected(probe.error());
        if (!*probe) continue;
        const CasEncodedSizeProbe& p = **probe;
        protected_objects.insert(p.identity);
        if (object_is_sound(run.blobs, p.identity, p.raw_len)) continue;
        if (!counted.insert(p.identity).second) continue;
        peak = std::max(peak, saturating_add(running, capture_worst_case_need(p.raw_len)));
        running = saturating_add(running, p.encoded_len);
    }
    const std::uint64_t wanted = std::max(saturating_add(running, run.manifest_estimate), peak);
    return evict_for_budget(run, wanted, {}, WantedObjects(protected_objects, nullptr), refresh_snapshots);
}

// Hashes the file in place first: content already stored or staged needs no room at all.
Result<Pressure> pressure_steps(CaptureRun& run, std::size_t index, const std::function<void()>& refresh_snapshots) {
    const ConfinedWalkEntry& entry = run.entries[index];
    ConfinedLeaf leaf = DZ_TRY(run.opener.inspect(entry.rel_path));
    if (leaf.kind != ConfinedLeaf::Kind::RegularFile ||
        static_cast<std::uint64_t>(leaf.metadata.st_size) > run.limits.max_single_blob_bytes) {
        return Pressure::Ingest;
    }
    const CasStreamHash hashed = DZ_TRY(stream_hash_opened_file(leaf.fd.get()));
    struct stat after {};
    const bool fd_same = ::fstat(leaf.fd.get(), &after) == 0 && same_file_identity(after, leaf.metadata);
    leaf.fd.reset();
    auto again = run.root.inspect_leaf(entry.rel_path);
    const bool path_same =
        again && again->kind == ConfinedLeaf::Kind::RegularFile && same_file_identity(again->metadata, leaf.metadata);
    if (again) again->fd.reset();
    // A file that changed while it was hashed is not trusted here; ingest's own unchanged
    // check reports the mutation.
    if (!fd_same || !path_same || hashed.len != static_cast<std::uint64_t>(leaf.metadata.st_size) ||
        hashed.len > run.limits.max_single_blob_bytes) {
        return Pressure::Ingest;
    }
    if (run.staged.ids().contains(hashed.identity) || object_is_sound(run.blobs, hashed.identity, hashed.len)) {
        run.record(entry.rel_path, CasFileEntry{hashed.identity, hashed.len, recorded_mode(leaf.metadata.st_mode)});
        run.recorded_as(index, file_identity_of(leaf.metadata));
        return Pressure::Recorded;
    }
    // Without an eviction the ledger may still refuse the ingest with CAS_BUDGET_EXCEEDED.
    if (run.has_unprotected_snapshot()) DZ_TRY(eviction_pass(run, index, refresh_snapshots));
    return Pressure::Ingest;
}

// Recheck for ingest: does the path still name a regular file, and with which metadata.
CasSourceRecheck recheck_capture_source(const ConfinedWorkspaceDir& root, const std::string& rel) {
    return [&root, rel ]() -> Result<struct stat> {
        auto leaf = root.inspect_leaf(rel);
        if (!leaf) {
            return std::unexpected(Error::coded(
                std::string(error_codes::kCasSourceMutated),
                fmt::format("'{}' confinement recheck failed: {}", rel, leaf.error().rendered())));
        }
        switch (leaf->kind) {
        case ConfinedLeaf::Kind::RegularFile:
            return leaf->metadata;
        case ConfinedLeaf::Kind::Symlink:
            return std::unexpected(Error::coded(
                std::string(error_codes::kCasSourceMutated), fmt::format("'{}' replaced by symlink during capture", rel)));
        default:
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasSourceMutated),
                             fmt::format("'{}' vanished or changed type during capture", rel)));
        }
    };
}

// Whether the object `sha256` of a walk entry is in the store as listed, or staged by this
// capture.
bool object_known_stored(CaptureRun& run, const ConfinedWalkEntry& entry, std::string_view sha256) {
    const bool listed = (run.published_objects_listed && run.published_with(entry.rel_path, sha256)) ||
                        run.stored_objects->contains(sha256);
    return listed || run.staged.ids().contains(std::string(sha256));
}

// The content of a walk entry as the identity cache knows it (`cached`, its entry there):
// only when the file's whole identity is the one recorded with its digest, the file was
// settled then and is now, and the object is in the store (or staged by this capture).
// `listed`: the object was already found in the listing.
const CasIdentityCacheEntry* cached_content(CaptureRun& run, const ConfinedWalkEntry& entry,
                                            const CasIdentityCacheEntry* cached, bool listed) {
    if (cached == nullptr) return nullptr;
    if (cached->identity.size != entry.size) return nullptr;
    if (!cas_identity_cache_vouches(*cached, entry.identity, run.settle)) return nullptr;
    if (!listed && !object_known_stored(run, entry, cached->sha256)) return nullptr;
    return cached;
}

// Per walk entry, its identity cache entry and whether the object that entry names is in the
// listing, looked up on a few threads: both only read what the capture holds, and a search of
// the listing for each of tens of thousands of files is most of what recording them from the
// cache costs.
struct CacheLookups {
    static constexpr std::uint8_t kNotListed = 0;
    static constexpr std::uint8_t kListed = 1;
    // Listed, but the object failed its check: the file is read.
    static constexpr std::uint8_t kListedUnsound = 2;
    std::vector<const CasIdentityCacheEntry*> known;
    std::vector<std::uint8_t> listed;
};

// Whether the object of a file taken unread may be named as it is: it carries the mark of a
// checked object, or it is checked against its digest now (and marked). A damaged one is not:
// the file, which still holds that content, is read and stores it again.
bool object_trusted_unread(int blobs_dir, const std::filesystem::path& blobs, std::string_view digest,
                           std::uint64_t size) {
    const std::string name(digest);
    struct stat st {};
    if (::fstatat(blobs_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (marked_sound(st)) return true;
    if (!verify_blob_streaming(blobs / name, name, size)) return false;
    mark_sound(blobs_dir, name.c_str());
    return true;
}

CacheLookups look_up_in_cache(CaptureRun& run) {
    // Fewer entries than this go faster on the capture's own thread.
    constexpr std::size_t kEntriesPerChunk = 2048;
    CacheLookups out;
    out.known.assign(run.entries.size(), nullptr);
    out.listed.assign(run.entries.size(), CacheLookups::kNotListed);
    const UniqueFd blobs_dir(::open(run.blobs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::mutex checked_mutex;
    plumbing::run_parallel_chunks(run.entries.size(), kEntriesPerChunk, [&](std::size_t begin, std::size_t end) {
        std::size_t cursor = 0;
        std::vector<std::string> checked;
        for (std::size_t i = begin; i < end; ++i) {
            const ConfinedWalkEntry& entry = run.entries[i];
            const CasIdentityCacheEntry* known = run.cache->find(entry.rel_path, cursor);
            out.known[i] = known;
            if (known == nullptr || known->identity.size != entry.size ||
                !cas_identity_cache_vouches(*known, entry.identity, run.settle) ||
                !run.stored_objects->contains(known->sha256)) {
                continue;
            }
            // Checked once after it was written, the object is trusted from then on; before
            // that, a write into it since (or damage the write missed) must not be named.
            if (run.verified->contains(known->sha256)) {
                out.listed[i] = CacheLookups::kListed;
            } else if (blobs_dir && object_trusted_unread(blobs_dir.get(), run.blobs, known->sha256, entry.size)) {
                out.listed[i] = CacheLookups::kListed;
                checked.emplace_back(known->sha256);
            } else {
                out.listed[i] = CacheLookups::kListedUnsound;
            }
        }
        if (checked.empty()) return;
        std::lock_guard lock(checked_mutex);
        std::ranges::move(checked, std::back_inserter(run.newly_verified));
    });
    return out;
}

// The checked objects the next capture may trust: those known before and those this capture
// checked, less every object no longer stored; saved when that changed.
void save_verified_objects(const CaptureRun& run, const CasObjectsMemo& objects,
                           const std::filesystem::path& cas_root, std::shared_ptr<const CasObjectSet>& kept) {
    const CasObjectSet* stored = objects.valid && objects.complete && objects.listing ? objects.listing.get() : nullptr;
    std::vector<std::string> gone;
    if (stored != nullptr) {
        for (const CasObjectKey& key : run.verified->keys()) {
            std::string name = cas_object_name(key);
            if (!stored->contains(name)) gone.push_back(std::move(name));
        }
    } else {
        gone = run.removed_names;
    }
    if (run.newly_verified.empty() && gone.empty()) {
        kept = run.verified;
        return;
    }
    kept = std::make_shared<const CasObjectSet>(run.verified->changed(run.newly_verified, gone));
    save_cas_verified_objects(cas_root, *kept);
}

// The content of a walk entry as the restore taking this capture read it, while the file
// keeps the identity it had then: the restore found its object sound moments before.
std::optional<std::string_view> restore_known_content(CaptureRun& run, const ConfinedWalkEntry& entry) {
    if (run.known_files == nullptr) return std::nullopt;
    const auto it = run.known_files->find(entry.rel_path);
    if (it == run.known_files->end() || it->second.identity != entry.identity) return std::nullopt;
    if (!object_known_stored(run, entry, it->second.sha256)) return std::nullopt;
    return it->second.sha256;
}

// Every walk entry recorded, its object staged when the store lacks it.
// A write the process's file-size limit stopped names the file and the limit: nothing else
// is wrong with the store, and the capture fails the same way until the limit is raised.
template <typename T>
Result<T> said_with_file_size_limit(Result<T> result, std::string_view rel_path, std::uint64_t size) {
    if (result || result.error().code != error_codes::kCasFileSizeLimit) return result;
    rlimit limit{};
    const std::string limit_text = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                       ? fmt::format(" of {} bytes", static_cast<std::uint64_t>(limit.rlim_cur))
                                       : std::string();
    return std::unexpected(Error::coded(
        result.error().code,
        fmt::format("'{}' ({} bytes) cannot be stored under this process's file-size limit{} (ulimit -f): {}; "
                    "snapshot not taken",
                    rel_path, size, limit_text, result.error().message)));
}

Result<void> ingest_entries(CaptureRun& run, const std::function<void()>& refresh_snapshots) {
    run.recorded.assign(run.entries.size(), CaptureRun::Recorded::No);
    const CacheLookups looked_up = look_up_in_cache(run);
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
        DZ_TRY(run.follower.between_files(i, run.entries.size()));
        const ConfinedWalkEntry& entry = run.entries[i];
        const CasIdentityCacheEntry* known = looked_up.known[i];
        // A file whose identity is unchanged since its content was hashed is not read again.
        std::optional<std::string_view> content = restore_known_content(run, entry);
        if (!content) {
            const std::uint8_t listed = looked_up.listed[i];
            if (listed == CacheLookups::kListedUnsound) {
                // Read below, and its object stored again.
            } else if (const CasIdentityCacheEntry* cached =
                           cached_content(run, entry, known, listed == CacheLookups::kListed)) {
                content = cached->sha256;
            }
        }
        if (content) {
            const std::uint32_t mode = recorded_mode(entry.identity.mode);
            if (!run.follows(entry.rel_path, entry.size, *content, mode)) {
                run.stop_following();
                run.record(entry.rel_path, CasFileEntry{std::string(*content), entry.size, mode});
            }
            run.recorded[i] = CaptureRun::Recorded::FromCache;
            ++run.cache_hits;
            continue;
        }
        // Reading a file may stage (and drop) temporaries among the objects.
        run.objects_may_change();
        const std::uint64_t need = capture_worst_case_need(entry.size);
        const std::uint64_t planned = saturating_add(
            saturating_add(saturating_add(run.ledger.committed, run.ledger.reserved), run.ledger.staged), need);
        const bool under_pressure = planned > run.ledger.budget;
        if (under_pressure) {
            run.stop_following();
            if (DZ_TRY(pressure_steps(run, i, refresh_snapshots)) == Pressure::Recorded) continue;
        }

        ConfinedLeaf leaf = DZ_TRY(run.opener.inspect(entry.rel_path));
        if (leaf.kind == ConfinedLeaf::Kind::Symlink) {
            return std::unexpected(
                Error::coded(std::string(error_codes::kCasSourceMutated),
                             fmt::format("'{}' became a symlink during capture", entry.rel_path)));
        }
        if (leaf.kind != ConfinedLeaf::Kind::RegularFile) continue;

        const bool same_size_before =
            run.published_size(entry.rel_path) == entry.size || run.previous_size(entry.rel_path, known) == entry.size;
        auto ingested = DZ_TRY(said_with_file_size_limit(
            ingest_opened_file_streaming_budgeted(std::move(leaf.fd), entry.rel_path,
                                                  recheck_capture_source(run.root, entry.rel_path), run.blobs,
                                                  run.limits.max_single_blob_bytes, run.staged.ids(),
                                                  same_size_before || under_pressure, run.ledger),
            entry.rel_path, entry.size));
        if (!ingested) continue;
        // A file read again may still hold what the map has: one changed moments ago is read
        // by every capture until it settles, and the map can stand for this capture all the
        // same. An entry left out above is not the map's next one, so following ends there.
        const std::uint32_t mode = recorded_mode(ingested->source_metadata.st_mode);
        if (!run.follows(entry.rel_path, ingested->raw_len, ingested->identity, mode)) {
            run.stop_following();
            run.record(entry.rel_path, CasFileEntry{ingested->identity, ingested->raw_len, mode});
        }
        run.recorded_as(i, file_identity_of(ingested->source_metadata));
        if (ingested->staged_path) run.staged.add(std::move(*ingested));
        DZ_TRY(cas_step("capture:ingested"));
    }
    run.follower.finished(run.entries.size());
    if (run.same_as != nullptr && run.same_next == run.same_as->end()) {
        run.same_as_published = true;
    } else {
        run.stop_following();
    }
    return {};
}

// Up to this many new objects are synchronised one by one: synchronising the whole file
// system also writes out whatever other programs left dirty there (a build, another
// capture), which on a busy disk costs a one-file turn far more than its one object.
constexpr std::size_t kStagedObjectsSyncedEach = 8;

// Every staged object of the capture reaches stable storage before any of them gets its
// name, so a crash never leaves a named object without its content. A few objects are
// synchronised each; more are covered by one synchronisation of the store's file system: a
// sync per object cost a first capture of a large tree most of its time.
Result<void> make_staged_objects_durable(const std::filesystem::path& blobs, const std::vector<CasIngestedBlob>& staged) {
    if (staged.empty()) return {};
    if (staged.size() <= kStagedObjectsSyncedEach) {
        for (const CasIngestedBlob& blob : staged) {
            const UniqueFd object(::open(blob.staged_path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!object) {
                return std::unexpected(Error::coded("CAS_STAGE_SYNC_FAILED",
                                                    fmt::format("'{}': {}", path_text(*blob.staged_path),
                                                                os_error_text(errno))));
            }
            if (auto synced = full_sync_fd(object.get()); !synced)
                return std::unexpected(Error::coded("CAS_STAGE_SYNC_FAILED", synced.error().rendered()));
        }
        return {};
    }
    const UniqueFd folder(::open(blobs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return std::unexpected(Error::coded(
            "CAS_STAGE_SYNC_FAILED", fmt::format("'{}': {}", path_text(blobs), os_error_text(errno))));
    }
    if (auto synced = full_syncfs_fd(folder.get()); !synced)
        return std::unexpected(Error::coded("CAS_STAGE_SYNC_FAILED", synced.error().rendered()));
    return {};
}

// What publishing the staged objects changed among the objects, for the capture to take up.
struct PublishedObjects {
    std::size_t added = 0;
    std::uint64_t bytes_added = 0;
    std::vector<std::string> names;
    // An object replaced a damaged one, or is not what was published: the memo of the start
    // no longer counts the objects.
    bool start_untrue = false;
};

// Staged objects, made durable, move into `blobs`, last staged first. A sound object already
// there is kept; a damaged one is replaced. Touches nothing of the capture but its staged
// objects, so it runs beside the writing of the file map; on failure the capture collects
// what was named.
Result<void> publish_staged_objects(const std::filesystem::path& blobs, std::vector<CasIngestedBlob>& staged,
                                    PublishedObjects& out) {
    DZ_TRY(make_staged_objects_durable(blobs, staged));
    DZ_TRY(cas_step("capture:objects-durable"));
    bool handled_any = false;
    while (!staged.empty()) {
        CasIngestedBlob blob = std::move(staged.back());
        staged.pop_back();
        const std::filesystem::path& temp = *blob.staged_path;
        const std::filesystem::path object = blobs / blob.identity;
        if (auto linked = reject_if_symlink(object); !linked) {
            ::unlink(temp.c_str());
            return std::unexpected(linked.error());
        }
        struct stat st {};
        const bool existed = ::lstat(object.c_str(), &st) == 0;
        if (existed && verify_blob_streaming(object, blob.identity, blob.raw_len)) {
            ::unlink(temp.c_str());
            if (!marked_sound(st)) mark_sound(AT_FDCWD, object.c_str());
        } else if (mark_sound(AT_FDCWD, temp.c_str()); ::rename(temp.c_str(), object.c_str()) != 0) {
            const int failed = errno;
            ::unlink(temp.c_str());
            return std::unexpected(
                Error::text(fmt::format("CAS blob publish failed for '{}': {}", blob.identity, os_error_text(failed))));
        } else {
            struct stat published {};
            if (::lstat(object.c_str(), &published) != 0 || !S_ISREG(published.st_mode)) {
                out.start_untrue = true;
            } else {
                // A damaged object replaced may have been counted with any size: the next
                // process counts them all again. Only regular files were counted.
                if (existed && S_ISREG(st.st_mode)) out.start_untrue = true;
                ++out.added;
                out.names.push_back(blob.identity);
                out.bytes_added = saturating_add(out.bytes_added, static_cast<std::uint64_t>(published.st_size));
            }
        }
        handled_any = true;
    }
    if (handled_any) DZ_TRY(sync_dir_strict(blobs));
    return {};
}

// Takes up what publishing the objects did, and collects what it named when it failed.
Result<void> take_published(CaptureRun& run, Result<void> published, PublishedObjects& out) {
    if (out.start_untrue) run.objects_at_start.reset();
    run.objects_added += out.added;
    run.object_bytes_added = saturating_add(run.object_bytes_added, out.bytes_added);
    for (std::string& name : out.names) run.published_names.push_back(std::move(name));
    if (!published) {
        run.collect_unreferenced();
        return published;
    }
    return {};
}

// What a failed write of a manifest or its file map reports.
std::string capture_manifest_write_failure(const plumbing::AtomicWriteError& failure) {
    const std::string cause = os_error_text(failure.error_number);
    std::string message;
    switch (failure.step) {
    case plumbing::AtomicWriteStep::CreateTemp:
        message = "CAS manifest create failed: " + cause;
        break;
    case plumbing::AtomicWriteStep::SyncFile:
        message = "CAS manifest sync failed: " + cause;
        break;
    case plumbing::AtomicWriteStep::Rename:
        message = "CAS manifest commit failed: " + cause;
        break;
    default:
        message = "CAS manifest write failed: " + cause;
        break;
    }
    return message;
}

// Whether the file maps folder holds the file map of that text already, byte for byte.
bool capture_file_map_stored(const std::filesystem::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != text.size()) {
        return false;
    }
    std::string stored(text.size(), '\0');
    std::size_t got = 0;
    while (got < stored.size()) {
        const ssize_t n = ::read(fd.get(), stored.data() + got, stored.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return stored == text;
}

// The file map, unless the store holds it already (a tree found as a kept snapshot had it):
// it appears by one atomic rename, durable with its folder entry. It touches nothing of the
// capture's own state, so it is written while the capture's objects reach the disk: a map
// without a manifest naming it is only collected later, like any unreferenced one.
Result<void> write_file_map(const std::filesystem::path& cas_root, const std::string& digest,
                            const std::string& files_text) {
    const std::filesystem::path map_dir = cas_root / kCasFileMapsDirName;
    const std::filesystem::path map_path = map_dir / cas_file_map_name(digest);
    for (const auto* checked : {&map_dir, &map_path}) DZ_TRY(reject_if_symlink(*checked));
    if (capture_file_map_stored(map_path, files_text)) return {};
    if (::mkdir(map_dir.c_str(), 0700) == 0) {
        DZ_TRY(sync_dir_strict(cas_root));
    } else if (const int made = errno; made != EEXIST) {
        return std::unexpected(Error::text("CAS manifest write failed: " + os_error_text(made)));
    }
    plumbing::AtomicWriteOptions options;
    options.final_mode = kManifestMode;
    options.sync_file = true;
    options.sync_folder = false;
    options.temp_name = fmt::format(".tmp_{}_{}_{}.filemap", digest, ::getpid(), g_manifest_temp_counter.fetch_add(1));
    if (auto written = plumbing::atomic_write_file(map_path, files_text, options); !written) {
        return std::unexpected(Error::text(capture_manifest_write_failure(written.error())));
    }
    return sync_dir_strict(map_dir);
}

// The manifest naming the file map, by one atomic rename once the file map and every object
// it names are durable.
Result<std::filesystem::path> write_manifest(CaptureRun& run, const CasSnapshotManifest& manifest,
                                             const std::string& digest) {
    const std::filesystem::path path = run.manifests / fmt::format("{}_{}.json", manifest.timestamp_ms, manifest.id);
    if (auto linked = reject_if_symlink(path); !linked) {
        run.collect_unreferenced();
        return std::unexpected(linked.error());
    }
    plumbing::AtomicWriteOptions options;
    options.final_mode = kManifestMode;
    options.sync_file = true;
    options.sync_folder = false;
    const std::string text = cas_manifest_with_file_map_text(manifest, digest);
    options.temp_name = fmt::format(".tmp_{}_{}_{}_{}.json", manifest.timestamp_ms, manifest.id, ::getpid(),
                                    g_manifest_temp_counter.fetch_add(1));
    if (auto written = plumbing::atomic_write_file(path, text, options); !written) {
        run.collect_unreferenced();
        return std::unexpected(Error::text(capture_manifest_write_failure(written.error())));
    }
    DZ_TRY(sync_dir_strict(run.manifests));
    return path;
}

// At most the snapshot limit stays; the oldest unpinned snapshots go first, never
// the one just published.
// Deletes the objects that only the evicted snapshots' file maps named, found from the
// counts: the work of what the eviction frees. A pinned object stays (a restore holds what it
// puts back). False (nothing deleted) when the counts are not those of the snapshots as listed
// or a file map cannot be read: the caller then collects against every kept file map.
bool release_evicted_objects(CaptureRun& run, const std::vector<ManifestWithPath>& evicted,
                             const std::map<std::string, std::vector<CasObjectKey>>& released_keys) {
    if (!run.refs_tracked) return false;
    std::unordered_set<std::string> kept_maps;
    for (const ManifestWithPath& m : run.list) {
        if (m.file_map.empty()) return false;
        kept_maps.insert(m.file_map);
    }
    std::unordered_set<std::string> listed_maps = kept_maps;
    std::vector<const ManifestWithPath*> released;
    for (const ManifestWithPath& m : evicted) {
        if (m.file_map.empty()) return false;
        if (listed_maps.insert(m.file_map).second) released.push_back(&m);
    }
    // The counts must be of exactly the file maps the snapshots named before the eviction.
    if (listed_maps.size() != run.ref_maps.size() ||
        !std::all_of(run.ref_maps.begin(), run.ref_maps.end(),
                     [&](const std::string& digest) { return listed_maps.contains(digest); })) {
        return false;
    }
    if (released.empty()) {
        // Every evicted file map is still named by a kept snapshot: the counts stay as they are.
        for (const ManifestWithPath& m : evicted) run.evicted_files.push_back(m.file);
        return true;
    }
    auto refs = run.counts_to_change();
    if (!refs) return false;
    std::vector<std::string> freed;
    for (const ManifestWithPath* m : released) {
        const auto keys = released_keys.find(m->file_map);
        if (keys == released_keys.end() || !refs->release(keys->second, freed)) return false;
    }
    std::erase_if(run.ref_maps, [&](const std::string& digest) { return !kept_maps.contains(digest); });
    const UniqueFd dir(::open(run.blobs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return false;
    for (std::string& name : freed) {
        if (run.protected_objects.contains(name)) {
            run.kept_released.push_back(std::move(name));
            continue;
        }
        struct stat st {};
        const bool sized = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) {
            ++run.objects_removed;
            run.object_bytes_removed = saturating_add(run.object_bytes_removed,
                                                      sized ? static_cast<std::uint64_t>(st.st_size) : 0);
            run.removed_names.push_back(std::move(name));
        } else if (errno != ENOENT || sized) {
            // An object that stays although nothing names it: the next capture counts again.
            run.objects_may_be_removed();
            return true;
        }
    }
    run.refs = std::move(refs);
    for (const ManifestWithPath& m : evicted) run.evicted_files.push_back(m.file);
    return true;
}

Result<void> enforce_snapshot_limit(CaptureRun& run) {
    std::vector<ManifestWithPath> evicted;
    // The objects of each file map released, read while its manifest and file are still
    // there: the file may be collected before the objects it releases are known.
    std::map<std::string, std::vector<CasObjectKey>> released_keys;
    while (run.list.size() > kCasSnapshotLimit) {
        const auto older_end = run.list.end() - 1;
        auto it = std::find_if(run.list.begin(), older_end, [&](const ManifestWithPath& m) {
            return !run.protected_snapshots.contains(m.id);
        });
        if (it == older_end) break;
        // A file map no other snapshot names is read while its manifest is still there: its
        // entries are what the eviction releases.
        const bool last_of_its_map = std::none_of(run.list.begin(), run.list.end(), [&](const ManifestWithPath& m) {
            return &m != &*it && m.file_map == it->file_map;
        });
        if (run.refs_tracked && last_of_its_map) {
            if (auto keys = it->object_keys()) released_keys.emplace(it->file_map, std::move(*keys));
        }
        if (::unlink(it->path.c_str()) != 0 && errno != ENOENT) break;
        evicted.push_back(std::move(*it));
        run.list.erase(it);
    }
    if (evicted.empty()) return {};
    run.objects_may_change();
    DZ_TRY(sync_dir_strict(run.manifests));
    (void)collect_unreferenced_file_maps_locked(run.cas_root, run.list);
    DZ_TRY(cas_step("capture:evicted"));
    if (release_evicted_objects(run, evicted, released_keys)) {
        return run.objects_removed > 0 ? sync_dir_strict(run.blobs) : Result<void>{};
    }
    run.collect_unreferenced();
    return sync_dir_strict(run.blobs);
}

// Whether the identity cache is worth rewriting after a capture that read `learned` settled
// files (of `learned_bytes`) the cache did not know, and took `hits` of its entries. Every
// file it misses is read again by each capture, but rewriting it costs about as much as
// reading a few hundred small files: it is rewritten when it knows nothing yet, misses more
// than a small share of the files or of their bytes, or holds many entries no longer true.
// Entries no longer true are harmless: a file's status-change time never goes back, so its
// identity never matches an old entry again.
bool identity_cache_worth_rewriting(const CasIdentityCache& cache, std::size_t hits, std::size_t learned,
                                    std::uint64_t learned_bytes) {
    constexpr std::size_t kMissesShare = 256;
    constexpr std::size_t kMissesFloor = 16;
    constexpr std::uint64_t kMissedBytes = 4ull * 1024 * 1024;
    constexpr std::size_t kStaleShare = 4;
    if (learned == 0 && hits == cache.size()) return false; // it would be written as it is
    if (cache.empty()) return true;
    if (learned > std::max(kMissesFloor, cache.size() / kMissesShare) || learned_bytes > kMissedBytes) return true;
    return cache.size() - hits > cache.size() / kStaleShare;
}

// After a successful capture: the identities of the files it recorded that were settled when
// it began, with their content. A failed write leaves the previous cache, which stays true.
void save_settled_identities(const CaptureRun& run, const CasFileMap& files) {
    const auto settled = [&](std::size_t i) {
        return run.recorded[i] != CaptureRun::Recorded::No &&
               run.settle.settled(run.entries[i].identity);
    };
    std::size_t learned = 0;
    std::uint64_t learned_bytes = 0;
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
        if (run.recorded[i] != CaptureRun::Recorded::Read || !settled(i)) continue;
        ++learned;
        learned_bytes = saturating_add(learned_bytes, run.entries[i].identity.size);
    }
    if (!identity_cache_worth_rewriting(*run.cache, run.cache_hits, learned, learned_bytes)) return;
    std::vector<CasIdentityCacheRecord> records;
    records.reserve(run.entries.size());
    // Both are in path order: the map is followed along the entries instead of searched.
    auto it = files.begin();
    for (std::size_t i = 0; i < run.entries.size(); ++i) {
        if (!settled(i)) continue;
        const FileIdentity& identity = run.entries[i].identity;
        const std::string& rel = run.entries[i].rel_path;
        while (it != files.end() && it->first < rel) ++it;
        if (it == files.end() || it->first != rel || it->second.size != identity.size) continue;
        records.push_back(CasIdentityCacheRecord{it->first, &identity, it->second.sha256});
    }
    (void)save_identity_cache(run.cas_root, run.root.root_id(), records);
}

// After a successful capture that removed no object: the memo of when it began plus what it
// published, for the folder as it is now. The next reconciliation checks it against the
// folder's identity and object count like any memo. A listing that was complete stays so:
// every object the capture added is named by the manifest it published.
void advance_objects_memo(const CaptureRun& run, const FileIdentity& published, CasObjectsMemo& memo) {
    if (memo.valid || !run.objects_at_start) return;
    const CasObjectsMemo& start = *run.objects_at_start;
    const std::int64_t listed_at_ns = cas_wall_clock_ns();
    auto now = cas_objects_dir_state(run.blobs);
    if (!now) return;
    // Objects removed by anything but a tracked eviction reset the start.
    const std::uint64_t bytes = saturating_add(start.bytes, run.object_bytes_added);
    if (start.objects + run.objects_added < run.objects_removed || bytes < run.object_bytes_removed) return;
    now->objects = start.objects + run.objects_added - run.objects_removed;
    now->bytes = bytes - run.object_bytes_removed;
    now->valid = true;
    // An object the counts released but a pin kept is named by no snapshot unless the counts
    // took it back in: the listing then holds an object no manifest names.
    const CasObjectRefs* counts = run.refs ? run.refs.get() : start.refs.get();
    const bool kept_all_named =
        run.kept_released.empty() ||
        (run.refs_tracked && counts != nullptr &&
         std::ranges::all_of(run.kept_released,
                             [&](const std::string& name) { return counts->contains(name); }));
    now->complete = start.complete && published.ino != 0 && kept_all_named;
    if (now->complete) {
        now->manifests = start.manifests;
        std::erase_if(now->manifests, [&](const FileIdentity& id) {
            return std::find(run.evicted_files.begin(), run.evicted_files.end(), id) != run.evicted_files.end();
        });
        now->manifests.push_back(published);
        now->listed_at_ns = listed_at_ns;
        // The names listed then, with the names published since and without those removed,
        // are all the names now.
        if (start.listing && run.objects_added == 0 && run.objects_removed == 0) {
            now->listing = start.listing;
        } else if (start.listing) {
            auto names = std::make_shared<CasObjectSet>(start.listing->changed(run.published_names, run.removed_names));
            if (names->size() == now->objects) now->listing = std::move(names);
        }
        if (run.refs_tracked) {
            now->refs_known = true;
            now->ref_maps = run.ref_maps;
            now->refs = run.refs ? run.refs : start.refs;
            // Unchanged counts are still those of the file the start trusted.
            now->refs_digest = run.refs ? std::string() : start.refs_digest;
            now->refs_log_bytes = run.refs ? 0 : start.refs_log_bytes;
            now->refs_log_digest = run.refs ? std::string() : start.refs_log_digest;
        }
    }
    memo = std::move(*now);
}

} // namespace

Result<std::string> WorkspaceSnapshotCas::capture_snapshot(std::string_view label, std::uint64_t turn_number) {
    // The file maps this reads and compares are dropped by the end: their pages go back.
    const plumbing::FreeHeapPagesAtScopeEnd give_back_pages;
    DZ_TRY(prepare_store());
    CasLockGuard guard = DZ_TRY(acquire_cas_lock(cas_root_));
    return capture_snapshot_locked_with_pins(label, turn_number, {}, {}, true);
}

Result<std::string> WorkspaceSnapshotCas::capture_snapshot_watched(std::string_view label, std::uint64_t turn_number,
                                                                   const core::CaptureWatch& watch) {
    const auto started = std::chrono::steady_clock::now();
    DZ_TRY(prepare_store());
    CasLockGuard guard = DZ_TRY(acquire_cas_lock(cas_root_));
    return capture_snapshot_locked_with_pins(label, turn_number, {}, {}, true, &watch, started);
}

Result<std::string> WorkspaceSnapshotCas::capture_snapshot_locked_with_pins(std::string_view label,
                                                                            std::uint64_t turn_number,
                                                                            const CasPins& protected_objects,
                                                                            const CasPins& protected_snapshots,
                                                                            bool recover_journal,
                                                                            const core::CaptureWatch* watch,
                                                                            std::chrono::steady_clock::time_point watched_from,
                                                                            const RestoreKnownFiles* known_files) {
    DZ_TRY(cas_step("capture:start"));
    // Taken before anything of the workspace is looked at: a file whose status changed after
    // this moment minus the timestamp granularity is never trusted from the cache later.
    const std::int64_t start_ns = cas_capture_clock_ns();
    const std::filesystem::path blobs = cas_root_ / kCasBlobsDirName;
    const std::filesystem::path manifests = cas_root_ / kCasManifestsDirName;
    DZ_TRY(reject_if_symlink(blobs));
    DZ_TRY(reject_if_symlink(manifests));
    const ConfinedWorkspaceDir root = DZ_TRY(open_workspace());
    if (recover_journal) DZ_TRY(recover_restore_tx_journal(cas_root_, &root, CasRestoreObjects(cas_root_)));
    // Read with the files, kept beside the snapshot once it is published.
    const std::optional<GitRefsRecord> git_refs = read_git_refs_memoized(workspace_root_, git_refs_, cache_->git_refs);
    const auto known = listed_manifests();
    CasReconcileReport reconciled =
        DZ_TRY(reconcile_cas_with_pins_locked(cas_root_, &root, kCasSnapshotLimit, protected_objects,
                                              protected_snapshots, false, &cache_->objects, known.get()));

    if (reconciled.recounted) ++cache_->objects_recounts;
    CaptureRun run(root, cas_root_, limits_, protected_objects, protected_snapshots);
    run.follower = CaptureFollower(watch, watched_from);
    run.list = std::move(reconciled.remaining_manifests);
    if (!run.list.empty()) run.newest_at_start = run.list.back();
    // The snapshots the newest turns' undos need: a capture that must evict one of them for
    // the budget says so, since that undo is then lost. A restore's own capture pins what it
    // needs and answers for itself.
    std::vector<std::string> recent_at_start;
    const std::size_t recent_from =
        run.list.size() > kCasRecentSnapshotsKept ? run.list.size() - kCasRecentSnapshotsKept : 0;
    for (std::size_t i = recent_from; recover_journal && i < run.list.size(); ++i) {
        recent_at_start.push_back(run.list[i].id);
    }
    const AtScopeEnd recent_checked([&] {
        const auto listed = listed_manifests();
        for (const std::string& recent : recent_at_start) {
            const bool kept = std::any_of(listed->begin(), listed->end(),
                                          [&](const ManifestWithPath& m) { return m.id == recent; });
            if (!kept && cache_->capture_warnings.size() < kCaptureWarningsKept) {
                cache_->capture_warnings.push_back(fmt::format(kRecentSnapshotEvicted, recent));
            }
        }
    });
    run.start_ns = start_ns;
    run.settle = CasSettleRule(start_ns, root.root_fd());
    run.objects_memo = &cache_->objects;
    if (cache_->objects.valid) run.objects_at_start = cache_->objects;
    run.stored_objects = std::move(reconciled.stored_objects);
    if (!cache_->verified) cache_->verified = load_cas_verified_objects(cas_root_);
    run.verified = cache_->verified;
    run.known_files = known_files;
    prefetch_eviction_keys(run, reconciled.committed_bytes);
    // The cache file is read and parsed while the walk waits on the file system.
    std::future<std::shared_ptr<const CasIdentityCache>> cache_loaded = std::async(std::launch::async, [&] {
        return load_identity_cache_memoized(cas_root_, root.root_id(), cache_->identities);
    });
    auto walked = walk_capture_files(root, limits_.max_single_blob_bytes, limits_.max_capture_files);
    run.cache = cache_loaded.get();
    run.entries = DZ_TRY(std::move(walked)).files;
    run.settle.look_for_writers(root, run.entries, *run.cache);
    run.manifest_estimate = saturating_add(escaped_len(label), kManifestEstimateBase);
    for (const auto& e : run.entries) {
        run.manifest_estimate =
            saturating_add(run.manifest_estimate, saturating_add(escaped_len(e.rel_path), kManifestEstimatePerFile));
    }
    run.ledger = CasBudgetLedger{reconciled.committed_bytes, 0, 0, limits_.cas_budget_bytes};
    const auto refresh_snapshots = [&] { set_snapshots(run.list); };

    std::optional<SnapshotCache::PublishedFileMap> published_before = std::move(cache_->last_published);
    cache_->last_published.reset();
    if (published_before) {
        run.follow(published_before->files.get());
        run.published_objects_listed =
            published_before->all_found_in != nullptr && published_before->all_found_in == run.stored_objects;
    }
    DZ_TRY(ingest_entries(run, refresh_snapshots));
    DZ_TRY(cas_step("capture:staged"));
    run.settle.look_again();
    // The new objects are made durable and named while the file map is put together: the
    // folder of objects then changes early, and the listing of it settles by the capture's
    // end. When the budget may not hold all the capture still writes, an eviction comes
    // first and they are published after it, as before.
    PublishedObjects published_objects;
    std::future<Result<void>> objects_published;
    // A capture that gives up before taking up the publishing still waits for it, and
    // collects what it named.
    const AtScopeEnd publishing_joined([&] {
        if (!objects_published.valid()) return;
        (void)take_published(run, objects_published.get(), published_objects);
        run.collect_unreferenced();
    });
    const auto publish_objects = [&] {
        return std::async(std::launch::async, [&] {
            return publish_staged_objects(blobs, run.staged.staged(), published_objects);
        });
    };
    const bool room_for_all = saturating_add(saturating_add(saturating_add(run.ledger.committed, run.ledger.reserved),
                                                            run.ledger.staged),
                                             run.manifest_estimate) <= run.ledger.budget;
    if (room_for_all) objects_published = publish_objects();
    // Every file taken from the cache and nothing staged: each object the map names was found
    // in the listing.
    const bool all_found_listed = run.cache_hits == run.entries.size() && run.staged.ids().empty();

    CasSnapshotManifest manifest;
    manifest.label = std::string(label);
    manifest.turn_number = turn_number;
    manifest.timestamp_ms = plumbing::now_epoch_ms();
    // The file map's text names the snapshot and its file map, which is the bulk of what a
    // capture writes: kept apart from the manifest, and written only when the store lacks it.
    // It is put together on another thread while an eviction at the retention limit waits for
    // the disk to hold the deletion of the oldest manifest.
    std::shared_ptr<const std::string> files_text_held;
    std::string digest;
    struct BuiltText {
        std::shared_ptr<const std::string> text;
        std::string digest;
    };
    std::future<BuiltText> text_built;
    // With room for everything in the budget, the same thread goes on to write the file map
    // and wait for the disk to hold it, beside the eviction: a map no manifest names yet is
    // only something to collect after a crash. `map_stored_before` tells whether the store
    // had it already (nothing written), as soon as that is known.
    std::future<bool> map_stored_before;
    std::future<Result<void>> map_written_early;
    const bool writes_map_early = room_for_all && !run.same_as_published;
    bool map_written_again = false;
    if (run.same_as_published) {
        files_text_held = published_before->text;
        digest = published_before->digest;
    } else {
        std::promise<BuiltText> text_promise;
        std::promise<bool> stored_promise;
        text_built = text_promise.get_future();
        if (room_for_all) map_stored_before = stored_promise.get_future();
        map_written_early = std::async(
            std::launch::async,
            [&files = std::as_const(run.files), &cas_root = std::as_const(cas_root_), write = room_for_all,
             text_promise = std::move(text_promise), stored_promise = std::move(stored_promise)]() mutable -> Result<void> {
                auto text = std::make_shared<const std::string>(domain::types::file_map_compact_text(files));
                std::string hex = plumbing::sha256_hex(*text);
                text_promise.set_value(BuiltText{text, hex});
                if (!write) return {};
                const std::filesystem::path map_path = cas_root / kCasFileMapsDirName / cas_file_map_name(hex);
                const bool stored = capture_file_map_stored(map_path, *text);
                stored_promise.set_value(stored);
                if (stored) return {};
                return write_file_map(cas_root, hex, *text);
            });
    }
    const auto text_ready = [&]() -> std::string_view {
        if (text_built.valid()) {
            BuiltText built = text_built.get();
            files_text_held = std::move(built.text);
            digest = std::move(built.digest);
        }
        return digest;
    };

    // At the retention limit the oldest snapshot goes now rather than once this one is
    // published: what it frees leaves the folder of objects well before the capture ends, so
    // the listing that the capture leaves for the next one settles without a wait.
    if (const std::size_t kept = run.list.size(); kept >= kCasSnapshotLimit) {
        const CasFileMap& files_wanted = run.same_as_published ? *published_before->files : run.files;
        if (auto committed = evict_by_counts(run, EvictionGoal{0, kCasSnapshotLimit - 1}, text_ready,
                                             WantedObjects(protected_objects, &files_wanted))) {
            refresh_snapshots();
            run.ledger.committed = *committed;
        }
        if (run.list.size() < kept) DZ_TRY(cas_step("capture:evicted"));
    }
    text_ready();
    const std::string& files_text = *files_text_held;
    manifest.id = domain::types::make_snapshot_id_from_digest(turn_number, digest, [&](std::string_view id) {
        return std::any_of(run.list.begin(), run.list.end(),
                           [&](const ManifestWithPath& m) { return m.id == id; });
    });
    manifest.files = std::move(run.files);
    const CasFileMap& files_now = run.same_as_published ? *published_before->files : manifest.files;
    struct stat map_stat {};
    const bool map_may_be_stored =
        writes_map_early
            ? map_stored_before.get()
            : ::lstat((cas_root_ / kCasFileMapsDirName / cas_file_map_name(digest)).c_str(), &map_stat) == 0 &&
                  S_ISREG(map_stat.st_mode) && static_cast<std::uint64_t>(map_stat.st_size) == files_text.size();
    const std::uint64_t manifest_len = saturating_add(cas_manifest_with_file_map_text(manifest, digest).size(),
                                                      map_may_be_stored ? 0 : files_text.size());
    const std::uint64_t planned = saturating_add(
        saturating_add(saturating_add(run.ledger.committed, run.ledger.reserved), run.ledger.staged), manifest_len);
    if (planned > run.ledger.budget) {
        if (objects_published.valid()) {
            // The estimate was short: what was published is taken up before any eviction.
            DZ_TRY(take_published(run, objects_published.get(), published_objects));
            published_objects = PublishedObjects{};
        }
        // An eviction against every file map collects each map no manifest names yet, the one
        // written early among them: that write ends first, and the map is written again after.
        if (writes_map_early) {
            (void)map_written_early.get();
            map_written_again = true;
        }
        DZ_TRY(evict_for_budget(run, saturating_add(run.ledger.staged, manifest_len), digest,
                                WantedObjects(protected_objects, &files_now), refresh_snapshots));
    }
    DZ_TRY(run.ledger.reserve(manifest_len));
    if (!objects_published.valid()) objects_published = publish_objects();

    CountsInAdvance counts_in_advance(run, digest, files_now);
    {
        // The file map and the objects wait on the disk side by side; the manifest that makes
        // them a snapshot follows both.
        Result<void> map_written = writes_map_early && !map_written_again ? map_written_early.get()
                                                                          : write_file_map(cas_root_, digest, files_text);
        DZ_TRY(take_published(run, objects_published.get(), published_objects));
        if (!map_written) {
            run.collect_unreferenced();
            return std::unexpected(std::move(map_written.error()));
        }
    }
    DZ_TRY(cas_step("capture:published"));
    const std::filesystem::path manifest_path = DZ_TRY(write_manifest(run, manifest, digest));
    note_captured_here(cas_root_, manifest.id, manifest.timestamp_ms);

    std::string id = manifest.id;
    struct stat written {};
    const FileIdentity written_identity =
        ::lstat(manifest_path.c_str(), &written) == 0 && S_ISREG(written.st_mode) ? file_identity_of(written)
                                                                                  : FileIdentity{};
    counts_in_advance.finish();
    auto published = run.same_as_published ? published_before->files
                                           : share_cas_file_map(digest, std::move(manifest.files));
    run.list.push_back(ManifestWithPath::loaded(
        CasManifestHeader{manifest.id, manifest.label, manifest.turn_number, manifest.timestamp_ms, digest}, published,
        manifest_path, written_identity));
    track_published_refs(run, digest, *published, counts_in_advance);
    Result<void> retained = enforce_snapshot_limit(run);
    if (git_refs_) {
        if (git_refs) save_git_refs_record(cas_root_, id, *git_refs);
        std::vector<std::string> kept;
        kept.reserve(run.list.size());
        for (const ManifestWithPath& m : run.list) kept.push_back(m.id);
        sweep_git_refs_records(cas_root_, kept);
    }
    if (retained) {
        save_settled_identities(run, *published);
        release_file_map_apart(
            std::exchange(cache_->published_earlier, published_before ? published_before->files : nullptr));
        cache_->last_published = SnapshotCache::PublishedFileMap{
            digest, published, files_text_held, all_found_listed ? run.stored_objects : nullptr};
        advance_objects_memo(run, written_identity, cache_->objects);
        save_verified_objects(run, cache_->objects, cas_root_, cache_->verified);
        // A complete listing advanced past this capture holds every object its map names: the
        // ones found and the ones it published, less only objects no kept snapshot names.
        if (cache_->objects.valid && cache_->objects.complete && cache_->objects.listing) {
            cache_->last_published->all_found_in = cache_->objects.listing;
        }
        // The counts and the objects' names are written for the next process only when they
        // changed: an unchanged tree rewrites only the memo's small line.
        save_cas_object_refs(cas_root_, cache_->objects);
        // The next listing then takes the new manifest's header from the index as well. Written
        // before the wait below, which it then shortens.
        save_manifest_index(cas_root_, run.list);
        // Nothing changed the objects since they were listed, and nothing can before the lock
        // is released: the listing holds as of now. The next capture trusts it without reading
        // the folder's names again only once it held for a timestamp step past the folder's
        // last change; a capture that changed the folder moments ago waits out that step while
        // it still holds the lock, which costs less than the next capture's reading.
        if (cache_->objects.valid && cache_->objects.complete) {
            wait_for_objects_memo_to_settle(cache_->objects, cas_timestamp_granularity_ns(run.blobs));
            cache_->objects.listed_at_ns = cas_wall_clock_ns();
        }
        save_cas_objects_memo(cas_root_, cache_->objects);
    }
    if (run.collected_against_every_map) ++cache_->objects_recounts;
    set_snapshots(std::move(run.list));
    DZ_TRY(std::move(retained));
    if (watch != nullptr && watch->recounted && cache_->objects_recounts > cache_->objects_recounts_told) {
        cache_->objects_recounts_told = cache_->objects_recounts;
        watch->recounted();
    }
    return id;
}

} // namespace dz::infrastructure
