// The `computer_use` entry: the action name (default, folding, button and click-count
// overrides, synonyms), then the actions the entry carries out itself (capture, listings,
// focus, lease, annotation, the click family) or the family dispatcher.

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"
#include "domain/computer_use_elements.hpp"
#include "domain/computer_use_families.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using plumbing::dom_and_cua::CoordinateSpace;
using plumbing::dom_and_cua::first_member;
using types::Point;
using types::VirtualWindow;
namespace pj = dz::plumbing::json;
namespace cua = dz::plumbing::dom_and_cua;

// These durations are fixed figures handed to record_action for the ledger; nothing here is timed.
constexpr std::uint64_t kFocusDurationMs = 2;
constexpr std::uint64_t kClickDurationMs = 3;
constexpr std::uint64_t kCaptureDurationMs = 1;
// Used by annotate when neither "ref" nor "element_id" supplies a string.
constexpr std::string_view kDefaultAnnotationRef = "btn-run";

using families::failure;

// Mode "som", scale 1, changed, hashed from its preview.
json plain_snapshot(const VirtualDisplayState& d) { return d.snapshot_json("som", 1, false, std::nullopt); }

// The test is on the pointer and not on the text, so an empty string found in the arguments is
// kept and does not turn into the fallback.
std::string string_or(const json* value, std::string_view fallback) {
    const auto* s = pj::string_of(value);
    return s ? *s : std::string(fallback);
}

// The first match in stored order wins. The pointer refers into d.windows, so it must not be held
// across anything that adds or removes windows.
const VirtualWindow* window_by_id(const VirtualDisplayState& d, std::string_view id) {
    for (const auto& w : d.windows)
        if (w.id == id) return &w;
    return nullptr;
}

// The action name after folding, the button and click-count overrides and the synonyms.
std::string action_name_of(const json& args) {
    // A missing or non-text "action" reads as "capture"; the name is trimmed and then lower-cased,
    // so " Click " becomes "click" before the synonyms are looked up.
    std::string name =
        plumbing::ascii_lower(plumbing::utf8::trim(string_or(pj::member(args, "action"), "capture")));
    if (args.is_object()) {
        const std::string button = string_or(pj::member(args, "button"), "");
        // The button beats the count: "right" with a click_count of 2 gives right_click, not
        // double_click. A count of 0 or 1 with any other button falls through to the action name.
        // Button text is compared as given, without folding.
        if (const auto count = pj::non_negative_integer(pj::member(args, "click_count"))) {
            if (button == "right") return "right_click";
            if (button == "middle") return "middle_click";
            if (*count == 2) return "double_click";
            if (*count >= 3) return "triple_click";
        } else {
            // Without a usable count the button alone can still decide.
            if (button == "middle") return "middle_click";
            if (button == "right") return "right_click";
        }
    }
    return cua::normalize_cua_action(name);
}

// ---------------------------------------------------------------- capture and listings

Result<json> capture(VirtualDisplayState& d, const json& args) {
    // The mode is part of the fingerprint below, so asking for the same windows in another mode
    // counts as a changed screen.
    const std::string mode = string_or(pj::member(args, "mode"), "som");
    const auto scale = pj::non_negative_integer(pj::member(args, "scale"));
    const std::uint32_t requested_scale = scale ? static_cast<std::uint32_t>(*scale) : 1;

    // The fingerprint [windows, active window, mode], written once and hashed in place.
    pj::Writer writer;
    // The order of these writes is part of the hash, and a later capture matches only if it
    // serialises the same way. The cursor and the annotations are not written, so a change in them
    // alone leaves the hash as it was.
    writer.begin_array();
    pj::write_to(writer, d.windows);
    writer.string(d.active_window_id);
    writer.string(mode);
    writer.end_array();
    std::string hash = plumbing::fnv1a_32_hex(writer.str());

    bool unchanged = false;
    // The first capture stores the hash with a count of 0. With a limit of N, identical captures 2
    // to N+1 report unchanged; capture N+2 fails the count test, reports changed and starts a new
    // run. The empty test covers the state before any hash is stored.
    if (!d.last_capture_hash.empty() && d.last_capture_hash == hash && d.unchanged_captures < kMaxUnchangedCaptures) {
        unchanged = true;
        ++d.unchanged_captures;
    } else {
        d.last_capture_hash = hash;
        d.unchanged_captures = 0;
    }
    d.record_action("capture", kCaptureDurationMs, json{{"mode", mode}, {"screenUnchanged", unchanged}});
    // The hash is moved away here, so this must stay after the branch that copies it into
    // last_capture_hash.
    return d.snapshot_json(mode, requested_scale, unchanged, std::move(hash));
}

