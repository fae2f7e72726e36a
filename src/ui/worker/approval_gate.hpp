#pragma once
// The approval gate of a worker run, and `approval.resolve`.
//
// When the posture of a turn does not allow a tool call outright, tool dispatch asks the
// run's gate. The gate marks the run "awaiting_approval", writes `approval.requested`, and
// blocks the dispatching thread until the client answers through `approval.resolve`, the
// run is cancelled (which wakes it at once) or the wait limit passes; both of the last two
// deny. It then marks the run "running" again, writes `approval.resolved` and returns the
// answer. Each change takes the run's next revision.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/types/posture_types.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/epoch_clock.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr auto kApprovalWaitLimit = std::chrono::seconds(120);

using RunRevision = std::shared_ptr<std::atomic<std::uint64_t>>;

struct RunApprovalSetup {
    WorkerStdoutHandle out;
    EventSeqCounter events;
    // Draws the approval's number; never the event counter.
    IdentifierCounter approval_numbers = make_identifier_counter();
    SharedStateHandle state;
    std::string scope;  // the workspace root as text; each approval names what it touches beneath it
    std::string run_id;
    std::string workspace;
    std::string session;
    // The run's record as it stood when the turn started; every approval starts from it.
    nlohmann::json run_record;
    RunRevision revision;
    // What the run has done so far: a waiting run shows it, in its events and in the records a
    // snapshot reads (none: the run record's own).
    std::shared_ptr<const RunActivities> activities;
    domain::types::CancellationToken cancel;
    std::chrono::steady_clock::duration wait_limit = kApprovalWaitLimit;
    plumbing::EpochClock now_ms = plumbing::now_epoch_ms;
};

domain::types::TurnApprovalGate make_run_approval_gate(RunApprovalSetup setup);

// What an approval of `tool` touches, as the client shows it: the folder a command runs in,
// the file a file tool writes (a move: its source), else the workspace root. A relative path
// is taken from the root; the text is normalised, not resolved.
std::string approval_scope(const std::string& tool, const std::string& arguments_json, const std::string& root);

// "AllowOnce", "AllowSession" or "Deny".
std::string_view approval_choice_name(ApprovalChoice choice);

// The answer an `approval.resolve` request gives. A decision text ("decision", else
// "choice") decides alone; without one only `"approved":true` allows. `scope` "session" and
// `remember` only widen an allow to the session.
ApprovalChoice approval_choice_of(const nlohmann::json& params);

// Answers `approval.resolve`: delivers the answer to the named waiting approval.
void handle_approval_resolve(const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
