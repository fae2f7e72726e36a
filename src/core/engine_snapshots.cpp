// The engine's save points (kept by `SavePoints`) and the rewind to one of them, which puts
// back the workspace, the tool state, the receipts and the conversation in the engine's lock
// order.

#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/engine_snapshots_internal.hpp"
#include "core/git_setup_watch.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "plumbing/diagnostics.hpp"

namespace dz::core {

using domain::TurnReceipt;

namespace {

// The receipts log is bounded by its own byte budget; asking for every receipt reads it whole.
constexpr std::size_t kWholeReceiptsLog = std::numeric_limits<std::size_t>::max();

using engine_snapshots::kNoWorkspaceStore;

constexpr std::string_view kCaptureSkipped = "The workspace was not captured.";

constexpr std::string_view kSnapshotPruned = "its snapshot was removed to keep the store within its limit";

std::shared_ptr<IWorkspaceSnapshotCas> snapshot_store(AgentEngine& engine) {
    return EngineLocks::with_workspace_store(engine,
                                             [](WorkspaceStoreHandles& h) { return h.snapshots; });
}

}  // namespace

namespace engine_snapshots {

void reset_tool_file_state(ToolRegistry& registry) {
    registry.with_execution_cache([](ToolExecutionCache& cache) { cache.clear(); });
    registry.with_file_read_tracker([](FileReadTracker& tracker) { tracker.reset_stamps(); });
}

Result<void> rewrite_receipts_log(
    AgentEngine& engine, const std::function<void(std::vector<TurnReceipt>&)>& drop_from_log) {
    const auto log = EngineLocks::with_workspace_store(
        engine, [](WorkspaceStoreHandles& h) { return h.receipts; });
    if (!log) return {};
    auto receipts = DZ_TRY(log->load_recent_receipts(kWholeReceiptsLog));
    drop_from_log(receipts);
    return log->rewrite_turn_receipts(receipts);
}

void report_receipts_log_kept(const Error& error) {
    plumbing::report_diagnostic("The receipts log was left as it was: " + error.rendered());
}

}  // namespace engine_snapshots

Result<std::string> capture_watched(IWorkspaceSnapshotCas& store, std::string_view label, std::uint64_t turn_number,
                                    const CaptureWatch& watch) {
    if (!watch.recounted || store.snapshot_count() > 0) return store.capture_snapshot_watched(label, turn_number, watch);
    // The watcher stays set, so that the store takes this first count as heard and a later
    // capture does not tell of it.
    CaptureWatch first = watch;
    first.recounted = [] {};
    return store.capture_snapshot_watched(label, turn_number, first);
}

// ---------------------------------------------------------------- save points

SessionSnapshot AgentEngine::create_snapshot_with_cas(std::optional<std::string> cas_snapshot_id,
                                                      const CaptureWatch* watch) {
    // Session, vfs, memory and the list are held together, so the save point and its index
    // describe one moment.
    auto [snapshot, index] = session_.with([&](SessionStore& session) {
        return with_vfs([&](ISessionVfs& vfs) {
            std::lock_guard memory_lock(memory_->mutex);
            auto snap = session.create_snapshot(vfs, memory_->store);
            const std::size_t at = save_points_.append(snap);
            return std::pair{std::move(snap), at};
        });
    });

    // A save point without a workspace snapshot rewinds the conversation only; it keeps why,
    // so that it is never offered as a restore of files.
    if (cas_snapshot_id && !cas_snapshot_id->empty()) {
        save_points_.link_workspace_snapshot(index, std::move(*cas_snapshot_id));
    } else if (const auto store = snapshot_store(*this); !store) {
        save_points_.note_missing_workspace(index, std::string(kNoWorkspaceStore));
    } else if (auto captured = watch != nullptr ? capture_watched(*store, snapshot.id, snapshot.frame, *watch)
                                                : store->capture_snapshot(snapshot.id, snapshot.frame);
               !captured) {
        save_points_.note_missing_workspace(index, captured.error().message);
    } else if (captured->empty()) {
        save_points_.note_missing_workspace(index, std::string(kCaptureSkipped));
    } else {
        save_points_.link_workspace_snapshot(index, std::move(*captured));
    }
    return snapshot;
}

// ---------------------------------------------------------------- rewind

Result<SavePointRewind> AgentEngine::rewind_to_snapshot(std::size_t index) {
    auto target = DZ_TRY(save_points_.target(index));
    const SessionSnapshot& snapshot = target.snapshot;
    // A save point whose snapshot the retention removed rewinds the conversation only.
    target.cas_id = kept_workspace(SavePointWorkspace{target.cas_id, std::nullopt}).cas_id;

    std::vector<std::string> actions;
    if (target.cas_id) {
        const auto store = snapshot_store(*this);
        if (!store) return std::unexpected(Error::text(std::string(kNoWorkspaceStore)));
        // The restore writes the work tree as a turn would: what it brings back into git's
        // setup (a hook in a work-tree hooks folder, a `.gitmodules`) is held unless it is
        // the trusted note.
        const auto git_watch = watch_whole_workspace(services().git_setup, workspace_root());
        // Nothing has changed yet when the restore fails; the store's journaled restore
        // decides what became of the workspace files.
        actions = DZ_TRY(store->restore_full_snapshot(*target.cas_id));
    }

    engine_snapshots::reset_tool_file_state(*tool_registry_);
    if (const auto& journal = tool_registry_->journal()) {
        std::lock_guard lock(journal->mutex);
        journal->journal->clear();
    }

    const auto dropped_cas_ids = save_points_.drop_after(index);

    const auto is_later = [&](const TurnReceipt& r) {
        return receipt_comes_after(r, snapshot, dropped_cas_ids, workspace_store_.receipt_number_base());
    };
    workspace_store_.with_receipts(
        [&](std::vector<TurnReceipt>& recent) { std::erase_if(recent, is_later); });
    if (auto rewritten = engine_snapshots::rewrite_receipts_log(
            *this, [&](std::vector<TurnReceipt>& log) { std::erase_if(log, is_later); });
        !rewritten) {
        engine_snapshots::report_receipts_log_kept(rewritten.error());
    }

    session_.with([&](SessionStore& session) {
        with_vfs([&](ISessionVfs& vfs) {
            std::lock_guard memory_lock(memory_->mutex);
            session.rewind_to_snapshot(snapshot, vfs, memory_->store);
            drop_cached_system_prompt();
            announce_prefix_change(domain::prefix_reason::kSnapshotRewind);
        });
    });
    return SavePointRewind{std::move(target.snapshot), std::move(actions)};
}

Result<std::optional<std::vector<std::string>>> rewind_to_snapshot_id(AgentEngine& engine,
                                                                      std::string_view snapshot_id) {
    const auto index = engine.save_points().index_of(snapshot_id);
    if (!index) return std::nullopt;
    return DZ_TRY(engine.rewind_to_snapshot(*index)).actions;
}

// ---------------------------------------------------------------- diffs

Result<CasDiff> AgentEngine::cas_diff_between(std::string_view base_id,
                                              std::optional<std::string_view> target_id) const {
    const auto store = workspace_store_.with_handles([](const WorkspaceStoreHandles& h) { return h.snapshots; });
    if (!store) return std::unexpected(Error::text(std::string(kNoWorkspaceStore)));
    return store->diff_between(base_id, target_id);
}

std::optional<std::size_t> AgentEngine::workspace_snapshot_file_count(std::string_view cas_id) const {
    const auto store = workspace_store_.with_handles([](const WorkspaceStoreHandles& h) { return h.snapshots; });
    if (!store) return std::nullopt;
    return store->snapshot_file_count(cas_id);
}

SavePointWorkspace AgentEngine::kept_workspace(SavePointWorkspace recorded) const {
    if (!recorded.cas_id) return recorded;
    const auto store = workspace_store_.with_handles([](const WorkspaceStoreHandles& h) { return h.snapshots; });
    // Without a store nothing is known of the snapshot; a restore says the store is missing.
    if (!store || store->snapshot_file_count(*recorded.cas_id)) return recorded;
    return SavePointWorkspace{std::nullopt, std::string(kSnapshotPruned)};
}

CheckpointPreview preview_checkpoint(const AgentEngine& engine, std::string_view checkpoint_id) {
    CheckpointPreview preview{std::string(checkpoint_id), CasDiff{}, std::nullopt};
    std::string cas_id(checkpoint_id);
    if (const auto index = engine.save_points().index_of(checkpoint_id)) {
        auto workspace = engine.kept_workspace(engine.save_points().workspace_of(*index));
        if (!workspace.cas_id) {
            // Nothing to compare: a restore of it changes no file.
            preview.missing_workspace =
                workspace.missing_reason.value_or(std::string(kCaptureSkipped));
            return preview;
        }
        cas_id = std::move(*workspace.cas_id);
    }
    if (auto diff = engine.cas_diff_between(cas_id, std::nullopt)) preview.diff = std::move(*diff);
    return preview;
}

}  // namespace dz::core
