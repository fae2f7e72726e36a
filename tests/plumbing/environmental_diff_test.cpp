// ctest-labels: s15
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/environmental_diff.hpp"

namespace {

using nlohmann::json;
namespace ed = dz::plumbing::environmental_diff;

json el(std::string id, std::string role, std::string label, json bounds = json::array({0, 0, 10, 10})) {
    return json{{"id", std::move(id)}, {"role", std::move(role)}, {"label", std::move(label)}, {"bounds", bounds}};
}

// "relation source->target" per record.
std::vector<std::string> relations(const std::vector<json>& elements) {
    std::vector<std::string> out;
    for (const auto& r : ed::analyze_dazazod_structural_relationships(elements))
        out.push_back(r.at("relation").get<std::string>() + " " + r.at("sourceId").get<std::string>() + "->" +
                      r.at("targetId").get<std::string>());
    return out;
}

using Names = std::vector<std::string>;

TEST(StructuralRelationships, PairsOfInputsAndPartners) {
    const json far = json::array({900, 900, 10, 10});
    const json field = json::array({80, 500, 200, 24});
    struct Case {
        std::vector<json> elements;
        Names expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{el("q", "textbox", "Query", field), el("b", "button", "Search", far)}, {"associated_search_pair q->b"}},
        {{el("q", "textbox", "", field), el("t", "text", "Find", far)}, {"associated_search_pair q->t"}},
        {{el("q", "textbox", "", field), el("b", "button", "Go", far)}, {}},
        {{el("q", "textbox", "", field), el("b", "button", "  SUBMIT  ", far)}, {"form_submission_group q->b"}},
        {{el("q", "textbox", "", field), el("b", "button", "Run tests", far)}, {"form_submission_group q->b"}},
        {{el("q", "textbox", "", json::array({80, 100, 200, 24})), el("n", "label", "Name", json::array({10, 100, 60, 20}))},
         {"label_for n->q"}},
        {{el("q", "textbox", "", field), el("n", "label", "Name", json::array({80, 426, 100, 24}))}, {"label_for n->q"}},
        {{el("q", "textbox", "", field), el("n", "label", "Name", json::array({80, 419, 100, 24}))}, {}},
        {{el("q", "textbox", "", field), el("n", "label", "Name", json::array({161, 426, 100, 24}))}, {}},
        {{el("q", "textbox", "", field), el("n", "text", "   ", json::array({80, 426, 100, 24}))}, {}},
        {{el("q", "textbox", "", json::array({80, 500, 200})), el("n", "label", "Name", json::array({80, 426, 100, 24}))},
         {}},
        {{el("s", "textbox", "Search", field), el("s", "button", "Search", far)}, {}},  // same id never pairs
    };
    for (const auto& c : cases) EXPECT_EQ(relations(c.elements), c.expected) << json(c.elements).dump();
}

