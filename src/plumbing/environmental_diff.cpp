#include "plumbing/environmental_diff.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::environmental_diff {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

// ---------------------------------------------------------------- element reading

using Wide = __int128;

// Sums and differences of bounds saturate at the signed 64-bit limits.
std::int64_t saturate(Wide v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}
std::int64_t add(std::int64_t a, std::int64_t b) { return saturate(Wide{a} + b); }
std::int64_t sub(std::int64_t a, std::int64_t b) { return saturate(Wide{a} - b); }
std::int64_t abs_sat(std::int64_t v) { return saturate(v < 0 ? -Wide{v} : Wide{v}); }

struct Box {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
};

struct Element {
    bool object = false;
    std::string id;
    std::string role;
    std::string label;
    std::optional<Box> bounds;
};

std::int64_t bound_number(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(u);
    }
    return 0;
}

Element read_element(const json& v) {
    Element e;
    if (!v.is_object()) return e;
    e.object = true;
    const auto text = [&](std::string_view key) {
        const auto* s = pj::string_of(pj::member(v, key));
        return s != nullptr ? *s : std::string();
    };
    e.id = text("id");
    e.role = text("role");
    e.label = text("label");
    if (const auto* b = pj::member(v, "bounds"); b != nullptr && b->is_array() && b->size() == 4)
        e.bounds = Box{bound_number((*b)[0]), bound_number((*b)[1]), bound_number((*b)[2]), bound_number((*b)[3])};
    return e;
}

bool is_input(std::string_view role) {
    return role == "input" || role == "textbox" || role == "textarea" || role == "combobox" || role == "searchbox";
}
bool is_partner(std::string_view role) { return role == "button" || role == "text" || role == "label"; }
bool is_modal(std::string_view role) { return role == "modal" || role == "dialog" || role == "alertdialog"; }

std::string trimmed_lower(std::string_view text) { return ascii_lower(utf8::trim(text)); }

json relation(std::string_view kind, std::string semantic, std::string_view source, std::string_view target) {
    return json{{"relation", kind}, {"semantic", std::move(semantic)}, {"sourceId", source}, {"targetId", target}};
}

// Whether the text element sits where the input's label would: left of it on the same line,
// or just above it near its left edge.
bool sits_as_label(const Box& a, const Box& b) {
    const std::int64_t right = add(b.x, b.w);
    const std::int64_t bottom = add(b.y, b.h);
    bool aligned = false;
    if (right <= add(a.x, 24) && sub(a.x, right) <= 160) {
        aligned = abs_sat(sub(b.y, a.y)) <= std::max(b.h, a.h);
        if (bottom > add(a.y, 12)) return aligned;
    } else if (bottom > add(a.y, 12)) {
        return false;
    }
    if (sub(a.y, bottom) < 57) aligned = aligned || abs_sat(sub(b.x, a.x)) <= 80;
    return aligned;
}

// ---------------------------------------------------------------- deltas

// Numbers fall into three kinds: non-negative integers, negative integers, fractions.
int number_kind(const json& v) {
    if (v.is_number_float()) return 2;
    if (v.is_number_unsigned()) return 0;
    return v.get<std::int64_t>() < 0 ? 1 : 0;
}

using Index = std::map<std::string, const json*>;

Index index_of(std::span<const json> snapshots) {
    Index index;
    for (const auto& s : snapshots)
        if (const auto* id = pj::string_of(pj::member(s, "id")); s.is_object() && id != nullptr)
            index.insert_or_assign(*id, &s);
    return index;
}

bool same_member(const json& a, const json& b, std::string_view key) {
    const auto* x = pj::member(a, key);
    const auto* y = pj::member(b, key);
    if (x == nullptr || y == nullptr) return x == y;
    return strict_json_equal(*x, *y);
}

json member_or_null(const json& v, std::string_view key) {
    const auto* m = pj::member(v, key);
    return m != nullptr ? *m : json(nullptr);
}

// ---------------------------------------------------------------- diagnosis

