#pragma once
// The snapshot store of one workspace: a content-addressed store of file objects and
// snapshot manifests in the per-user state folder, captured before and after every turn,
// compared, undone or restored through the journaled restore, kept within its byte and
// snapshot budgets, and holding the workspace's turn receipts log.
//
// An instance holds no open file or lock between operations: each operation takes the store
// lock itself (exclusive to write, shared to read), reloads the manifests under it and
// first finishes any restore a crash interrupted. Several engine processes may serve one
// workspace; the lock file orders them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session_vfs.hpp"
#include "core/workspace_snapshot_cas.hpp"
#include "domain/types/vfs_types.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/store/workspace_git_refs.hpp"
#include "infrastructure/store/workspace_git_refs_memo.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "infrastructure/restore/workspace_restore_tx.hpp"
#include "plumbing/env.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure {

// The store's logical budget: stored objects plus what a capture stages.
inline constexpr std::uint64_t kCasBudgetBytes = 128ull * 1024 * 1024;
// The largest size of receipts.jsonl.
inline constexpr std::uint64_t kMaxReceiptsBytes = 4ull * 1024 * 1024;
// The largest file a snapshot records; larger files are left out of captures and diffs.
inline constexpr std::uint64_t kMaxSingleBlobBytes = 2ull * 1024 * 1024;
// A capture refuses a workspace with more eligible files than this rather than record a
// partial list: an undo or restore would then delete the files it missed.
inline constexpr std::size_t kCaptureMaxFiles = 25'000;
inline constexpr std::uint32_t kCaptureMaxDepth = 14;
// Snapshots kept; the oldest beyond it go when a capture is published.
inline constexpr std::size_t kCasSnapshotLimit = 40;

struct CasStoreLimits {
    std::uint64_t cas_budget_bytes = kCasBudgetBytes;
    std::uint64_t max_receipts_bytes = kMaxReceiptsBytes;
    std::uint64_t max_single_blob_bytes = kMaxSingleBlobBytes;
    std::size_t max_capture_files = kCaptureMaxFiles;
};

// ---- Where stores live -------------------------------------------------------------------

// The per-user state folder: "$HOME/.vaveviv" when HOME is set, valid UTF-8 and not empty;
// otherwise "<TMPDIR, else /tmp>/vaveviv-state-<euid>", a folder in a place other users can
// write to, which is trusted only while it is a private folder of this user.
struct CasStateBase {
    std::filesystem::path path;
    bool in_shared_temp = false;
};

CasStateBase cas_state_base(const plumbing::env::Reader& env = plumbing::env::process());

// Fails with "CAS_STATE_DIR_UNSAFE: '<base>' is not a private folder of this user" unless
// the base (not followed if a link) is a folder owned by the effective user with no group or
// other permission bits.
Result<void> check_private_state_base(const std::filesystem::path& base);

// Eight lower-case hex digits of the 32-bit FNV-1a of the workspace's canonical path (the
// path as given when it cannot be resolved), read as text with invalid UTF-8 replaced.
std::string workspace_cas_key(const std::filesystem::path& workspace);

// ---- Capture filters ---------------------------------------------------------------------

// Folders and files a capture never looks into, by entry name: the file tools' ignored
// folders, the restore's temporaries, and the engine's own state and build folders.
bool capture_dir_is_skipped(std::string_view name);
// Files that hold credentials, by workspace-relative path.
bool capture_file_is_sensitive(std::string_view rel_path);

// Bytes a capture may need to store a file of `size` bytes: its object, or for a file above
// 64 KiB both temporaries of a large ingest side by side. Saturating.
std::uint64_t capture_worst_case_need(std::uint64_t size);

// What a look at the live workspace may take from the identity cache instead of reading the
// file: the cache, when the look began and the settle span of the workspace's file system.
struct CasLiveTrust {
    const CasIdentityCache* cache = nullptr;
    std::int64_t start_ns = 0;
    std::int64_t settle_ns = kCasDefaultWritebackWindowNs;
};

// The regular files of the workspace a capture would record, each with its content's identity
// and size: path -> (identity, size). A file the cache in `trust` vouches for by the capture's
// rule is not read; the others are hashed on a few threads, each announced afterwards, in path
// order, as the step "live:hashed:<path>". Fails with CAS_WORKSPACE_TOO_LARGE when there are
// more than `max_files`. With `modes`, also the permission bits each listed file had when
// walked, as a capture records them.
Result<std::map<std::string, CasStreamHash>> hash_live_workspace(const ConfinedWorkspaceDir& root,
                                                                 std::uint64_t max_size,
                                                                 std::size_t max_files = kCaptureMaxFiles,
                                                                 const CasLiveTrust& trust = {},
                                                                 std::map<std::string, std::uint32_t>* modes = nullptr);

