#pragma once
// The `task.*` methods: submitting an instruction and steering the runs that result.
//
// `task.submit` is answered at once, idle or busy: the loop names the run, stores it
// "queued" and writes the acceptance and the first `run.state` before it reads the next
// line; the run's task then waits at the turn gate. Four unfinished runs (the one that runs
// and the three queued that `hello` announces) fill the queue. The control methods read and
// change the runs list and the run tokens under the state lock; a refusal is an error reply.

#include <chrono>
#include <string_view>

#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

bool is_task_method(std::string_view method);

// Answers one `task.*` request. `approval_wait_limit` bounds the approval waits of the runs
// it starts.
void handle_task_method(const WorkerRequest& request, WorkerHandles& handles,
                        std::chrono::steady_clock::duration approval_wait_limit = std::chrono::seconds(120));

} // namespace dz::ui::worker
