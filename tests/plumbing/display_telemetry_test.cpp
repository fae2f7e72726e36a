// ctest-labels: s15
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/display_telemetry.hpp"

namespace {

using nlohmann::json;
namespace dt = dz::plumbing::display_telemetry;

TEST(PreviewDelta, AddedChangedRemovedAndBaselineReplacement) {
    dt::PreviewMap baseline;
    const dt::PreviewMap first = {{"a", json{{"v", 1}}}, {"b", json{{"v", 2}}}};
    EXPECT_EQ(dt::compute_preview_delta(first, baseline, false),
              (json{{"mode", "delta"}, {"added", {{{"v", 1}}, {{"v", 2}}}}, {"changed", json::array()},
                    {"removed", json::array()}}));
    EXPECT_EQ(dt::compute_preview_delta(first, baseline, false),
              (json{{"mode", "delta"}, {"added", json::array()}, {"changed", json::array()}, {"removed", json::array()}}));
    const dt::PreviewMap second = {{"b", json{{"v", 3}}}, {"c", json{{"v", 4}}}};
    EXPECT_EQ(dt::compute_preview_delta(second, baseline, false),
              (json{{"mode", "delta"}, {"added", {{{"v", 4}}}}, {"changed", {{{"v", 3}}}}, {"removed", {"a"}}}));
    EXPECT_EQ(dt::compute_preview_delta(first, baseline, true),
              (json{{"mode", "full"}, {"count", 2}, {"elements", {{{"v", 1}}, {{"v", 2}}}}}));
    EXPECT_EQ(baseline, first);
}

TEST(Annotations, PinHoldUnpinClearAndUnknownOps) {
    std::vector<json> list;
    dt::apply_annotation_mutation(list, "pin", "r1", "first");
    auto result = dt::apply_annotation_mutation(list, "pin", "r1", "second");
    EXPECT_EQ(result, (json{{"op", "pin"},
                            {"annotationCount", 1},
                            {"annotations", {{{"kind", "pin"}, {"note", "second"}, {"ref", "r1"}}}}}));
    dt::apply_annotation_mutation(list, "add", "r2", "");
    result = dt::apply_annotation_mutation(list, "hold", "r1", "held");
    EXPECT_EQ(result["annotations"],
              (json{{{"kind", "pin"}, {"note", ""}, {"ref", "r2"}}, {{"kind", "hold"}, {"note", "held"}, {"ref", "r1"}}}));
    EXPECT_EQ(dt::apply_annotation_mutation(list, "unpin", "zz", "")["annotationCount"], 2);
    EXPECT_EQ(dt::apply_annotation_mutation(list, "PIN", "r3", "")["annotationCount"], 2);
    EXPECT_EQ(dt::apply_annotation_mutation(list, "remove", "r2", "")["annotationCount"], 1);
    EXPECT_EQ(dt::apply_annotation_mutation(list, "clear", "", ""),
              (json{{"op", "clear"}, {"annotationCount", 0}, {"annotations", json::array()}}));
}

json entry(int seq, std::string action, std::uint64_t duration, json detail = json::object(),
           std::string window = "win-main-1") {
    return json{{"seq", seq},           {"action", std::move(action)}, {"window", std::move(window)},
                {"status", "success"},  {"durationMs", duration},      {"timestampMs", 0},
                {"cursor", {0, 0}},     {"detail", std::move(detail)}};
}

std::vector<int> seqs_of(const json& result) {
    std::vector<int> out;
    for (const auto& m : result["matches"]) out.push_back(m["seq"].get<int>());
    return out;
}

TEST(LedgerQuery, FiltersBoundsAndTermsTable) {
    const dt::ActionLedger ledger = {
        entry(1, "click", 3, {{"elementId", "BTN-Run"}, {"deliveryMode", "Background"}}),
        entry(2, "Click", 10),
        entry(3, "undo", 1, {{"restoredFrame", 4}}),
        entry(4, "capture", 49, {{"mode", "som"}}),
        entry(5, "type", 6, {{"note", "about undo"}}, "win-term-2"),
        entry(6, "click", 50, {{"elementId", "lnk-docs"}, {"deliveryMode", "foreground"}}),
    };
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"", {1, 2, 3, 4, 5, 6}},
        {"action:CLICK", {1, 6}},
        {"window:WIN-MAIN-1", {}},
        {"window:win-term-2", {5}},
        {"duration>5 duration<50", {2, 4, 5}},
        {"duration<4 duration<abc", {1, 2, 3, 4, 5, 6}},
        {"mode:Background", {1}},
        {"delivery:FOREGROUND", {6}},
        {"element:btn", {1}},
        {"undo", {3, 5}},
        {"Action:click", {}},
        {"action:", {}},
        {"action:capture action:click", {1, 6}},
        {"status:SUCCESS\u3000click", {1, 2, 6}},
    };
    for (const auto& [query, expected] : cases) {
        const json result = dt::query_action_ledger_dsl(ledger, query);
        EXPECT_EQ(seqs_of(result), expected) << query;
        EXPECT_EQ(result["matchCount"], expected.size()) << query;
        EXPECT_EQ(result["totalActions"], 6) << query;
        EXPECT_EQ(result["query"], query) << query;
    }
}