// Only a missing or non-text "window_id" falls back to the active window. An id that matches no
// window is returned as it is: list_elements then fails, while read_window_below uses the front
// window.
std::string requested_window_id(const VirtualDisplayState& d, const json& args) {
    return string_or(pj::member(args, "window_id"), d.active_window_id);
}

// Takes the state as const and makes no lease check, like the other listings. With no "window_id"
// and no matching active window the lookup fails too, and the message quotes the id that was
// tried.
Result<json> list_elements(const VirtualDisplayState& d, const json& args) {
    const std::string id = requested_window_id(d, args);
    const VirtualWindow* window = window_by_id(d, id);
    if (!window) return failure(fmt::format("Window '{}' not found", id));
    json result{{"title", window->title}, {"windowId", id}};
    types::add_elements_member(result, window->elements);
    return result;
}

// Windows come out in stored order, not sorted by z_order, and each URL passes through
// redact_cdp_url before it enters the answer.
Result<json> list_windows(const VirtualDisplayState& d) {
    json listed = json::array();
    for (const auto& w : d.windows)
        listed.push_back(json{{"app", w.app},
                              {"bounds", w.bounds},
                              {"elementCount", w.elements.size()},
                              {"focused", w.focused},
                              {"id", w.id},
                              {"title", w.title},
                              {"url", cua::redact_cdp_url(w.url)}});
    return json{{"activeWindowId", d.active_window_id}, {"targetApp", d.target_app}, {"windows", std::move(listed)}};
}

// One entry per window, not per application: two windows of the same app give two entries with
// different window ids.
Result<json> list_apps(const VirtualDisplayState& d) {
    json apps = json::array();
    for (const auto& w : d.windows) apps.push_back(json{{"app", w.app}, {"focused", w.focused}, {"windowId", w.id}});
    return json{{"activeApp", d.target_app}, {"apps", std::move(apps)}};
}

Result<json> read_window_below(const VirtualDisplayState& d, const json& args) {
    const std::string id = requested_window_id(d, args);
    // This test must come before the fallback below, because front() on an empty container is
    // undefined.
    if (d.windows.empty()) return failure("No window available");
    const VirtualWindow* window = window_by_id(d, id);
    // An unknown id is not an error here. The answer carries the id of the window actually read,
    // so a caller can tell that it differs from the one asked for.
    if (!window) window = &d.windows.front();
    return json{{"app", window->app},
                {"bounds", window->bounds},
                {"elementCount", window->elements.size()},
                {"focused", window->focused},
                {"leaseEpoch", d.lease_epoch},
                {"leaseHolder", d.lease_holder},
                {"title", window->title},
                {"url", cua::redact_cdp_url(window->url)},
                {"windowId", window->id},
                {"zOrder", window->z_order}};
}

// ---------------------------------------------------------------- focus

Result<json> focus_window(VirtualDisplayState& d, const json& args) {
    // The fence comes before any change, so a refused call leaves no undo step, frame or ledger
    // entry.
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const auto* id_text = pj::string_of(first_member(args, {"window_id", "id", "target"}));
    if (!id_text) return failure("Missing 'window_id' for focus_window");
    const std::string id = *id_text;
    const VirtualWindow* window = window_by_id(d, id);
    if (!window) return failure(fmt::format("Window '{}' not found", id));
    // The app name is copied out here, and the window pointer is not used after the state starts
    // to change.
    const std::string app = window->app;
    // Taken after the last check that can fail and before the first change, so a failed call adds
    // no undo step and an undo returns to the previous focus.
    d.push_undo_snapshot();
    // The loop does not stop at the match: it must also clear the flag on the other windows. The
    // matching window rises by one step, which need not put it above all others.
    for (auto& w : d.windows) {
        w.focused = w.id == id;
        if (w.focused) ++w.z_order;  // wraps at 2^32 like the stacking counter it is
    }
    d.active_window_id = id;
    d.target_app = app;
    ++d.frame_seq;
    // The ledger entry comes before the snapshot, which is built last so that it shows the new
    // focus and frame number.
    d.record_action("focus_window", kFocusDurationMs, json{{"app", app}, {"windowId", id}});
    return plain_snapshot(d);
}

