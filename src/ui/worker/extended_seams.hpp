#pragma once
// Where the extended match meets work that other parts of the worker are still growing.
// Each function is one call site, so connecting the finished piece changes one body here:
//
// - `spawn_code_check_on_lane`: `dazazod.check`; today the pool task of code_check.hpp. The
//   lane task of the file and code-check methods (`spawn_dazazod_check_on_lane`) replaces it.
// - `kill_lane_children`: called by `exit` and `shutdown` after the three-second wait for
//   spawned tasks, to end git, gh and check processes still running; that lane code owns
//   them (`kill_running_children`). Nothing to do until it exists.
// - `behavioral_records`: `computer.patterns`; the behavioural store's pattern and procedure
//   lists as arrays. The shipped registry has no behavioural store yet, so both are empty;
//   the store's list operations fill them once the store is part of the registry.

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

void spawn_code_check_on_lane(const WorkerRequest& request, WorkerHandles& handles);
void kill_lane_children();
nlohmann::json behavioral_records(core::AgentEngine& engine);

} // namespace dz::ui::worker
