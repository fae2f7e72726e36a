// ctest-labels: s05
// The computer-use, spatial and skill-forge tools of a registry built by the shipped factory:
// a real display, spatial engine, behavioural store, orchestrator and skill tree.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/tool_registry.hpp"
#include "domain/computer_use.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "infrastructure/shipped_tool_families.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::core::DispatchCall;
using dz::core::ToolCallRecord;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::make_turn_approval_gate;
using nlohmann::json;

// Drives the computer_use, vision_inspect, spatial_interact and skill_forge tools of a registry
// fitted with the shipped tool families, then runs whole agent turns against the same kinds of
// tools. The first fixture dispatches calls as the model would and looks behind them through
// on_display(), which reaches the registry's own display state. Approval questions go to a gate
// that logs them and gives a fixed answer, so tests can count who asked and about what. The second
// fixture scripts the model's replies and checks what came back to it, as well as the display. The
// viewer's lease is taken directly on the display, not through a tool, because tool calls cannot
// act as the human.
constexpr std::uint8_t kAllowOnce = 0;
constexpr std::uint8_t kAllowSession = 1;
constexpr std::uint8_t kDeny = 2;
// The posture a call asks for, passed with each dispatch; it is separate from the posture set on
// the registry through posture().
constexpr std::uint8_t kRequestedFull = 0;
constexpr std::uint8_t kRequestedAsk = 3;

// The epoch is part of the text, so this matches only when the viewer's lease is at epoch 2, as it
// is after one acquisition on a new display.
constexpr std::string_view kHumanHasControl = "human_has_control: Human viewer viewer-1 holds desktop lease (epoch 2)";
constexpr std::string_view kHighRisk = "High risk destructive action flagged; requires confirmation fence";

// The registry, its display and the log of questions are built anew for each test, so lease epochs
// and ledgers start from the same state.
class ToolFamilies : public ::testing::Test {
protected:
    dz::testing::TempDir workspace;
    std::shared_ptr<dz::core::ToolRegistry> registry = [] {
        dz::core::ToolRegistryServices services;
        services.tool_families = dz::infrastructure::shipped_tool_families;
        return dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>(), std::move(services));
    }();

    // The fields are in the order of the gate's parameters, because the gate fills them by
    // position.
    struct Asked {
        std::string tool, reason, key, arguments;
    };
    // Held while the gate adds to the log. The tests read the log without it, after dispatch has
    // returned.
    std::mutex asked_mutex;
    std::vector<Asked> asked;

    ToolCallRecord dispatch(std::string name, json arguments, std::uint8_t requested = kRequestedFull) {
        return registry->dispatch_tool(DispatchCall{"call", std::move(name), std::move(arguments)}, workspace.path(),
                                       std::nullopt, requested);
    }
    // Leaving out the gate passes a null one, which means there is nobody to ask.
    void posture(ExecutionPosture p, dz::domain::types::TurnApprovalGate gate = nullptr) {
        registry->configure_turn_security(p, std::nullopt, std::move(gate));
    }
    // Makes a gate that logs the question before it answers, so denied questions are counted too.
    // It points back to the fixture and must not be called after the fixture is gone.
    dz::domain::types::TurnApprovalGate answering(std::uint8_t answer) {
        return make_turn_approval_gate([this, answer](const std::string& tool, const std::string& reason,
                                                      const std::string& key, const std::string& arguments) {
            std::lock_guard lock(asked_mutex);
            asked.push_back({tool, reason, key, arguments});
            return answer;
        });
    }
    // Runs f on the concrete display, since the tests need fields the interface does not offer.
    // The plain auto return type drops references, so what callers get is a copy that no longer
    // depends on the display.
    template <class F> auto on_display(F&& f) {
        return registry->with_display([&](dz::domain::interfaces::IVirtualDisplayState* d) {
            auto* state = dynamic_cast<dz::domain::VirtualDisplayState*>(d);
            EXPECT_NE(state, nullptr);
            return f(*state);
        });
    }
    std::string element_value(std::string_view id) {
        return on_display([&](dz::domain::VirtualDisplayState& d) {
            for (const auto& window : d.windows)
                for (const auto& element : window.elements)
                    if (element.id == id) return element.value;
            // The marker tells an absent element from one with an empty value. It must be a
            // std::string, because both returns of the lambda have to have the same type.
            return std::string("<missing>");
        });
    }
    // Goes straight to the display and so plays the human side. A failed ASSERT here ends this
    // helper but not the test that called it.
    void take_lease_for_viewer() {
        const auto taken = on_display([](dz::domain::VirtualDisplayState& d) {
            return d.execute_action(json{{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}});
        });
        ASSERT_TRUE(taken);
        ASSERT_EQ((*taken)["holder"], "human");
    }
    // Packs holder, viewer and epoch into one string, such as "human/viewer-1/2", so a single
    // comparison shows whether any of them changed.
    std::string lease_text() {
        return on_display([](dz::domain::VirtualDisplayState& d) {
            return fmt::format("{}/{}/{}", d.lease_holder, d.lease_viewer.value_or("-"), d.lease_epoch);
        });
    }
};

