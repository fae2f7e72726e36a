#pragma once
// The engine's JSON-lines worker. It writes the ready line, then reads one request per line
// from its input, looks its method up in the one method table (worker_methods.hpp), admits
// it to the row's lane and turn gate, and runs that row's handler: some answer inline, others
// spawn tasks. It ends at the end of input,
// on a failed read, or after `exit` / `shutdown`; it then cancels what runs and gives
// spawned tasks three seconds to finish.
//
// The loop reads on the calling thread and handles one line before it reads the next.

#include <memory>
#include <optional>

#include "core/engine.hpp"
#include "core/project_runner.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_methods.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// The worker on standard input and output; returns when the loop has ended.
void run_stdio_worker(std::shared_ptr<core::AgentEngine> engine, core::ProjectRunnerHandle runner);

// The loop over `input_fd` with prepared handles (tests give their own writer and state).
void run_worker_loop(WorkerHandles& handles, int input_fd);

// What the loop takes for a request of `row` before its handler runs: the permit of the
// row's lane (its rejection line when the lane is full), then the turn gate as the row uses
// it (the row's "TURN_IN_PROGRESS" refusal when a turn holds or waits for it), with the row's
// effect for the work to apply when it ends. None when either refuses, with the refusal
// written and whatever was taken given back.
std::optional<MethodAdmission> admit_worker_request(const WorkerMethod& row, const WorkerRequest& request,
                                                    WorkerHandles& handles);

// Answers one request through its row of the method table (or as unknown); true when the
// loop must end.
bool dispatch_worker_request(WorkerRequest request, WorkerHandles& handles);

} // namespace dz::ui::worker
