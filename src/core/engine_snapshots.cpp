// The engine's save points (kept by `SavePoints`) and the rewind to one of them, which puts
// back the workspace, the tool state, the receipts and the conversation in the engine's lock
// order.

#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/engine.hpp"
#include "core/engine_locks.hpp"
#include "core/engine_snapshots_internal.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "plumbing/diagnostics.hpp"

namespace dz::core {

using domain::TurnReceipt;

namespace {

// The receipts log is bounded by its own byte budget; asking for every receipt reads it whole.
constexpr std::size_t kWholeReceiptsLog = std::numeric_limits<std::size_t>::max();

using engine_snapshots::kNoWorkspaceStore;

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

// ---------------------------------------------------------------- save points

SessionSnapshot AgentEngine::create_snapshot_with_cas(std::optional<std::string> cas_snapshot_id) {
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

    std::optional<std::string> cas_id;
    if (cas_snapshot_id && !cas_snapshot_id->empty()) {
        cas_id = std::move(cas_snapshot_id);
    } else if (const auto store = snapshot_store(*this)) {
        // A failed capture is not reported: the save point then rewinds the conversation only.
        if (auto captured = store->capture_snapshot(snapshot.id, snapshot.frame);
            captured && !captured->empty()) {
            cas_id = std::move(*captured);
        }
    }
    if (cas_id) save_points_.link_workspace_snapshot(index, std::move(*cas_id));
    return snapshot;
}

// ---------------------------------------------------------------- rewind

Result<SessionSnapshot> AgentEngine::rewind_to_snapshot(std::size_t index) {
    auto target = DZ_TRY(save_points_.target(index));
    const SessionSnapshot& snapshot = target.snapshot;

    if (target.cas_id) {
        const auto store = snapshot_store(*this);
        if (!store) return std::unexpected(Error::text(std::string(kNoWorkspaceStore)));
        // Nothing has changed yet when the restore fails; the store's journaled restore
        // decides what became of the workspace files.
        DZ_TRY(store->restore_full_snapshot(*target.cas_id));
    }

    engine_snapshots::reset_tool_file_state(*tool_registry_);
    if (const auto& journal = tool_registry_->journal()) {
        std::lock_guard lock(journal->mutex);
        journal->journal->clear();
    }

    const auto dropped_cas_ids = save_points_.drop_after(index);

    const auto is_later = [&](const TurnReceipt& r) {
        return receipt_comes_after(r, snapshot, dropped_cas_ids);
    };
    recent_receipts_.with(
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
    return std::move(target.snapshot);
}

Result<bool> rewind_to_snapshot_id(AgentEngine& engine, std::string_view snapshot_id) {
    const auto index = engine.save_points().index_of(snapshot_id);
    if (!index) return false;
    DZ_TRY(engine.rewind_to_snapshot(*index));
    return true;
}

// ---------------------------------------------------------------- diffs

Result<CasDiff> AgentEngine::cas_diff_between(std::string_view base_id,
                                              std::optional<std::string_view> target_id) const {
    const auto store = cas_.with([](const WorkspaceStoreHandles& h) { return h.snapshots; });
    if (!store) return std::unexpected(Error::text(std::string(kNoWorkspaceStore)));
    return store->diff_between(base_id, target_id);
}

CheckpointPreview preview_checkpoint(const AgentEngine& engine, std::string_view checkpoint_id) {
    const auto cas_id =
        engine.save_points().cas_id_of_oldest(checkpoint_id).value_or(std::string(checkpoint_id));
    auto diff = engine.cas_diff_between(cas_id, std::nullopt);
    return CheckpointPreview{std::string(checkpoint_id), diff ? std::move(*diff) : CasDiff{}};
}

}  // namespace dz::core
