#pragma once
// One turn: from an instruction to an answer. The entry admits the request, lets the host
// defer it, answers slash commands and the memory shortcut without a model, and prepares the
// conversation; the round loop then asks the model, runs the tool calls of each answer as one
// batch, gates edits through the CI checker when the profile asks for it, and ends every turn
// that reached it with a receipt.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tool_call_record.hpp"
#include "domain/turn_receipt.hpp"
#include "domain/types/posture_types.hpp"
#include "domain/types/progress.hpp"
#include "domain/types/runtime.hpp"

namespace dz::core {

// Asked between rounds (and once before the turn starts): true when the host wants the turn
// to give way now. Called from whichever thread runs the turn.
using DeferralProbe = std::shared_ptr<const std::function<bool()>>;

// What the caller of a turn hands over.
struct TurnRequest {
    std::string input;                           // the instruction as typed
    std::optional<std::string> snapshot_before;  // a pre-turn snapshot the caller already took
    std::optional<domain::types::CancellationToken> cancel;
    DeferralProbe defer_probe;  // none: never deferred
    domain::types::ProgressListener progress;
    domain::types::TurnApprovalGate approval_gate;           // none: every approval is refused
    std::optional<std::uint8_t> authority;                   // 0 to 4; absent counts as 0
    std::optional<domain::types::ExecutionPosture> posture;  // for this turn only
    // The input is text for the model even when it starts with a slash (a paste).
    bool text_only = false;
};

// What every caller of a turn receives.
struct TurnOutput {
    std::optional<domain::TurnReceipt> receipt;  // absent for the endings before the rounds
    std::string active_model;
    std::string composed_prompt;
    std::string response;
    std::vector<ToolCallRecord> tool_results;  // in execution order
    std::uint64_t frame_index = 0;
    std::uint64_t duration_ms = 0;
    bool is_fallback_model = false;
    bool is_slash_command = false;
    bool safe_to_retry = true;  // no tool ran
    domain::types::ExecutionOutcome outcome = domain::types::ExecutionOutcome::Completed;
    // The code of the provider failure that ended the turn (see error_codes), empty otherwise.
    std::string failure_code;
    // What went wrong beside the answer and the user must know (a turn that cannot be
    // undone, a receipt that was not saved); each was also written through the engine's
    // `warn` service.
    std::vector<std::string> notes;
};

} // namespace dz::core
