// Skill, soul, swarm, CI and computer-use slash commands. They act on the specialist families
// the tool registry owns; a family this build does not have answers with a sentence naming
// what is missing.

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/computer_use_orchestrator.hpp"
#include "core/engine.hpp"
#include "core/skill_discovery_cache.hpp"
#include "core/slash_commands_internal.hpp"
#include "domain/types/profile_types.hpp"
#include "domain/types/computer_use_types.hpp"
#include "domain/types/skill_types.hpp"
#include "domain/types/spatial_types.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core::slash {

namespace {

using nlohmann::json;

// Stands in as the objective when "/diridu" or "/swarm" comes without text.
constexpr std::string_view kDefaultSwarmObjective =
    "Audit, harden, and verify workspace architecture";
constexpr std::uint64_t kSlashSwarmSpecialists = 5;
constexpr std::string_view kDefaultForgePrompt = "riveruvu-custom-operator";
// The size and title of the test picture that "/vision" draws when it is given no image path.
constexpr std::uint32_t kVisionTestWidth = 800;
constexpr std::uint32_t kVisionTestHeight = 600;
constexpr std::string_view kVisionTestTitle = "DOVOZAD-UDIZA Vision";
constexpr std::string_view kOrchestrationLabel = "Slash command orchestration";
constexpr std::string_view kNoOrchestrator =
    "The computer-use orchestrator is not available in this build.";
constexpr std::string_view kNoBehavioralStore =
    "The behavioural knowledge store is not available in this build.";
constexpr std::string_view kConsultationId = "consult-slash";
constexpr std::string_view kDefaultConsultObjective = "Analyze active window";
// Copied into the request in this order. They are plain character pointers, turned into strings
// only when the request is filled.
constexpr std::array kAdvisoryRoles = {"VisualPerceiver", "StructuralAnalyst", "WorkflowNavigator",
                                       "RiskAssessor", "RecoverySpecialist"};

// Joins two independent sources, and either may be absent. Without an ingestor the workspace list
// is rendered from an empty vector, and without a skill tree "skillTreeDag" is null, so this
// command still answers with JSON where "/soul" and "/forge" answer with a sentence.
std::string skills(AgentEngine& engine) {
    std::vector<domain::types::SkillManifest> found;
    if (const auto& ingestor = engine.services().skills) {
        found = discover_skills_cached(engine.workspace_root(), *ingestor);
    }
    // Only the evaluation runs under the skill-tree lock. Folder discovery is finished before it,
    // and the text is rendered after it.
    json evaluation = engine.tool_registry()->with_skill_tree(
        [](const domain::interfaces::ISkillTreeCatalog* tree) -> json {
            return tree ? tree->evaluate_dag() : json(nullptr);
        });
    return indented(json{{"skillTreeDag", std::move(evaluation)},
                         {"workspaceSkills", domain::types::skill_manifests_to_value(found)}});
}

// The active soul and the competency scores, read in one hold of the skill-tree lock.
std::string soul(AgentEngine& engine) {
    return engine.tool_registry()->with_skill_tree(
        [](const domain::interfaces::ISkillTreeCatalog* tree) -> std::string {
            if (tree == nullptr) return std::string(kNoSkillTree);
            // Starts as an object so that a soul without competencies shows {} and not null.
            json scores = json::object();
            for (const auto& [name, score] : tree->competencies()) scores[name] = score;
            return indented(json{{"activeSoul", domain::types::soul_document_to_value(
                                                     tree->active_soul())},
                                 {"competencies", std::move(scores)}});
        });
}

// Forges a node from the argument text; the lock is held across forging and rendering so the
// reply shows the catalog as this command left it.
std::string forge(AgentEngine& engine, std::string_view arguments) {
    return engine.tool_registry()->with_skill_tree(
        [&](domain::interfaces::ISkillTreeCatalog* tree) -> std::string {
            // The callback runs even when there is no tree, so the pointer must be tested before
            // use.
            if (tree == nullptr) return std::string(kNoSkillTree);
            // "/forge" alone sends the default prompt, while "/forge lint rules" sends {"prompt":
            // "lint rules"}, with the case kept as typed.
            const json request{
                {"prompt", arguments.empty() ? std::string(kDefaultForgePrompt)
                                             : std::string(arguments)}};
            auto forged = tree->forge_skill(request);
            if (!forged) return "Skill forge error: " + message_of(forged.error());
            return indented(*forged);
        });
}

// Serves both "/diridu" and "/swarm". It returns the classifier's verdict as JSON and takes no
// registry lock for it.
std::string diridu(AgentEngine& engine, std::string_view arguments) {
    const auto& classifier = engine.tool_registry()->tool_families().swarm_classifier;
    if (!classifier) return std::string(kNoSwarmClassifier);
    // A view of either the constant or the caller's text. Both outlive the call, so nothing is
    // copied here.
    const std::string_view objective = arguments.empty() ? kDefaultSwarmObjective : arguments;
    return indented(
        classifier->classify_task_for_diridu(objective, {}, std::nullopt, kSlashSwarmSpecialists));
}

// The first word of the argument text, lowered, and the trimmed rest.
std::pair<std::string, std::string_view> split_sub_command(std::string_view arguments) {
    // Steps through whole code points, so a multi-byte white-space character ends the word just as
    // a plain space does.
    std::size_t end = 0;
    while (end < arguments.size()) {
        const auto step = plumbing::utf8::decode_at(arguments, end);
        // Bytes that do not decode stay part of the word, because only a valid code point can
        // count as white space.
        if (step.valid && plumbing::utf8::is_white_space(step.code_point)) break;
        // Moves at least one byte even if the decoder reports a length of 0, otherwise the loop
        // would not end.
        end += std::max<std::size_t>(step.length, 1);
    }
    // "Consult  Check Totals" gives "consult" and "Check Totals": only the first word loses its
    // case. Empty input gives two empty parts. The second part is a view into the caller's text
    // and must not outlive it.
    return {lowered(arguments.substr(0, end)), plumbing::utf8::trim(arguments.substr(end))};
}

// A consultation about the observed window: its elements, modal state and the five advisory
// roles.
core::ConsultationRequest consultation_request(const core::EnvironmentObservation& observation,
                                               std::string_view objective) {
    core::ConsultationRequest request;
    request.consultation_id = std::string(kConsultationId);
    request.objective = objective.empty() ? std::string(kDefaultConsultObjective) : std::string(objective);
    request.app_name = observation.app_name;
    request.window_title = observation.window_title;
    // The request carries element ids alone, in the order of the observation.
    for (const auto& element : observation.elements) request.element_ids.push_back(element.id);
    request.requested_roles.assign(kAdvisoryRoles.begin(), kAdvisoryRoles.end());
    request.modal_detected = observation.modal_detected;
    return request;
}

// Both lists are read and converted in one hold of the store's lock.
std::string patterns(ToolRegistry& registry) {
    // The callback receives null when the store is absent, and that case is answered with a
    // sentence.
    return registry.with_behavioral_store(
        [](const domain::interfaces::IBehavioralKnowledgeStore* store) -> std::string {
            if (store == nullptr) return std::string(kNoBehavioralStore);
            auto found = store->list_patterns();
            auto procedures = store->list_procedures();
            return indented(
                json{{"patterns", domain::types::behavioral_patterns_to_value(found)},
                     {"procedures", domain::types::behavioral_procedures_to_value(procedures)}});
        });
}

// Treats the first word as a sub-command if it is a known one, otherwise sends the whole argument
// text to the display as an action. The display is checked first, so even "patterns" needs a build
// that has one.
std::string computer(AgentEngine& engine, std::string_view arguments) {
    auto& registry = *engine.tool_registry();
    const auto& families = registry.tool_families();
    if (!families.display) return std::string(kNoDisplay);
    const auto [sub_command, rest] = split_sub_command(arguments);
    // Names the sub-commands that dereference the orchestrator below. A new one that uses it must
    // be added here too, or it could reach a null pointer.
    const bool needs_orchestrator = sub_command == "observe" || sub_command == "interpret" ||
                                    sub_command == "consult" || sub_command == "orchestrate";
    if (needs_orchestrator && !families.orchestrator) return std::string(kNoOrchestrator);
    const auto& orchestrator = families.orchestrator;
    // The orchestrator takes the display's lock itself.
    if (sub_command == "observe") return core::observation_report(orchestrator->observe());
    // Takes a fresh observation for this call and interprets that one, so no earlier "observe" is
    // needed.
    if (sub_command == "interpret") return indented(orchestrator->interpret(orchestrator->observe()));
    if (sub_command == "consult") {
        // Kept in a local because the request is built from it: the element ids, window title and
        // modal state all describe the same moment.
        const auto observation = orchestrator->observe();
        return core::consultation_report(
            orchestrator->consult(consultation_request(observation, rest)));
    }
    // Text after the word is ignored.
    if (sub_command == "patterns") return patterns(registry);
    if (sub_command == "orchestrate") {
        domain::types::SpatialActionContract contract;
        contract.action_name = "click";
        // Without a target the selector keeps the contract's own default, so an absent target is
        // not passed on as an empty one written here.
        if (!rest.empty()) contract.target_selector = std::string(rest);
        auto cycle = orchestrator->execute_closed_loop_cycle(kOrchestrationLabel, contract);
        if (!cycle) return "Computer orchestration error: " + message_of(cycle.error());
        return indented(*cycle);
    }
    // A direct action passes the argument text as typed ("Capture" stays "Capture").
    const json request{
        {"action", arguments.empty() ? std::string("capture") : std::string(arguments)}};
    // "/computer" sends {"action": "capture"}, and "/computer zoom in" sends {"action": "zoom in"}
    // because "zoom" matches no sub-command. The lock covers the action alone and is released
    // before the result is rendered.
    auto result =
        registry.with_display_lock([&] { return families.display->execute_action(request); });
    if (!result) return "Computer action error: " + message_of(result.error());
    return indented(*result);
}

// With text it grounds a click on that target, and without text it reports the engine's health.
std::string spatial(AgentEngine& engine, std::string_view arguments) {
    const auto& families = engine.tool_registry()->tool_families();
    // Both are required for either form, since the engine works on the display.
    if (!families.display || !families.spatial_engine) return std::string(kNoDisplay);
    if (!arguments.empty()) {
        // A click on the named target with every other field at its default. The engine
        // locks the display, then its mediator.
        domain::types::SpatialActionContract contract;
        contract.action_name = "click";
        contract.target_selector = std::string(arguments);
        return plumbing::json::to_indented(families.spatial_engine->ground_on_new_scene(contract));
    }
    // The health audit runs under a display lock taken here. The grounding call above is left
    // unwrapped because the engine locks the display for itself.
    return indented(engine.tool_registry()->with_display_lock(
        [&] { return families.spatial_engine->audit_health(); }));
}

// Without text it asks for a snapshot of the page, and with text it navigates there.
std::string browser(AgentEngine& engine, std::string_view arguments) {
    auto& registry = *engine.tool_registry();
    const auto& display = registry.tool_families().display;
    if (!display) return std::string(kNoDisplay);
    json request{{"action", arguments.empty() ? "snapshot" : "navigate"}};
    // The key is added only for a navigation, so a snapshot request has no "url" at all.
    if (!arguments.empty()) request["url"] = std::string(arguments);
    auto result =
        registry.with_display_lock([&] { return display->execute_browser_action(request); });
    if (!result) return "Browser action error: " + message_of(result.error());
    return indented(*result);
}

// The two forms use different families. Without text the vision family describes a picture it
// draws itself, and with text the ingestor inspects an image in the workspace.
std::string vision(AgentEngine& engine, std::string_view arguments) {
    const auto& families = engine.tool_registry()->tool_families();
    if (arguments.empty()) {
        if (!families.vision) return std::string(kNoDisplay);
        const std::string svg = families.vision->generate_synthetic_svg(
            kVisionTestWidth, kVisionTestHeight, kVisionTestTitle);
        // Feeds the drawn picture straight back to the decoder, so one command exercises both
        // halves without needing a file.
        auto metadata = families.vision->decode_image_metadata(svg);
        // A failed decode is answered with the JSON word null, so this form replies with JSON
        // either way.
        return metadata ? indented(*metadata) : std::string("null");
    }
    if (!families.skills_ingestor) return std::string(kNoDisplay);
    // The image is read only inside the workspace, like the vision tool's.
    const auto& file_tools = engine.services().tool_services.file_tools;
    // The path check below depends on these tools, so without them the command refuses and does
    // not read the image.
    if (!file_tools)
        return "Vision inspect error: Workspace file tools are not available in this build.";
    const std::filesystem::path root = engine.workspace_root();
    // Acts as a gate and must stay ahead of the inspection: a path that fails the check ends the
    // command before the ingestor is asked to open anything.
    auto confined = file_tools->resolve_and_verify_workspace_path(root, arguments);
    if (!confined) return "Vision inspect error: " + message_of(confined.error());
    auto metadata = families.skills_ingestor->inspect_workspace_image(root, arguments);
    if (!metadata) return "Vision inspect error: " + message_of(metadata.error());
    return indented(*metadata);
}

} // namespace

// An empty optional means the word belongs to another group, not that the command failed; failures
// come back as text. Words are compared exactly, which relies on the caller having lowered them.
std::optional<std::string> run_family_command(const Invocation& call) {
    auto& engine = call.engine;
    const std::string_view word = call.word;
    if (word == "/skills") return skills(engine);
    if (word == "/soul") return soul(engine);
    if (word == "/forge") return forge(engine, call.arguments);
    if (word == "/diridu" || word == "/swarm") return diridu(engine, call.arguments);
    // Runs the gate within this call and renders its receipt. Argument text is ignored, as it is
    // for "/skills" and "/soul".
    if (word == "/ci" || word == "/daz")
        return domain::types::ci_gate_receipt_to_indented(engine.run_ci_gate_now());
    if (word == "/computer") return computer(engine, call.arguments);
    if (word == "/spatial") return spatial(engine, call.arguments);
    if (word == "/browser") return browser(engine, call.arguments);
    if (word == "/vision") return vision(engine, call.arguments);
    return std::nullopt;
}

} // namespace dz::core::slash