// ---------------------------------------------------------------- computer use

TEST_F(ToolFamilies, ComputerUseWithoutActionCapturesAndMetaActionsAreTrimmedAndFolded) {
    const auto captured = dispatch("computer_use", json::object());
    ASSERT_TRUE(captured.success) << captured.error.value_or("");
    // The output alone would not name the default action, so the newest ledger entry is used to
    // show that a capture ran.
    EXPECT_EQ(on_display([](dz::domain::VirtualDisplayState& d) { return d.action_ledger.back()["action"]; }),
              "capture");

    // The padded and capitalised name must still select the observation; the keys checked below
    // are those of its result.
    const auto observed = dispatch("computer_use", json{{"action", "  Observe "}});
    ASSERT_TRUE(observed.success) << observed.error.value_or("");
    for (const char* key : {"window_id", "app_name", "frame_seq", "layout_epoch", "cursor", "regions", "elements",
                            "frame_hash", "modal_detected"})
        EXPECT_TRUE(observed.output.contains(key)) << key;

    const auto clicked = dispatch("computer_use", json{{"action", "Click"}, {"element_id", "btn-run"}});
    ASSERT_TRUE(clicked.success) << clicked.error.value_or("");
    EXPECT_EQ(clicked.output["resolvedElementId"], "btn-run");
}

TEST_F(ToolFamilies, ConsultWithoutArgumentsAsksTheFiveRoles) {
    const auto consulted = dispatch("computer_use", json{{"action", "consult_swarm"}});
    // Neither a consultation id nor a question is given, so the id below is a default. The roles
    // are compared as a list, which fixes their order as well.
    ASSERT_TRUE(consulted.success) << consulted.error.value_or("");
    EXPECT_EQ(consulted.output["consultation_id"], "consult-cli");
    std::vector<std::string> roles;
    for (const auto& insight : consulted.output["specialist_insights"]) roles.push_back(insight["specialist_role"]);
    EXPECT_EQ(roles, (std::vector<std::string>{"VisualPerceiver", "StructuralAnalyst", "WorkflowNavigator",
                                               "RiskAssessor", "RecoverySpecialist"}));
}

TEST_F(ToolFamilies, OrchestrateTakesSubActionAndValueAsTheContract) {
    // The outer action picks the orchestrator, while "sub_action" and "value" say what the step
    // does and with which text.
    const auto typed = dispatch(
        "computer_use", json{{"action", "orchestrate"}, {"sub_action", "type"}, {"element_id", "inp-cmd"},
                             {"value", "hello"}});
    ASSERT_TRUE(typed.success) << typed.error.value_or("");
    EXPECT_EQ(element_value("inp-cmd"), "hello");
}

TEST_F(ToolFamilies, TheModelCannotActAsTheHumanViewer) {
    take_lease_for_viewer();
    // Each call claims to come from the human. The second one is used again after the lease is
    // released.
    const std::vector<std::pair<std::string, json>> calls = {
        {"computer_use", json{{"action", "lease_release"}, {"actor", "human"}}},
        {"computer_use", json{{"action", "click"}, {"element_id", "btn-run"}, {"actor", "human"}}},
        {"browser_use", json{{"action", "dialog"}, {"actor", "human"}}},
    };
    for (const auto& [tool, args] : calls) {
        const auto record = dispatch(tool, args);
        EXPECT_FALSE(record.success) << args.dump();
        EXPECT_EQ(record.error, std::string(kHumanHasControl)) << args.dump();
        // Checked after each call: a refused release or click must leave the holder, the viewer
        // and the epoch as they were.
        EXPECT_EQ(lease_text(), "human/viewer-1/2");
    }
    // The same release request succeeds when it is made on the display itself, so it was the route
    // through the tool that made the claim count for nothing.
    ASSERT_TRUE(on_display([](dz::domain::VirtualDisplayState& d) {
        return d.execute_action(json{{"action", "lease_release"}, {"actor", "human"}}).has_value();
    }));
    // The identical click now works, still with its "actor" entry. The entry is not an error in
    // itself; it just does not get past a lease.
    const auto clicked = dispatch("computer_use", calls[1].second);
    ASSERT_TRUE(clicked.success) << clicked.error.value_or("");
    EXPECT_EQ(clicked.output["resolvedElementId"], "btn-run");
}

