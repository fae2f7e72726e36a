#pragma once
// The inspection, profile, CI-gate and code-check methods: inline versioned responses, except
// `ci_gate.run` and `dazazod.check`, which run on the pool and answer from there.

#include <string_view>

#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// `state.inspect`, `context.inspect` and `context.history`, of the conversation the request
// names, else the current one; `prompt.inspect`, of its "mode".
void state_inspect(const WorkerRequest& request, WorkerHandles& handles);
void context_inspect(const WorkerRequest& request, WorkerHandles& handles);
void context_history(const WorkerRequest& request, WorkerHandles& handles);
void prompt_inspect(const WorkerRequest& request, WorkerHandles& handles);
// `ci_gate.run`, on the workspace_io lane.
void run_ci_gate(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
// `profile.get`, `profile.set`, `profile.list`.
void answer_profile_method(const WorkerRequest& request, WorkerHandles& handles);
// `dazazod.check`, on the workspace_io lane.
void check_with_dazazod(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

} // namespace dz::ui::worker
