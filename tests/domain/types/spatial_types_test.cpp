// ctest-labels: s15
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/types/spatial_types.hpp"
#include "plumbing/json/value.hpp"

namespace {

using namespace dz::domain::types;
namespace se = dz::domain::types::spatial_error;

// Fields other than these three keep their defaults, so the hit tests below depend on id, bounds
// and z_order alone.
SpatialTarget target_at(std::string id, Rect bounds, std::uint32_t z_order) {
    SpatialTarget t;
    t.id = std::move(id);
    t.bounds = bounds;
    t.z_order = z_order;
    return t;
}

// Turns the hits into their ids in the order returned, which makes the front-to-back order part of
// the comparison.
std::vector<std::string> ids(const std::vector<const SpatialTarget*>& hits) {
    std::vector<std::string> out;
    for (const auto* t : hits) out.push_back(t->id);
    return out;
}

TEST(SpatialTarget, InputCapableRolesIgnoreAsciiCase) {
    // Case is ignored but spelling is not: "text-box" with its hyphen is refused, and so is an
    // empty role.
    const std::pair<std::string, bool> cases[] = {
        {"textbox", true}, {"TextBox", true}, {"SEARCHBOX", true}, {"text", true},   {"input", true},
        {"textarea", true}, {"combobox", true}, {"", false},       {"button", false}, {"text-box", false},
    };
    for (const auto& [role, capable] : cases) {
        SpatialTarget t;
        t.role = role;
        EXPECT_EQ(t.is_input_capable(), capable) << role;
    }
}

TEST(SpatialScene, FindAtPointIncludesEdgesAndOrdersFrontFirst) {
    SpatialScene scene;
    // Bounds are x, y, width and height. The list mixes layers, sizes, an identical pair and a
    // negative width, so that each ordering rule below has targets to decide between.
    scene.targets = {target_at("big", {0, 0, 100, 100}, 1), target_at("small", {10, 10, 20, 20}, 1),
                     target_at("front", {0, 0, 200, 200}, 2), target_at("twin-a", {50, 50, 5, 5}, 0),
                     target_at("twin-b", {50, 50, 5, 5}, 0), target_at("thin", {300, 0, -5, 10}, 0)};
    // The higher z_order comes first. Small and big share layer 1, and there the smaller one wins
    // although it is listed later.
    EXPECT_EQ(ids(scene.find_at_point(15, 15)), (std::vector<std::string>{"front", "small", "big"}));
    // This is the far corner of big, 0 + 100 on both axes, and it still counts as inside. One step
    // further right, at 101, big is no longer hit.
    EXPECT_EQ(ids(scene.find_at_point(100, 100)), (std::vector<std::string>{"front", "big"}));
    EXPECT_EQ(ids(scene.find_at_point(101, 100)), (std::vector<std::string>{"front"}));
    // The layer outranks the size: the twins are much smaller than big but lie on layer 0, so they
    // come after it. Equal in layer and size, they keep the order of the list.
    EXPECT_EQ(ids(scene.find_at_point(52, 52)), (std::vector<std::string>{"front", "big", "twin-a", "twin-b"}));
    // A width of -5 acts like zero: the target is hit at x = 300 exactly and does not stretch
    // left, as the miss at 299 shows.
    EXPECT_EQ(ids(scene.find_at_point(300, 5)), (std::vector<std::string>{"thin"}));
    EXPECT_TRUE(scene.find_at_point(301, 5).empty());
    EXPECT_TRUE(scene.find_at_point(299, 5).empty());
}

TEST(SpatialError, DisplayTexts) {
    // Occlusion is a fraction shown as a percentage with one decimal, so 0.6666 becomes 66.7%,
    // while confidence stays a fraction with two decimals. Ambiguous ids are quoted and escaped as
    // in JSON. For a refused action the role is the first field, though the text names the action
    // first.
    const std::pair<SpatialError, std::string> cases[] = {
        {se::TargetNotFound{"#9"}, "spatial_target_not_found: Target '#9' not resolved in spatial scene"},
        {se::AmbiguousTarget{{"a", "b\"c\\"}},
         R"(spatial_ambiguity: Multiple targets match without distinct precedence: ["a", "b\"c\\"])"},
        {se::StaleTargetEpoch{2, 3}, "stale_target_epoch: Expected epoch 2 but current scene epoch is 3"},
        {se::TargetOccluded{"t", 0.6666, "m"}, "target_occluded: Target 't' is 66.7% occluded by 'm'"},
        {se::TargetOccluded{"t", 0.4, "m"}, "target_occluded: Target 't' is 40.0% occluded by 'm'"},
        {se::TargetOutOfBounds{"t", {1, -2, 0, 4}},
         "target_out_of_bounds: Target 't' with bounds [1, -2, 0, 4] is outside active viewport"},
        {se::ContainmentViolation{{5, 6}, {1, 2, 3, 4}},
         "containment_violation: Point [5, 6] is not contained in target bounds [1, 2, 3, 4]"},
        {se::TargetDisabled{"t"}, "target_disabled: Target 't' is marked disabled"},
        {se::ActionNotPermittedForRole{"button", "type"},
         "action_not_permitted: Action 'type' is invalid for element role 'button'"},
        {se::ConfidenceTooLow{"t", 0.3f, 0.5f}, "confidence_too_low: Target 't' confidence 0.30 below required 0.50"},
        {se::TrajectoryBlocked{"x"}, "trajectory_blocked: x"},
        {se::ExecutionPreconditionFailed{"x"}, "precondition_failed: x"},
        {se::PostconditionFailed{"x"}, "postcondition_failed: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(spatial_error_display(error), text);
}

// The confidence must stay the looser 0.5 and the occlusion limit 0.6: swapping them would
// refuse targets a third covered and accept less certain ones.
TEST(SpatialActionContract, DefaultContractValue) {
    const SpatialActionContract contract;
    EXPECT_EQ(contract.required_confidence, 0.5f);
    EXPECT_EQ(contract.max_occlusion, 0.6);
    // Optional fields that are not set appear as null and the empty zone list as [], so a reader
    // always finds the same members.
    EXPECT_EQ(dz::plumbing::json::to_compact(spatial_action_contract_to_value(contract)),
              R"({"action_name":"click","auto_scroll_if_needed":true,"coordinate_space":"screen",)"
              R"("coordinates":null,"delivery_mode":"background","exclusion_zones":[],"expected_epoch":null,)"
              R"("keys":null,"max_occlusion":0.6,"payload_text":null,"required_confidence":0.5,"som_id":null,)"
              R"("target_selector":null,"to_coordinates":null})");
}

TEST(SpatialScene, ValueHasTheFieldNames) {
    SpatialScene scene;
    scene.width = 1440;
    scene.height = 900;
    scene.scroll_offset = {0, -240};
    scene.frame_seq = 3;
    scene.layout_epoch = 2;
    scene.window_id = "win";
    scene.targets = {target_at("a", {1, 2, 3, 4}, 1)};
    const auto value = spatial_scene_to_value(scene);
    // The offset is signed: a negative scroll position must come through unchanged.
    EXPECT_EQ(value.at("scroll_offset"), nlohmann::json::array({0, -240}));
    // The test never sets dpr, so this checks the default of the scene.
    EXPECT_EQ(value.at("dpr"), 1.0);
    EXPECT_EQ(value.at("targets").at(0).at("id"), "a");
    EXPECT_EQ(value.at("window_id"), "win");
    // The seven fields set above plus dpr make eight. A new member in the scene's value has to be
    // counted here.
    EXPECT_EQ(value.size(), 8u);
}

} // namespace
