// Opening a workspace's snapshot store, its folders, the clean shared lock, the commit of
// staged edits and the receipts façade.

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/store/workspace_cas_restore_objects.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "infrastructure/restore/workspace_restore_journal.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

using path_bytes::path_text;

namespace {

using domain::TurnReceipt;
using domain::types::CasSnapshotManifest;

// Owner-only access. The umask can only take bits away from this at `mkdir`, never add group or
// other access.
constexpr mode_t kStoreDirMode = 0700;
constexpr std::string_view kStateDirName = ".vaveviv";
constexpr std::string_view kSharedStateDirPrefix = "vaveviv-state-";
constexpr std::string_view kWorkspacesDirName = "workspaces";
// Compared with a folder's whole name, so `.build` is skipped by a capture while `.build2` is not
// matched by this list.
constexpr std::array<std::string_view, 4> kEngineStateDirNames = {".vaveviv", ".build", ".zevovadi", ".daz-state"};

// Resolves links and relative parts to one absolute path. Nothing comes back when the path does
// not exist or cannot be resolved; the callers then go on with the path as it was given.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::filesystem::path(resolved);
}

// Creates one folder private to this user; an existing one is left as it is.
void make_private_dir(const std::filesystem::path& dir) { (void)::mkdir(dir.c_str(), kStoreDirMode); }

} // namespace

// ---- Where stores live -------------------------------------------------------------------

CasStateBase cas_state_base(const plumbing::env::Reader& env) {
    // An unset, empty or non-UTF-8 home is passed over, and the state goes to the temporary folder
    // instead.
    if (auto home = env("HOME"); home && !home->empty() && plumbing::utf8::is_valid(*home)) {
        return CasStateBase{std::filesystem::path(*home) / kStateDirName, false};
    }
    std::filesystem::path temp = "/tmp";
    if (auto tmpdir = env("TMPDIR"); tmpdir && !tmpdir->empty()) temp = *tmpdir;
    // The effective user id keeps users apart in a folder they share: user 1000 with no TMPDIR
    // gets `/tmp/vaveviv-state-1000`. The `true` makes `prepare_store` check the folder's owner
    // and mode before using it.
    return CasStateBase{temp / fmt::format("{}{}", kSharedStateDirPrefix, ::geteuid()), true};
}

Result<void> check_private_state_base(const std::filesystem::path& base) {
    struct stat st {};
    // `lstat` looks at the entry itself, so a link to a private folder fails the test. The mask
    // picks out the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    const bool private_dir =
        ::lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (!private_dir) {
        return std::unexpected(Error::coded(
            "CAS_STATE_DIR_UNSAFE",
            fmt::format("'{}' is not a private folder of this user", path_text(base))));
    }
    return {};
}

std::string workspace_cas_key(const std::filesystem::path& workspace) {
    // Resolving first gives a workspace the same key, and so the same store, whether it is reached
    // directly or through a link.
    const std::filesystem::path resolved = canonical_path(workspace).value_or(workspace);
    return plumbing::fnv1a_32_hex(plumbing::utf8::decode_lossy(resolved.native()));
}

// ---- Capture filters ---------------------------------------------------------------------

bool capture_dir_is_skipped(std::string_view name) {
    // The temporary marker counts anywhere in the name, unlike the engine folder names below,
    // which must match in full.
    if (path_bytes::is_ignored_dir(name) || name.find(kCasWorkspaceTempMarker) != std::string_view::npos) return true;
    // A file tool's temporary file, of a write in progress or of a killed engine.
    if (tool_temp_owner(name)) return true;
    return std::find(kEngineStateDirNames.begin(), kEngineStateDirNames.end(), name) != kEngineStateDirNames.end();
}

bool capture_file_is_sensitive(std::string_view rel_path) {
    // The walk hands files over folder by folder, so the classification of the last folder
    // is kept (one per thread) and a file costs a few comparisons of its name; the answer is
    // the one the whole path gets.
    using FolderScope = plumbing::DeterministicSecretRedactor::FolderScope;
    // `src/app/.env` splits into folder `src/app` and name `.env`; a path without a slash, such as
    // `README`, has an empty folder and is all name.
    const std::size_t slash = rel_path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel_path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    thread_local std::optional<std::pair<std::string, FolderScope>> last_folder;
    // The remembered folder is an owned string because the view passed in may not outlive this
    // call. Files that alternate between two folders still get the right answer, but rebuild the
    // scope each time.
    if (!last_folder || last_folder->first != folder) {
        last_folder.emplace(std::string(folder), FolderScope(folder, true));
    }
    return last_folder->second.classify(name).has_value();
}

// ---- The store ---------------------------------------------------------------------------

WorkspaceSnapshotCas::WorkspaceSnapshotCas(std::filesystem::path workspace_root, std::filesystem::path confined_root,
                                           CasStateBase base, std::filesystem::path cas_root, CasStoreLimits limits)
    : workspace_root_(std::move(workspace_root)),
      confined_root_(std::move(confined_root)),
      base_(std::move(base)),
      cas_root_(std::move(cas_root)),
      limits_(limits),
      cache_(std::make_unique<SnapshotCache>()) {}