TEST(LedgerHealth, RatePercentilesAndCopiedFigures) {
    const dt::LedgerHealthInputs inputs{3, 1, "win-main-1", 2, 5, true, "agent", 4};
    json health = dt::compute_action_ledger_health({}, inputs);
    EXPECT_EQ(health, (json{{"healthy", true},
                            {"totalActions", 0},
                            {"successRate", 1.0},
                            {"p50LatencyMs", 1},
                            {"p95LatencyMs", 2},
                            {"undoDepth", 3},
                            {"redoDepth", 1},
                            {"activeWindowId", "win-main-1"},
                            {"windowCount", 2},
                            {"clipboardLength", 5},
                            {"mousePressed", true},
                            {"leaseHolder", "agent"},
                            {"leaseEpoch", 4}}));

    dt::ActionLedger ledger = {entry(1, "a", 40), entry(2, "a", 10), entry(3, "a", 30), entry(4, "a", 20)};
    health = dt::compute_action_ledger_health(ledger, inputs);
    EXPECT_EQ(health["p50LatencyMs"], 30);
    EXPECT_EQ(health["p95LatencyMs"], 40);
    EXPECT_EQ(dt::compute_action_ledger_health({entry(1, "a", 7)}, inputs)["p95LatencyMs"], 7);

    ledger.push_back(json{{"status", "failed"}, {"durationMs", -1}});
    health = dt::compute_action_ledger_health(ledger, inputs);
    EXPECT_DOUBLE_EQ(health["successRate"].get<double>(), 0.8);
    EXPECT_EQ(health["healthy"], false);
    EXPECT_EQ(health["p50LatencyMs"], 30);
}

TEST(DomTuples, DefaultsAndGridPlacement) {
    json items = json::array();
    for (int i = 0; i < 4; ++i) items.push_back(json{{"id", "e" + std::to_string(i)}});
    items.push_back(json{{"id", ""}, {"role", "button"}});
    items.push_back(json{{"somId", 42}, {"role", ""}, {"label", "L"}, {"href", "/x"}});
    items.push_back(7);
    const auto tuples = dt::extract_dom_ui_tuples(json{{"interactiveElements", items}});
    ASSERT_EQ(tuples.size(), 7u);
    EXPECT_EQ(tuples[4], (dt::DomUiTuple{"dom-el-5", "button", "dom-el-5", "", 5, {400, 136, 320, 40}}));
    EXPECT_EQ(tuples[5], (dt::DomUiTuple{"dom-el-42", "", "L", "/x", 42, {760, 136, 320, 40}}));
    EXPECT_EQ(tuples[6], (dt::DomUiTuple{"dom-el-7", "generic", "dom-el-7", "", 7, {40, 192, 320, 40}}));
    EXPECT_EQ(tuples[0].bounds, (std::array<std::int32_t, 4>{40, 80, 320, 40}));

    EXPECT_TRUE(dt::extract_dom_ui_tuples(json{{"interactiveElements", json::array()}, {"elements", items}}).empty());
    EXPECT_EQ(dt::extract_dom_ui_tuples(json{{"elements", items}}).size(), 7u);
    EXPECT_TRUE(dt::extract_dom_ui_tuples(json{{"interactiveElements", "x"}, {"elements", items}}).empty());
    EXPECT_TRUE(dt::extract_dom_ui_tuples(json::array()).empty());
}

} // namespace
