// ctest-labels: s15
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/spatial_mediator.hpp"
#include "plumbing/json/value.hpp"

namespace {

using namespace dz::domain::types;
using dz::domain::AssuranceVerdictKind;
using dz::domain::SpatialActionMediator;
using dz::domain::SpatialGroundingResult;
namespace se = dz::domain::types::spatial_error;

SpatialTarget target(std::string id, std::optional<std::uint32_t> mark, std::string role, std::string label,
                     Rect bounds, std::uint32_t z_order = 1) {
    SpatialTarget t;
    t.id = std::move(id);
    t.som_id = mark;
    t.role = std::move(role);
    t.label = std::move(label);
    t.bounds = bounds;
    t.confidence = 1.0f;
    t.provenance = TargetProvenance::SetOfMarks;
    t.z_order = z_order;
    t.enabled = true;
    t.layout_epoch = 1;
    return t;
}

SpatialScene scene_of(std::vector<SpatialTarget> targets, std::uint64_t frame = 31) {
    SpatialScene s;
    s.width = 1440;
    s.height = 900;
    s.frame_seq = frame;
    s.window_id = "win-main-1";
    s.targets = std::move(targets);
    return s;
}

SpatialActionMediator mediator_with(SpatialScene scene) {
    SpatialActionMediator m("win-main-1", 1440, 900);
    m.update_scene(std::move(scene));
    return m;
}

SpatialActionContract contract(std::string action, std::optional<std::string> selector = std::nullopt) {
    SpatialActionContract c;
    c.action_name = std::move(action);
    c.target_selector = std::move(selector);
    return c;
}

std::string grounded_id(const SpatialGroundingResult& r) { return r.grounded ? r.grounded->target.id : "<none>"; }

std::string error_text(const SpatialGroundingResult& r) { return r.error ? spatial_error_display(*r.error) : ""; }

SpatialScene selector_scene() {
    return scene_of({target("btn-a", 4, "button", "Save", {0, 0, 100, 40}),
                     target("btn-b", 5, "button", "SAVE", {200, 0, 100, 40}),
                     target("SOM:4", 6, "button", "Odd", {400, 0, 100, 40}),
                     target("inp", 7, "textbox", "Query", {0, 100, 300, 40})});
}

TEST(MediatorGrounding, SelectorForms) {
    const auto m = mediator_with(selector_scene());
    struct Case {
        std::optional<std::uint32_t> som;
        std::optional<std::string> selector;
        std::string grounded;  // or the error text
    };
    const Case cases[] = {
        {std::nullopt, "s1f:4", "btn-a"},   // token of frame 31
        {std::nullopt, "s1F:+5", "btn-b"},  // upper-case frame digits, "+" on the mark
        {std::nullopt, "s1e:4", "spatial_target_not_found: Target 's1e:4' not resolved in spatial scene"},
        {std::nullopt, "#4", "btn-a"},
        {std::nullopt, "som:4", "btn-a"},
        {std::nullopt, "som:+4", "btn-a"},
        {std::nullopt, "SOM:4", "SOM:4"},   // no number form: the identifier
        {std::nullopt, "  inp  ", "inp"},
        {std::nullopt, "INP", "spatial_target_not_found: Target 'INP' not resolved in spatial scene"},
        {std::nullopt, "query", "inp"},     // labels ignore case
        {std::nullopt, "save",
         R"(spatial_ambiguity: Multiple targets match without distinct precedence: ["btn-a", "btn-b"])"},
        {5, "inp", "btn-b"},                // a carried mark wins over the selector
        {99, "save", "btn-a"},              // an unknown mark falls through, and picks the first
        {99, std::nullopt, "spatial_target_not_found: Target '99' not resolved in spatial scene"},
        {std::nullopt, std::nullopt, "spatial_target_not_found: Target 'unspecified' not resolved in spatial scene"},
    };
    for (const auto& c : cases) {
        auto k = contract("click", c.selector);
        k.som_id = c.som;
        const auto r = m.ground_action(k);
        EXPECT_EQ(r.success ? grounded_id(r) : error_text(r), c.grounded) << c.selector.value_or("-");
    }
}

TEST(MediatorGrounding, RefusalsCarryTheirHints) {
    auto low = target("low", 1, "button", "Low", {0, 0, 100, 40});
    low.confidence = 0.49f;
    auto half = target("half", 2, "button", "Half", {0, 100, 100, 40});
    half.confidence = 0.5f;
    const auto m = mediator_with(scene_of({low, half, target("flat", 3, "button", "Flat", {0, 200, 0, 40})}));
    auto stale = contract("click", "half");
    stale.expected_epoch = 3;
    const auto r = m.ground_action(stale);
    EXPECT_EQ(error_text(r), "stale_target_epoch: Expected epoch 3 but current scene epoch is 2");
    EXPECT_EQ(r.recovery_hint, "Re-query spatial scene for fresh epoch 2");
    stale.expected_epoch = 2;
    EXPECT_TRUE(m.ground_action(stale).success);

    const auto too_low = m.ground_action(contract("click", "low"));
    EXPECT_EQ(error_text(too_low), "confidence_too_low: Target 'low' confidence 0.49 below required 0.50");
    EXPECT_EQ(too_low.recovery_hint, "Elevate perception quality or use explicit Set-of-Marks badge");
    const auto flat = m.ground_action(contract("click", "flat"));
    EXPECT_EQ(error_text(flat),
              "target_out_of_bounds: Target 'flat' with bounds [0, 200, 0, 40] is outside active viewport");
    EXPECT_EQ(flat.recovery_hint, "Bounding box coordinates must be finite with width/height > 0");
    const auto missing = m.ground_action(contract("click", "nope"));
    EXPECT_EQ(missing.recovery_hint, "Perform capture or som element scan to locate target");
    EXPECT_FALSE(missing.grounded);
    EXPECT_TRUE(missing.ambiguity_candidates.empty());
    const auto ambiguous = SpatialGroundingResult::ambiguous({"a", "b"});
    EXPECT_EQ(ambiguous.recovery_hint, "Disambiguate with Set-of-Marks token (e.g. 's1:2') or unique ID");
    EXPECT_EQ(ambiguous.ambiguity_candidates, (std::vector<std::string>{"a", "b"}));
}

TEST(MediatorGrounding, CoordinatesKeyboardAndScrollFallbacks) {
    auto focused = target("inp", 2, "textbox", "Cmd", {300, 0, 100, 40});
    const auto m = mediator_with(scene_of({target("btn", 1, "button", "Go", {0, 0, 100, 40}), focused}));
    auto by_point = contract("click", "nope");
    by_point.coordinates = PointF{50, 20};
    EXPECT_EQ(grounded_id(m.ground_action(by_point)), "btn");
    by_point.coordinates = PointF{1000, 1000};
    EXPECT_EQ(error_text(m.ground_action(by_point)),
              "spatial_target_not_found: Target 'nope' not resolved in spatial scene");
    auto grid = contract("click");
    grid.coordinate_space = "normalized_1000";
    grid.coordinates = PointF{243, 22};  // (349.92, 19.8) rounds to (350, 20)
    EXPECT_EQ(grounded_id(m.ground_action(grid)), "inp");
    const auto no_focus = mediator_with(scene_of({target("btn", 1, "button", "Go", {0, 0, 100, 40})}));
    const auto key = no_focus.ground_action(contract("Key"));
    ASSERT_TRUE(key.success);
    EXPECT_EQ(key.grounded->target.id, "window-win-main-1");
    EXPECT_EQ(key.grounded->screen_bounds, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(key.grounded->occlusion_ratio, 0.0);
    focused.focused = true;
    const auto with_focus = mediator_with(scene_of({target("btn", 1, "button", "Go", {0, 0, 100, 40}), focused}));
    EXPECT_EQ(grounded_id(with_focus.ground_action(contract("press"))), "inp");
    auto scroll = contract("SCROLL");
    scroll.coordinates = PointF{50, 20};
    EXPECT_EQ(grounded_id(with_focus.ground_action(scroll)), "window-win-main-1");
    auto confident = contract("key");
    confident.required_confidence = 1.0f;
    EXPECT_TRUE(no_focus.ground_action(confident).success);
}

TEST(MediatorGrounding, VisibilityScrollDeltaAndSafePoint) {
    const auto m = mediator_with(scene_of({target("a", 1, "button", "A", {10, 20, 100, 40}),
                                           target("edge5", 2, "button", "E5", {0, 895, 100, 100}),
                                           target("edge6", 3, "button", "E6", {0, 894, 100, 100}),
                                           target("far", 4, "button", "Far", {100, 2000, 200, 40})}));
    const auto a = m.ground_action(contract("click", "a"));
    ASSERT_TRUE(a.success);
    EXPECT_EQ(a.grounded->safe_point, (Point{60, 40}));
    EXPECT_EQ(a.grounded->visibility_ratio, 1.0);
    EXPECT_FALSE(a.grounded->requires_scroll);
    EXPECT_TRUE(m.ground_action(contract("click", "edge5")).grounded->requires_scroll);   // exactly 0.05
    EXPECT_FALSE(m.ground_action(contract("click", "edge6")).grounded->requires_scroll);  // 0.06
    const auto far = m.ground_action(contract("click", "far"));
    EXPECT_TRUE(far.grounded->requires_scroll);
    EXPECT_EQ(far.grounded->scroll_delta, (PointF{200 - 720.0, 2020 - 450.0}));
}

TEST(MediatorGrounding, ScrollOffsetDoesNotMoveTargets) {
    auto scene = scene_of({target("btn-run", 1, "button", "Run", {40, 80, 200, 40})});
    scene.scroll_offset = {0, -2400};
    const auto m = mediator_with(std::move(scene));
    const auto r = m.ground_action(contract("click", "btn-run"));
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.grounded->visibility_ratio, 1.0);
    EXPECT_EQ(r.grounded->screen_bounds, (Rect{40, 80, 200, 40}));
    EXPECT_EQ(r.grounded->safe_point, (Point{140, 100}));
}

TEST(MediatorGrounding, Occluders) {
    const auto base = target("base", 1, "button", "Base", {0, 0, 100, 100}, 1);
    const auto cover = [](std::string id, std::string role, Rect bounds, std::uint32_t z, bool enabled = true) {
        auto t = target(std::move(id), std::nullopt, std::move(role), "", bounds, z);
        t.enabled = enabled;
        return t;
    };
    struct Case {
        std::vector<SpatialTarget> front;
        double max_occlusion;
        std::string expected;  // grounded ratio or refusal
    };
    const Case cases[] = {
        {{cover("same-z", "dialog", {0, 0, 100, 100}, 1)}, 0.6, "0.0"},
        {{cover("off", "dialog", {0, 0, 100, 100}, 5, false)}, 0.6, "0.0"},
        {{cover("tip", "Tooltip_Mask", {0, 0, 100, 100}, 5)}, 0.6, "0.0"},
        {{cover("pres", "presentation", {0, 0, 100, 100}, 5)}, 0.6, "0.0"},
        {{cover("m", "dialog", {0, 0, 60, 100}, 5)}, 0.6, "0.6"},
        {{cover("m1", "dialog", {0, 0, 70, 100}, 5), cover("m2", "dialog", {50, 0, 10, 100}, 6)}, 0.6,
         "target_occluded: Target 'base' is 70.0% occluded by 'm1'"},
        {{cover("a", "x", {0, 0, 50, 50}, 2), cover("b", "x", {50, 0, 50, 50}, 2), cover("c", "x", {0, 0, 100, 50}, 2)},
         0.6, "0.5"},
    };
    for (const auto& c : cases) {
        std::vector<SpatialTarget> targets{base};
        targets.insert(targets.end(), c.front.begin(), c.front.end());
        const auto m = mediator_with(scene_of(targets));
        auto k = contract("click", "base");
        k.max_occlusion = c.max_occlusion;
        const auto r = m.ground_action(k);
        const std::string got = r.success ? nlohmann::json(r.grounded->occlusion_ratio).dump() : error_text(r);
        EXPECT_EQ(got, c.expected) << c.front.front().id;
    }
}

TEST(MediatorAssurance, Checks) {
    const auto m = mediator_with(scene_of({}));
    GroundedTarget g;
    g.target = target("btn", 1, "button", "Go", {10, 20, 100, 40});
    g.safe_point = {60, 40};
    EXPECT_FALSE(m.assure_pre_execution(g, contract("click")));
    const auto typed = m.assure_pre_execution(g, contract("TYPE"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(spatial_error_display(*typed), "action_not_permitted: Action 'type' is invalid for element role 'button'");
    g.target.focused = true;
    EXPECT_FALSE(m.assure_pre_execution(g, contract("type")));
    g.safe_point = {111, 40};
    EXPECT_EQ(spatial_error_display(*m.assure_pre_execution(g, contract("type"))),
              "containment_violation: Point [111, 40] is not contained in target bounds [10, 20, 100, 40]");
    g.safe_point = {110, 60};
    EXPECT_FALSE(m.assure_pre_execution(g, contract("click")));
    g.target.enabled = false;
    EXPECT_EQ(spatial_error_display(*m.assure_pre_execution(g, contract("click"))),
              "target_disabled: Target 'btn' is marked disabled");
    EXPECT_FALSE(m.assure_pre_execution(g, contract("escape")));
}

TEST(MediatorVerification, VerdictsAndReceipts) {
    auto m = mediator_with(scene_of({}));
    GroundedTarget g;
    g.target = target("inp", 2, "textbox", "Cmd", {0, 0, 100, 40});
    g.safe_point = {50, 20};
    auto before = scene_of({g.target});
    auto typed = before;
    typed.targets[0].value = "hello";
    auto focused = before;
    focused.targets[0].focused = true;
    auto scrolled = before;
    scrolled.scroll_offset = {0, -240};

    struct Case {
        std::string action;
        bool grounded;
        const SpatialScene* after;
        AssuranceVerdictKind verdict;
        std::optional<std::string> suggestion;
    };
    const Case cases[] = {
        {"type", true, &before, AssuranceVerdictKind::SuspectedNoop,
         "Value did not update in target element; verify focus before typing"},
        {" Fill ", true, &typed, AssuranceVerdictKind::Confirmed, std::nullopt},
        {"type", false, &before, AssuranceVerdictKind::Confirmed, std::nullopt},
        {"scroll", false, &before, AssuranceVerdictKind::SuspectedNoop,
         "Scroll offset did not change; document may be at boundary"},
        {"scroll", false, &scrolled, AssuranceVerdictKind::Confirmed, std::nullopt},
        {"click", true, &before, AssuranceVerdictKind::SuspectedNoop,
         "Click produced no focus change or frame update; escalate delivery_mode to foreground"},
        {"click", true, &focused, AssuranceVerdictKind::Confirmed, std::nullopt},
        {"press", true, &before, AssuranceVerdictKind::Confirmed, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto receipt = m.verify_post_execution(c.action, c.grounded ? std::optional(g) : std::nullopt, before,
                                                     *c.after, 7);
        EXPECT_EQ(receipt.verdict.kind, c.verdict) << c.action;
        EXPECT_EQ(receipt.recovery_suggestion, c.suggestion) << c.action;
        EXPECT_EQ(receipt.postconditions_met, !c.suggestion) << c.action;
        EXPECT_EQ(receipt.action, c.action);
        EXPECT_EQ(receipt.executed_point, (c.grounded ? Point{50, 20} : Point{0, 0}));
    }
    const auto audit = m.generate_audit();
    EXPECT_EQ(audit.total_mediated, 8u);
    EXPECT_EQ(audit.confirmed, 5u);
    EXPECT_EQ(audit.suspected_noop, 3u);
    EXPECT_DOUBLE_EQ(audit.success_rate, 5.0 / 8.0);
    EXPECT_EQ(dz::plumbing::json::to_compact(dz::domain::assurance_receipt_to_value(audit.receipts[0])),
              R"({"action":"type","duration_ms":7,"executed_point":[50,20],"frame_seq":31,"layout_epoch":2,)"
              R"("postconditions_met":false,"recovery_suggestion":"Value did not update in target element; )"
              R"(verify focus before typing","target_id":"inp","verdict":"SuspectedNoop"})");
    dz::domain::AssuranceReceipt escalated;
    escalated.verdict = {AssuranceVerdictKind::RequiresEscalation, "ask"};
    EXPECT_EQ(dz::domain::assurance_receipt_to_value(escalated).at("verdict"),
              (nlohmann::json{{"RequiresEscalation", "ask"}}));
    EXPECT_EQ(SpatialActionMediator("w", 1, 1).generate_audit().success_rate, 1.0);
}

TEST(MediatorPlanning, StepsPerSituation) {
    const auto m = mediator_with(scene_of({target("far-input", 1, "textbox", "Far", {0, 2000, 100, 40})}));
    const auto plan = m.plan_action(contract("type", "far-input"));
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(plan.steps[0].action_name, "scroll");
    EXPECT_EQ(plan.steps[0].coordinates, (PointF{50 - 720.0, 2020 - 450.0}));
    EXPECT_EQ(plan.steps[1].action_name, "click");
    EXPECT_EQ(plan.steps[1].target_selector, "far-input");
    EXPECT_EQ(plan.steps[2], contract("type", "far-input"));
    EXPECT_EQ(plan.target_id, "far-input");
    EXPECT_EQ(plan.recovery_policy, "automatic_scroll_and_retry");
    EXPECT_EQ(plan.estimated_cost_tokens, 120u);
    const auto failed = m.plan_action(contract("click"));
    ASSERT_EQ(failed.steps.size(), 1u);
    EXPECT_EQ(failed.target_id, "target");
}

TEST(MediatorScene, UpdateRaisesTheEpochAndStampsTheScene) {
    SpatialActionMediator m("w", 800, 600);
    EXPECT_EQ(m.layout_epoch(), 1u);
    EXPECT_EQ(m.scene().frame_seq, 1u);
    auto s = scene_of({});
    s.layout_epoch = 77;
    m.update_scene(s);
    m.update_scene(s);
    EXPECT_EQ(m.layout_epoch(), 3u);
    EXPECT_EQ(m.scene().layout_epoch, 3u);
}

} // namespace
