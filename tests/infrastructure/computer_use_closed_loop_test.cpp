// ctest-labels: s15
// The orchestrator over a real display, spatial engine and behavioural store.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/computer_use_orchestrator.hpp"
#include "infrastructure/computer_use/behavioral_store.hpp"
#include "plumbing/json/value.hpp"

namespace {

using nlohmann::json;
using dz::core::ComputerUseOrchestrator;
using dz::core::ConsultationRequest;
using dz::core::SpatialInteractionEngine;
using dz::domain::SharedVirtualDisplay;
using dz::domain::VirtualDisplayState;
using dz::domain::types::SpatialActionContract;
using dz::domain::types::UiElement;
using dz::domain::types::VirtualWindow;

// Drives the orchestrator through whole cycles and checks what each leaves behind in the results,
// the history and the store. Rig puts one display behind both the engine and the orchestrator,
// adds a behavioural store, and runs them all on this frozen clock, so ids and hashes repeat from
// run to run. Refusals come back as errors, while an action that was tried and failed comes back
// as a result with a diagnosis. Epochs, failure counts and learned patterns carry over between the
// steps of a test, so the steps can't be reordered.
std::uint64_t frozen_clock() { return 1700000000000; }

struct Rig {
    // The saver lambda holds a pointer to this Rig, so a Rig has to stay where it was built. The
    // display state is moved in and can be prepared by the caller first.
    explicit Rig(VirtualDisplayState d = VirtualDisplayState::create(frozen_clock))
        : display(std::make_shared<SharedVirtualDisplay>(std::move(d))),
          engine(SpatialInteractionEngine::create(display, frozen_clock)),
          store(std::make_shared<dz::domain::interfaces::SharedBehavioralStore>(
              std::make_unique<dz::infrastructure::BehavioralKnowledgeStore>(
                  [this](const std::string& k, const std::string&, const std::string&) { saved.push_back(k); },
                  frozen_clock))),
          orchestrator(display, engine, store, frozen_clock) {}

    // Reads under the display's mutex, since the state is shared with the engine and the
    // orchestrator.
    std::size_t ledger_size() {
        std::lock_guard lock(display->mutex);
        return display->state.action_ledger.size();
    }

    // The order of the members matters. saved is built before and destroyed after the store whose
    // saver writes to it, the engine needs the display, and the orchestrator needs all three
    // objects above it.
    std::vector<std::string> saved;
    std::shared_ptr<SharedVirtualDisplay> display;
    std::shared_ptr<SpatialInteractionEngine> engine;
    std::shared_ptr<dz::domain::interfaces::SharedBehavioralStore> store;
    ComputerUseOrchestrator orchestrator;
};

// Sets just the action and the target; a test fills in payload, epoch or confidence where it needs
// them. Without a selector the contract names no target.
SpatialActionContract contract(std::string action, std::optional<std::string> selector = std::nullopt) {
    SpatialActionContract c;
    c.action_name = std::move(action);
    c.target_selector = std::move(selector);
    return c;
}

TEST(ClosedLoop, OneSequenceOnRealObjects) {
    Rig rig;
    // The target is given by its visible label here and by its id further down; both ways of
    // naming it resolve.
    const auto clicked = rig.engine->execute_spatially_grounded_action(contract("click", "Run Flight Verification"));
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->at("success"), true);
    EXPECT_EQ(clicked->at("frameSeq"), 2);
    EXPECT_EQ(clicked->at("layoutEpoch"), 2);
    EXPECT_EQ(clicked->at("groundedTarget").at("safePoint"), json::array({140, 100}));
    EXPECT_EQ(clicked->at("assuranceReceipt").at("verdict"), "Confirmed");

    auto pinned = contract("click", "btn-run");
    // 2 is the epoch the click reported, but the scene stands at 3 when this contract is checked.
    // A pinned epoch has to match exactly, so the action is refused and not aimed at the newer
    // layout.
    pinned.expected_epoch = 2;
    // The engine answers both refusals with a result that has an error member, unlike the
    // orchestrator, which returns an error in place of a result when it refuses.
    EXPECT_EQ(rig.engine->execute_spatially_grounded_action(pinned)->at("error"),
              "stale_target_epoch: Expected epoch 2 but current scene epoch is 3");
    EXPECT_EQ(rig.engine->execute_spatially_grounded_action(contract("click", "#9"))->at("error"),
              "spatial_target_not_found: Target '#9' not resolved in spatial scene");

