// ctest-labels: s15
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/spatial_engine.hpp"
#include "domain/shared_display.hpp"
#include "plumbing/json/value.hpp"

namespace {

using nlohmann::json;
using dz::core::SpatialInteractionEngine;
using dz::domain::SharedVirtualDisplay;
using dz::domain::VirtualDisplayState;
using namespace dz::domain::types;

// Tests how a virtual display becomes a scene of targets and how actions are grounded in that
// scene before they run. Small builders make contracts, windows and elements; the engine is then
// asked for scenes, directional queries, single actions or plans, and the results are compared as
// fields or as compact JSON. Test and engine share one display, so a test that edits or reads its
// state directly holds the display's mutex for that stretch. Layout epochs and frame numbers carry
// on from call to call within a test, so the expected numbers depend on the order of the calls.
std::shared_ptr<SharedVirtualDisplay> seeded_display() {
    return std::make_shared<SharedVirtualDisplay>(
        VirtualDisplayState::create([] { return std::uint64_t{1700000000000}; }));
}

// A clock that stands still, so every action takes "no time".
std::shared_ptr<SpatialInteractionEngine> engine_over(const std::shared_ptr<SharedVirtualDisplay>& display) {
    return SpatialInteractionEngine::create(display, [] { return std::uint64_t{1700000000000}; });
}

// Fields other than the name and selector keep their defaults; a test that needs an expected
// epoch, a payload or no auto-scroll sets it on the returned contract. Without a selector the
// action names no target, as the "key" and plain "scroll" calls do.
SpatialActionContract contract(std::string action, std::optional<std::string> selector = std::nullopt) {
    SpatialActionContract c;
    c.action_name = std::move(action);
    c.target_selector = std::move(selector);
    return c;
}

// Keeps the scene's order, so comparing the result checks the order of targets as well as which
// ones are present.
std::vector<std::string> target_ids(const SpatialScene& scene) {
    std::vector<std::string> ids;
    for (const auto& t : scene.targets) ids.push_back(t.id);
    return ids;
}

VirtualWindow window(std::string id, std::string title, std::uint32_t z_order, std::vector<UiElement> elements) {
    VirtualWindow w;
    w.id = std::move(id);
    w.title = std::move(title);
    w.z_order = z_order;
    w.elements = std::move(elements);
    return w;
}

// Role and texts are the same for every element made here, so tests can tell them apart by id,
// mark and bounds alone.
UiElement element(std::string id, std::uint32_t mark, Rect bounds) {
    return UiElement::make(std::move(id), mark, "button", "", "", bounds, false);
}

TEST(SpatialEngineScene, ExtractionOfActiveAndModalWindows) {
    auto d = VirtualDisplayState::create();
    d.windows.clear();
    // The active window comes first, with z_order 1. "other" has a higher z_order but is neither
    // active nor modal, so its element c must stay out of the scene; "dlg" is drawn in although it
    // is not active.
    d.windows.push_back(window("main", "Main", 1, {element("a", 1, {0, 0, 10, 10}), element("b", 2, {0, 0, 10, 10})}));
    d.windows.push_back(window("other", "Plain", 7, {element("c", 3, {0, 0, 10, 10})}));
    d.windows.push_back(
        window("dlg", "Confirm Delete", 0, {element("a", 4, {0, 0, 10, 10}), element("ok", 5, {0, 0, 10, 10})}));
    d.active_window_id = "main";
    d.scroll_offset = {3, -240};
    auto scene = SpatialInteractionEngine::extract_scene_from_display(d);
    // The dialog repeats the id "a", and the scene keeps a single target for it, from the main
    // window. That leaves a and b from main and ok from the dialog.
    EXPECT_EQ(target_ids(scene), (std::vector<std::string>{"a", "b", "ok"}));
    // The value does not come from the dialog's own z_order of 0. It is the active window's 1 plus
    // 10, which puts the dialog's targets above those of the window it covers.
    EXPECT_EQ(scene.targets[2].z_order, 11u);
    EXPECT_EQ(scene.targets[0].provenance, TargetProvenance::SetOfMarks);
    // Extraction from a bare display stamps epoch 1. The engine keeps a count of its own, which
    // already stands at 2 once it is created.
    EXPECT_EQ(scene.targets[0].layout_epoch, 1u);
    EXPECT_EQ(scene.scroll_offset, (Point{3, -240}));

    // With the active window at the maximum, adding 10 in 32 bits would wrap round to 9 and sink
    // the dialog below everything. The sum has to stop at UINT32_MAX.
    d.windows[0].z_order = UINT32_MAX;
    EXPECT_EQ(SpatialInteractionEngine::extract_scene_from_display(d).targets[2].z_order, UINT32_MAX);

    d.active_window_id = "gone";  // the first window stands in, the id stays
    scene = SpatialInteractionEngine::extract_scene_from_display(d);
    EXPECT_EQ(scene.window_id, "gone");
    EXPECT_EQ(target_ids(scene), (std::vector<std::string>{"a", "b", "ok"}));
    d.windows.clear();
    EXPECT_TRUE(SpatialInteractionEngine::extract_scene_from_display(d).targets.empty());
}

TEST(SpatialEngineScene, NewEngineAndRefreshRule) {
    const auto display = seeded_display();
    const auto engine = engine_over(display);
    // Creating the engine has already moved the epoch on from the 1 that extraction gives, so
    // later expectations in these tests count from 2.
    EXPECT_EQ(engine->current_layout_epoch(), 2u);
    EXPECT_EQ(engine->refresh_and_ground(contract("click", "btn-run")).success, true);
    EXPECT_EQ(engine->refresh_and_ground(contract("click", "btn-run")).success, true);
    EXPECT_EQ(engine->current_layout_epoch(), 2u);  // the frame did not move
    {
        std::lock_guard lock(display->mutex);
        // The click goes straight to the display, past the engine. It moves the frame on, and the
        // engine finds that out at its next refresh, which raises the epoch from 2 to 3.
        ASSERT_TRUE(display->state.execute_action(json{{"action", "click"}, {"element_id", "btn-run"}}));
    }
    engine->refresh_and_ground(contract("click", "btn-run"));
    EXPECT_EQ(engine->current_layout_epoch(), 3u);

    // An empty scene is replaced on every refresh.
    {
        std::lock_guard lock(display->mutex);
        display->state.windows[0].elements.clear();
        display->state.windows.resize(1);
        // The windows are edited by hand, so the frame number is raised by hand too; otherwise the
        // engine would keep the scene it has, which still holds targets.
        ++display->state.frame_seq;
    }
    // The first refresh sees the new frame and goes from 3 to 4. The second sees the same frame
    // but holds an empty scene, so it rebuilds again and reaches 5.
    engine->refresh_and_ground(contract("key"));
    engine->refresh_and_ground(contract("key"));
    EXPECT_EQ(engine->current_layout_epoch(), 5u);
}

TEST(SpatialEngineScene, DomReconciliation) {
    const auto engine = engine_over(seeded_display());
    // The entries cover the ways to match: by mark, by id, and by neither, which adds a target. A
    // somId that is fractional or a string, with no id beside it, adds nothing, and neither does
    // an entry that is no object.
    const std::vector<json> dom = {
        json{{"somId", 7}},
        json{{"id", "lnk-docs"}, {"somId", 1}, {"label", "Docs"}},
        json{{"id", "btn-swarm"}, {"label", "Swarm"}},
        json{{"id", "new-one"}, {"somId", -1}, {"role", "link"}, {"label", "New"}},
        json{{"somId", 2.5}},
        json{{"somId", "3"}},
        json("not an object"),
    };
    const auto scene = engine->reconcile_dom_and_visual(dom);
    // The four seeded targets keep their places and the unmatched entries follow in DOM order: 4 +
    // 2 = 6. An entry with a mark but no id gets one built from the mark, so 7 becomes "dom-7".
    EXPECT_EQ(target_ids(scene),
              (std::vector<std::string>{"btn-run", "inp-cmd", "lnk-docs", "btn-swarm", "dom-7", "new-one"}));
    const auto& run = scene.targets[0];  // matched by its mark before lnk-docs by its id
    EXPECT_EQ(run.provenance, TargetProvenance::DomTree);
    EXPECT_EQ(run.label, "Run Flight Verification");  // a label it has is kept
    // The entry that names lnk-docs was used up by btn-run, whose mark is 1, so lnk-docs itself
    // has no DOM match and keeps its provenance.
    EXPECT_EQ(scene.targets[2].provenance, TargetProvenance::SetOfMarks);
    // This entry gave nothing but a mark, so role, confidence and bounds are the fallbacks for a
    // DOM target without them.
    const auto& added = scene.targets[4];
    EXPECT_EQ(added.role, "generic");
    EXPECT_EQ(added.confidence, 0.85f);
    EXPECT_EQ(added.bounds, (Rect{100, 100, 200, 40}));
    EXPECT_EQ(added.som_id, 7u);
    // A negative somId is dropped, but it does not cost the entry its place: id and role are still
    // taken.
    EXPECT_EQ(scene.targets[5].som_id, std::nullopt);
    EXPECT_EQ(scene.targets[5].role, "link");
    EXPECT_EQ(scene.layout_epoch, 3u);
    // Each reconciliation starts from the display again.
    EXPECT_EQ(engine->reconcile_dom_and_visual(std::vector<json>{json{{"somId", 7}}}).targets.size(), 5u);
}

TEST(SpatialEngineQueries, DirectionalAndAudit) {
    const auto engine = engine_over(seeded_display());
    // btn-run spans x from 40 to 240 and inp-cmd starts at 260 in the same row, so it is the
    // neighbour to the right.
    const auto right = engine->query_directional("btn-run", "right");
    ASSERT_TRUE(right);
    // Pins the full written form, with keys in alphabetical order. The target's layout_epoch is 1
    // while the audit below reports 2 for the engine: the target keeps the stamp of its
    // extraction.
    EXPECT_EQ(dz::plumbing::json::to_compact(spatial_target_to_value(*right)),
              R"({"bounds":[260,80,480,40],"confidence":1.0,"enabled":true,"focused":true,"id":"inp-cmd",)"
              R"("label":"Command Input","layout_epoch":1,"provenance":"SetOfMarks","role":"textbox","som_id":2,)"
              R"("value":"","z_order":1})");
    EXPECT_EQ(engine->query_directional("btn-swarm", "left_of")->id, "lnk-docs");
    EXPECT_FALSE(engine->query_directional("btn-run", "Left"));
    EXPECT_FALSE(engine->query_directional("btn-run", "left"));
    EXPECT_FALSE(engine->query_directional("btn-run", "below"));
    // An unknown reference id gives an empty result, the same as a side with no neighbour.
    EXPECT_FALSE(engine->query_directional("nothing", "right"));
    // With no mediated actions there is nothing to divide by, and the success rate is reported as
    // 1.0 with the engine healthy.
    EXPECT_EQ(dz::plumbing::json::to_compact(engine->audit_health()),
              R"({"activeTargetCount":4,"confirmedActions":0,"currentLayoutEpoch":2,"healthy":true,)"
              R"("successRate":1.0,"suspectedNoopActions":0,"totalMediatedActions":0,"windowId":"win-main-1"})");
}

TEST(SpatialEngineQueries, EqualDistancesKeepSceneOrder) {
    auto d = VirtualDisplayState::create();
    d.windows.resize(1);
    // The centres of first and second lie at y 55 and 155, each 50 away from the reference's 105,
    // and their x and width are equal. Nothing but scene order can decide between them.
    d.windows[0].elements = {element("ref", 1, {100, 100, -10, 10}), element("first", 2, {100, 50, 10, 10}),
                             element("second", 3, {100, 150, 10, 10})};
    const auto engine = engine_over(std::make_shared<SharedVirtualDisplay>(std::move(d)));
    // A negative width: the reference's right edge is its x.
    EXPECT_EQ(engine->query_directional("ref", "right")->id, "first");
}

TEST(GroundedExecution, ClickThenStaleEpochThenUnknownTarget) {
    const auto engine = engine_over(seeded_display());
    // The selector here is the button's label, not its id; both lead to the same target.
    const auto done = engine->execute_spatially_grounded_action(contract("click", "Run Flight Verification"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("success"), true);
    // The click moves the frame from 1 to 2, while layoutEpoch stays the epoch the target was
    // grounded in. The next call refreshes and finds epoch 3.
    EXPECT_EQ(done->at("frameSeq"), 2);
    EXPECT_EQ(done->at("layoutEpoch"), 2);
    EXPECT_EQ(done->at("autoScrolled"), false);
    // The safe point is the middle of the button: 40 + 200 / 2 = 140 and 80 + 40 / 2 = 100.
    EXPECT_EQ(done->at("groundedTarget").at("safePoint"), json::array({140, 100}));
    EXPECT_EQ(done->at("groundedTarget").at("somId"), 1);
    EXPECT_EQ(done->at("assuranceReceipt").at("verdict"), "Confirmed");
    // The clock does not advance, yet the receipt says 1: a duration is never reported as 0 here.
    EXPECT_EQ(done->at("assuranceReceipt").at("duration_ms"), 1);

    auto pinned = contract("click", "btn-run");
    // Epoch 2 was right for the click above, but that click moved the frame, so the same number is
    // now out of date.
    pinned.expected_epoch = 2;
    EXPECT_EQ(dz::plumbing::json::to_compact(*engine->execute_spatially_grounded_action(pinned)),
              R"({"ambiguityCandidates":[],"error":"stale_target_epoch: Expected epoch 2 but current scene epoch )"
              R"(is 3","groundingPhase":"rejected","recoveryHint":"Re-query spatial scene for fresh epoch 3",)"
              R"("success":false,"verdict":"grounding_failed"})");
    // A target that cannot be found comes back as a value with success false and a recovery hint,
    // not as the error side of the result.
    EXPECT_EQ(dz::plumbing::json::to_compact(*engine->execute_spatially_grounded_action(contract("click", "#9"))),
              R"({"ambiguityCandidates":[],"error":"spatial_target_not_found: Target '#9' not resolved in spatial )"
              R"(scene","groundingPhase":"rejected","recoveryHint":"Perform capture or som element scan to locate )"
              R"(target","success":false,"verdict":"grounding_failed"})");
}

