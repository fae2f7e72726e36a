#pragma once
// Swarm formation as the desktop application drives it, the older `swarm` method, and the
// fixed answers of command recovery and the task board.
//
// A formation runs live when the request carries a reviewed plan (a readable, non-empty
// "assignments" list), when `agentSwarm.formResume` names a formation with assignments still
// to do, or when "live" is true and the planner finds specialists; otherwise the plan is
// recorded as a "pending" formation without running anything. A live formation is a turn in
// all but name: it takes a turn_execution permit, waits for the turn gate, registers a
// cancellation token under its request id and counts as a pending turn, so that cancel, exit
// and shutdown stop it and undo and restore refuse while it runs.
//
// Formation records keep the run's outcome: "completed" and "deferred" stand, "failed" and
// "cancelled" become "partial_failure" with the raw value under "outcome". Every report and
// assignment entry carries a "status" and a "childSessionId" ("cs-<position>"). Ids come from
// the worker's formation counter; the worker keeps the newest 50 records.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/swarm_types.hpp"
#include "ui/worker/worker_methods.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kDefaultClassifySpecialists = 5;
inline constexpr std::uint64_t kDefaultFormSpecialists = 3;
inline constexpr std::string_view kDefaultClassifyObjective = "Verify system architecture and execute requested changes";
inline constexpr std::string_view kDefaultFormObjective = "Swarm task execution";
inline constexpr std::string_view kDefaultSwarmObjective = "Swarm execution";

// The record of a live run: outcome mapped to the application's statuses.
nlohmann::json live_formation_record(std::string id, std::string objective,
                                     const domain::types::SwarmRunResult& result,
                                     const std::vector<domain::types::SwarmAssignment>& assignments);
// The record of a plan that was not run: everything "pending".
nlohmann::json planned_formation_record(std::string id, std::string objective,
                                        const std::vector<domain::types::SwarmAssignment>& assignments);

// The assignments of a stored record still to run, with their dependencies on finished ones
// dropped; empty when every assignment completed.
std::vector<domain::types::SwarmAssignment> unfinished_assignments(const nlohmann::json& record);

// `agentSwarm.*`: the fixed settings, planning, formations (planned or live), their status,
// history, stream and reconciliation. A formation is admitted to turn_execution and the turn
// gate's line by the loop; one answered as a plan or from the records gives both back.
void swarm_settings(const WorkerRequest& request, WorkerHandles& handles);
void swarm_classify(const WorkerRequest& request, WorkerHandles& handles);
void swarm_form(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void swarm_form_resume(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void swarm_form_status(const WorkerRequest& request, WorkerHandles& handles);
void swarm_form_history(const WorkerRequest& request, WorkerHandles& handles);
void swarm_form_stream(const WorkerRequest& request, WorkerHandles& handles);
void swarm_form_reconcile(const WorkerRequest& request, WorkerHandles& handles);
// The worker keeps neither command actions nor a task board: empty lists, and "not found".
void command_actions_list(const WorkerRequest& request, WorkerHandles& handles);
void command_action_reconcile(const WorkerRequest& request, WorkerHandles& handles);
void project_tasks_list(const WorkerRequest& request, WorkerHandles& handles);
void project_tasks_move(const WorkerRequest& request, WorkerHandles& handles);

// `swarm`: the caller's assignments under the turn gate, answered in the older shape.
void spawn_swarm_task(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

} // namespace dz::ui::worker
