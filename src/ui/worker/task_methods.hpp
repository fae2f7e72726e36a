#pragma once
// The `task.*` methods: submitting an instruction and steering the runs that result.
//
// `task.submit` is answered at once, idle or busy: the loop names the run, stores it
// "queued" and writes the acceptance and the first `run.state` before it reads the next
// line; the run's task then waits at the turn gate. Four unfinished runs (the one that runs
// and the three queued that `hello` announces) fill the queue. The control methods read and
// change the runs list and the run tokens under the state lock; a refusal is an error reply.

#include <string_view>

#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

void task_submit(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void task_cancel(const WorkerRequest& request, WorkerHandles& handles);
void task_cancel_all(const WorkerRequest& request, WorkerHandles& handles);
void task_edit(const WorkerRequest& request, WorkerHandles& handles);
void task_remove(const WorkerRequest& request, WorkerHandles& handles);
void task_lookup(const WorkerRequest& request, WorkerHandles& handles);
// `task.defer` holds queued runs back (or lets them go with "enabled": false), `task.resume`
// lets them go, `task.deferStatus` only tells.
void task_defer(const WorkerRequest& request, WorkerHandles& handles);
void task_resume(const WorkerRequest& request, WorkerHandles& handles);
void task_defer_status(const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