TEST(GroundedExecution, ScrollFix) {
    const auto display = seeded_display();
    {
        std::lock_guard lock(display->mutex);
        ASSERT_TRUE(display->state.execute_action(json{{"action", "scroll"}, {"delta_x", 0}, {"delta_y", -2400}}));
        display->state.windows[0].elements.push_back(
            UiElement::make("far", 9, "button", "Far", "", {100, 2000, 200, 40}, false));
    }
    const auto engine = engine_over(display);
    const auto run = engine->refresh_and_ground(contract("click", "btn-run"));
    ASSERT_TRUE(run.success);
    // The display is scrolled by -2400, yet the button counts as fully visible at its own bounds:
    // the scroll offset is not applied to them a second time.
    EXPECT_EQ(run.grounded->visibility_ratio, 1.0);
    EXPECT_EQ(run.grounded->screen_bounds, (Rect{40, 80, 200, 40}));

    const auto far = engine->execute_spatially_grounded_action(contract("click", "far"));
    ASSERT_TRUE(far);
    EXPECT_EQ(far->at("autoScrolled"), true);
    // The scroll that brought the target into view is a step on the way; the raw result is that of
    // the click which was asked for.
    EXPECT_EQ(far->at("rawResult").at("action"), "click");
    EXPECT_EQ(far->at("groundedTarget").at("id"), "far");
    {
        std::lock_guard lock(display->mutex);
        // The offset moves by the target's centre (200, 2020) less (720, 450), which is (-520,
        // 1570). From (0, -2400) that gives (-520, -830).
        EXPECT_EQ(display->state.scroll_offset, (Point{200 - 720, -2400 + (2020 - 450)}));  // one scroll, not two
    }
    const auto scroll = engine->execute_spatially_grounded_action(contract("scroll"));
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->at("assuranceReceipt").at("verdict"), "Confirmed");
    std::lock_guard lock(display->mutex);
    // A scroll without a target or deltas moves y by -240, from -830 to -1070, and leaves x alone.
    EXPECT_EQ(display->state.scroll_offset, (Point{200 - 720, -2400 + (2020 - 450) - 240}));
}