TEST_F(ToolFamilies, ADeniedRiskyStepIsRefusedAndTheGateSawTheContract) {
    // Full access does not silence the question about a risky step. With this posture the
    // dispatcher asks nothing, so the single logged question is the confirmer's.
    posture(ExecutionPosture::FullAccess, answering(kDeny));
    const auto record = dispatch("computer_use", json{{"action", "orchestrate"}, {"target_action", "format_disk"}});
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.error, fmt::format("confirmation_required: {}", kHighRisk));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].tool, "computer_use");
    EXPECT_EQ(asked[0].reason, kHighRisk);
    // The key is made of the tool, the word "confirm" and the action name, so an approval is tied
    // to one action of one tool.
    EXPECT_EQ(asked[0].key, "computer_use:confirm:format_disk");
    const auto shown = json::parse(asked[0].arguments);
    EXPECT_EQ(shown["action_name"], "format_disk");
    // The call gave no delivery mode, so the gate was shown the completed contract and not the raw
    // arguments.
    EXPECT_EQ(shown["delivery_mode"], "background");
}

TEST_F(ToolFamilies, UnderAskTheDispatcherAndTheConfirmerEachAskOnce) {
    posture(ExecutionPosture::Ask, answering(kAllowOnce));
    // Were the dispatcher's permit still held, the confirmer would wait on it for ever.
    const auto record =
        dispatch("computer_use", json{{"action", "orchestrate"}, {"target_action", "format_disk"}}, kRequestedAsk);
    // The cycle ran to its report (the dispatcher records its "success": false as a failure).
    EXPECT_TRUE(record.output.contains("pipeline")) << record.output.dump();
    EXPECT_EQ(record.output["executedContract"]["action_name"], "format_disk");
    // The order matters for the next check: the dispatcher's question about the call comes first,
    // the confirmer's question about the step second.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].key, "computer_use:confirm:format_disk");
    EXPECT_FALSE(registry->approval_permit().held());
}

TEST_F(ToolFamilies, ConfirmerAnswersTable) {
    struct Case {
        const char* name;
        bool gate;
        std::uint8_t answer;
        bool ran;
        // The number of questions after the same call has been made twice: 2 if each needs its own
        // approval, 1 if the first answer holds for the session, 0 if there is no gate.
        std::size_t asked_after_two;
    };
    for (const Case c : {Case{"allow once", true, kAllowOnce, true, 2}, Case{"allow session", true, kAllowSession, true, 1},
                         Case{"no gate", false, 0, false, 0}}) {
        SCOPED_TRACE(c.name);
        // A new registry for each row, so that a session approval or a changed display from one
        // row cannot affect the next. The row without a gate comes right after the session row and
        // must still be refused.
        registry = [] {
            dz::core::ToolRegistryServices services;
            services.tool_families = dz::infrastructure::shipped_tool_families;
            return dz::core::ToolRegistry::create(std::make_shared<dz::core::SharedMemoryStore>(), std::move(services));
        }();
        // The log belongs to the fixture and not to the registry, so it has to be emptied
        // separately.
        asked.clear();
        posture(ExecutionPosture::FullAccess, c.gate ? answering(c.answer) : nullptr);
        const json args{{"action", "closed_loop"}, {"target_action", "format_disk"}};
        const auto first = dispatch("computer_use", args);
        EXPECT_EQ(first.output.contains("pipeline"), c.ran) << first.output.dump();
        if (!c.ran) {
            EXPECT_EQ(first.error, fmt::format("confirmation_required: {}", kHighRisk));
        }
        // The result is not needed; this second call is made to see whether the gate is asked
        // again.
        dispatch("computer_use", args);
        EXPECT_EQ(asked.size(), c.asked_after_two);
    }
}

