/*
 * Answers each automation request from a thread of its own, so the caller only starts the task and
 * returns. A handler picks one of four bodies: a tool call through the registry, a direct display
 * action, a skill catalog call or the behavioural lists. It wraps that body as an `AutomationRun`
 * and hands it to `spawn_automation_task`, which runs it, turns a standard exception into an error
 * value and writes one response line. The lane permit travels with the task and is let go after
 * that line.
 */
#include "ui/worker/automation_methods.hpp"

#include <functional>

#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/behavioral_records.hpp"
#include "ui/worker/worker_frames.hpp"
#include "plumbing/json/value.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

// The shape a failure takes inside a "result"; clients tell it from a success by the "error"
// member.
json error_value(std::string text) { return json{{"error", std::move(text)}}; }

// Only the message of a failed outcome reaches the client; a success is copied out whole.
json from_result(const Result<json>& outcome) {
    return outcome ? *outcome : error_value(outcome.error().message);
}

// Parameters with "action" set: always, or only when the client gave none.
std::optional<json> with_action(const json& params, std::string_view action, bool always) {
    // Absent parameters count as an empty object, so a request without any still gets its action.
    // An array, text or number gives no value, which the callers answer as an error.
    json arguments = params.is_null() ? json::object() : params;
    if (!arguments.is_object()) return std::nullopt;
    // With `always`, {"action":"click"} sent to a route for "observe" becomes "observe". Without
    // it, "click" stays and only {} would be given the route's action.
    if (always || !arguments.contains("action")) arguments["action"] = std::string(action);
    return arguments;
}

// Names the tool behind a method and how its action is chosen. The views own no text, so a route
// must be built from strings that outlive the task; the handlers below use literals.
struct ToolRoute {
    std::string_view tool;
    std::string_view action;  // empty: the parameters go unchanged
    bool always = true;
};

// Builds a tool call from the request and sends it through the registry's dispatch, then reduces
// the tool's record to either its output or an error value.
json run_tool(const ToolRoute& route, const std::string& request_id, const json& params, core::AgentEngine& engine) {
    // A route without an action bypasses `with_action` and its object check, leaving the shape of
    // the parameters to the dispatch. The refusal below can therefore only come from a route that
    // names an action.
    std::optional<json> arguments = route.action.empty()
                                        ? std::optional<json>(params.is_null() ? json::object() : params)
                                        : with_action(params, route.action, route.always);
    if (!arguments) return error_value("The parameters must be a JSON object.");
    // The call's id derives from the request's: request "7" dispatches as "req-7".
    const core::DispatchCall call("req-" + request_id, std::string(route.tool), std::move(*arguments));
    const auto record = engine.tool_registry()->dispatch_tool(call, engine.workspace_root(), std::nullopt,
                                                              kAutomationRequestedPosture);
    if (record.success) return record.output;
    // A failed record without an error text still answers with an "error" member, set to null, so
    // it cannot be mistaken for output.
    return json{{"error", record.error ? json(*record.error) : json(nullptr)}};
}

// The display, called for the client itself: no tool call, no approval.
json run_on_display(bool browser, std::string_view action, const json& params, core::AgentEngine& engine) {
    auto arguments = with_action(params, action, false);
    if (!arguments) return error_value("The parameters must be a JSON object.");
    auto& registry = *engine.tool_registry();
    // The display is looked up and used inside the callback, so the lock covers the whole action
    // and the reference does not outlive it.
    return registry.with_display_lock([&]() -> json {
        const auto& display = registry.tool_families().display;
        if (!display) return error_value("The virtual display is not available in this build.");
        return from_result(browser ? display->execute_browser_action(*arguments) : display->execute_action(*arguments));
    });
}

// The posture is read at the moment of the call, so a change made by a turn counts for the next
// request.
bool forbids_skill_changes(core::AgentEngine& engine) {
    return engine.current_posture() == domain::types::ExecutionPosture::Plan;
}

enum class SkillCall : std::uint8_t { Dag, Forge, Lint, Soul };

// Checks the posture first, then does the whole call inside the registry's skill tree callback.
// The pointer must not be kept beyond that callback.
json run_on_skill_catalog(SkillCall call, const json& params, core::AgentEngine& engine) {
    const bool autofix = true_param(params, "autofix");
    // Forging is refused under the Plan posture, and so is linting when it may rewrite the skill.
    // A lint without "autofix" goes through, as do the graph and soul reads.
    if ((call == SkillCall::Forge || (call == SkillCall::Lint && autofix)) && forbids_skill_changes(engine)) {
        return error_value("ExecutionPosture::Plan forbids skill mutations.");
    }
    // Only the lint call uses this name; the others ignore it.
    const std::string skill = text_param(params, "id", kDefaultLintedSkill);
    return engine.tool_registry()->with_skill_tree([&](domain::interfaces::ISkillTreeCatalog* tree) -> json {
        if (tree == nullptr) return error_value("The skill catalog is not available in this build.");
        switch (call) {
        case SkillCall::Dag:
            return tree->evaluate_dag();
        case SkillCall::Forge:
            // The catalog gets the client's parameters unchanged and its refusal comes back as an
            // error value.
            return from_result(tree->forge_skill(params));
        case SkillCall::Lint:
            return from_result(tree->lint_and_autofix_skill(skill, autofix));
        case SkillCall::Soul:
            // The one case that leaves the switch: the soul's answer is put together below from
            // the active soul and the competency scores.
            break;
        }
        // Starts as an object, so a catalog without competencies answers {} and not null.
        json competencies = json::object();
        for (const auto& [name, score] : tree->competencies()) competencies[name] = score;
        return json{{"activeSoul", pj::to_value(tree->active_soul())}, {"competencies", std::move(competencies)}};
    });
}