TEST(GroundedExecution, SafePointOfANarrowTargetAtTheLeftEdge) {
    const auto display = seeded_display();
    {
        std::lock_guard lock(display->mutex);
        display->state.windows[0].elements.push_back(
            UiElement::make("sliver", 9, "button", "Sliver", "", {0, 300, 2, 40}, false));
    }
    const auto engine = engine_over(display);
    const auto hovered = engine->execute_spatially_grounded_action(contract("hover", "sliver"));
    ASSERT_TRUE(hovered);
    // The target is 2 wide from x 0, so its middle is 1, and 300 + 40 / 2 = 320. A fixed inset
    // from the edge would push the point out of so narrow a target.
    EXPECT_EQ(hovered->at("groundedTarget").at("safePoint"), json::array({1, 320}));
    std::lock_guard lock(display->mutex);
    EXPECT_EQ(display->state.cursor, (Point{1, 320}));
}

TEST(GroundedExecution, RefusalsAndNoAutoScroll) {
    const auto display = seeded_display();
    {
        std::lock_guard lock(display->mutex);
        display->state.windows[0].elements.push_back(
            UiElement::make("far", 9, "button", "Far", "", {100, 2000, 200, 40}, false));
    }
    const auto engine = engine_over(display);
    auto fixed = contract("click", "far");
    // With auto-scroll off the target stays out of view, and the click is still carried out on it
    // instead of being refused.
    fixed.auto_scroll_if_needed = false;
    const auto clicked = engine->execute_spatially_grounded_action(fixed);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->at("autoScrolled"), false);
    EXPECT_EQ(clicked->at("rawResult").at("action"), "click");

    // Auto-scroll is left at its default here, but an action that is itself a scroll must not set
    // off another one first. The upper-case name is recognised as a scroll too.
    const auto scrolled = engine->execute_spatially_grounded_action(contract("SCROLL", "far"));
    ASSERT_TRUE(scrolled);
    EXPECT_EQ(scrolled->at("autoScrolled"), false);

    // Typing into a button is refused before anything runs. In this refusal the target sits one
    // level deeper, under groundedTarget.target, than in a successful result.
    const auto typed = engine->execute_spatially_grounded_action(contract("type", "btn-swarm"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->at("assurancePhase"), "pre_execution_failed");
    EXPECT_EQ(typed->at("error"), "action_not_permitted: Action 'type' is invalid for element role 'button'");
    EXPECT_EQ(typed->at("groundedTarget").at("target").at("id"), "btn-swarm");
    EXPECT_EQ(typed->at("verdict"), "assurance_precondition_failed");
}

