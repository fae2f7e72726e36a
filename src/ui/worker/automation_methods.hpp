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
#include "ui/worker/extended_method_match.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint8_t kAutomationRequestedPosture = 2;
inline constexpr std::string_view kDefaultLintedSkill = "computer-use-operator";

// The result of one automation method; never fails (failures are {"error": ...}).
nlohmann::json dispatch_automation_method(ExtendedMethod method, const std::string& request_id,
                                          const nlohmann::json& params, core::AgentEngine& engine);

void spawn_automation_task(ExtendedMethod method, const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
