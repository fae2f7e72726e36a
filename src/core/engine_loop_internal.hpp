#pragma once
// The parts of one turn shared by the entry, the round loop, the tool batch and the CI gate.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine.hpp"
#include "core/engine_loop.hpp"
#include "domain/turn_receipt.hpp"
#include "domain/types/profile_types.hpp"

namespace dz::core::engine_loop {

// The engine's turn bookkeeping, private to the engine: the turn loop's steps (free
// functions, so that each step reads as one) and the tests of those steps reach it here.
class TurnAccess {
public:
    static std::uint64_t next_turn_number(AgentEngine& engine) { return engine.next_turn_number(); }
    static std::uint64_t turn_counter(const AgentEngine& engine) { return engine.turn_counter(); }
    static std::uint64_t progress_sequence(const AgentEngine& engine) {
        return engine.progress_sequence();
    }
    static void set_prefix_status_label(AgentEngine& engine, std::string label) {
        engine.set_prefix_status_label(std::move(label));
    }
    static void emit_turn_progress(AgentEngine& engine,
                                   const domain::types::ProgressListener& listener,
                                   std::string_view activity_id, domain::types::ProgressPhase phase,
                                   domain::types::ProgressStatus status, std::string message,
                                   std::optional<std::string> detail, std::uint64_t started_ms,
                                   std::optional<domain::types::ActivityMetadata> metadata) {
        engine.emit_turn_progress(listener, activity_id, phase, status, std::move(message),
                                  std::move(detail), started_ms, std::move(metadata));
    }
    static void emit_tool_batch_completed_progress(AgentEngine& engine,
                                                   const domain::types::ProgressListener& listener,
                                                   std::string_view activity_id,
                                                   std::span<const ToolCallRecord> results,
                                                   std::size_t count, std::uint64_t started_ms,
                                                   bool stopped) {
        engine.emit_tool_batch_completed_progress(listener, activity_id, results, count,
                                                  started_ms, stopped);
    }
    static domain::TurnReceipt build_and_persist_turn_receipt(
        AgentEngine& engine, const TurnReceiptInputs& inputs,
        domain::OrchestrationMetrics& orchestration, std::vector<std::string>& notes) {
        return engine.build_and_persist_turn_receipt(inputs, orchestration, notes);
    }
    static const std::shared_ptr<const ICiGateRunner>& ci_gate_runner(const AgentEngine& engine) {
        return engine.ci_gate_runner();
    }
    static bool ci_gate_runner_replaced(const AgentEngine& engine) {
        return engine.ci_gate_runner_replaced();
    }
};

// What the turn entry hands to the round loop.
struct RoundLoopInputs {
    std::string input;
    std::optional<std::string> snapshot_before;
    // Why the pre-turn snapshot failed, when it did.
    std::optional<std::string> pre_snapshot_error;
    // Warnings already given for this turn; they end up in `TurnOutput::notes`.
    std::vector<std::string> notes;
    std::optional<domain::types::CancellationToken> cancel;
    DeferralProbe defer_probe;
    domain::types::ProgressListener progress;
    std::uint8_t authority = 0;
    domain::types::ExecutionPosture posture;
    std::string routed_model;
    domain::types::AgentConfig config;
    std::string turn_id;             // "turn-<n>"
    std::uint64_t session_turn = 0;  // the session's turn sequence s
    std::uint64_t turn_number = 0;   // the engine's turn counter n
    std::uint64_t cas_ms = 0;        // the pre-turn snapshot's time
    std::uint64_t started_ms = 0;    // wall clock at the start of the turn
    std::uint64_t max_rounds = 1;
};

// Owned by one run of the round loop.
struct RoundLoopState {
    RoundCallState call;  // model, substitution, fallback route and retries
    bool tools_ran = false;
    std::string final_text;
    bool final_recorded = false;
    // Every round ran and none gave the final answer.
    bool round_limit_reached = false;
    std::vector<ToolCallRecord> tool_records;
    domain::OrchestrationMetrics metrics;
    domain::types::ProviderTokenUsage usage;
    std::string prefix_hash;
    std::string prefix_status{"pinned_initial"};
    std::string composed_summary;
    // CI gate: a successful workspace-mutating call ran; the gate ran since the last such
    // call; the last gate failed and its policy fails closed.
    bool workspace_edited = false;
    bool gate_ran_since_edit = false;
    bool gate_failed_closed = false;
    std::optional<domain::types::CiGateReceipt> ci_gate;
};

TurnOutput run_round_loop(AgentEngine& engine, RoundLoopInputs inputs);

// Runs the tool calls of round `round`'s answer and writes their results into the session.
void run_tool_batch(AgentEngine& engine, const RoundLoopInputs& inputs, RoundLoopState& state,
                    const std::vector<domain::types::ToolCall>& calls, std::uint64_t round);

enum class GateOutcome {
    NotDue,          // the answer is accepted
    Accepted,        // the gate passed or failed open; the answer is accepted
    FinalFailure,    // no round left: the final text carries the failure and is recorded
    FailureInjected  // the failure went back to the model; the next round starts
};

GateOutcome run_ci_gate_if_due(AgentEngine& engine, const RoundLoopInputs& inputs,
                               RoundLoopState& state, const std::string& answer,
                               std::uint64_t round);

// Whether a finished call changed the workspace in a way the CI gate must check.
bool is_workspace_edit(const ToolCallRecord& record);

} // namespace dz::core::engine_loop
