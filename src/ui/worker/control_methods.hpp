#pragma once
// The worker's own control methods: the greeting, the status check, leaving, forcing a
// compaction, and the answer to a name the worker does not know.

#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// `hello`: the protocol, the workspace and the session, in the shape the request chose.
void answer_hello(const WorkerRequest& request, WorkerHandles& handles);

// `ping`, `health`: the posture and the request queue, in the older flat shape.
void answer_status(const WorkerRequest& request, WorkerHandles& handles);

// `exit`, `shutdown`: stops the worker's work, then answers; the loop ends after it.
void stop_and_answer(const WorkerRequest& request, WorkerHandles& handles);

// `context.compact`: compacts the engine's active session even when it is within its
// budget; the conversation is only echoed.
void compact_context(const WorkerRequest& request, WorkerHandles& handles);

// The unknown-method answer: a current-shape error response, or the older flat error line.
void emit_unknown_method(WorkerStdout& out, const WorkerRequest& request);

} // namespace dz::ui::worker