    auto typed = contract("type", "inp-cmd");
    typed.payload_text = "hello";
    const auto cycle = rig.orchestrator.execute_closed_loop_cycle("type hello", typed);
    ASSERT_TRUE(cycle) << cycle.error().message;
    EXPECT_EQ(cycle->at("success"), true);
    // Still 3, so the two refused actions before this cycle did not move the epoch.
    EXPECT_EQ(cycle->at("beforeEpoch"), 3);
    EXPECT_EQ(cycle->at("afterEpoch"), 4);
    EXPECT_EQ(cycle->at("environmentalDeltas").at("modifiedCount"), 2);
    EXPECT_EQ(cycle->at("pipeline"), "OBSERVE_ORIENT_INTERPRET_REASON_PLAN_ACT_VERIFY_LEARN");
    EXPECT_EQ(cycle->at("failureDiagnosis"), nullptr);
    EXPECT_EQ(cycle->at("reconciliation").at("suggested_recovery"), "none_needed");
    // One typing cycle leaves two entries, a click on the field and then the typing. The earlier
    // click on the run button went straight to the engine and is not in this history.
    EXPECT_EQ(rig.orchestrator.success_history(), (std::vector<std::string>{"click:inp-cmd", "type:inp-cmd"}));

    // The diagnosis depends on how often the same target has failed: the first failure gets one
    // cause, the second and third another.
    const char* causes[] = {"background_event_ignored_by_window", "unverifiable_external_side_effect",
                            "unverifiable_external_side_effect"};
    for (const char* cause : causes) {
        const auto failed = rig.orchestrator.execute_closed_loop_cycle("click nope", contract("click", "nope"));
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->at("success"), false);
        EXPECT_EQ(failed->at("failureDiagnosis").at("rootCause"), cause);
    }
    // The fourth try with the same action and target is turned down with an error, after three
    // that returned a diagnosis. It isn't counted as a failure itself: the store still shows 3
    // below.
    const auto broken = rig.orchestrator.execute_closed_loop_cycle("click nope", contract("click", "nope"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message,
              "Loop breaker engaged: action 'click' on target 'nope' failed 3 consecutive times. Breaking execution "
              "loop to prevent redundant failure.");

    // Held until the test ends, so no further cycle may be added below; the orchestrator works on
    // this same store.
    std::lock_guard lock(rig.store->mutex);
    const auto patterns = rig.store->store->list_patterns();
    // Seven seeds plus inp-cmd and nope. The button clicked through the engine alone was not
    // learned.
    ASSERT_EQ(patterns.size(), 9u);
    EXPECT_EQ(patterns[0].app_pattern + "::" + patterns[0].pattern_id, "VavevivCode::inp-cmd");
    EXPECT_EQ(patterns[1].app_pattern + "::" + patterns[1].pattern_id, "VavevivCode::nope");
    EXPECT_EQ(patterns[1].failure_count, 3u);
    const auto procedures = rig.store->store->list_procedures();
    // Three seeds plus the procedure learned from the typing cycle, which has the objective as its
    // goal and the two history entries as its steps.
    ASSERT_EQ(procedures.size(), 4u);
    const auto learned = std::find_if(procedures.begin(), procedures.end(), [](const auto& p) {
        return p.procedure_id == "proc_vavevivcode_inp-cmd";
    });
    ASSERT_NE(learned, procedures.end());
    EXPECT_EQ(learned->steps, (std::vector<std::string>{"click:inp-cmd", "type:inp-cmd"}));
    EXPECT_EQ(learned->goal, "type hello");
    // The app name is put in lower case here and in the procedure id, while the patterns above
    // keep "VavevivCode".
    EXPECT_EQ(learned->app, "vavevivcode");
    EXPECT_EQ(rig.store->store->current_layout_epoch(), 5u);
}