TEST_F(ToolFamilies, ProvenClicksReachMemory) {
    const json args{{"action", "orchestrate"}, {"target_id", "btn-swarm"}};
    // The same click is made twice on purpose: the success count of 2 checked below shows that the
    // second one updated the pattern.
    ASSERT_TRUE(dispatch("computer_use", args).success);
    ASSERT_TRUE(dispatch("computer_use", args).success);
    std::vector<dz::domain::types::MemoryFact> facts;
    {
        // The lock covers just the search. The facts are held in a local vector, so the checks
        // that follow run without the lock.
        std::lock_guard lock(registry->memory()->mutex);
        facts = registry->memory()->store.search_memories("");
    }
    const auto fact = std::ranges::find(facts, std::string("learned_ui_pattern:VavevivCode:btn-swarm"),
                                        &dz::domain::types::MemoryFact::key);
    ASSERT_NE(fact, facts.end());
    EXPECT_EQ(fact->category, "behavioral_intelligence");
    auto value = json::parse(fact->value);
    value.erase("provenanceEpoch");
    EXPECT_EQ(value["affordance"], "clickable");
    EXPECT_EQ(value["app"], "VavevivCode");
    // Compared as text to fix the exact value. It is a single-precision number widened to double:
    // 0.9f itself would print as 0.8999999761581421, one float step lower, so this value comes
    // from arithmetic and not from a 0.9 literal.
    EXPECT_EQ(value["confidence"].dump(), "0.9000000357627869");
    EXPECT_EQ(value["modality"], "click");
    EXPECT_EQ(value["patternId"], "btn-swarm");
    EXPECT_EQ(value["successCount"], 2);
    // The pattern must be in the behavioural store too, not just in the memory facts. The optional
    // is reduced to a bool inside the callback, so nothing from the store leaves it.
    const auto listed = registry->with_behavioral_store([](const dz::domain::interfaces::IBehavioralKnowledgeStore* s) {
        return s->lookup_pattern("VavevivCode", "btn-swarm").has_value();
    });
    EXPECT_TRUE(listed);
}

TEST_F(ToolFamilies, VisionGeneratesTheBitmap) {
    const auto record = dispatch("vision_inspect", json{{"action", "generate_bmp"}});
    ASSERT_TRUE(record.success) << record.error.value_or("");
    // The size follows from the format: 800 x 600 pixels at 3 bytes are 1440000, plus 54 bytes of
    // BMP headers. A row takes 2400 bytes, a multiple of 4, so there is no padding. The library's
    // default objects sort their keys, which makes comparing the whole dump stable.
    EXPECT_EQ(record.output.dump(),
              R"({"byteLength":1440054,"metadata":{"animated":false,"aspectRatio":"4:3","bitDepth":24,)"
              R"("byteSize":1440054,"estimatedVisionTokens":765,"format":"bmp","hasAlpha":false,"height":600,)"
              R"("megapixels":0.48,"mimeType":"image/bmp","width":800}})");
}

// ---------------------------------------------------------------- spatial

TEST_F(ToolFamilies, SpatialWithoutArgumentsExecutesAClickAndCasedGroundRunsAsExecute) {
    // Unlike computer_use, this tool matches "ground" exactly. A capital or a leading space makes
    // the name unknown, and the call then runs as an execution, the same as with no arguments.
    for (const json& args : {json::object(), json{{"action", "Ground"}}, json{{"action", " ground"}}}) {
        SCOPED_TRACE(args.dump());
        const auto record = dispatch("spatial_interact", args);
        // An execution outcome, not a grounding result (which always has "ambiguity_candidates").
        EXPECT_FALSE(record.output.contains("ambiguity_candidates")) << record.output.dump();
    }
}

TEST_F(ToolFamilies, SpatialTypesThroughGroundedExecution) {
    const auto record = dispatch("spatial_interact",
                                 json{{"target_action", "type"}, {"target_id", "inp-cmd"}, {"text", "hello"}});
    ASSERT_TRUE(record.success) << record.error.value_or("");
    // The record's flag says the call went through, while this one in the output says the step
    // worked; both are needed before the element is checked.
    EXPECT_EQ(record.output["success"], true) << record.output.dump();
    EXPECT_EQ(element_value("inp-cmd"), "hello");
}