TEST(StructuralRelationships, ContainmentAndModalDismissal) {
    const json box = json::array({0, 0, 100, 100});
    EXPECT_EQ(relations({el("d", "dialog", "", box), el("x", "button", "\u00d7", json::array({90, 90, 10, 10}))}),
              (Names{"contains d->x", "modal_dismiss_control x->d"}));
    EXPECT_EQ(relations({el("d", "Dialog", "", box), el("x", "button", "Close", json::array({90, 90, 10, 10}))}),
              (Names{"contains d->x"}));
    EXPECT_EQ(relations({el("d", "pane", "", box), el("x", "button", "a", json::array({91, 90, 10, 10}))}), Names{});
    EXPECT_EQ(relations({el("a", "pane", "", box), el("b", "pane", "", box)}),
              (Names{"contains a->b", "contains b->a"}));
    EXPECT_EQ(relations({el("a", "pane", "", json::array({0.5, 0, 100, 100})),
                         el("b", "pane", "", json::array({0, 0, 100, 100}))}),
              (Names{"contains a->b", "contains b->a"}));  // 0.5 reads as 0
    const auto records = ed::analyze_dazazod_structural_relationships(std::vector<json>{
        el("q", "textbox", "", json::array({80, 100, 200, 24})), el("n", "label", "Name", json::array({10, 100, 60, 20})),
        json(3)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("semantic"), "Label 'Name' describes input field 'q'");
}

TEST(Affordances, ClassesInTheirOrder) {
    struct Case {
        std::string role, label;
        std::array<std::int32_t, 4> bounds;
        std::string type;
        float confidence;
    };
    const std::array<std::int32_t, 4> small{0, 0, 10, 10};
    const Case cases[] = {
        {"button", "  Close  ", small, "dismissable", 0.95f},
        {"button", "X", small, "dismissable", 0.95f},
        {"button", "\u00d7", small, "dismissable", 0.95f},
        {"button", "Close window", small, "clickable", 0.85f},
        {"", "Exit full screen", small, "dismissable", 0.95f},
        {"", "Submit (disabled)", small, "disabled_control", 0.98f},
        {"", "Save disabled", small, "disabled_control", 0.98f},
        {"button", "Saved", small, "submit_action", 0.9f},
        {"Disabled-Button", "OK", small, "disabled_control", 0.98f},
        {"", "OK", small, "submit_action", 0.9f},
        {"button", "Okay", small, "clickable", 0.85f},
        {"", "Run Flight Verification", small, "submit_action", 0.9f},
        {"button", "Rerun", small, "clickable", 0.85f},
        {"link", "Architecture Docs", small, "navigational", 0.88f},
        {"Link", "", small, "navigational", 0.88f},
        {"pane", "https://x", small, "navigational", 0.88f},
        {"link", "Search docs", small, "search_input", 0.92f},
        {"textbox", "Filter", small, "search_input", 0.92f},
        {"TextBox", "Command Input", small, "text_input", 0.95f},
        {"checkbox", "", small, "clickable", 0.85f},
        {"pane", "", {0, 0, 601, 401}, "scrollable_container", 0.7f},
        {"pane", "", {0, 0, 600, 900}, "generic_interactive", 0.5f},
        {"pane", "", {0, 0, -700, 900}, "generic_interactive", 0.5f},
    };
    for (const auto& c : cases) {
        const auto a = ed::classify_element_affordance(c.role, c.label, "any", c.bounds);
        EXPECT_EQ(a.affordance_type, c.type) << c.role << "/" << c.label;
        EXPECT_EQ(a.confidence, c.confidence) << c.role << "/" << c.label;
        EXPECT_EQ(ed::classify_element_affordance(c.role, c.label, "other value", c.bounds), a);
    }
    EXPECT_EQ(ed::classify_element_affordance("", "Exit", "", small).expected_outcome,
              "Closes or dismisses the active modal dialog");
    EXPECT_EQ(ed::classify_element_affordance("role disabled", "", "", small).expected_outcome,
              "Control is currently disabled and rejects input");
}

TEST(ModalDetection, RolesBeforeTitles) {
    using S = std::vector<std::string>;
    struct Case {
        S titles, roles, labels;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"button", "Dialog"}, {"OK", "Confirm deletion"}, "Confirm deletion"},
        {{}, {"alertdialog"}, {}, "Modal Dialog"},
        {{}, {" dialog"}, {"x"}, std::nullopt},
        {{"Permission request"}, {}, {}, "Permission request"},
        {{"Main", "Unsaved changes - Confirm"}, {}, {}, "Unsaved changes - Confirm"},
        {{"Alert"}, {"dialog"}, {"Settings"}, "Settings"},
        {{"Main"}, {"button"}, {"OK"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ed::detect_modal_or_dialog(c.titles, c.roles, c.labels), c.expected);
}

json node(std::string id, json value, bool focused = false, json extra = json::object()) {
    json s{{"id", std::move(id)}, {"value", std::move(value)}, {"focused", focused},
           {"bounds", json::array({0, 0, 1, 1})}, {"label", ""}, {"enabled", true}};
    s.update(extra);
    return s;
}

TEST(ElementDeltas, AddedRemovedModifiedSortedById) {
    const std::vector<json> empty;
    EXPECT_EQ(ed::compute_element_deltas(empty, empty).dump(),
              R"({"added":[],"addedCount":0,"hasObservableMutation":false,"modified":[],"modifiedCount":0,)"
              R"("removed":[],"removedCount":0})");
    const std::vector<json> before = {node("b9", "x"), node("b10", "y"), node("gone", ""), json{{"id", 5}}, json(1),
                                      node("role-only", "", false, json{{"role", "a"}}), node("twice", "1")};
    const std::vector<json> after = {node("b10", "y"), node("b9", "x"), node("new-b", ""), node("new-a", ""),
                                     json{{"id", 5}, {"value", 1}}, node("role-only", "", false, json{{"role", "b"}}),
                                     node("twice", "1"), node("twice", "2", true)};
    const auto report = ed::compute_element_deltas(before, after);
    EXPECT_EQ(report.at("added"), json::array({node("new-a", ""), node("new-b", "")}));
    EXPECT_EQ(report.at("removed"), json::array({node("gone", "")}));
    EXPECT_EQ(report.at("modifiedCount"), 1);
    EXPECT_EQ(report.at("modified").at(0).dump(),
              R"({"afterFocused":true,"afterValue":"2","beforeValue":"1","boundsChanged":false,)"
              R"("enabledChanged":false,"focusChanged":true,"id":"twice","labelChanged":false,"valueChanged":true})");
    EXPECT_EQ(report.at("hasObservableMutation"), true);
}

TEST(ElementDeltas, KeysThatDisappearAndNumberKinds) {
    json without_value = node("a", "v");
    without_value.erase("value");
    const auto gone = ed::compute_element_deltas(std::vector<json>{node("a", "v")}, std::vector<json>{without_value});
    EXPECT_EQ(gone.at("modified").at(0).at("afterValue"), nullptr);
    EXPECT_EQ(gone.at("modified").at(0).at("valueChanged"), true);
    EXPECT_EQ(gone.at("modified").at(0).at("focusChanged"), false);
    const auto kinds = ed::compute_element_deltas(std::vector<json>{node("a", 1)}, std::vector<json>{node("a", 1.0)});
    EXPECT_EQ(kinds.at("modifiedCount"), 1);
    EXPECT_TRUE(ed::strict_json_equal(json(std::int64_t{3}), json(std::uint64_t{3})));
    EXPECT_FALSE(ed::strict_json_equal(json(1), json(1.0)));
    EXPECT_FALSE(ed::strict_json_equal(json(-1), json(-1.0)));
    EXPECT_TRUE(ed::strict_json_equal(json{{"a", json::array({1, "x"})}}, json{{"a", json::array({1, "x"})}}));
    EXPECT_FALSE(ed::strict_json_equal(json{{"a", 1}}, json{{"b", 1}}));
}

TEST(FailureDiagnosis, FirstRuleDecides) {
    struct Case {
        std::string action, mode, role;
        bool focus_before, focus_after, changed, modal;
        std::string cause;
    };
    const Case cases[] = {
        {"key", "background", "", false, false, false, true, "modal_dialog_intercepted_event"},
        {"type", "foreground", "", false, false, true, false, "unverifiable_external_side_effect"},
        {"fill", "foreground", "", true, false, false, false, "synthetic_input_not_accepted"},
        {"set_value", "foreground", "", false, false, false, false, "target_lacked_focus"},
        {"CLICK", "background", "", false, false, false, false, "background_event_ignored_by_window"},
        {"DOUBLE_CLICK", "Background", "TextBox", false, false, false, false, "click_failed_to_focus"},
        {"click", "foreground", "textbox", false, true, false, false, "unverifiable_external_side_effect"},
        {"scroll", "background", "", false, false, false, false, "unverifiable_external_side_effect"},
        {"", "background", "", false, false, false, false, "unverifiable_external_side_effect"},
    };
    for (const auto& c : cases) {
        const auto d = ed::diagnose_failure_cause(c.action, c.mode, c.role, c.focus_before, c.focus_after, c.changed,
                                                  c.modal);
        EXPECT_EQ(d.root_cause, c.cause) << c.action;
        EXPECT_FALSE(d.escalation_suggestion.empty());
    }
    EXPECT_EQ(ed::diagnose_failure_cause("click", "background", "", false, false, false, false).escalation_suggestion,
              "Escalate delivery_mode to 'foreground' and bring target window to front");
}

} // namespace