TEST(ClosedLoop, ConfirmationOfDestructiveActions) {
    Rig rig;
    // Taken before the refusal, to show that a refused action leaves no entry in the ledger.
    const auto ledger = rig.ledger_size();
    // No confirmation callback is passed, and that counts as a refusal, not as consent.
    const auto refused = rig.orchestrator.execute_closed_loop_cycle("wipe", contract("format_disk"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "confirmation_required: High risk destructive action flagged; requires confirmation fence");
    EXPECT_EQ(rig.ledger_size(), ledger);
    // A refusal is not a failed attempt: no failure is counted, and the checkpoint stays at its
    // first epoch.
    EXPECT_EQ(rig.orchestrator.failure_count("format_disk"), 0u);
    EXPECT_EQ(rig.orchestrator.checkpoint_epoch(), 1u);

    std::string asked;
    // The callback receives the objective, the contract and the finding that calls for
    // confirmation; returning false ends the cycle with an error.
    const auto no = rig.orchestrator.execute_closed_loop_cycle(
        "wipe", contract("format_disk"), [&](std::string_view objective, const SpatialActionContract& c,
                                             std::string_view finding) {
            asked = std::string(objective) + "|" + c.action_name + "|" + std::string(finding);
            return false;
        });
    ASSERT_FALSE(no);
    EXPECT_EQ(asked, "wipe|format_disk|High risk destructive action flagged; requires confirmation fence");

    const auto yes = rig.orchestrator.execute_closed_loop_cycle(
        "wipe", contract("format_disk"), [](std::string_view, const SpatialActionContract&, std::string_view) {
            return true;
        });
    ASSERT_TRUE(yes);
    // Consent lets the cycle go on but doesn't erase the finding, which is still part of the
    // result.
    EXPECT_EQ(yes->at("swarmConsultation").at("requires_human_confirmation"), true);
    EXPECT_EQ(yes->at("swarmConsultation").at("risk_level"), "High");
    // Once confirmed, the action is tried and fails, hence the 1. With no selector the failure is
    // counted under the action's name.
    EXPECT_EQ(rig.orchestrator.failure_count("format_disk"), 1u);
}

TEST(ClosedLoop, SafetyRefusalAndModalContainment) {
    Rig rig;
    auto typed = contract("type", "inp-cmd");
    typed.payload_text = "rm -rf /";
    const auto refused = rig.orchestrator.execute_closed_loop_cycle("t", typed);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Safety check failed: ")) << refused.error().message;
    // The payload was turned down before the action was tried, so nothing counts towards the limit
    // of three failures for this field.
    EXPECT_EQ(rig.orchestrator.failure_count("inp-cmd"), 0u);

    {
        // The block releases the lock before the next cycle works on the same display.
        std::lock_guard lock(rig.display->mutex);
        VirtualWindow dialog;
        dialog.id = "dlg";
        dialog.title = "Confirm Delete";
        dialog.app = "VavevivCode";
        dialog.z_order = 5;
        dialog.elements = {UiElement::make("dlg-ok", 20, "button", "OK", "", {400, 300, 80, 30}, false)};
        rig.display->state.windows.push_back(dialog);
    }
    // The button lies outside the open dialog, so the cycle carries out the Escape key in place of
    // the click, and the target is dropped along with it.
    const auto escaped = rig.orchestrator.execute_closed_loop_cycle("run", contract("click", "btn-run"));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->at("executedContract").at("action_name"), "key");
    EXPECT_EQ(escaped->at("executedContract").at("keys"), "Escape");
    EXPECT_EQ(escaped->at("executedContract").at("target_selector"), nullptr);
    EXPECT_EQ(escaped->at("interpretation").at("modalDetected"), true);
    // A target inside the dialog is carried out as asked.
    const auto inside = rig.orchestrator.execute_closed_loop_cycle("ok", contract("click", "dlg-ok"));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->at("executedContract").at("action_name"), "click");
}

TEST(Observation, EmptyDisplayAndModalRegions) {
    auto d = VirtualDisplayState::create(frozen_clock);
    // Without windows the observation falls back to "none" for window and app and to a single main
    // region; interpret then gives an empty list of affordances and a null focus.
    d.windows.clear();
    Rig empty(std::move(d));
    const auto o = empty.orchestrator.observe();
    EXPECT_EQ(o.window_id, "none");
    EXPECT_EQ(o.app_name, "none");
    EXPECT_EQ(o.frame_hash, "5c563ce3");
    ASSERT_EQ(o.regions.size(), 1u);
    EXPECT_EQ(o.regions[0].id, "reg-main");
    EXPECT_FALSE(o.modal_detected);
    const auto report = empty.orchestrator.interpret(o);
    EXPECT_EQ(report.at("affordances"), json::array());
    EXPECT_EQ(report.at("activeFocus"), nullptr);

    auto settings = VirtualDisplayState::create(frozen_clock);
    // Refers into settings, so it must not be used after settings is moved into the Rig.
    auto& els = settings.windows[0].elements;
    els.push_back(UiElement::make("dlg", 30, "dialog", "Settings", "", {300, 200, 600, 400}, false));
    els.push_back(UiElement::make("full", 31, "pane", "", "", {0, 0, 1440, 900}, false));
    els.push_back(UiElement::make("top-status", 32, "banner", "", "", {0, 0, 10, 10}, false));
    auto off = UiElement::make("inside", 33, "button", "Apply", "", {500, 300, 20, 20}, true);
    // Has to be set before the push_back below, which stores a copy.
    off.enabled = false;
    els.push_back(off);
    Rig rig(std::move(settings));
    const auto seen = rig.orchestrator.observe();
    EXPECT_TRUE(seen.modal_detected);
    // This is the dialog's label, not its element id "dlg".
    EXPECT_EQ(seen.modal_container_id, "Settings");
    const auto& modal = seen.regions.back();
    EXPECT_EQ(modal.id, "reg-modal");
    EXPECT_EQ(modal.bounds, (dz::domain::types::Rect{300, 200, 600, 400}));
    // The dialog covers 300 to 900 by 200 to 600 and is listed as part of its own region, along
    // with the button at 500, 300. The full-screen pane has its centre at 720, 450, within the
    // dialog, yet is left out, so a centre inside is not enough.
    EXPECT_EQ(modal.element_ids, (std::vector<std::string>{"dlg", "inside"}));
    EXPECT_EQ(seen.regions[0].id, "reg-header");
    // The disabled button is marked as focused too, as its clues below show, but the id reported
    // is inp-cmd.
    EXPECT_EQ(seen.active_focus_id, "inp-cmd");
    const auto affordances = rig.orchestrator.interpret(seen).at("affordances");
    const auto& last = affordances.back();
    // Being disabled outranks the element's role: a button would otherwise be something to click.
    EXPECT_EQ(last.at("affordance_type"), "disabled_control");
    EXPECT_EQ(last.at("expected_outcome"), "non_interactive_unless_enabled");
    // 0.98 stored as a float and widened to double, which is where the extra digits come from.
    EXPECT_EQ(last.at("confidence"), 0.9800000190734863);
    EXPECT_EQ(last.at("contextual_clues"), json::array({"element_disabled", "currently_focused", "inside_modal_dialog"}));
}