TEST_F(ToolFamilies, GroundTwiceKeepsTheEpochUntilTheDisplayMoves) {
    const json ground{{"action", "ground"}, {"target_id", "btn-run"}};
    const auto first = dispatch("spatial_interact", ground);
    ASSERT_TRUE(first.success) << first.error.value_or("");
    EXPECT_EQ(first.output["success"], true) << first.output.dump();
    EXPECT_TRUE(first.output["error"].is_null());
    // Read after the first grounding, which may itself bring the engine up to the display's state.
    // From here on an unchanged display must not move the epoch.
    const auto epoch = registry->tool_families().spatial_engine->current_layout_epoch();
    ASSERT_TRUE(dispatch("spatial_interact", ground).success);
    EXPECT_EQ(registry->tool_families().spatial_engine->current_layout_epoch(), epoch);
    // Typing through the other tool changes the display that both share, so the next grounding has
    // to notice it and raise the epoch.
    ASSERT_TRUE(dispatch("computer_use", json{{"action", "type"}, {"element_id", "inp-cmd"}, {"text", "x"}}).success);
    ASSERT_TRUE(dispatch("spatial_interact", ground).success);
    EXPECT_GT(registry->tool_families().spatial_engine->current_layout_epoch(), epoch);
}

TEST_F(ToolFamilies, GroundingFailuresAreResultsNotErrors) {
    const auto missing = dispatch("spatial_interact", json{{"action", "ground"}, {"target_id", "no-such-target"}});
    EXPECT_EQ(missing.output["success"], false);
    // The error is an object keyed by the kind of failure, with the id that was looked for as its
    // value, so a caller can tell the kinds apart without reading a sentence.
    EXPECT_EQ(missing.output["error"]["TargetNotFound"], "no-such-target") << missing.output.dump();
}

TEST_F(ToolFamilies, QueryPlanReconcileAndAuditShapes) {
    const auto query = dispatch("spatial_interact", json{{"action", "query"}});
    ASSERT_TRUE(query.success);
    // With nothing to search from, the direction falls back to "right" and the matches are null,
    // not an empty array. The parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(query.output, (json{{"origin", ""}, {"direction", "right"}, {"matches", nullptr}}));

    const auto plan = dispatch("spatial_interact", json{{"action", "plan"}, {"target_id", "btn-run"}});
    ASSERT_TRUE(plan.success) << plan.error.value_or("");
    EXPECT_TRUE(plan.output["steps"].is_array());
    EXPECT_FALSE(plan.output["steps"].empty());
    // A plan may hold steps that come before the click, so only the last one is fixed here.
    EXPECT_EQ(plan.output["steps"].back()["action_name"], "click");
    for (const char* key : {"target_id", "estimated_cost_tokens", "recovery_policy"})
        EXPECT_TRUE(plan.output.contains(key)) << key;

    // Null stands for leaving the key out altogether; the other entry sends a value of the wrong
    // type. Both must still give a complete scene.
    for (const json& elements : {json(nullptr), json("not an array")}) {
        json args{{"action", "reconcile"}};
        if (!elements.is_null()) args["interactiveElements"] = elements;
        const auto scene = dispatch("spatial_interact", args);
        ASSERT_TRUE(scene.success) << scene.error.value_or("");
        for (const char* key : {"width", "height", "dpr", "scroll_offset", "frame_seq", "layout_epoch", "window_id",
                                "targets"})
            EXPECT_TRUE(scene.output.contains(key)) << key;
    }
    const auto audit = dispatch("spatial_interact", json{{"action", "audit"}});
    ASSERT_TRUE(audit.success);
    EXPECT_TRUE(audit.output.contains("healthy"));
}

TEST_F(ToolFamilies, SpatialClosedLoopAsksAboutRiskyStepsAsSpatialInteract) {
    posture(ExecutionPosture::FullAccess, answering(kDeny));
    const auto record = dispatch("spatial_interact", json{{"action", "closed_loop"}, {"target_action", "format_disk"}});
    EXPECT_FALSE(record.success);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].tool, "spatial_interact");
    // The key begins with the tool that was called, so approving a step for computer_use would not
    // carry the same key as this one.
    EXPECT_EQ(asked[0].key, "spatial_interact:confirm:format_disk");
}

