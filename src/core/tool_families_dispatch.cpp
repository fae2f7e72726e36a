// The computer-use, spatial and skill-forge tool families: the model's arguments turned into
// display actions, grounded spatial actions, closed-loop cycles and skill-tree operations.

#include <cmath>
#include <span>

#include <fmt/format.h>

#include "core/tool_outcome.hpp"
#include "core/tool_registry.hpp"
#include "domain/types/computer_use_types.hpp"
#include "domain/types/skill_types.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using domain::types::CancellationToken;
using domain::types::SpatialActionContract;

constexpr std::string_view kConsultObjective = "Environmental interpretation";
constexpr std::string_view kConsultApp = "VavevivCode";
constexpr std::string_view kConsultRequester = "consult-cli";
constexpr std::string_view kConsultWindow = "Active Window";
constexpr std::string_view kOrchestrateObjective = "Execute computer use operation";
constexpr std::string_view kSpatialObjective = "Spatial closed-loop execution";
constexpr std::array kAdvisoryRoles = {"VisualPerceiver", "StructuralAnalyst", "WorkflowNavigator", "RiskAssessor",
                                       "RecoverySpecialist"};

constexpr std::string_view kDefaultSkill = "computer-use-operator";
constexpr std::string_view kDefaultCloneTarget = "computer-use-fork";
constexpr std::string_view kDefaultPack = "tdd-enforcer";
constexpr std::string_view kDefaultExportFormat = "markdown";
constexpr std::string_view kDefaultImportName = "imported.md";

ToolCallOutcome from_result(Result<json> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return succeed(std::move(*result));
}

// Arguments are read by their expected type; a value of another type counts as absent. Of
// alternative keys the first one present decides, whatever its type.
const json* first_present(const json& args, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) {
        const auto found = args.find(std::string(key));
        if (found != args.end()) return &*found;
    }
    return nullptr;
}