FailureDiagnosis diagnosis(std::string_view cause) {
    static constexpr std::pair<std::string_view, std::string_view> kSuggestions[] = {
        {"modal_dialog_intercepted_event", "Dismiss blocking modal with Escape key or click its Cancel/Close button"},
        {"synthetic_input_not_accepted", "Escalate to explicit fill/set_value or clipboard paste sequence"},
        {"target_lacked_focus", "Execute click on target element to acquire keyboard focus before typing"},
        {"background_event_ignored_by_window",
         "Escalate delivery_mode to 'foreground' and bring target window to front"},
        {"click_failed_to_focus", "Use Tab key navigation to cycle focus directly to target element"},
        {"unverifiable_external_side_effect", "Query fresh Set-of-Marks frame to verify actual screen change"},
    };
    for (const auto& [code, suggestion] : kSuggestions)
        if (code == cause) return {std::string(code), std::string(suggestion)};
    return {std::string(cause), {}};
}

} // namespace

std::vector<json> analyze_dazazod_structural_relationships(std::span<const json> elements) {
    std::vector<Element> read;
    read.reserve(elements.size());
    for (const auto& v : elements) read.push_back(read_element(v));

    std::vector<json> records;
    for (const auto& a : read) {
        if (!a.object) continue;
        if (is_input(a.role)) {
            for (const auto& b : read) {
                if (!b.object || b.id == a.id || !is_partner(b.role)) continue;
                const std::string joined = ascii_lower(b.label + " " + a.label);
                if (contains(joined, "search") || contains(joined, "find")) {
                    records.push_back(relation("associated_search_pair",
                                               "Input field accompanied by search action button", a.id, b.id));
                    continue;
                }
                if (b.role == "button") {
                    const std::string l = trimmed_lower(b.label);
                    if (l == "ok" || l == "save" || l == "submit" || l == "confirm" || l.starts_with("run"))
                        records.push_back(relation("form_submission_group",
                                                   fmt::format("Input '{}' submits via primary control '{}'", a.id,
                                                               b.id),
                                                   a.id, b.id));
                    continue;
                }
                if (utf8::is_blank(b.label) || !a.bounds || !b.bounds) continue;
                if (sits_as_label(*a.bounds, *b.bounds))
                    records.push_back(relation("label_for",
                                               fmt::format("Label '{}' describes input field '{}'", b.label, a.id),
                                               b.id, a.id));
            }
        }
        if (!a.bounds) continue;
        const Box& ab = *a.bounds;
        for (const auto& b : read) {
            if (!b.object || b.id == a.id || !b.bounds) continue;
            const Box& bb = *b.bounds;
            if (!(bb.x >= ab.x && bb.y >= ab.y && add(bb.x, bb.w) <= add(ab.x, ab.w) &&
                  add(bb.y, bb.h) <= add(ab.y, ab.h)))
                continue;
            records.push_back(relation("contains",
                                       fmt::format("Container '{}' spatially contains child '{}'", a.id, b.id), a.id,
                                       b.id));
            if (!is_modal(a.role)) continue;
            const std::string l = trimmed_lower(b.label);
            if (l == "x" || l == "\u00d7" || l == "close" || l == "cancel" || l == "dismiss")
                records.push_back(relation("modal_dismiss_control",
                                           fmt::format("Control '{}' dismisses modal dialog '{}'", b.id, a.id), b.id,
                                           a.id));
        }
    }
    return records;
}

ElementAffordance classify_element_affordance(std::string_view role, std::string_view label, std::string_view,
                                              const std::array<std::int32_t, 4>& bounds) {
    const std::string r = trimmed_lower(role);
    const std::string l = trimmed_lower(label);
    const auto is = [](std::string_view text, std::initializer_list<std::string_view> words) {
        return std::find(words.begin(), words.end(), text) != words.end();
    };
    if (contains(r, "disabled") || contains(l, "(disabled)") || l.ends_with(" disabled"))
        return {"disabled_control", "Control is currently disabled and rejects input", 0.98f};
    if (is(l, {"x", "\u00d7", "close", "cancel", "dismiss"}) || contains(l, "exit"))
        return {"dismissable", "Closes or dismisses the active modal dialog", 0.95f};
    if (r == "searchbox" || contains(l, "search") || contains(l, "find") || contains(l, "filter"))
        return {"search_input", "Accepts search query and updates visible results", 0.92f};
    if (is(l, {"submit", "save", "confirm", "ok", "apply"}) || l.starts_with("run") || contains(l, "submit") ||
        contains(l, "save") || contains(l, "verify"))
        return {"submit_action", "Commits form changes or executes command", 0.9f};
    if (r == "link" || contains(l, "home") || contains(l, "docs") || contains(l, "nav") || l.starts_with("http"))
        return {"navigational", "Navigates to another view, document, or URL", 0.88f};
    if (is(r, {"input", "textarea", "combobox", "textbox", "text"}))
        return {"text_input", "Accepts keyboard keystrokes and text entry", 0.95f};
    if (is(r, {"button", "checkbox", "radio", "tab", "menuitem", "switch", "slider"}))
        return {"clickable", "Toggles state or triggers command on click", 0.85f};
    if (bounds[2] > 600 && bounds[3] > 400) return {"scrollable_container", "Scrollable content viewport", 0.7f};
    return {"generic_interactive", "Inspect or click to evaluate outcome", 0.5f};
}