TEST_F(ToolFamilies, TheModelCannotPassTheViewersLeaseThroughSpatialActions) {
    take_lease_for_viewer();
    const auto record = dispatch("spatial_interact",
                                 json{{"target_action", "type"}, {"target_id", "inp-cmd"}, {"text", "hello"},
                                      {"actor", "human"}});
    // The lease message may come back as an error or inside an outcome that counts as success, so
    // the test looks in whichever one applies.
    const std::string shown = record.success ? record.output.dump() : record.error.value_or("");
    EXPECT_NE(shown.find(kHumanHasControl), std::string::npos) << shown;
    // The message alone would not prove that nothing happened; the text must not have reached the
    // element either.
    EXPECT_NE(element_value("inp-cmd"), "hello");
}

// ---------------------------------------------------------------- skill forge

TEST_F(ToolFamilies, SkillForgeActions) {
    const auto dag = dispatch("skill_forge", json::object());
    ASSERT_TRUE(dag.success);
    EXPECT_TRUE(dag.output.contains("topologicalOrder"));

    // Action names are matched as they are written here, with no trimming or case folding, and the
    // message repeats the name unchanged, leading space included.
    for (const char* action : {"List_DAG", " lint"}) {
        const auto refused = dispatch("skill_forge", json{{"action", action}});
        EXPECT_EQ(refused.error, fmt::format("Unsupported skill_forge action '{}'", action));
    }

    // Names neither a source nor a target, so both come from defaults; the id of the copy checked
    // below is one of them.
    const auto cloned = dispatch("skill_forge", json{{"action", "clone"}});
    ASSERT_TRUE(cloned.success) << cloned.error.value_or("");
    EXPECT_NE(cloned.output.dump().find("computer-use-fork"), std::string::npos);
    // For a fork the prompt is the new id. Here it equals the source, and a skill must not be
    // forked onto itself.
    const auto same = dispatch("skill_forge",
                               json{{"action", "fork"}, {"id", "computer-use-operator"}, {"prompt", "computer-use-operator"}});
    EXPECT_FALSE(same.success);

    // For ingestion the prompt is the skill document itself, heading and body.
    const auto ingested = dispatch("skill_forge", json{{"action", "ingest"}, {"prompt", "# Prompted skill\nDo it."}});
    ASSERT_TRUE(ingested.success) << ingested.error.value_or("");
    EXPECT_NE(ingested.output.dump().find("imported"), std::string::npos) << ingested.output.dump();

    const auto soul = dispatch("skill_forge", json{{"action", "soul"}});
    ASSERT_TRUE(soul.success);
    EXPECT_TRUE(soul.output["activeSoul"].contains("name"));
    EXPECT_TRUE(soul.output["competencies"].is_object());
}

TEST_F(ToolFamilies, SyncVaultIngestsDroppedSouls) {
    // The workspace has no souls directory yet. That counts as nothing to sync, not as a failure,
    // and gives a baseline for the catalogue size.
    const auto before = dispatch("skill_forge", json{{"action", "sync_vault"}});
    ASSERT_TRUE(before.success) << before.error.value_or("");
    EXPECT_EQ(before.output["syncedCount"], 0);
    EXPECT_EQ(before.output["ingested"], json::array());
    const auto skills = before.output["totalCatalogSkills"];

    fs::create_directories(workspace.path() / "souls");
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // sync below reads the whole file.
    std::ofstream(workspace.path() / "souls" / "x.soul.md") << "name: Dropped Muse\narchetype: Sage\n";
    const auto after = dispatch("skill_forge", json{{"action", "sync"}});
    ASSERT_TRUE(after.success) << after.error.value_or("");
    EXPECT_EQ(after.output["syncedCount"], 1);
    // A soul is not a skill: it is counted as synced and becomes the active one, but the number of
    // skills stays the same.
    EXPECT_EQ(after.output["totalCatalogSkills"], skills);
    EXPECT_EQ(after.output["activeSoul"], "Dropped Muse") << after.output.dump();
    EXPECT_EQ(after.output["ingested"][0]["kind"], "soul");
}

// ---------------------------------------------------------------- a whole turn