// ---- The store ---------------------------------------------------------------------------

// A shared store lock held over a store with no pending restore, and the workspace root.
struct CasCleanSharedLock {
    CasSharedLockGuard guard;
    ConfinedWorkspaceDir root;
};

class WorkspaceSnapshotCas final : public core::IWorkspaceSnapshotCas, public core::IWorkspaceReceiptLog {
public:
    // Derives the store folder, creates it, reconciles it and finishes an interrupted
    // restore. Never fails: what goes wrong leaves the instance with the plain manifest list
    // (or none) and later operations report it.
    static WorkspaceSnapshotCas open(const std::filesystem::path& workspace_root);
    // The same with other budgets and file limit. Tests only.
    static WorkspaceSnapshotCas open_with_limits(const std::filesystem::path& workspace_root,
                                                 const CasStoreLimits& limits);

    WorkspaceSnapshotCas(WorkspaceSnapshotCas&&) noexcept = default;
    WorkspaceSnapshotCas& operator=(WorkspaceSnapshotCas&&) noexcept = default;

    // ---- IWorkspaceSnapshotCas
    Result<std::string> capture_snapshot(std::string_view label, std::uint64_t turn_number) override;
    Result<std::string> capture_snapshot_watched(std::string_view label, std::uint64_t turn_number,
                                                 const core::CaptureWatch& watch) override;
    Result<core::CasDiff> diff_between(std::string_view base_id, std::optional<std::string_view> target_id) override;
    Result<std::vector<std::string>> undo_turn_changes(std::string_view pre_turn_id, std::string_view post_turn_id,
                                                       bool force) override;
    Result<std::vector<std::string>> restore_full_snapshot(std::string_view snapshot_id) override;
    Result<void> run_under_recovered_lock(const std::function<Result<void>()>& work) override;
    // Reads only that snapshot's file map.
    std::optional<std::size_t> snapshot_file_count(std::string_view id) const override;
    // Reads no file map.
    std::size_t snapshot_count() const override { return listed_manifests()->size(); }
    std::vector<std::string> take_capture_warnings() override {
        return std::exchange(cache_->capture_warnings, {});
    }

    // ---- IWorkspaceReceiptLog
    Result<void> append_turn_receipt(const domain::TurnReceipt& receipt) override;
    Result<std::vector<domain::TurnReceipt>> load_recent_receipts(std::size_t count) override;
    Result<void> rewrite_turn_receipts(const std::vector<domain::TurnReceipt>& receipts) override;

    // Takes the shared lock once no restore journal is pending (finishing one under the
    // exclusive lock first), with the workspace root opened.
    Result<CasCleanSharedLock> acquire_clean_shared_lock() const;

    // Commits the session's staged edits under the workspace root (`commit_all_in`) while
    // holding the exclusive store lock, after finishing any interrupted restore, so a commit
    // never interleaves with a capture or a restore. Lock order: the store lock, then the
    // VFS mutex. The committed keys, or the first error met.
    Result<std::vector<std::string>> commit_vfs_under_lock(core::SharedSessionVfs& vfs);

    // The capture itself; the caller holds the exclusive lock. The restore passes the objects
    // and snapshots it still needs, no journal recovery (it owns the journal), and the files
    // it has just read whose objects it found sound.
    Result<std::string> capture_snapshot_locked_with_pins(std::string_view label, std::uint64_t turn_number,
                                                          const CasPins& protected_objects,
                                                          const CasPins& protected_snapshots, bool recover_journal,
                                                          const core::CaptureWatch* watch = nullptr,
                                                          std::chrono::steady_clock::time_point watched_from = {},
                                                          const RestoreKnownFiles* known_files = nullptr);

    // Carries out a restore plan through the journaled restore, taking the safety snapshot
    // `safety_label` first; the caller holds the exclusive lock.
    Result<std::vector<std::string>> apply_restore_plan(const ConfinedWorkspaceDir& root, std::string_view safety_label,
                                                        std::uint64_t safety_turn,
                                                        const std::vector<std::string>& deletions,
                                                        const std::vector<RestorePlanEntry>& entries,
                                                        const CasPins& protected_snapshots, CasPins protected_objects,
                                                        const std::optional<RestoreExpectedState>& expected);

