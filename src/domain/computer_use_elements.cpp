/*
 * Applies clicks, text and named keys to the elements and windows it is handed, and turns elements
 * into the JSON marks that queries return. It stores nothing between calls: the caller passes in
 * the window, the clipboard and the cursor, and changes are made in place. The private helpers do
 * the focus walk, the toggle flip and the character removal, and apply_window_key picks among them
 * by key name. The order of a window's elements matters, since focus lookup, tabbing and hit
 * testing go by it and the earliest match wins.
 */
#include "domain/computer_use_elements.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/number_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using types::Point;
using types::Rect;
using types::UiElement;
using types::VirtualWindow;
namespace pj = dz::plumbing::json;

// The role tables are lower case and one_of compares exactly, so a role is lower-cased before the
// lookup; "Switch" as it stands would miss.
constexpr std::array<std::string_view, 3> kToggleRoles = {"switch", "toggle", "checkbox"};
constexpr std::array<std::string_view, 4> kTextRoles = {"input", "textbox", "textarea", "searchbox"};
// Title words are looked for inside the title, modal roles as the whole role: a window titled
// "Confirmation" counts as modal, an element with the role "confirm" does not.
constexpr std::array<std::string_view, 4> kModalTitleWords = {"dialog", "alert", "confirm", "modal"};
constexpr std::array<std::string_view, 3> kModalRoles = {"dialog", "alertdialog", "modal"};

bool one_of(std::string_view text, const auto& table) { return std::ranges::find(table, text) != table.end(); }

using plumbing::contains;

// "checked" is read as on but not written back: "checked" becomes "false", then "true". Any other
// value, empty included, counts as off and turns into "true".
void toggle_value(UiElement& element) {
    element.value = (element.value == "true" || element.value == "checked") ? "false" : "true";
}

UiElement* first_focused(VirtualWindow& window) {
    for (auto& e : window.elements)
        if (e.focused) return &e;
    return nullptr;
}

// Passes over a focused element that is disabled and goes on looking, so it may return a later
// element than first_focused does.
UiElement* first_focused_enabled(VirtualWindow& window) {
    for (auto& e : window.elements)
        if (e.focused && e.enabled) return &e;
    return nullptr;
}

// Moves on from the first focused element and clears the flag everywhere before setting it once,
// so exactly one element is focused afterwards. Disabled elements are not skipped.
void move_focus(VirtualWindow& window, Point& cursor, bool forward) {
    auto& elements = window.elements;
    if (elements.empty()) return;
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (elements[i].focused && !current) current = i;
    for (auto& e : elements) e.focused = false;
    const std::size_t n = elements.size();
    // With three elements, backward from index 0 gives (0 + 3 - 1) % 3 = 2; adding n first keeps
    // the unsigned index from wrapping below zero. With no focus, forward starts at the first
    // element and backward at the last.
    std::size_t next = 0;
    if (forward) next = current ? (*current + 1) % n : 0;
    else next = current ? (*current + n - 1) % n : n - 1;
    elements[next].focused = true;
    cursor = rect_center(elements[next].bounds);
}

void remove_last_character(std::string& value) {
    if (value.empty()) return;
    // Cuts at a character start, not at a byte: "aé" holds 3 bytes, offset 2 falls inside "é" and
    // is moved back to 1, leaving "a". The empty check above keeps size() - 1 from wrapping.
    value.resize(plumbing::utf8::floor_char_boundary(value, value.size() - 1));
}

} // namespace

std::string element_token(std::uint64_t frame, std::uint32_t som_id) { return fmt::format("s{:x}:{}", frame, som_id); }

Point rect_center(const Rect& b) {
    return {plumbing::saturating_add_i32(b[0], b[2] / 2), plumbing::saturating_add_i32(b[1], b[3] / 2)};
}