using AutomationRun = std::function<json(const std::string& request_id, const json& params, core::AgentEngine& engine)>;

// The route is captured by value because the body runs after the handler has returned.
AutomationRun through_tool(ToolRoute route) {
    return [route](const std::string& id, const json& params, core::AgentEngine& engine) {
        return run_tool(route, id, params, engine);
    };
}

// The captured `action` is a view, so callers must pass text that lives as long as the program,
// such as a literal.
AutomationRun on_display(bool browser, std::string_view action) {
    return [browser, action](const std::string&, const json& params, core::AgentEngine& engine) {
        return run_on_display(browser, action, params, engine);
    };
}

AutomationRun on_skill_catalog(SkillCall call) {
    return [call](const std::string&, const json& params, core::AgentEngine& engine) {
        return run_on_skill_catalog(call, params, engine);
    };
}

// Takes the request id and parameters only to fit `AutomationRun`; neither affects the answer.
json patterns(const std::string&, const json&, core::AgentEngine& engine) { return behavioral_records(engine); }

// Everything the thread needs is copied into the closure, since the request and the handles belong
// to the caller. The admission is read only here, before the thread starts.
void spawn_automation_task(AutomationRun run, const WorkerRequest& request, WorkerHandles& handles,
                           MethodAdmission& admitted) {
    auto permit = admitted.shared_lane();
    // Tool dispatch may wait on file jobs of the pool: a thread of its own.
    handles.tasks.add(spawn_dedicated_task(
        [run, engine = handles.engine, out = handles.out, id = request.id, params = request.params, permit]() mutable {
            // Filled by the body or by the catch block, so both ways lead to the same single
            // response line.
            json result;
            try {
                result = run(id, params, *engine);
            } catch (const std::exception& fault) {
                result = error_value(fault.what());
            }
            emit_jsonl_line(*out, response_result(id, std::move(result)));
            // Let go only after the answer is written, so the lane still counts the task while it
            // emits. Changing a captured value is what makes the lambda mutable.
            permit.reset();
        }));
}

} // namespace

// The client's own "action" goes to the tool as sent. The route names none, so its `false` has no
// effect.
void computer_action(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"computer_use", {}, false}), r, h, a);
}
void computer_observe(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"computer_use", "observe"}), r, h, a);
}
void computer_interpret(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"computer_use", "interpret"}), r, h, a);
}
// The tool's action is "consult_swarm", which differs from the method's name.
void computer_consult(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"computer_use", "consult_swarm"}), r, h, a);
}
void computer_orchestrate(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"computer_use", "orchestrate"}), r, h, a);
}
void computer_capture(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_display(false, "capture"), r, h, a);
}
void computer_health(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_display(false, "audit_health"), r, h, a);
}
void computer_patterns(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(patterns, r, h, a);
}
// "navigate" is only a default: a request that names its own action keeps it.
void browser_navigate(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"browser_use", "navigate", false}), r, h, a);
}
void browser_action(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"browser_use", {}, false}), r, h, a);
}
void browser_snapshot(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_display(true, "snapshot"), r, h, a);
}
void spatial_query(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"spatial_interact", "query"}), r, h, a);
}
void spatial_ground(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"spatial_interact", "ground"}), r, h, a);
}
void spatial_execute(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"spatial_interact", "execute"}), r, h, a);
}
// Asks the spatial tool for "audit"; the tool's action names do not follow the method names.
void spatial_health(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(through_tool(ToolRoute{"spatial_interact", "audit"}), r, h, a);
}
void skills_dag(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_skill_catalog(SkillCall::Dag), r, h, a);
}
void skills_forge(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_skill_catalog(SkillCall::Forge), r, h, a);
}
// Reads only, unless the parameters ask for "autofix", in which case the posture check applies.
void skills_lint(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_skill_catalog(SkillCall::Lint), r, h, a);
}
void soul_status(const WorkerRequest& r, WorkerHandles& h, MethodAdmission a) {
    spawn_automation_task(on_skill_catalog(SkillCall::Soul), r, h, a);
}

} // namespace dz::ui::worker
