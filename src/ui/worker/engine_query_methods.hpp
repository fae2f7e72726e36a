#pragma once
// The inspection, profile, CI-gate, memory and code-check methods: inline versioned responses, except `ci_gate.run` and `dazazod.check`, which
// run on the pool and answer from there.

#include <string_view>

#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// `state.inspect`, `context.inspect`, `context.history`, `prompt.inspect`.
void answer_inspection(const WorkerRequest& request, WorkerHandles& handles);
// `ci_gate.run`, on the workspace_io lane.
void run_ci_gate(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
// `profile.get`, `profile.set`, `profile.list`.
void answer_profile_method(const WorkerRequest& request, WorkerHandles& handles);
// `memory.list`, `memory.read`, `memory.write`, `memory.remove`, for the current conversation
// unless the request names one.
void answer_memory_method(const WorkerRequest& request, WorkerHandles& handles);
// `dazazod.check`, on the workspace_io lane.
void check_with_dazazod(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

} // namespace dz::ui::worker