std::optional<std::string> text_of(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> first_text_arg(const json& args, std::initializer_list<std::string_view> keys) {
    return text_of(first_present(args, keys));
}

std::optional<double> number_of(const json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// The contract fields both families read the same way.
SpatialActionContract base_contract(const json& args) {
    SpatialActionContract contract;
    if (auto action = first_text_arg(args, {"target_action", "sub_action"})) contract.action_name = std::move(*action);
    if (const auto som = plumbing::json::non_negative_integer(first_present(args, {"som_id"})))
        contract.som_id = static_cast<std::uint32_t>(*som); // higher bits dropped
    if (auto mode = first_text_arg(args, {"delivery_mode"})) contract.delivery_mode = std::move(*mode);
    contract.payload_text = first_text_arg(args, {"text", "value"});
    contract.keys = first_text_arg(args, {"keys", "key"});
    return contract;
}

SpatialActionContract computer_use_contract(const json& args) {
    auto contract = base_contract(args);
    contract.target_selector = first_text_arg(args, {"target_id", "selector", "ref", "element_id"});
    return contract;
}

SpatialActionContract spatial_contract(const json& args) {
    auto contract = base_contract(args);
    contract.target_selector = first_text_arg(args, {"target_id", "selector", "ref"});
    if (args.contains("x") && args.contains("y")) {
        contract.coordinates =
            domain::types::PointF{number_of(&args["x"]).value_or(0.0), number_of(&args["y"]).value_or(0.0)};
    }
    if (auto space = first_text_arg(args, {"coordinate_space"})) contract.coordinate_space = std::move(*space);
    if (const auto confidence = number_of(first_present(args, {"required_confidence"})))
        contract.required_confidence = static_cast<float>(*confidence);
    if (const auto occlusion = number_of(first_present(args, {"max_occlusion"}))) contract.max_occlusion = *occlusion;
    contract.expected_epoch =
        plumbing::json::non_negative_integer(first_present(args, {"expected_epoch"}));
    if (const auto* scroll = first_present(args, {"auto_scroll"}); scroll != nullptr && scroll->is_boolean())
        contract.auto_scroll_if_needed = scroll->get<bool>();
    return contract;
}

json observation_to_tool_value(const EnvironmentObservation& observation) {
    return environment_observation_to_value(observation);
}

json plan_to_value(const domain::SpatialActionPlan& plan) {
    json steps = json::array();
    for (const auto& step : plan.steps) steps.push_back(domain::types::spatial_action_contract_to_value(step));
    return json{{"steps", std::move(steps)},
                {"target_id", plan.target_id},
                {"estimated_cost_tokens", plan.estimated_cost_tokens},
                {"recovery_policy", plan.recovery_policy}};
}

} // namespace

// ---------------------------------------------------------------- confirming a risky step

CycleConfirmer ToolRegistry::closed_loop_confirmer(std::string tool, const std::optional<CancellationToken>& token) {
    return [this, tool = std::move(tool), token](std::string_view, const SpatialActionContract& contract,
                                                 std::string_view risk_finding) {
        const std::string key = fmt::format("{}:confirm:{}", tool, contract.action_name);
        const auto approvals = session_approvals();
        if (std::ranges::find(approvals, key) != approvals.end()) return true;
        auto permit = approval_permit().acquire(token);
        if (!permit) return false;
        const auto gate = approval_gate();
        if (!gate || !*gate) return false;
        const std::string shown = plumbing::DeterministicSecretRedactor::redact(
            plumbing::json::to_compact(domain::types::spatial_action_contract_to_value(contract)));
        const auto answer =
            domain::types::approval_answer_from_byte((*gate)(tool, std::string(risk_finding), key, shown));
        switch (answer) {
        case domain::types::ApprovalAnswer::AllowOnce:
            append_approval_log(fmt::format("{}: allow_once ({})", tool, key));
            return true;
        case domain::types::ApprovalAnswer::AllowSession:
            approve_for_session(key, fmt::format("{}: allow_session ({})", tool, key));
            return true;
        case domain::types::ApprovalAnswer::Deny: break;
        }
        return false;
    };
}

// ---------------------------------------------------------------- computer use

ToolCallOutcome ToolRegistry::dispatch_computer_use_tool(const json& args,
                                                         const std::optional<CancellationToken>& token) {
    const std::string action =
        plumbing::ascii_lower(plumbing::utf8::trim(first_text_arg(args, {"action"}).value_or("capture")));
    const auto& orchestrator = families_.orchestrator;
    const bool meta = action == "observe" || action == "env_observe" || action == "interpret" ||
                      action == "env_interpret" || action == "consult_swarm" || action == "swarm_consult" ||
                      action == "orchestrate" || action == "closed_loop";
    if (meta && !orchestrator) return unavailable("computer_use");

    if (action == "observe" || action == "env_observe") return succeed(observation_to_tool_value(orchestrator->observe()));
    if (action == "interpret" || action == "env_interpret")
        return succeed(orchestrator->interpret(orchestrator->observe()));
    if (action == "consult_swarm" || action == "swarm_consult") {
        ConsultationRequest request;
        request.consultation_id = std::string(kConsultRequester);
        request.objective = first_text_arg(args, {"goal", "objective"}).value_or(std::string(kConsultObjective));
        request.app_name = first_text_arg(args, {"app"}).value_or(std::string(kConsultApp));
        request.window_title = std::string(kConsultWindow);
        request.requested_roles.assign(kAdvisoryRoles.begin(), kAdvisoryRoles.end());
        return succeed(domain::types::swarm_consultation_to_value(orchestrator->consult(request)));
    }
    if (action == "orchestrate" || action == "closed_loop") {
        const std::string objective =
            first_text_arg(args, {"goal", "objective"}).value_or(std::string(kOrchestrateObjective));
        return from_result(orchestrator->execute_closed_loop_cycle(objective, computer_use_contract(args),
                                                                   closed_loop_confirmer("computer_use", token)));
    }

    if (!families_.display) return unavailable("computer_use");
    // The model acts as the agent: naming a human viewer must not pass, release or retake
    // the viewer's lease.
    json request = args;
    request["actor"] = "agent";
    Result<json> result;
    {
        std::lock_guard lock(*families_.display_mutex);
        result = families_.display->execute_action(request);
    }
    return from_result(std::move(result));
}

// ---------------------------------------------------------------- spatial

ToolCallOutcome ToolRegistry::dispatch_spatial_tool(const json& args, const std::optional<CancellationToken>& token) {
    const auto& engine = families_.spatial_engine;
    if (!engine) return unavailable("spatial_interact");
    const std::string action = first_text_arg(args, {"action"}).value_or("execute");
    const auto contract = spatial_contract(args);

    if (action == "ground") return succeed(plumbing::json::to_value(engine->refresh_and_ground(contract)));
    if (action == "plan") return succeed(plan_to_value(engine->refresh_and_plan(contract)));
    if (action == "query") {
        const std::string origin = first_text_arg(args, {"origin_id", "target_id"}).value_or("");
        const std::string direction = first_text_arg(args, {"direction"}).value_or("right");
        const auto match = engine->query_directional(origin, direction);
        return succeed(json{{"origin", origin},
                            {"direction", direction},
                            {"matches", match ? domain::types::spatial_target_to_value(*match) : json(nullptr)}});
    }
    if (action == "audit") return succeed(engine->audit_health());
    if (action == "reconcile") {
        std::vector<json> elements;
        if (const auto found = args.find("interactiveElements"); found != args.end() && found->is_array())
            elements.assign(found->begin(), found->end());
        return succeed(domain::types::spatial_scene_to_value(engine->reconcile_dom_and_visual(elements)));
    }
    if (action == "run_plan" || action == "execute_plan") return from_result(engine->execute_plan(contract));
    if (action == "orchestrate" || action == "closed_loop") {
        if (!families_.orchestrator) return unavailable("spatial_interact");
        const std::string objective = first_text_arg(args, {"goal", "objective"}).value_or(std::string(kSpatialObjective));
        return from_result(families_.orchestrator->execute_closed_loop_cycle(
            objective, contract, closed_loop_confirmer("spatial_interact", token)));
    }
    return from_result(engine->execute_spatially_grounded_action(contract));
}

// ---------------------------------------------------------------- skill forge

ToolCallOutcome ToolRegistry::dispatch_skill_forge_tool(const json& args, const fs::path& workspace_root) {
    const std::string action = first_text_arg(args, {"action"}).value_or("list_dag");
    const std::string id = first_text_arg(args, {"id"}).value_or(std::string(kDefaultSkill));
    const bool syncing = action == "sync_vault" || action == "sync";
    // The dropped files are read before the catalog is locked: no lock is held across I/O.
    std::vector<DropVaultFile> dropped;
    if (syncing && families_.skills_ingestor) dropped = families_.skills_ingestor->read_drop_vault_files(workspace_root);

    return with_skill_tree([&](domain::interfaces::ISkillTreeCatalog* tree) -> ToolCallOutcome {
        if (tree == nullptr) return unavailable("skill_forge");
        if (action == "list_dag" || action == "list" || action == "dag") return succeed(tree->evaluate_dag());
        if (action == "lint") return from_result(tree->lint_and_autofix_skill(id, false));
        if (action == "autofix" || action == "doctor") return from_result(tree->lint_and_autofix_skill(id, true));
        if (action == "forge" || action == "create" || action == "wizard") return from_result(tree->forge_skill(args));
        if (action == "clone" || action == "fork") {
            const std::string target = first_text_arg(args, {"prompt"}).value_or(std::string(kDefaultCloneTarget));
            return from_result(tree->clone_skill(id, target, std::nullopt));
        }
        if (action == "apply_pack" || action == "power_up")
            return from_result(tree->apply_power_up_pack(id, first_text_arg(args, {"pack"}).value_or(std::string(kDefaultPack))));
        if (action == "export") {
            const std::string format = first_text_arg(args, {"format"}).value_or(std::string(kDefaultExportFormat));
            return from_result(tree->export_node(id, format));
        }
        if (action == "ingest") {
            const std::string name = first_text_arg(args, {"id"}).value_or(std::string(kDefaultImportName));
            std::string content;
            if (args.contains("content")) content = first_text_arg(args, {"content"}).value_or("");
            else content = first_text_arg(args, {"prompt"}).value_or("");
            return succeed(tree->ingest_multi_format(name, content));
        }
        if (syncing) {
            json ingested = json::array();
            for (const auto& file : dropped) ingested.push_back(tree->ingest_multi_format(file.name, file.content));
            return succeed(json{{"syncedCount", ingested.size()},
                                {"totalCatalogSkills", tree->skill_count()},
                                {"activeSoul", tree->active_soul().name},
                                {"ingested", std::move(ingested)}});
        }
        if (action == "soul_status" || action == "soul") {
            json competencies = json::object();
            for (const auto& [name, value] : tree->competencies()) competencies[name] = value;
            return succeed(json{{"activeSoul", domain::types::soul_document_to_value(tree->active_soul())},
                                {"competencies", std::move(competencies)}});
        }
        return fail(fmt::format("Unsupported skill_forge action '{}'", action));
    });
}

} // namespace dz::core
