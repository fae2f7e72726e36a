#include "ui/worker/automation_methods.hpp"

#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "ui/worker/extended_replies.hpp"
#include "ui/worker/extended_seams.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
using M = ExtendedMethod;
namespace pj = plumbing::json;

json error_value(std::string text) { return json{{"error", std::move(text)}}; }

json from_result(const Result<json>& outcome) {
    return outcome ? *outcome : error_value(outcome.error().message);
}

// Parameters with "action" set: always, or only when the client gave none.
std::optional<json> with_action(const json& params, std::string_view action, bool always) {
    json arguments = params.is_null() ? json::object() : params;
    if (!arguments.is_object()) return std::nullopt;
    if (always || !arguments.contains("action")) arguments["action"] = std::string(action);
    return arguments;
}

struct ToolRoute {
    std::string_view tool;
    std::string_view action;  // empty: the parameters go unchanged
    bool always = true;
};

std::optional<ToolRoute> tool_route(M method) {
    switch (method) {
    case M::ComputerAction:
        return ToolRoute{"computer_use", {}, false};
    case M::ComputerObserve:
        return ToolRoute{"computer_use", "observe"};
    case M::ComputerInterpret:
        return ToolRoute{"computer_use", "interpret"};
    case M::ComputerConsult:
        return ToolRoute{"computer_use", "consult_swarm"};
    case M::ComputerOrchestrate:
        return ToolRoute{"computer_use", "orchestrate"};
    case M::BrowserNavigate:
        return ToolRoute{"browser_use", "navigate", false};
    case M::BrowserAction:
        return ToolRoute{"browser_use", {}, false};
    case M::SpatialQuery:
        return ToolRoute{"spatial_interact", "query"};
    case M::SpatialGround:
        return ToolRoute{"spatial_interact", "ground"};
    case M::SpatialExecute:
        return ToolRoute{"spatial_interact", "execute"};
    case M::SpatialHealth:
        return ToolRoute{"spatial_interact", "audit"};
    default:
        return std::nullopt;
    }
}

json run_tool(const ToolRoute& route, const std::string& request_id, const json& params, core::AgentEngine& engine) {
    std::optional<json> arguments = route.action.empty()
                                        ? std::optional<json>(params.is_null() ? json::object() : params)
                                        : with_action(params, route.action, route.always);
    if (!arguments) return error_value("The parameters must be a JSON object.");
    const core::DispatchCall call("req-" + request_id, std::string(route.tool), std::move(*arguments));
    const auto record = engine.tool_registry()->dispatch_tool(call, engine.workspace_root(), std::nullopt,
                                                              kAutomationRequestedPosture);
    if (record.success) return record.output;
    return json{{"error", record.error ? json(*record.error) : json(nullptr)}};
}

// The display, called for the client itself: no tool call, no approval.
json run_on_display(bool browser, std::string_view action, const json& params, core::AgentEngine& engine) {
    auto arguments = with_action(params, action, false);
    if (!arguments) return error_value("The parameters must be a JSON object.");
    auto& registry = *engine.tool_registry();
    return registry.with_display_lock([&]() -> json {
        const auto& display = registry.tool_families().display;
        if (!display) return error_value("The virtual display is not available in this build.");
        return from_result(browser ? display->execute_browser_action(*arguments) : display->execute_action(*arguments));
    });
}

bool forbids_skill_changes(core::AgentEngine& engine) {
    return engine.current_posture() == domain::types::ExecutionPosture::Plan;
}

json run_on_skill_catalog(M method, const json& params, core::AgentEngine& engine) {
    const bool autofix = true_param(params, "autofix");
    if ((method == M::SkillsForge || (method == M::SkillsLint && autofix)) && forbids_skill_changes(engine)) {
        return error_value("ExecutionPosture::Plan forbids skill mutations.");
    }
    const std::string skill = text_param(params, "id", kDefaultLintedSkill);
    return engine.tool_registry()->with_skill_tree([&](domain::interfaces::ISkillTreeCatalog* tree) -> json {
        if (tree == nullptr) return error_value("The skill catalog is not available in this build.");
        switch (method) {
        case M::SkillsDag:
            return tree->evaluate_dag();
        case M::SkillsForge:
            return from_result(tree->forge_skill(params));
        case M::SkillsLint:
            return from_result(tree->lint_and_autofix_skill(skill, autofix));
        default: {
            json competencies = json::object();
            for (const auto& [name, score] : tree->competencies()) competencies[name] = score;
            return json{{"activeSoul", pj::to_value(tree->active_soul())}, {"competencies", std::move(competencies)}};
        }
        }
    });
}

} // namespace

json dispatch_automation_method(ExtendedMethod method, const std::string& request_id, const json& params,
                                core::AgentEngine& engine) {
    if (auto route = tool_route(method)) return run_tool(*route, request_id, params, engine);
    switch (method) {
    case M::ComputerCapture:
        return run_on_display(false, "capture", params, engine);
    case M::ComputerHealth:
        return run_on_display(false, "audit_health", params, engine);
    case M::BrowserSnapshot:
        return run_on_display(true, "snapshot", params, engine);
    case M::ComputerPatterns:
        return behavioral_records(engine);
    default:
        return run_on_skill_catalog(method, params, engine);
    }
}

void spawn_automation_task(ExtendedMethod method, const WorkerRequest& request, WorkerHandles& handles) {
    auto permit = admit_to_lane(handles, request.id, CapabilityLane::Automation);
    if (!permit) return;
    // Tool dispatch may wait on file jobs of the pool: a thread of its own.
    handles.tasks.add(spawn_dedicated_task(
        [method, engine = handles.engine, out = handles.out, id = request.id, params = request.params, permit]() mutable {
            json result;
            try {
                result = dispatch_automation_method(method, id, params, *engine);
            } catch (const std::exception& fault) {
                result = error_value(fault.what());
            }
            emit_jsonl_line(*out, response_result(id, std::move(result)));
            permit.reset();
        }));
}

} // namespace dz::ui::worker