WorkspaceSnapshotCas WorkspaceSnapshotCas::open(const std::filesystem::path& workspace_root) {
    return open_with_limits(workspace_root, CasStoreLimits{});
}

// Opening reports no error to the caller: each failing step falls back to a store with less done.
// With the exclusive lock held, the store is reconciled and the surviving manifests become the
// list; otherwise they are listed as found.
WorkspaceSnapshotCas WorkspaceSnapshotCas::open_with_limits(const std::filesystem::path& workspace_root,
                                                            const CasStoreLimits& limits) {
    CasStateBase base = cas_state_base();
    std::filesystem::path cas_root = base.path / kWorkspacesDirName / workspace_cas_key(workspace_root);
    std::filesystem::path confined = canonical_path(workspace_root).value_or(workspace_root);
    WorkspaceSnapshotCas store(workspace_root, std::move(confined), std::move(base), std::move(cas_root), limits);

    // The failure is dropped here, but the methods that take a lock call `prepare_store` again and
    // return its error.
    if (!store.prepare_store()) return store;
    auto guard = acquire_cas_lock(store.cas_root_);
    if (!guard) {
        // Reconciling needs the exclusive lock, so without it the manifests are only read and
        // nothing in the store is reconciled.
        store.set_snapshots(load_manifests_with_paths(store.cas_root_));
        return store;
    }
    auto root = store.open_workspace();
    // A workspace that could not be opened is passed as null and does not stop the reconciliation.
    // `guard` lives until the function returns, so the list set below is still taken under the
    // exclusive lock.
    auto reconciled =
        reconcile_cas_with_pins_locked(store.cas_root_, root ? &*root : nullptr, kCasSnapshotLimit, {}, {}, true,
                                       &store.cache_->objects, store.listed_manifests().get());
    if (reconciled && reconciled->recounted) ++store.cache_->objects_recounts;
    store.set_snapshots(reconciled ? std::move(reconciled->remaining_manifests)
                                   : load_manifests_with_paths(store.cas_root_));
    return store;
}

// Can be called repeatedly, since existing folders are left in place. Results of `mkdir` are
// ignored, so success here does not prove that the folders exist; only the private-folder check
// returns an error.
Result<void> WorkspaceSnapshotCas::prepare_store() const {
    // A state folder in the shared temporary folder could have been made by another user to
    // read the snapshots or plant objects that a restore writes into the workspace.
    if (base_.in_shared_temp) {
        // Creation comes before the check because `mkdir` leaves an existing entry untouched; the
        // check then judges whatever is really there, whoever made it.
        make_private_dir(base_.path);
        DZ_TRY(check_private_state_base(base_.path));
    } else {
        make_private_dir(base_.path);
    }
    make_private_dir(base_.path / kWorkspacesDirName);
    const std::filesystem::path blobs = cas_root_ / kCasBlobsDirName;
    const std::filesystem::path manifests = cas_root_ / kCasManifestsDirName;
    // A linked store folder is not created into; later steps refuse it by name.
    if (!reject_if_symlink(cas_root_) || !reject_if_symlink(blobs) || !reject_if_symlink(manifests)) return {};
    make_private_dir(cas_root_);
    make_private_dir(blobs);
    make_private_dir(manifests);
    // `mkdir` does not change the mode of a folder that already exists, so it is set to owner-only
    // here. `chmod` follows links, hence the second link test just before it.
    if (reject_if_symlink(cas_root_)) (void)::chmod(cas_root_.c_str(), kStoreDirMode);
    return {};
}

Result<ConfinedWorkspaceDir> WorkspaceSnapshotCas::open_workspace() const {
    return ConfinedWorkspaceDir::open(confined_root_.native());
}

// The new list is built before the mutex is taken, so the lock covers only the pointer swap. A
// reader still holding the previous list keeps it alive and unchanged.
void WorkspaceSnapshotCas::set_snapshots(const std::vector<ManifestWithPath>& manifests) {
    auto list = std::make_shared<const std::vector<ManifestWithPath>>(manifests);
    std::lock_guard lock(cache_->mutex);
    cache_->listed = std::move(list);
}

void WorkspaceSnapshotCas::set_snapshots(std::vector<ManifestWithPath>&& manifests) {
    auto list = std::make_shared<const std::vector<ManifestWithPath>>(std::move(manifests));
    std::lock_guard lock(cache_->mutex);
    cache_->listed = std::move(list);
}

// Hands out a shared pointer to a constant list, so callers walk it without the mutex while
// another thread may install a new one.
std::shared_ptr<const std::vector<ManifestWithPath>> WorkspaceSnapshotCas::listed_manifests() const {
    std::lock_guard lock(cache_->mutex);
    return cache_->listed;
}

