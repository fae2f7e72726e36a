#pragma once
// The second level of the worker's method match: every method the loop does not answer
// itself. Control, account, provider, inspection, approval and formation-record methods are
// answered inline; profiles, memory and the project run are handed to their owners; turns,
// flights, swarms, live formations, sign-in, side questions, automation, the code check, the
// CI gate and project discovery run as lane tasks that answer later. Anything else is refused
// as unknown, in the shape the request chose.

#include <string_view>

#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// Answers the request; true when the worker loop must end (after `exit` and `shutdown`).
bool dispatch_extended_rpc(const WorkerRequest& request, WorkerHandles& handles);

// The unknown-method answer: a current-shape error response, or the older flat error line.
void emit_unknown_method(WorkerStdout& out, const WorkerRequest& request);

} // namespace dz::ui::worker
