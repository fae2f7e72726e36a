// ctest-labels: s01 s15
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "domain/spatial_action.hpp"

namespace {

namespace dz_json = dz::plumbing::json;
using namespace dz::domain::types;
using dz::domain::grounding_result_to_indented;
using dz::domain::SpatialGroundingResult;

SpatialTarget sample_target(float confidence) {
    SpatialTarget t;
    t.id = "btn-run";
    t.som_id = 7;
    t.role = "button";
    t.label = "Run";
    t.bounds = {10, 20, 30, 40};
    t.confidence = confidence;
    t.provenance = TargetProvenance::SetOfMarks;
    t.z_order = 2;
    t.enabled = true;
    t.layout_epoch = 5;
    return t;
}

TEST(SpatialTargetValue, SingleIsWidenedInTheValue) {
    EXPECT_EQ(dz_json::to_compact(spatial_target_to_value(sample_target(0.6f))),
              R"({"bounds":[10,20,30,40],"confidence":0.6000000238418579,"enabled":true,"focused":false,"id":"btn-run",)"
              R"("label":"Run","layout_epoch":5,"provenance":"SetOfMarks","role":"button","som_id":7,"value":"","z_order":2})");
}

TEST(SpatialGroundingText, SingleIsShortestInTheIndentedResult) {
    GroundedTarget g;
    g.target = sample_target(0.6f);
    g.safe_point = {25, 40};
    g.screen_bounds = {10, 20, 30, 40};
    g.visibility_ratio = 1.0;
    g.occlusion_ratio = 0.0;
    g.confidence = 0.6f;
    g.scroll_delta = {0.0, std::numeric_limits<double>::infinity()};
    SpatialGroundingResult r{true, g, {}, std::nullopt, std::nullopt};
    EXPECT_EQ(grounding_result_to_indented(r),
              R"({
  "success": true,
  "grounded": {
    "target": {
      "id": "btn-run",
      "som_id": 7,
      "role": "button",
      "label": "Run",
      "value": "",
      "bounds": [
        10,
        20,
        30,
        40
      ],
      "confidence": 0.6,
      "provenance": "SetOfMarks",
      "z_order": 2,
      "enabled": true,
      "focused": false,
      "layout_epoch": 5
    },
    "safe_point": [
      25,
      40
    ],
    "screen_bounds": [
      10,
      20,
      30,
      40
    ],
    "visibility_ratio": 1.0,
    "occlusion_ratio": 0.0,
    "occluding_target_id": null,
    "confidence": 0.6,
    "requires_scroll": false,
    "scroll_delta": [
      0.0,
      null
    ]
  },
  "ambiguity_candidates": [],
  "error": null,
  "recovery_hint": null
})");
}

TEST(SpatialGroundingText, NonFiniteConfidenceIsNullInBothForms) {
    auto t = sample_target(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(spatial_target_to_value(t)["confidence"].is_null());
    GroundedTarget g;
    g.target = t;
    g.confidence = std::numeric_limits<float>::infinity();
    auto text = grounding_result_to_indented({true, g, {}, std::nullopt, std::nullopt});
    EXPECT_NE(text.find("\"confidence\": null,\n      \"provenance\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"confidence\": null,\n    \"requires_scroll\""), std::string::npos) << text;
}

TEST(SpatialGroundingText, FailureWithoutTargetOrError) {
    EXPECT_EQ(grounding_result_to_indented({false, std::nullopt, {}, std::nullopt, std::nullopt}),
              "{\n  \"success\": false,\n  \"grounded\": null,\n  \"ambiguity_candidates\": [],\n  \"error\": null,\n"
              "  \"recovery_hint\": null\n}");
}

TEST(SpatialErrorForm, EveryVariantIsExternallyTagged) {
    namespace se = spatial_error;
    struct Case {
        SpatialError error;
        std::string text;
    };
    const Case cases[] = {
        {se::TargetNotFound{"x"}, R"({"TargetNotFound":"x"})"},
        {se::AmbiguousTarget{{"a", "b"}}, R"({"AmbiguousTarget":["a","b"]})"},
        {se::StaleTargetEpoch{3, 4}, R"({"StaleTargetEpoch":{"expected":3,"current":4}})"},
        {se::TargetOccluded{"t", 0.5, "o"}, R"({"TargetOccluded":{"target_id":"t","occlusion_ratio":0.5,"occluded_by":"o"}})"},
        {se::TargetOutOfBounds{"t", {1, -2, 3, 4}}, R"({"TargetOutOfBounds":{"target_id":"t","bounds":[1,-2,3,4]}})"},
        {se::ContainmentViolation{{1, 2}, {0, 0, 1, 1}}, R"({"ContainmentViolation":{"point":[1,2],"bounds":[0,0,1,1]}})"},
        {se::TargetDisabled{"t"}, R"({"TargetDisabled":"t"})"},
        {se::ActionNotPermittedForRole{"link", "type"}, R"({"ActionNotPermittedForRole":{"role":"link","action":"type"}})"},
        {se::ConfidenceTooLow{"t", 0.25f, 0.5f}, R"({"ConfidenceTooLow":{"target_id":"t","confidence":0.25,"required":0.5}})"},
        {se::TrajectoryBlocked{"r"}, R"({"TrajectoryBlocked":"r"})"},
        {se::ExecutionPreconditionFailed{"r"}, R"({"ExecutionPreconditionFailed":"r"})"},
        {se::PostconditionFailed{"r"}, R"({"PostconditionFailed":"r"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dz_json::to_compact(c.error), c.text);
}

TEST(SpatialContractValue, UnderscoreSortsBeforeLetters) {
    SpatialActionContract c;
    c.action_name = "click";
    c.coordinates = PointF{1.5, 2.0};
    c.coordinate_space = "screen";
    c.delivery_mode = "background";
    c.required_confidence = 0.75f;
    c.max_occlusion = 0.2;
    c.exclusion_zones = {{0, 0, 10, 10}};
    c.auto_scroll_if_needed = false;
    EXPECT_EQ(dz_json::to_compact(spatial_action_contract_to_value(c)),
              R"({"action_name":"click","auto_scroll_if_needed":false,"coordinate_space":"screen","coordinates":[1.5,2.0],)"
              R"("delivery_mode":"background","exclusion_zones":[{"height":10.0,"width":10.0,"x":0.0,"y":0.0}],)"
              R"("expected_epoch":null,"keys":null,"max_occlusion":0.2,"payload_text":null,"required_confidence":0.75,)"
              R"("som_id":null,"target_selector":null,"to_coordinates":null})");
}

TEST(SpatialProvenance, TextIsTheName) {
    EXPECT_EQ(provenance_text(TargetProvenance::VisionDetector), "VisionDetector");
    EXPECT_EQ(provenance_text(TargetProvenance::Reconciled), "Reconciled");
}

} // namespace
