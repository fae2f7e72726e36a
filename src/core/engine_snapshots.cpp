// Save points of the conversation, each linked to a workspace snapshot, and the rewind to
// one of them.

#include <charconv>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/engine.hpp"
#include "core/engine_snapshots_internal.hpp"
#include "domain/prefix_and_manifest.hpp"
#include "plumbing/diagnostics.hpp"

namespace dz::core {

using domain::TurnReceipt;

namespace {

constexpr std::string_view kNoSnapshots = "No snapshots recorded.";
constexpr std::string_view kTurnIdPrefix = "turn-";
// The receipts log is bounded by its own byte budget; asking for every receipt reads it whole.
constexpr std::size_t kWholeReceiptsLog = std::numeric_limits<std::size_t>::max();

// The session turn number of a receipt's "turn-<s>" id; none for any other form.
std::optional<std::uint64_t> session_turn_of(std::string_view turn_id) {
    if (!turn_id.starts_with(kTurnIdPrefix)) return std::nullopt;
    const auto digits = turn_id.substr(kTurnIdPrefix.size());
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool whole = ec == std::errc() && end == digits.data() + digits.size();
    if (digits.empty() || !whole) return std::nullopt;
    return value;
}

// Whether a receipt describes a turn taken after the save point. The engine's turn counter
// (`frameIndex`) also counts slash commands and refusals, and both it and the session's frame
// restart with every engine process while the log keeps older turns; so a receipt counts as
// later only when its session turn is past the save point's frame and it was written after
// the save point was taken. A receipt whose end state was a dropped later save point goes too.
bool comes_after(const TurnReceipt& receipt, const SessionSnapshot& snapshot,
                 const std::set<std::string>& dropped_cas_ids) {
    if (receipt.snapshotAfter && dropped_cas_ids.contains(*receipt.snapshotAfter)) return true;
    const auto turn = session_turn_of(receipt.turnId);
    return turn && *turn > snapshot.frame && receipt.timestampMs > snapshot.created_at_ms;
}

using engine_snapshots::kNoWorkspaceStore;

std::shared_ptr<IWorkspaceSnapshotCas> snapshot_store(AgentEngine& engine) {
    return engine.with_workspace_store([](WorkspaceStoreHandles& h) { return h.snapshots; });
}

}  // namespace

namespace engine_snapshots {

void reset_tool_file_state(ToolRegistry& registry) {
    registry.with_execution_cache([](ToolExecutionCache& cache) { cache.clear(); });
    registry.with_file_read_tracker([](FileReadTracker& tracker) { tracker.reset_stamps(); });
}

Result<void> rewrite_receipts_log(
    AgentEngine& engine, const std::function<void(std::vector<TurnReceipt>&)>& drop_from_log) {
    const auto log =
        engine.with_workspace_store([](WorkspaceStoreHandles& h) { return h.receipts; });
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
            const std::size_t at = snapshots_.with([&](std::vector<SessionSnapshot>& list) {
                list.push_back(snap);
                return list.size() - 1;
            });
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
    if (cas_id) {
        snapshot_cas_ids_.with([&](std::map<std::uint64_t, std::string>& ids) {
            ids.insert_or_assign(index, std::move(*cas_id));
        });
    }
    return snapshot;
}

std::vector<SessionSnapshot> AgentEngine::snapshots_list() const {
    return snapshots_.copy();
}

std::size_t AgentEngine::snapshot_count() const {
    return snapshots_.with([](const std::vector<SessionSnapshot>& list) { return list.size(); });
}

std::string AgentEngine::render_snapshots_list() const {
    return snapshots_.with([](const std::vector<SessionSnapshot>& list) {
        if (list.empty()) return std::string(kNoSnapshots);
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& s = list[i];
            if (i != 0) out.push_back('\n');
            out += fmt::format("#{}: id={} frame={} msgs={} arena={}B", i, s.id, s.frame,
                               s.active_messages.size(), s.arena_used_bytes);
        }
        return out;
    });
}

std::optional<std::string> AgentEngine::cas_id_for_snapshot(std::string_view snapshot_id) const {
    const auto index = snapshots_.with(
        [&](const std::vector<SessionSnapshot>& list) -> std::optional<std::size_t> {
            for (std::size_t i = list.size(); i-- > 0;) {
                if (list[i].id == snapshot_id) return i;
            }
            return std::nullopt;
        });
    if (!index) return std::nullopt;
    return snapshot_cas_ids_.with(
        [&](const std::map<std::uint64_t, std::string>& ids) -> std::optional<std::string> {
            if (const auto it = ids.find(*index); it != ids.end()) return it->second;
            return std::nullopt;
        });
}

std::optional<std::string> AgentEngine::cas_snapshot_id_for_game_snapshot(
    std::string_view snapshot_id) const {
    const auto list = snapshots_list();
    const auto found = std::ranges::find(list, snapshot_id, &SessionSnapshot::id);
    if (found == list.end()) return std::nullopt;
    const auto ids = snapshot_cas_ids_.copy();
    const auto it = ids.find(static_cast<std::uint64_t>(found - list.begin()));
    if (it == ids.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------- rewind

Result<SessionSnapshot> AgentEngine::rewind_to_snapshot(std::size_t index) {
    auto target =
        snapshots_.with([&](const std::vector<SessionSnapshot>& list) -> Result<SessionSnapshot> {
            if (index >= list.size()) {
                return std::unexpected(Error::text(
                    fmt::format("Snapshot #{} not found (total: {})", index, list.size())));
            }
            return list[index];
        });
    if (!target) return target;
    const SessionSnapshot& snapshot = *target;

    const auto cas_id =
        snapshot_cas_ids_.with([&](const std::map<std::uint64_t, std::string>& ids) {
            const auto it = ids.find(index);
            return it == ids.end() ? std::optional<std::string>()
                                   : std::optional<std::string>(it->second);
        });
    if (cas_id) {
        const auto store = snapshot_store(*this);
        if (!store) return std::unexpected(Error::text(std::string(kNoWorkspaceStore)));
        // Nothing has changed yet when the restore fails; the store's journaled restore
        // decides what became of the workspace files.
        DZ_TRY(store->restore_full_snapshot(*cas_id));
    }

    engine_snapshots::reset_tool_file_state(*tool_registry_);
    if (const auto& journal = tool_registry_->journal()) {
        std::lock_guard lock(journal->mutex);
        journal->journal->clear();
    }

    const auto dropped_cas_ids =
        snapshot_cas_ids_.with([&](std::map<std::uint64_t, std::string>& ids) {
            std::set<std::string> later;
            for (auto it = ids.upper_bound(index); it != ids.end(); ++it) later.insert(it->second);
            return later;
        });
    snapshots_.with([&](std::vector<SessionSnapshot>& list) {
        if (list.size() > index + 1) list.resize(index + 1);
    });
    snapshot_cas_ids_.with([&](std::map<std::uint64_t, std::string>& ids) {
        ids.erase(ids.upper_bound(index), ids.end());
    });

    const auto is_later = [&](const TurnReceipt& r) {
        return comes_after(r, snapshot, dropped_cas_ids);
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
    return target;
}

Result<bool> AgentEngine::rewind_to_snapshot_id(const std::shared_ptr<AgentEngine>& engine,
                                                std::string_view snapshot_id) {
    const auto list = engine->snapshots_list();
    const auto found = std::ranges::find(list, snapshot_id, &SessionSnapshot::id);
    if (found == list.end()) return false;
    DZ_TRY(engine->rewind_to_snapshot(static_cast<std::size_t>(found - list.begin())));
    return true;
}

// ---------------------------------------------------------------- diffs

Result<CasDiff> AgentEngine::cas_diff_between(std::string_view base_id,
                                              std::optional<std::string_view> target_id) const {
    const auto store = cas_.with([](const WorkspaceStoreHandles& h) { return h.snapshots; });
    if (!store) return std::unexpected(Error::text(std::string(kNoWorkspaceStore)));
    return store->diff_between(base_id, target_id);
}

AgentEngine::CheckpointPreview AgentEngine::preview_checkpoint(
    const std::shared_ptr<AgentEngine>& engine, std::string_view checkpoint_id) {
    const auto cas_id = engine->cas_snapshot_id_for_game_snapshot(checkpoint_id)
                            .value_or(std::string(checkpoint_id));
    auto diff = engine->cas_diff_between(cas_id, std::nullopt);
    return CheckpointPreview{std::string(checkpoint_id), diff ? std::move(*diff) : CasDiff{}};
}

}  // namespace dz::core