TEST(GroundedExecution, ActionArgumentsAndRunnerFailures) {
    const auto display = seeded_display();
    const auto engine = engine_over(display);
    auto typed = contract("type", "inp-cmd");
    typed.payload_text = "hello";
    const auto done = engine->execute_spatially_grounded_action(typed);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->at("success"), true);
    {
        std::lock_guard lock(display->mutex);
        // Element 1 of the first window is inp-cmd; reading it from the display shows that the
        // payload reached the field and not just the receipt.
        EXPECT_EQ(display->state.windows[0].elements[1].value, "hello");
    }
    const auto unknown = engine->execute_spatially_grounded_action(contract("warp", "btn-run"));
    // An action the display does not know ends on the error side of the result, unlike grounding
    // refusals, which are JSON values. Callers have to handle both.
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unsupported computer_use action 'warp'.");
}

TEST(GroundedPlans, StaleEpochStepsAndFailures) {
    const auto display = seeded_display();
    const auto engine = engine_over(display);
    auto pinned = contract("click", "btn-run");
    pinned.expected_epoch = 1;
    // Plans word a stale epoch differently from single actions: verdict "stale_epoch" and phase
    // "grounding_failed". The two forms are not interchangeable.
    EXPECT_EQ(dz::plumbing::json::to_compact(*engine->execute_plan(pinned)),
              R"({"error":"Stale layout epoch: expected 1, active 2","phase":"grounding_failed","success":false,)"
              R"("verdict":"stale_epoch"})");
    // Without an expected epoch the check is skipped, so the same contract now runs.
    pinned.expected_epoch.reset();
    const auto one = engine->execute_plan(pinned);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at("success"), true);
    EXPECT_EQ(one->at("stepCount"), 1);
    EXPECT_EQ(one->at("plannedSteps"), 1);
    EXPECT_EQ(one->at("targetId"), "btn-run");
    EXPECT_EQ(one->at("recoveryPolicy"), "automatic_scroll_and_retry");

    // Typing into an unfocused field plans a click first.
    auto typed = contract("type", "inp-cmd");
    typed.payload_text = "x";
    // The seeded field starts out focused, but the plan before this one clicked btn-run. That is
    // why two steps are planned here, and why this part depends on the order of the test.
    const auto two = engine->execute_plan(typed);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->at("plannedSteps"), 2);
    EXPECT_EQ(two->at("steps").at(0).at("action"), "click");
    EXPECT_EQ(two->at("success"), true);

    // A step the display cannot run fails the whole plan with its text.
    const auto failed = engine->execute_plan(contract("warp", "btn-run"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Unsupported computer_use action 'warp'.");
}

} // namespace
