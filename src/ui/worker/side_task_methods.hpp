#pragma once
// The worker's long-running tasks outside task.submit, swarm formations and automation:
//
// - `tick`, `chat` and `slash`: the older way to submit an instruction. Each announces its
//   deprecation, refuses an instruction of more than 16000 characters in the older flat
//   shape, and runs the rest as a worker run without an approval gate, counted as a pending
//   turn from admission to its end;
// - `flight`: the built-in flight suite under the turn gate, answered with its whole report;
// - `side.query`: one question to the active provider outside the conversation: no history,
//   no tools, nothing recorded.

#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kSideQueryOutputTokens = 2048;

void spawn_legacy_turn(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void spawn_flight_task(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void spawn_side_query(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

} // namespace dz::ui::worker
