#pragma once
// The worker loop's long-lived handles, each shared on its own by reference counting (a
// spawned task takes clones of the ones it needs), and the two items only the loop touches:
// the task-handle list and the pending sign-in token.

#include <memory>
#include <optional>
#include <string>

#include "core/engine.hpp"
#include "core/project_runner.hpp"
#include "core/roundtrip_adapter/roundtrip_adapter.hpp"
#include "domain/types/runtime.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/worker_services.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/turn_gate.hpp"
#include "ui/worker/worker_shared_state.hpp"
#include "ui/worker/worker_stdout.hpp"
#include "ui/worker/worker_task_handles.hpp"

namespace dz::ui::worker {

struct WorkerHandles {
    std::shared_ptr<core::AgentEngine> engine;
    core::ProjectRunnerHandle project_runner;
    WorkerStdoutHandle out;
    SharedStateHandle state;
    EventSeqCounter events;
    // The numbers of run and of approval identifiers, one counter each.
    IdentifierCounter run_numbers = make_identifier_counter();
    IdentifierCounter approval_numbers = make_identifier_counter();
    TurnGateHandle turn_gate;
    PendingTurnCount pending_turns;
    CapabilityLanesHandle lanes;
    // Short-lived answers and missing paths of the file, change and git reads, on the lanes'
    // workspace epoch.
    std::shared_ptr<core::roundtrip_adapter::RoundtripReductionAdapter> roundtrip;
    // The file, change and git methods, where other methods fall back to them.
    FilesRpcHandle files;
    // The account store, flight suite, swarm planner and executor of the extended methods.
    ExtendedServicesHandle extended;

    // Loop-owned.
    WorkerTaskHandles tasks;
    std::optional<domain::types::CancellationToken> active_sign_in;

    // The engine's workspace root as valid UTF-8, and the worker's own identifiers:
    // "ws-" / "sess-" and the root text's FNV-1a in 8 hex digits.
    std::string workspace_root_text;
    std::string own_workspace;
    std::string own_session;
};

// Everything at its starting value for the engine and runner: the state from the engine's
// configuration, counter 0, a free gate, no pending turns, the lanes with their built-in
// policies.
WorkerHandles make_worker_handles(std::shared_ptr<core::AgentEngine> engine, core::ProjectRunnerHandle runner,
                                  WorkerStdoutHandle out, WorkerSharedState state);

// Cancels the sign-in and every run token, stops the project runner, waits for the spawned
// tasks, at most 3 seconds in all, then stops every git and gh command still running.
void stop_worker_work(WorkerHandles& handles);

inline constexpr auto kTaskWaitLimit = std::chrono::seconds(3);

} // namespace dz::ui::worker

namespace dz::ui::worker {

// A copy of the shared handles for a spawned task, without the loop-owned items.
std::shared_ptr<WorkerHandles> share_for_task(const WorkerHandles& handles);

} // namespace dz::ui::worker
