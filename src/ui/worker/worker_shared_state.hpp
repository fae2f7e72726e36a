#pragma once
// The one record of mutable worker data that the loop, its inline handlers and every task it
// spawns share: run records, conversations and their saved sessions, the model selection,
// provider keys, the cancellation tokens of running turns, approvals that wait for a
// decision, flagged checkpoints and the swarm formation history.
//
// The engine, the writer, the event counter, the turn gate and the pending-turn count are not
// part of it; they are separate handles of the loop. The record sits behind one mutex
// (`SharedStateHandle`); every access copies out what it needs before it unlocks. Lock order:
// this lock, then the engine's session lock, then the user-configuration lock, then the
// writer's lock; this lock is never requested while the writer's is held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine_provider_access.hpp"
#include "domain/types/messages.hpp"
#include "domain/types/posture_types.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/guarded.hpp"
#include "ui/user_config.hpp"

namespace dz::ui::worker {

class RunActivities;

inline constexpr std::size_t kMaxWorkerRuns = 64;
inline constexpr std::size_t kMaxRecentSelections = 8;
// The desktop application refuses a longer formation history.
inline constexpr std::size_t kMaxSwarmFormations = 50;
inline constexpr std::string_view kDefaultConversationId = "default-conv";
inline constexpr std::string_view kDefaultConversationTitle = "Main Session";
inline constexpr std::string_view kDefaultWorkerProvider = "openai-codex";

// A decision for a waiting approval: the answer the engine's tool dispatch reads.
using ApprovalChoice = domain::types::ApprovalAnswer;
// The sending end of a waiting approval: true when its gate still waited for the answer.
using ApprovalDecisionSender = std::function<bool(ApprovalChoice)>;

// A conversation record: {"id", "title", "createdAt", "updatedAt"}, times as floating-point
// epoch milliseconds.
nlohmann::json conversation_record(std::string_view id, std::string_view title, std::uint64_t now_ms);

struct WorkerSharedState {
    // Run records, oldest first; changed only through `store_run`.
    std::vector<nlohmann::json> runs;
    std::string current_conversation{kDefaultConversationId};
    std::vector<nlohmann::json> conversations;
    std::string provider{kDefaultWorkerProvider};
    std::string model;
    std::string reasoning_effort{kDefaultReasoning};
    // Newest first, at most 8, one entry per provider and model.
    std::vector<RecentSelection> recent_selections;
    std::vector<nlohmann::json> swarm_formations;
    // The number of the newest formation; ids are never reused, even after the oldest
    // records are dropped.
    std::uint64_t formation_counter = 0;
    std::map<std::string, domain::types::CancellationToken> run_cancel_tokens;
    // What each started, unfinished run has done so far, by run id: a snapshot lists it with the
    // run, so that a client that lost events catches up with the run as it stands.
    std::map<std::string, std::shared_ptr<const RunActivities>> live_activities;
    std::map<std::string, std::vector<domain::types::ChatMessage>> conversation_sessions;
    std::map<std::string, std::string> conversation_cache_keys;
    std::uint64_t model_revision = 1;
    core::ProviderKeyVault provider_keys;
    std::map<std::string, ApprovalDecisionSender> pending_approvals;
    std::set<std::string> flagged_checkpoints;
    // Rises with every accepted submission: the order of queued runs.
    std::uint64_t next_queue_order = 0;
    // Set by `task.defer`: no waiting run starts and a running turn gives way between rounds.
    bool turns_deferred = false;
    // SHA-256 (hex) of each stored run record's compact JSON, by run id, written with it.
    std::map<std::string, std::string> run_seals;

    // Every field at its initial value; the default conversation created at `now_ms`.
    static WorkerSharedState with_initial_model(std::string model, std::uint64_t now_ms = plumbing::now_epoch_ms());

    // What construction reads besides the engine configuration; each has a working default.
    struct Sources {
        std::function<std::optional<VavevivUserConfig>()> load_user_config;  // the user's file
        plumbing::env::Reader env;                                           // the process's
        std::function<bool()> has_chatgpt_account;  // the default account store's answer
        plumbing::EpochClock now_ms;                // the wall clock
    };
    static WorkerSharedState from_engine_config(const domain::types::AgentConfig& config, Sources sources = {});

    // Puts the selection first in `recent_selections` (see the header of the file).
    void record_recent(std::string_view provider_id, std::string_view model_id, std::string_view reasoning);

    // Replaces the record with the same "id" in place, or appends it and drops the oldest
    // beyond 64; seals the stored record.
    void store_run(nlohmann::json record);
    // Whether the stored record with this id is still the one `store_run` sealed.
    bool run_seal_holds(std::string_view run_id) const;

    // Appends a formation record, keeping the newest 50.
    void add_swarm_formation(nlohmann::json record);
};

using SharedStateHandle = std::shared_ptr<plumbing::Guarded<WorkerSharedState>>;

inline SharedStateHandle share_state(WorkerSharedState state) {
    return std::make_shared<plumbing::Guarded<WorkerSharedState>>(std::move(state));
}

// "default", "none", "low", "medium", "high" or "xhigh" for a configured reasoning effort.
std::string worker_reasoning_label(const std::optional<std::string>& configured);

} // namespace dz::ui::worker