// Turns an app name into a window id and goes back through execute_action as focus_window. That
// inner call checks the fence again, which is why the lease arguments are carried into the new
// object. The undo step and the ledger entry are made there, so the ledger shows focus_window.
Result<json> focus_app(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const auto* app = pj::string_of(first_member(args, {"app", "target"}));
    if (!app) return failure("Missing 'app' for focus_app");
    const VirtualWindow* window = d.find_window_by_app(*app);
    if (!window) return failure(fmt::format("App '{}' not found", *app));
    // Runs inside the caller's hold of the display: no lock is taken again.
    return d.execute_action(carry_lease_arguments(json{{"action", "focus_window"}, {"window_id", window->id}}, args));
}

// ---------------------------------------------------------------- lease and annotation

json lease_status(const VirtualDisplayState& d) {
    // Also the common answer of acquire and release, which call it after their changes so that the
    // caller receives the new epoch. Without a viewer, "viewerId" is null, not left out.
    return json{{"epoch", d.lease_epoch},
                {"holder", d.lease_holder},
                {"viewerId", d.lease_viewer ? json(*d.lease_viewer) : json(nullptr)}};
}

// The fence is checked against the lease as it stands, before holder and epoch are replaced.
Result<json> lease_acquire(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    d.lease_holder = string_or(pj::member(args, "holder"), "human");
    const auto* viewer = pj::string_of(pj::member(args, "viewer_id"));
    // The viewer is replaced along with the holder: acquiring without a "viewer_id" clears the one
    // stored earlier.
    d.lease_viewer = viewer ? std::optional<std::string>(*viewer) : std::nullopt;
    // The epoch rises on acquire and on release, even if the holder stays the same. From epoch 4,
    // an acquire gives 5 and the release after it gives 6.
    ++d.lease_epoch;
    return lease_status(d);
}

Result<json> lease_release(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    // Releasing hands the lease back to "agent"; the holder is not left empty.
    d.lease_holder = "agent";
    d.lease_viewer.reset();
    ++d.lease_epoch;
    return lease_status(d);
}

// Resolves operation, reference and note with their defaults and leaves the change to
// apply_annotation_mutation, which works on d.annotations. This method itself takes no undo
// snapshot, advances no frame and writes no ledger entry.
Result<json> annotate(VirtualDisplayState& d, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const std::string op = plumbing::ascii_lower(string_or(first_member(args, {"sub_action", "op"}), "add"));
    const std::string ref = string_or(first_member(args, {"ref", "element_id"}), kDefaultAnnotationRef);
    const std::string note = string_or(first_member(args, {"note", "text"}), "");
    return plumbing::display_telemetry::apply_annotation_mutation(d.annotations, op, ref, note);
}

// ---------------------------------------------------------------- click family

json click_verdict(const std::string& resolved, const std::string& disabled, std::string_view delivery_mode) {
    // click fills at most one of the two ids, since its search ends at the first match. A disabled
    // target aborts, a taken click is done, and with both empty the click hit nothing:
    // "background" delivery is then advised to try "foreground", any other mode "px".
    if (!disabled.empty())
        return json{{"decision", "abort"}, {"effect", "target_disabled"}, {"recommended", "enable_prerequisite_control"}};
    if (!resolved.empty()) return json{{"decision", "done"}, {"effect", "confirmed"}, {"recommended", nullptr}};
    return json{{"decision", "escalate"},
                {"effect", "suspected_noop"},
                {"recommended", delivery_mode == "background" ? "foreground" : "px"}};
}

