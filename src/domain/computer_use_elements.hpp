#pragma once
// The rules that make the modelled desktop behave like a real one, on single elements and
// single windows: selector matching, what a click does to a toggle, text entry, modal
// detection, element queries and named keys. None of them fails; a selector that matches
// nothing or a key outside the table is reported through the result and changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/computer_use_types.hpp"

namespace dz::domain {

// The element token of a mark: "s", the frame in lower-case hexadecimal, ":", the mark.
std::string element_token(std::uint64_t frame, std::uint32_t som_id);
// x + width / 2, y + height / 2 (halves truncated), saturating.
types::Point rect_center(const types::Rect& bounds);
// x <= px <= x + width and y <= py <= y + height, the edges saturating.
bool rect_contains(const types::Rect& bounds, types::Point point);

// The Set-of-Marks record {"bounds", "center", "elementToken", "enabled", "focused", "id",
// "label", ("ref",) "role", "somId", "value"} of the element in that frame.
nlohmann::json to_som_json(const types::UiElement& element, std::uint64_t frame, bool with_ref);
// {"id", "label", "role"}.
nlohmann::json element_summary_json(const types::UiElement& element);

// By id (exact) or label (ASCII case-insensitive), or by mark when `by_mark`; with neither,
// by the point.
bool matches_selector(const types::UiElement& element, const std::optional<std::string>& id, bool by_mark,
                      std::uint32_t mark, std::optional<types::Point> point);

struct ClickEffect {
    types::Point center{};
    bool taken = false;
};
// Focuses an enabled element and flips its toggle state (radio: "true"; switch, toggle,
// checkbox: "true" <-> "false"); a disabled one is left alone and refuses the click.
ClickEffect apply_click_interaction(types::UiElement& element);
// Replaces or appends to the value of an enabled element and focuses it.
bool apply_text_mutation(types::UiElement& element, std::string_view text, bool replace);

// The title, lower-cased, holds "dialog", "alert", "confirm" or "modal".
bool is_modal_window(const types::VirtualWindow& window);
// "dialog", "alertdialog" or "modal", ASCII case-insensitively.
bool is_modal_role(std::string_view role);
// Marks (without "ref") of the elements that pass every filter present in `args`: "role",
// "label_contains" (else "text"), "value_contains", "element_id" (else "id"),
// "focused_only", "enabled_only".
std::vector<nlohmann::json> query_window_elements(const types::VirtualWindow& window, std::uint64_t frame,
                                                  const nlohmann::json& args);
// Tab and shift+tab, enter/return, space, copy, paste, clear and backspace on the window's
// focused element. False (and no change) for any other key.
bool apply_window_key(types::VirtualWindow& window, std::string_view key, std::string& clipboard,
                      types::Point& cursor);
// The first element whose bounds hold the point.
const types::UiElement* element_at_point(const types::VirtualWindow& window, std::int32_t x, std::int32_t y);
// Removes the elements with a modal role, keeping the order of the rest.
void remove_modal_elements(types::VirtualWindow& window);

// A pattern proven once: modality "type" for input or search affordances, "key" for
// dismiss ones, "click" otherwise.
types::BehavioralPattern make_behavioral_pattern(std::string pattern_id, std::string app_pattern,
                                                 std::string ui_trigger, std::string affordance);

} // namespace dz::domain