    // Each capture from now on records the repository's refs beside its snapshot, read through
    // `git`, and an undo or restore puts them back (see workspace_git_refs.hpp). Without a
    // runner no ref is recorded or touched.
    void record_git_refs_with(GitRefsRunner git) { git_refs_ = std::move(git); }

    // The workspace folder as given to `open`.
    const std::filesystem::path& workspace_root() const { return workspace_root_; }
    const std::filesystem::path& cas_root() const { return cas_root_; }
    // The store's snapshots as this instance last saw them, oldest first.
    std::vector<domain::types::CasSnapshotManifest> snapshots() const;
    const CasStoreLimits& limits() const { return limits_; }
    // How many times this instance listed and examined every stored object against every kept
    // file map, because what it knew of them (the memo and its counts) could not be trusted:
    // none left, damaged, or the objects changed behind it (a crash, another program).
    std::size_t objects_recounts() const { return cache_->objects_recounts; }
    std::uint64_t cas_budget_bytes() const { return limits_.cas_budget_bytes; }
    std::uint64_t max_receipts_bytes() const { return limits_.max_receipts_bytes; }
    std::uint64_t max_single_blob_bytes() const { return limits_.max_single_blob_bytes; }

private:
    WorkspaceSnapshotCas(std::filesystem::path workspace_root, std::filesystem::path confined_root, CasStateBase base,
                         std::filesystem::path cas_root, CasStoreLimits limits);

    // After an undo of one turn, the refs that turn changed, put back; the report lines.
    std::vector<std::string> put_back_turn_git_refs(std::string_view pre_turn_id, std::string_view post_turn_id) const;

    // Checks the state folder and creates the store's folders (0700) before any lock.
    Result<void> prepare_store() const;
    Result<ConfinedWorkspaceDir> open_workspace() const;
    void set_snapshots(const std::vector<ManifestWithPath>& manifests);
    void set_snapshots(std::vector<ManifestWithPath>&& manifests);
    // The manifests as last listed, with their files' identities, for the next listing.
    std::shared_ptr<const std::vector<ManifestWithPath>> listed_manifests() const;

    struct SnapshotCache {
        mutable std::mutex mutex;
        // Replaced whole, never changed: a reader takes the pointer and reads without the mutex.
        std::shared_ptr<const std::vector<ManifestWithPath>> listed =
            std::make_shared<const std::vector<ManifestWithPath>>();
        // Used under the exclusive store lock only.
        CasObjectsMemo objects;
        std::size_t objects_recounts = 0;
        // How many of them a watched capture has told its watcher of.
        std::size_t objects_recounts_told = 0;
        // The repository's refs as the last capture read them.
        GitRefsMemo git_refs;
        CasIdentityCacheMemo identities;
        // The file map the last capture of this process published, with its compact text and
        // the text's digest: a capture that finds every file through the identity cache just
        // as that map has it takes the map as it is instead of building, writing out and
        // hashing it again.
        struct PublishedFileMap {
            std::string digest;
            std::shared_ptr<const domain::types::CasFileMap> files;
            std::shared_ptr<const std::string> text;
            // The listing of the store's objects in which every object the map names was
            // found (none when some were only staged): while a capture is handed that very
            // listing, which never changes, asking it again gives the same answers.
            std::shared_ptr<const CasObjectSet> all_found_in;
        };
        std::optional<PublishedFileMap> last_published;
        // The file map published before that one. Listings hold no file map themselves, so
        // these two are what stays in memory between operations: a turn compares the
        // snapshots it took before and after its work, and an undo puts the first one back.
        std::shared_ptr<const domain::types::CasFileMap> published_earlier;
        // The objects checked since they were written (see `kCasVerifiedObjectsFileName`), as
        // last read or saved; none until the first capture reads them.
        std::shared_ptr<const CasObjectSet> verified;
        // What the captures of this instance must tell the turn they belong to, until taken.
        std::vector<std::string> capture_warnings;
    };

    std::filesystem::path workspace_root_;
    // The canonical form of the workspace root when it resolved at `open`: the confined root
    // refuses a linked path, and the key already names the folder it resolves to.
    std::filesystem::path confined_root_;
    CasStateBase base_;
    std::filesystem::path cas_root_;
    CasStoreLimits limits_;
    std::unique_ptr<SnapshotCache> cache_;
    GitRefsRunner git_refs_;
};

} // namespace dz::infrastructure
