#pragma once
// The inspection, profile, CI-gate, memory and code-check methods as the extended match
// answers them: inline versioned responses, except `ci_gate.run` and `dazazod.check`, which
// run on the pool and answer from there.

#include <string_view>

#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

bool is_query_extended_method(std::string_view method);

// Answers one of those methods.
void handle_query_extended(const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
