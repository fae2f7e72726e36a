#pragma once
// Making the receipt that ends every turn that reached the rounds: the post-turn snapshot and
// its diff against the pre-turn one, the shell commands the turn ran, the priced usage and
// what the receipt can and cannot vouch for; then the receipt goes to the workspace's
// receipts log and the engine's list of recent receipts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error_codes.hpp"
#include "core/tool_call_record.hpp"
#include "core/workspace_snapshot_cas.hpp"
#include "domain/turn_receipt.hpp"
#include "domain/types/model_catalog.hpp"
#include "domain/types/profile_types.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/tick_result.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::core {

// The engine keeps this many receipts in memory, oldest first.
inline constexpr std::size_t kMaxRecentReceipts = 128;

// What the round loop knows at the end of a turn.
struct TurnReceiptInputs {
    std::uint64_t turn_number =
        0;  // the session's turn sequence: "turn-<n>" and the snapshot label
    // The receipt's turn id when it is not "turn-<turn_number>" (a specialist team's run).
    std::optional<std::string> turn_id;
    std::uint64_t frame_index = 0;  // the engine's turn counter
    std::string provider;
    std::string endpoint;  // only used for pricing
    std::string model;
    domain::types::ExecutionPosture posture;
    domain::types::ExecutionOutcome outcome = domain::types::ExecutionOutcome::Completed;
    std::uint64_t duration_ms = 0;
    domain::types::ProviderTokenUsage usage;
    std::string prefix_hash;
    std::string prefix_status;
    std::optional<std::string> snapshot_before;
    // Why the pre-turn snapshot could not be taken, when it failed.
    std::optional<std::string> pre_snapshot_error;
    std::vector<ToolCallRecord> tool_results;
    std::optional<domain::types::CiGateReceipt> ci_gate;
};

// Where the receipt's facts come from and where it goes. Each store operation takes the
// store's lock itself; none is held across pricing. Without a snapshot store the post-turn
// capture counts as failed; without a log the receipt is not appended.
struct TurnReceiptServices {
    IWorkspaceSnapshotCas* cas = nullptr;
    IWorkspaceReceiptLog* receipt_log = nullptr;
    const domain::types::ModelPricingCatalog& catalog;
    // The approvals recorded during the turn, copied from the tool registry by the caller.
    std::vector<std::string> approvals;
    // Adds the new receipt to the engine's recent list (see `remember_recent_receipt`).
    std::function<void(const domain::TurnReceipt&)> keep_recent;
    plumbing::EpochClock clock = plumbing::now_epoch_ms;
    // The files the turn's tools changed, from the file journal: the receipt's changes when
    // there is no pre-turn snapshot to compare with.
    std::function<std::vector<domain::FileChangeReceipt>()> journal_changes;
    // Told why the receipt could not be appended to the log.
    std::function<void(const Error&)> append_failed;
};

// The `notRecorded` entry of a failed pre-turn snapshot, and of a receipt the log refused.
inline constexpr std::string_view kPreSnapshotFailedNote = "cas_pre_snapshot_failed: ";
inline constexpr std::string_view kReceiptNotSavedNote = "receipt_log_append_failed: ";

// The shell commands of the turn's tool results, in order: each `run_command` call and each
// `run_command` step of an `execute_tools` call. Command texts are redacted, since a command
// line can carry a credential and the receipt is shown and stored.
std::vector<domain::CommandRunReceipt>
command_receipts(const std::vector<ToolCallRecord>& tool_results);

// The calls of the turn's tool results that were refused, in order: a call or an
// `execute_tools` step refused by the posture, an approval or a permission, or by a file
// tool because its path leads outside the workspace (`error_codes::kWorkspaceAccessDenied`). Shell
// commands are left to `command_receipts`. Reasons are redacted.
std::vector<domain::RefusedCallReceipt>
refused_call_receipts(const std::vector<ToolCallRecord>& tool_results);

// The `notRecorded` entry for refused calls beyond `domain::kMaxRefusedCallsListed`.
inline constexpr std::string_view kRefusedCallsNotListedNote = "refused_calls_not_listed: ";

// Builds the receipt, appends it to the receipts log, hands it to `keep_recent` and returns
// it. Never fails: snapshot problems become a note in `notRecorded`, and a failed append
// goes to `append_failed` and into the `notRecorded` of the copies kept in memory. Adds the
// store time to `orchestration.casMs`.
domain::TurnReceipt build_and_persist_turn_receipt(const TurnReceiptInputs& inputs,
                                                   domain::OrchestrationMetrics& orchestration,
                                                   const TurnReceiptServices& services);

// The turn id of the one receipt of a specialist team's run: this and the run's objective.
// Its undo puts back every file the team changed, so the receipts its specialists left
// go with it.
inline constexpr std::string_view kSpecialistTeamTurnPrefix = "Specialist team: ";

// Appends to the engine's recent receipts, dropping the oldest beyond `kMaxRecentReceipts`.
void remember_recent_receipt(std::vector<domain::TurnReceipt>& recent,
                             const domain::TurnReceipt& receipt);

} // namespace dz::core