std::vector<CasSnapshotManifest> WorkspaceSnapshotCas::snapshots() const {
    const auto listed = listed_manifests();
    std::vector<CasSnapshotManifest> out;
    out.reserve(listed->size());
    // A snapshot whose file map can no longer be read is left out, as a listing leaves out a
    // damaged manifest.
    for (const auto& m : *listed) {
        if (auto body = m.copy_body()) out.push_back(**body);
    }
    return out;
}

// Nothing is returned in three cases: the id is not listed, its manifest file is gone or no longer
// a regular file, or its count cannot be read.
std::optional<std::size_t> WorkspaceSnapshotCas::snapshot_file_count(std::string_view id) const {
    const auto listed = listed_manifests();
    for (const auto& m : *listed) {
        if (m.id != id) continue;
        // Another engine's capture may have evicted it since this instance listed it.
        struct stat st {};
        // An entry without a path has no file to look for and skips this test.
        if (!m.path.empty() && (::lstat(m.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) return std::nullopt;
        if (auto count = m.file_count()) return *count;
        return std::nullopt;
    }
    return std::nullopt;
}

// Returns the shared lock together with the opened workspace, and only when no restore journal is
// pending. A pending one is recovered under the exclusive lock, after which the loop starts again.
Result<CasCleanSharedLock> WorkspaceSnapshotCas::acquire_clean_shared_lock() const {
    DZ_TRY(prepare_store());
    for (;;) {
        {
            // The inner block ends this guard's life before the exclusive lock is requested; held
            // any longer, it would stand in the way of that request.
            CasSharedLockGuard shared = DZ_TRY(acquire_cas_shared_lock(cas_root_));
            if (!DZ_TRY(has_pending_restore_tx_journal(cas_root_))) {
                ConfinedWorkspaceDir root = DZ_TRY(open_workspace());
                return CasCleanSharedLock{std::move(shared), std::move(root)};
            }
        }
        // No upgrade exists: the shared lock is dropped before the exclusive one is taken.
        CasLockGuard exclusive = DZ_TRY(acquire_cas_lock(cas_root_));
        ConfinedWorkspaceDir root = DZ_TRY(open_workspace());
        // Recovery does not end the loop: the exclusive lock is released at the end of the pass,
        // and another engine may leave a new journal before the shared lock is taken, so the check
        // is repeated.
        DZ_TRY(recover_restore_tx_journal(cas_root_, &root, CasRestoreObjects(cas_root_)));
    }
}

// The store lock is taken first and the VFS mutex second, inside the callback, so the mutex is not
// held while waiting for the store or during recovery. On failure the error is returned and the
// list of committed paths is dropped.
Result<std::vector<std::string>> WorkspaceSnapshotCas::commit_vfs_under_lock(core::SharedSessionVfs& vfs) {
    std::vector<std::string> committed;
    const auto commit = [&]() -> Result<void> {
        const std::lock_guard staged(vfs.mutex);
        committed = DZ_TRY(vfs.vfs->commit_all_in(workspace_root_));
        return {};
    };
    DZ_TRY(run_under_recovered_lock(commit));
    return committed;
}

// Runs `work` with the exclusive lock held from before recovery until it returns. An interrupted
// restore is settled first; otherwise a later recovery could act on files that `work` had already
// changed. If any earlier step fails, `work` is not called.
Result<void> WorkspaceSnapshotCas::run_under_recovered_lock(
    const std::function<Result<void>()>& work) {
    DZ_TRY(prepare_store());
    CasLockGuard guard = DZ_TRY(acquire_cas_lock(cas_root_));
    ConfinedWorkspaceDir root = DZ_TRY(open_workspace());
    DZ_TRY(recover_restore_tx_journal(cas_root_, &root, CasRestoreObjects(cas_root_)));
    return work();
}

// ---- Receipts ----------------------------------------------------------------------------

Result<void> WorkspaceSnapshotCas::append_turn_receipt(const TurnReceipt& receipt) {
    DZ_TRY(prepare_store());
    const auto guard = DZ_TRY(acquire_cas_lock(cas_root_));
    return append_turn_receipt_locked(cas_root_, receipt, limits_.max_receipts_bytes);
}

Result<std::vector<TurnReceipt>> WorkspaceSnapshotCas::load_recent_receipts(std::size_t count) {
    DZ_TRY(prepare_store());
    // Reading needs only the shared lock, so several readers can overlap while appends and
    // rewrites are kept out.
    auto guard = DZ_TRY(acquire_cas_shared_lock(cas_root_));
    return load_recent_receipts_bounded(cas_root_, count);
}

Result<void> WorkspaceSnapshotCas::rewrite_turn_receipts(const std::vector<TurnReceipt>& receipts) {
    DZ_TRY(prepare_store());
    // The exclusive lock covers the whole rewrite, so no reader or append using these locks runs
    // in the middle of it.
    auto guard = DZ_TRY(acquire_cas_lock(cas_root_));
    return rewrite_turn_receipts_locked(cas_root_, receipts);
}

} // namespace dz::infrastructure
