// The display's browser side: the delivery-mode check every input action passes, the
// preview driver.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using plumbing::dom_and_cua::first_member;
namespace pj = dz::plumbing::json;

// A copy of the first of the keys present, whatever its type; null when none is.
json first_value_or_null(const json& args, std::initializer_list<std::string_view> keys) {
    const json* value = first_member(args, keys);
    return value ? *value : json(nullptr);
}

} // namespace

// Both refusals come before any window is touched, so a refused call changes nothing. A missing
// mode means background, and a text other than foreground is handed back lower-cased without
// raising anything.
Result<std::string> VirtualDisplayState::check_delivery_mode(const json& args) {
    if (!args.is_object()) return std::string("background");
    const auto* mode_text = pj::string_of(pj::member(args, "delivery_mode"));
    const std::string mode = plumbing::ascii_lower(mode_text ? std::string_view(*mode_text) : "background");
    const json* raise = pj::member(args, "bring_to_front");
    // Only a boolean true asks for the raise here. The mode was folded to lower case first, so
    // Foreground satisfies it too.
    if (raise != nullptr && raise->is_boolean() && raise->get<bool>() && mode != "foreground")
        return std::unexpected(
            Error::text("bring_to_front_requires_foreground: Set delivery_mode='foreground' when bring_to_front=true"));
    // A missing or empty app makes no claim about the target and passes. On the seeded display
    // vavevivcode passes and Terminal is refused, until the target app changes.
    const auto* app = pj::non_empty_string_of(pj::member(args, "app"));
    if (app && !plumbing::equals_ignore_ascii_case(*app, target_app))
        return std::unexpected(Error::text(fmt::format(
            "input_target_mismatch: Input targeted app '{}' but active target is '{}'", *app, target_app)));
    if (mode == "foreground")
        for (auto& w : windows)
            if (w.id == active_window_id) {
                // Runs at each foreground call, so the order number grows by one every time. If no
                // window has the active id, nothing is raised and the mode is still returned.
                w.focused = true;
                ++w.z_order;
            }
    return mode;
}

Result<json> VirtualDisplayState::drive_preview(const json& args) {
    // The first key present decides: a command that is not text leads to elements, without a look
    // at sub_action.
    const auto* command_text = pj::string_of(first_member(args, {"command", "sub_action"}));
    const std::string command = plumbing::ascii_lower(command_text ? std::string_view(*command_text) : "elements");
    // Click and fill run inside the caller's hold of the display: no lock is taken again.
    if (command == "click")
        return execute_action(carry_lease_arguments(
            json{{"action", "click"}, {"ref", first_value_or_null(args, {"ref", "element_id"})}}, args));
    if (command == "fill")
        return execute_action(carry_lease_arguments(json{{"action", "set_value"},
                                                         {"ref", first_value_or_null(args, {"ref", "element_id"})},
                                                         {"value", first_value_or_null(args, {"value", "text"})}},
                                                    args));
    if (command != "elements") return snapshot_json("som", 1, false, std::nullopt);

    const json* full_flag = pj::member(args, "full");
    // An empty baseline leaves nothing to compare with, so the first preview is a full one even
    // when the call did not ask for it.
    const bool full =
        (full_flag != nullptr && full_flag->is_boolean() && full_flag->get<bool>()) || preview_baseline.empty();
    const types::VirtualWindow* window = active_window();
    if (!window) return std::unexpected(Error::text("No window"));
    plumbing::display_telemetry::PreviewMap current;
    // Keyed by element id, so if an id occurs twice the later element stands. Bounds are not
    // recorded, which means an element that only moved does not show up as a change.
    for (const auto& e : window->elements)
        current[e.id] = json{{"focused", e.focused}, {"label", e.label}, {"ref", e.id}, {"role", e.role}, {"value", e.value}};
    return plumbing::display_telemetry::compute_preview_delta(current, preview_baseline, full);
}

} // namespace dz::domain