// Both edges are inside, so neighbours share their border: {0, 0, 10, 10} and {10, 0, 10, 10} both
// hold x = 10, and the list order decides which one element_at_point returns.
bool rect_contains(const Rect& b, Point p) {
    return b[0] <= p[0] && p[0] <= plumbing::saturating_add_i32(b[0], b[2]) && b[1] <= p[1] &&
           p[1] <= plumbing::saturating_add_i32(b[1], b[3]);
}

json to_som_json(const UiElement& e, std::uint64_t frame, bool with_ref) {
    const Point center = rect_center(e.bounds);
    json mark{
        {"bounds", e.bounds},         {"center", center}, {"elementToken", element_token(frame, e.somId)},
        {"enabled", e.enabled},       {"focused", e.focused}, {"id", e.id},
        {"label", e.label},           {"role", e.role},   {"somId", e.somId},
        {"value", e.value},
    };
    if (with_ref) mark["ref"] = e.id;
    return mark;
}

json element_summary_json(const UiElement& e) { return json{{"id", e.id}, {"label", e.label}, {"role", e.role}}; }

// The selectors rank id, mark, point. Once an id is given the point is ignored even if the id
// matches nothing, though a mark given with it can still match.
bool matches_selector(const UiElement& e, const std::optional<std::string>& id, bool by_mark, std::uint32_t mark,
                      std::optional<Point> point) {
    if (id) return e.id == *id || plumbing::equals_ignore_ascii_case(e.label, *id) || (by_mark && e.somId == mark);
    if (by_mark) return e.somId == mark;
    if (point) return rect_contains(e.bounds, *point);
    return false;
}

ClickEffect apply_click_interaction(UiElement& e) {
    // Worked out before the enabled check, so a refused click still reports where it would have
    // landed.
    const Point center = rect_center(e.bounds);
    if (!e.enabled) return {center, false};
    e.focused = true;
    const std::string role = plumbing::ascii_lower(e.role);
    // A radio is only ever set, so a second click leaves it "true"; the other radios of its group
    // are not touched here.
    if (role == "radio") e.value = "true";
    else if (one_of(role, kToggleRoles)) toggle_value(e);
    return {center, true};
}

bool apply_text_mutation(UiElement& e, std::string_view text, bool replace) {
    if (!e.enabled) return false;
    if (replace) e.value = std::string(text);
    else e.value += text;
    e.focused = true;
    return true;
}

bool is_modal_window(const VirtualWindow& window) {
    const std::string title = plumbing::ascii_lower(window.title);
    return std::ranges::any_of(kModalTitleWords, [&](std::string_view w) { return contains(title, w); });
}

bool is_modal_role(std::string_view role) { return one_of(plumbing::ascii_lower(role), kModalRoles); }

// The filters are combined with "and", and the marks keep the window's element order. Arguments
// that are not an object count as no filters, which returns every element.
std::vector<json> query_window_elements(const VirtualWindow& window, std::uint64_t frame, const json& args) {
    const json no_filters = json::object();
    const json& filters = args.is_object() ? args : no_filters;
    // The first key present decides; a wrong type means no filter, not the fallback key.
    const auto text_of = [&](std::string_view key, std::string_view fallback_key) -> const std::string* {
        const json* v = pj::member(filters, key);
        if (v == nullptr && !fallback_key.empty()) v = pj::member(filters, fallback_key);
        return pj::string_of(v);
    };
    const auto* role = text_of("role", "");
    const auto* label = text_of("label_contains", "text");
    const auto* value = text_of("value_contains", "");
    const auto* id = text_of("element_id", "id");
    // Only a JSON true switches the flag on; the text "true" or the number 1 leaves it off.
    const auto is_true = [&](std::string_view key) {
        const json* v = pj::member(filters, key);
        return v != nullptr && v->is_boolean() && v->get<bool>();
    };
    const bool focused_only = is_true("focused_only");
    const bool enabled_only = is_true("enabled_only");
    const std::string label_lower = label ? plumbing::ascii_lower(*label) : std::string();
    const std::string value_lower = value ? plumbing::ascii_lower(*value) : std::string();

    std::vector<json> marks;
    for (const auto& e : window.elements) {
        if (role && !plumbing::equals_ignore_ascii_case(e.role, *role)) continue;
        if (label && !contains(plumbing::ascii_lower(e.label), label_lower)) continue;
        if (value && !contains(plumbing::ascii_lower(e.value), value_lower)) continue;
        if (id && e.id != *id && !plumbing::equals_ignore_ascii_case(e.label, *id)) continue;
        if (focused_only && !e.focused) continue;
        if (enabled_only && !e.enabled) continue;
        marks.push_back(to_som_json(e, frame, false));
    }
    return marks;
}