std::optional<std::string> detect_modal_or_dialog(std::span<const std::string> titles,
                                                  std::span<const std::string> roles,
                                                  std::span<const std::string> labels) {
    for (std::size_t i = 0; i < roles.size(); ++i) {
        const std::string r = ascii_lower(roles[i]);
        if (r == "modal" || r == "dialog" || r == "alertdialog")
            return i < labels.size() ? labels[i] : std::string("Modal Dialog");
    }
    for (const auto& title : titles) {
        const std::string t = ascii_lower(title);
        if (contains(t, "dialog") || contains(t, "alert") || contains(t, "confirm") || contains(t, "modal") ||
            contains(t, "permission"))
            return title;
    }
    return std::nullopt;
}

bool strict_json_equal(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) {
        if (number_kind(a) != number_kind(b)) return false;
        if (a.is_number_float()) return a.get<double>() == b.get<double>();
        if (number_kind(a) == 1) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!strict_json_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !strict_json_equal(*it, *other)) return false;
        }
        return true;
    }
    return a == b;
}

json compute_element_deltas(std::span<const json> before, std::span<const json> after) {
    const Index was = index_of(before);
    const Index now = index_of(after);
    json added = json::array();
    json removed = json::array();
    json modified = json::array();
    for (const auto& [id, snapshot] : now) {
        const auto old = was.find(id);
        if (old == was.end()) {
            added.push_back(*snapshot);
            continue;
        }
        const json& b = *old->second;
        const json& a = *snapshot;
        const bool value = !same_member(b, a, "value");
        const bool focused = !same_member(b, a, "focused");
        const bool bounds = !same_member(b, a, "bounds");
        const bool label = !same_member(b, a, "label");
        const bool enabled = !same_member(b, a, "enabled");
        if (!(value || focused || bounds || label || enabled)) continue;
        modified.push_back(json{{"id", id},
                                {"valueChanged", value},
                                {"focusChanged", focused},
                                {"boundsChanged", bounds},
                                {"labelChanged", label},
                                {"enabledChanged", enabled},
                                {"beforeValue", member_or_null(b, "value")},
                                {"afterValue", member_or_null(a, "value")},
                                {"afterFocused", member_or_null(a, "focused")}});
    }
    for (const auto& [id, snapshot] : was)
        if (!now.contains(id)) removed.push_back(*snapshot);
    const bool mutated = !added.empty() || !removed.empty() || !modified.empty();
    json report{{"hasObservableMutation", mutated},
                {"addedCount", added.size()},
                {"removedCount", removed.size()},
                {"modifiedCount", modified.size()}};
    report["added"] = std::move(added);
    report["removed"] = std::move(removed);
    report["modified"] = std::move(modified);
    return report;
}

FailureDiagnosis diagnose_failure_cause(std::string_view action_name, std::string_view delivery_mode,
                                        std::string_view target_role, bool had_focus_before, bool has_focus_after,
                                        bool screen_changed, bool modal_detected) {
    if (modal_detected) return diagnosis("modal_dialog_intercepted_event");
    const std::string action = ascii_lower(action_name);
    if (action == "type" || action == "fill" || action == "set_value") {
        if (screen_changed) return diagnosis("unverifiable_external_side_effect");
        if (had_focus_before || has_focus_after) return diagnosis("synthetic_input_not_accepted");
        return diagnosis("target_lacked_focus");
    }
    if (action == "click" || action == "double_click") {
        if (delivery_mode == "background") return diagnosis("background_event_ignored_by_window");
        const std::string role = ascii_lower(target_role);
        if ((role == "input" || role == "textbox") && !has_focus_after) return diagnosis("click_failed_to_focus");
    }
    return diagnosis("unverifiable_external_side_effect");
}

} // namespace dz::plumbing::environmental_diff