// Resolves the target, applies the click to the first matching element and reports a verdict. The
// fence, the delivery mode and the element token are settled before the undo snapshot, so bad
// arguments leave the state as it was.
Result<json> click(VirtualDisplayState& d, std::string_view name, const json& args, CoordinateSpace space) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    const std::string delivery_mode = DZ_TRY(d.check_delivery_mode(args));
    const std::optional<std::uint32_t> mark = DZ_TRY(d.resolve_element_token(args));
    std::optional<std::string> selector;
    if (const auto* s = pj::string_of(first_member(args, {"element_id", "ref", "target"}))) selector = *s;

    d.push_undo_snapshot();
    Point point = {cua::parse_coordinate_value(pj::member(args, "x"), d.resolution[0], d.cursor[0], space),
                   cua::parse_coordinate_value(pj::member(args, "y"), d.resolution[1], d.cursor[1], space)};
    // The probe keeps the requested point for matching, while point is overwritten with the centre
    // of the element that is hit.
    const Point probe = point;

    std::string resolved;
    std::string disabled;
    bool matched = false;
    // The active window is always walked; a modal one only while nothing has matched. A modal
    // stored before the active window can therefore take the click first, and one stored after it
    // is reached only if the active window had no match.
    for (auto& window : d.windows) {
        const bool active = window.id == d.active_window_id;
        if (!active && !(is_modal_window(window) && !matched)) continue;
        for (auto& element : window.elements) {
            if (!matched && matches_selector(element, selector, mark.has_value(), mark.value_or(0), probe)) {
                // The element's centre becomes the click point whether or not the click was taken;
                // the flag only decides which of the two ids is filled.
                const auto effect = apply_click_interaction(element);
                point = effect.center;
                (effect.taken ? resolved : disabled) = element.id;
                // Set for a disabled element as well, so the click does not pass through to
                // another element.
                matched = true;
                // Skips the focus reset below, which would undo any focus the interaction has just
                // given this element.
                continue;
            }
            // Only the active window loses its focus; a modal searched first keeps its own.
            if (active) element.focused = false;
        }
    }

    // Clamping comes after the search, because an element's centre may replace the requested point
    // and could lie off the screen.
    d.cursor = cua::clamp_to_screen(point, d.resolution[0], d.resolution[1]);
    ++d.frame_seq;
    json verdict = click_verdict(resolved, disabled, delivery_mode);
    // The ledger entry copies the verdict and the result then moves it, so this call has to come
    // first.
    d.record_action(name, kClickDurationMs,
                    json{{"cursor", d.cursor},
                         {"deliveryMode", delivery_mode},
                         {"disabledElementId", disabled},
                         {"elementId", resolved},
                         {"verdict", verdict}});
    // A click that hits nothing still returns a result and not an error; the empty element id and
    // the "escalate" verdict tell the caller.
    return json{{"action", name},
                {"clickedAt", d.cursor},
                {"deliveryMode", delivery_mode},
                {"frame", plain_snapshot(d)},
                {"resolvedElementId", resolved},
                {"targetDisabled", !disabled.empty()},
                {"verdict", std::move(verdict)}};
}

// All five names run the same click path, where the name only reaches the ledger and the result: a
// double_click applies the interaction once.
bool is_click_name(std::string_view name) {
    return name == "click" || name == "right_click" || name == "middle_click" || name == "double_click" ||
           name == "triple_click";
}

} // namespace

Result<json> VirtualDisplayState::execute_action(const json& args) {
    const json no_arguments = json::object();
    // Both arms are const lvalues, so the reference binds without copying the arguments, and
    // no_arguments has to outlive it. Arguments that are not an object act like an empty one,
    // which selects the default action name.
    const json& a = args.is_object() ? args : no_arguments;
    const std::string name = action_name_of(a);
    const CoordinateSpace space = cua::coordinate_space_of(a);

    // Names are tested after folding and synonyms, so a new alias can be added either here or in
    // normalize_cua_action.
    if (name == "capture" || name == "screenshot" || name == "snapshot" || name == "capture_frame")
        return capture(*this, a);
    if (name == "elements" || name == "som" || name == "list_elements") return list_elements(*this, a);
    if (name == "windows" || name == "list_windows") return list_windows(*this);
    if (name == "apps" || name == "list_apps") return list_apps(*this);
    if (name == "read_window_below") return read_window_below(*this, a);
    if (name == "focus_window" || name == "focus") return focus_window(*this, a);
    if (name == "focus_app") return focus_app(*this, a);
    if (is_click_name(name)) return click(*this, name, a, space);
    if (name == "lease_status") return lease_status(*this);
    if (name == "lease_acquire") return lease_acquire(*this, a);
    if (name == "lease_release") return lease_release(*this, a);
    if (name == "annotate" || name == "annotate_preview") return annotate(*this, a);
    if (name == "drive_preview") return drive_preview(a);
    // Names not handled above end up here, unknown ones included; the dispatcher produces the
    // error for those.
    return execute_action_family(name, a, space);
}

} // namespace dz::domain