// The key is compared exactly, so the caller passes it trimmed and in lower case. True means the
// key is known, not that something changed: ctrl+v with no focused element returns true as well.
bool apply_window_key(VirtualWindow& window, std::string_view key, std::string& clipboard, Point& cursor) {
    if (key == "tab" || key == "shift+tab") {
        move_focus(window, cursor, key == "tab");
        return true;
    }
    if (key == "enter" || key == "return") {
        for (const auto& e : window.elements)
            if (e.focused && (e.role == "link" || e.role == "button")) {
                // Enter only moves the cursor to the focused link or button; it does not click it.
                cursor = rect_center(e.bounds);
                break;
            }
        return true;
    }
    if (key == "space") {
        if (auto* e = first_focused_enabled(window)) {
            const std::string role = plumbing::ascii_lower(e->role);
            if (one_of(role, kTextRoles)) e->value += ' ';
            else if (one_of(role, kToggleRoles)) toggle_value(*e);
        }
        return true;
    }
    if (key == "cmd+c" || key == "ctrl+c") {
        // Copying also works on a disabled element, as it changes nothing there. With no focus the
        // clipboard keeps its old text.
        if (const auto* e = first_focused(window)) clipboard = e->value;
        return true;
    }
    if (key == "cmd+v" || key == "ctrl+v") {
        if (auto* e = first_focused_enabled(window)) e->value += clipboard;
        return true;
    }
    if (key == "clear" || key == "cmd+backspace" || key == "ctrl+backspace") {
        if (auto* e = first_focused_enabled(window)) e->value.clear();
        return true;
    }
    // Both keys remove from the end of the value, one character per press.
    if (key == "delete" || key == "backspace") {
        if (auto* e = first_focused_enabled(window)) remove_last_character(e->value);
        return true;
    }
    return false;
}

// The pointer refers into window.elements and is valid only until that vector is changed.
const UiElement* element_at_point(const VirtualWindow& window, std::int32_t x, std::int32_t y) {
    for (const auto& e : window.elements)
        if (rect_contains(e.bounds, {x, y})) return &e;
    return nullptr;
}

void remove_modal_elements(VirtualWindow& window) {
    std::erase_if(window.elements, [](const UiElement& e) { return is_modal_role(e.role); });
}

types::BehavioralPattern make_behavioral_pattern(std::string pattern_id, std::string app_pattern,
                                                 std::string ui_trigger, std::string affordance) {
    types::BehavioralPattern p;
    // Tested in this order, so "dismiss_search" gets "type", not "key". The tests must also come
    // before `affordance` is moved from below.
    if (contains(affordance, "input") || contains(affordance, "search")) p.recommended_modality = "type";
    else if (contains(affordance, "dismiss")) p.recommended_modality = "key";
    else p.recommended_modality = "click";
    p.pattern_id = std::move(pattern_id);
    p.app_pattern = std::move(app_pattern);
    p.ui_trigger = std::move(ui_trigger);
    p.affordance = std::move(affordance);
    p.success_count = 1;
    p.failure_count = 0;
    p.confidence = 0.8f;
    p.provenance_epoch = 1;
    p.last_verified_ms = 0;
    return p;
}

} // namespace dz::domain