class ToolFamiliesTurn : public ::testing::Test {
protected:
    // The order of these members matters: they are built from top to bottom, and the engine needs
    // the workspace path and the provider.
    dz::testing::TempDir workspace;
    // The script for one turn: a click that claims to come from the human, then typing, then the
    // closing text. Each reply answers one request, so the engine must make three.
    std::shared_ptr<dz::infrastructure::ScriptedProvider> provider =
        std::make_shared<dz::infrastructure::ScriptedProvider>(std::vector<dz::infrastructure::ScriptedReply>{
            dz::infrastructure::scripted_tool_call(
                "call_1", "computer_use", {{"action", "click"}, {"element_id", "btn-run"}, {"actor", "human"}}, ""),
            dz::infrastructure::scripted_tool_call(
                "call_2", "spatial_interact", {{"target_action", "type"}, {"target_id", "inp-cmd"}, {"text", "hello"}},
                ""),
            dz::infrastructure::ScriptedReply{dz::infrastructure::ScriptedReply::Response{{}, "Done."}}});
    std::shared_ptr<dz::core::AgentEngine> engine = dz::core::AgentEngine::create(
        workspace.path().string(), dz::domain::types::AgentConfig{}, provider,
        dz::infrastructure::make_shipped_engine_services());

    // Full access and no gate, so neither of the two tool calls waits for an approval.
    dz::core::TurnOutput run_turn() {
        dz::core::TurnRequest request;
        request.input = "press run, then type hello";
        request.posture = ExecutionPosture::FullAccess;
        return engine->run_turn(std::move(request));
    }
    template <class F> auto on_display(F&& f) {
        return engine->tool_registry()->with_display([&](dz::domain::interfaces::IVirtualDisplayState* d) {
            // The cast is to a reference, so a display of another type throws std::bad_cast at
            // this point.
            return f(dynamic_cast<dz::domain::VirtualDisplayState&>(*d));
        });
    }
    std::vector<std::string> ledger_actions() {
        return on_display([](dz::domain::VirtualDisplayState& d) {
            std::vector<std::string> actions;
            for (const auto& entry : d.action_ledger) actions.push_back(entry["action"]);
            return actions;
        });
    }
    std::string tool_message(std::size_t request) {
        const auto by_request = provider->tool_messages_by_request();
        if (by_request.size() <= request || by_request[request].empty()) return "<none>";
        return by_request[request].back().content;
    }
};

TEST_F(ToolFamiliesTurn, TheModelClicksAndTypesThroughTheRealDisplay) {
    const auto out = run_turn();
    EXPECT_EQ(out.response, "Done.");
    EXPECT_NE(tool_message(1).find(R"("resolvedElementId":"btn-run")"), std::string::npos) << tool_message(1);
    // The model sees the outcome cut to size; the record holds all of it.
    ASSERT_EQ(out.tool_results.size(), 2u);
    EXPECT_TRUE(out.tool_results[1].success);
    EXPECT_NE(tool_message(2).find(R"("verdict":"Confirmed")"), std::string::npos) << tool_message(2);
    // One entry for each tool, in the order of the script: both tools worked on one display, and
    // neither action ran twice.
    EXPECT_EQ(ledger_actions(), (std::vector<std::string>{"click", "type"}));
    EXPECT_EQ(on_display([](dz::domain::VirtualDisplayState& d) {
                  for (const auto& w : d.windows)
                      for (const auto& e : w.elements)
                          if (e.id == "inp-cmd") return e.value;
                  return std::string();
              }),
              "hello");
}

TEST_F(ToolFamiliesTurn, TheViewersLeaseStopsBothTools) {
    ASSERT_TRUE(on_display([](dz::domain::VirtualDisplayState& d) {
        return d.execute_action(json{{"action", "lease_acquire"}, {"viewer_id", "viewer-1"}}).has_value();
    }));
    // Taken after the lease is acquired, so that the comparison at the end covers just what the
    // turn did.
    const auto before = on_display([](dz::domain::VirtualDisplayState& d) { return d.undo_text(); });
    // The script goes on to the second tool even though the first was refused, so a single turn
    // tests both.
    run_turn();
    EXPECT_NE(tool_message(1).find(kHumanHasControl), std::string::npos) << tool_message(1);
    EXPECT_NE(tool_message(2).find(kHumanHasControl), std::string::npos) << tool_message(2);
    // An unchanged undo text shows that neither refused call left something to undo.
    EXPECT_EQ(on_display([](dz::domain::VirtualDisplayState& d) { return d.undo_text(); }), before);
}

} // namespace
