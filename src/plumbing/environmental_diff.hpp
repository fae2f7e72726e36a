#pragma once
// Pure readings of an interface's elements that the computer-use orchestrator relies on:
// which pairs of elements belong together, what an element affords, whether a modal dialog
// is up, what changed between two observations, and why an action did not take hold. No
// state, no locks, no input or output.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::plumbing::environmental_diff {

// The pairs of elements that belong together, from a list of element descriptions
// ({"id", "role", "label", "bounds": [x, y, w, h]}): search pairs, form submission, labels
// of inputs, containment and the controls that dismiss a modal. Each record is
// {"relation", "semantic", "sourceId", "targetId"}, in the order found.
std::vector<nlohmann::json> analyze_dazazod_structural_relationships(std::span<const nlohmann::json> elements);

struct ElementAffordance {
    std::string affordance_type;
    std::string expected_outcome;
    float confidence = 0.0f;

    bool operator==(const ElementAffordance&) const = default;
};

// What an element offers, from its role, label and size (the value takes no part): the first
// of nine classes, from "disabled_control" to "generic_interactive", that matches.
ElementAffordance classify_element_affordance(std::string_view role, std::string_view label, std::string_view value,
                                              const std::array<std::int32_t, 4>& bounds);

// The name of the modal dialog on screen: the label of the first element with a dialog role
// ("Modal Dialog" when it has none), else the first window title that reads like a dialog.
// `roles` and `labels` describe the same elements, index by index.
std::optional<std::string> detect_modal_or_dialog(std::span<const std::string> titles,
                                                  std::span<const std::string> roles,
                                                  std::span<const std::string> labels);

// Which elements appeared, disappeared or changed a compared key ("value", "focused",
// "bounds", "label", "enabled") between two lists of element snapshots, each list sorted by
// id: {"added", "addedCount", "hasObservableMutation", "modified", "modifiedCount",
// "removed", "removedCount"}.
nlohmann::json compute_element_deltas(std::span<const nlohmann::json> before, std::span<const nlohmann::json> after);

// Structural JSON equality that tells number kinds apart: 1 and 1.0 differ, while a
// non-negative integer is one kind whether stored signed or unsigned.
bool strict_json_equal(const nlohmann::json& a, const nlohmann::json& b);

struct FailureDiagnosis {
    std::string root_cause;
    std::string escalation_suggestion;

    bool operator==(const FailureDiagnosis&) const = default;
};

// The likely reason an action failed or did nothing, and one instruction to get past it.
FailureDiagnosis diagnose_failure_cause(std::string_view action_name, std::string_view delivery_mode,
                                        std::string_view target_role, bool had_focus_before, bool has_focus_after,
                                        bool screen_changed, bool modal_detected);

} // namespace dz::plumbing::environmental_diff
