#pragma once
// The nineteen automation methods: direct access to the virtual display and browser, the
// spatial tool, the behavioural store, the skill catalog and the soul.
//
// Each request runs as a task of the automation lane and always answers a "result"; a failure
// is {"error": <text>} inside it. Three methods act on the display directly for the worker's
// client - the user's own program, not the model - and so skip approval: `computer.capture`,
// `computer.health` and `browser.snapshot`. The others are tool calls through the registry's
// full dispatch at requested level 2 (Accept Edits until a turn has set the posture); between
// turns there is no approval gate, so a call that needs approval is refused.

#include <string>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint8_t kAutomationRequestedPosture = 2;
inline constexpr std::string_view kDefaultLintedSkill = "computer-use-operator";

// One handler per method; each runs its task on the automation permit the loop took.
void computer_action(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_observe(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_interpret(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_consult(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_orchestrate(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_capture(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_health(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void computer_patterns(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void browser_navigate(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void browser_action(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void browser_snapshot(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void spatial_query(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void spatial_ground(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void spatial_execute(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void spatial_health(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void skills_dag(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void skills_forge(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void skills_lint(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void soul_status(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

} // namespace dz::ui::worker