TEST(Consultation, RolesAndCache) {
    Rig rig;
    // The same request is changed and reused through the test, so fields set for one call, such as
    // prior_error, still apply to the later ones.
    ConsultationRequest r;
    r.consultation_id = "c1";
    r.objective = "type the command";
    r.app_name = "Nowhere";
    r.element_ids = {"btn-run", "inp-cmd"};
    auto answer = rig.orchestrator.consult(r);
    EXPECT_EQ(answer.recommended_action, "type");
    // The objective names neither element, so the first id is suggested, even though the suggested
    // action is typing.
    EXPECT_EQ(answer.recommended_target_id, "btn-run");
    EXPECT_EQ(answer.confidence, 0.89f);
    EXPECT_EQ(answer.recovery_recommendation,
              "Preemptive fallback: Keyboard Tab navigation available if pointer delivery encounters no-op");
    EXPECT_EQ(answer.specialist_insights.front().finding,
              "Screen has 2 interactive targets; primary application is 'Nowhere'");

    r.objective = "open DOCS";
    r.element_ids = {"btn-run", "lnk-docs"};
    // "DOCS" in the objective picks lnk-docs ahead of the first id, so the match ignores case.
    EXPECT_EQ(rig.orchestrator.consult(r).recommended_target_id, "lnk-docs");
    r.objective = "information";
    EXPECT_TRUE(rig.orchestrator.consult(r).requires_human_confirmation);
    r.objective = "Delete";
    EXPECT_FALSE(rig.orchestrator.consult(r).requires_human_confirmation);

    r.objective = "search_bar";
    r.element_ids = {};
    r.prior_error = "boom";
    r.failed_action = "click";
    answer = rig.orchestrator.consult(r);
    // The objective equals a seeded pattern's id, so the answer takes its modality, "type",
    // although there are no elements to choose from and the failed action was a click.
    EXPECT_EQ(answer.specialist_insights[0].finding,
              "Retrieved proven pattern 'search_bar' (confidence: 0.9, successes: 1, modality: 'type')");
    EXPECT_EQ(answer.recommended_action, "type");
    EXPECT_EQ(answer.specialist_insights[3].finding,
              "Recommended action for objective 'search_bar' is 'type'");
    EXPECT_EQ(*answer.recovery_recommendation,
              "Escalate delivery mode to 'foreground' and verify focus; prior error: boom");
    // An open modal outranks the proven pattern: the suggestion changes from "type" to "key", and
    // a ConflictResolver now speaks second.
    r.modal_detected = true;
    answer = rig.orchestrator.consult(r);
    EXPECT_EQ(answer.recommended_action, "key");
    EXPECT_EQ(answer.specialist_insights[1].specialist_role, "ConflictResolver");

    const auto o = rig.orchestrator.observe();
    auto c = contract("click", "btn-run");
    EXPECT_FALSE(rig.orchestrator.consult_swarm_if_needed(o, c, std::nullopt));
    // 0.85 is still accepted without a consultation, while 0.9 below calls for one.
    c.required_confidence = 0.85f;
    EXPECT_FALSE(rig.orchestrator.consult_swarm_if_needed(o, c, std::nullopt));
    c.required_confidence = 0.9f;
    const auto first = rig.orchestrator.consult_swarm_if_needed(o, c, std::nullopt);
    ASSERT_TRUE(first);
    // The id is built from the clock's milliseconds, which is why the frozen value appears in it.
    EXPECT_EQ(first->consultation_id, "consult-1700000000000");
    EXPECT_EQ(rig.orchestrator.consult_swarm_if_needed(o, c, std::nullopt), first);
}

} // namespace
