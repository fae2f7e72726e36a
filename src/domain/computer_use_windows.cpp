// The window family (minimise, maximise, restore, move, resize, close, register), the
// read-only queries (elements, the action ledger, health), "wait", and undo and redo. Window
// controls change only window records, the active window and the target application.

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "domain/computer_use_elements.hpp"
#include "domain/computer_use_families.hpp"
#include "plumbing/json/access.hpp"

namespace dz::domain::families {

namespace {

using nlohmann::json;
using plumbing::dom_and_cua::first_member;
namespace pj = dz::plumbing::json;
namespace cua = dz::plumbing::dom_and_cua;

constexpr std::uint64_t kWindowDurationMs = 1;
constexpr std::uint64_t kRegisterDurationMs = 2;
// Tested only when a new id is registered; updating an existing window does not prune.
constexpr std::size_t kMaxWindows = 32;
constexpr std::int64_t kDefaultWidth = 800;
constexpr std::int64_t kDefaultHeight = 600;
// Stands in for a missing duration and for one that is not a non-negative integer.
constexpr std::uint64_t kDefaultWaitMs = 100;
// Waiting is recorded, never slept: nothing in the model changes with time, and a sleep
// would hold the display lock.
constexpr std::uint64_t kMaxWaitMs = 5000;

constexpr std::string_view kNewWindowId = "win-custom";
constexpr std::string_view kNewWindowTitle = "Custom Window";
constexpr std::string_view kNewWindowApp = "CustomApp";
constexpr types::Rect kNewWindowBounds = {120, 120, 1024, 640};

// Returns a copy and does not check that the window exists. A control given an unknown id finds no
// window to act on, yet still ends in finish with a frame and a ledger entry.
std::string target_window_id(const VirtualDisplayState& d, const json& args) {
    const auto* id = pj::string_of(pj::member(args, "window_id"));
    return id ? *id : d.active_window_id;
}

// Clamps in 64 bits before narrowing, so 3000000000 becomes 2147483647 and does not wrap to a
// negative number. The lower bound must itself fit in 32 bits; callers pass the smallest 32-bit
// value for positions and 1 for sizes.
std::int32_t clamped_i32(std::int64_t value, std::int64_t low) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, low, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t integer_or(const json& args, std::string_view key, std::int64_t fallback) {
    return cua::signed_integer(pj::member(args, key), false).value_or(fallback);
}

// Keeps the focus flag, the active id and the target application in step. It does not clear the
// flag on other windows, so minimize and restore do that before calling it.
void make_active(VirtualDisplayState& d, types::VirtualWindow& window) {
    window.focused = true;
    d.active_window_id = window.id;
    d.target_app = window.app;
}

// The common end of every window control: one frame, one ledger entry, the snapshot.
json finish(VirtualDisplayState& d, std::string_view name, std::uint64_t duration_ms, json detail) {
    // The frame advances first, so that the ledger call and the snapshot both see the new number.
    ++d.frame_seq;
    d.record_action(name, duration_ms, std::move(detail));
    return frame_of(d);
}

json minimize(VirtualDisplayState& d, const std::string& id) {
    bool any = false;
    for (auto& w : d.windows)
        if (w.id == id) {
            w.focused = false;
            w.z_order = 0;
            any = true;
        }
    // Focus passes on only if a window was found and it was the active one; minimising a
    // background window leaves the active window alone.
    if (any && id == d.active_window_id) {
        for (auto& w : d.windows) w.focused = false;
        // The successor is the first window in stored order with another id, not the one with the
        // highest z_order. With A active and B next, A drops to 0, B rises by one and becomes
        // active. If there is no other window, none is focused and the active id stays.
        const auto next = std::find_if(d.windows.begin(), d.windows.end(), [&](const auto& w) { return w.id != id; });
        if (next != d.windows.end()) {
            ++next->z_order;  // wraps at 2^32 like the stacking counter it is
            make_active(d, *next);
        }
    }
    return finish(d, "window_minimize", kWindowDurationMs, json{{"active", d.active_window_id}, {"windowId", id}});
}

json maximize(VirtualDisplayState& d, const std::string& id) {
    // Bounds are x, y, width and height, so this places the window at the origin with the full
    // screen size. The previous bounds are not kept here.
    if (auto* w = first_window_with_id(d, id))
        w->bounds = {0, 0, static_cast<std::int32_t>(d.resolution[0]), static_cast<std::int32_t>(d.resolution[1])};
    return finish(d, "window_maximize", kWindowDurationMs, json{{"windowId", id}});
}

// Works on focus and the active window only; bounds and z_order are not touched.
json restore(VirtualDisplayState& d, const std::string& id) {
    for (auto& w : d.windows) w.focused = false;
    if (auto* w = first_window_with_id(d, id)) make_active(d, *w);
    return finish(d, "window_restore", kWindowDurationMs, json{{"windowId", id}});
}

json move_window(VirtualDisplayState& d, const std::string& id, const json& args) {
    // A missing coordinate means 0, not the present position. Negative values are allowed, so a
    // window may lie partly or wholly off the screen.
    const std::int32_t x = clamped_i32(integer_or(args, "x", 0), std::numeric_limits<std::int32_t>::min());
    const std::int32_t y = clamped_i32(integer_or(args, "y", 0), std::numeric_limits<std::int32_t>::min());
    if (auto* w = first_window_with_id(d, id)) {
        w->bounds[0] = x;
        w->bounds[1] = y;
    }
    return finish(d, "window_move", kWindowDurationMs, json{{"position", {x, y}}, {"windowId", id}});
}

json resize_window(VirtualDisplayState& d, const std::string& id, const json& args) {
    // A missing side takes its default, not the present size: giving only a height of 300 yields
    // 800 by 300. A width of 0 or -5 becomes 1, so no window ends up with an empty or negative
    // size.
    const std::int32_t w = clamped_i32(integer_or(args, "width", kDefaultWidth), 1);
    const std::int32_t h = clamped_i32(integer_or(args, "height", kDefaultHeight), 1);
    if (auto* window = first_window_with_id(d, id)) {
        window->bounds[2] = w;
        window->bounds[3] = h;
    }
    return finish(d, "window_resize", kWindowDurationMs, json{{"bounds", {w, h}}, {"windowId", id}});
}

json close_window(VirtualDisplayState& d, const std::string& id) {
    // Removal comes first, so that the front window chosen below is one that remains.
    d.remove_window(id);
    if (id == d.active_window_id) {
        if (d.windows.empty()) {
            // After the last window closes there is neither an active window nor a target
            // application, and both strings are emptied together.
            d.active_window_id.clear();
            d.target_app.clear();
        } else {
            make_active(d, d.windows.front());
        }
    }
    return finish(d, "window_close", kWindowDurationMs, json{{"active", d.active_window_id}, {"closedId", id}});
}

json register_window(VirtualDisplayState& d, const json& args) {
    // Taken before the first change, so one undo step covers both the focus reset and the added or
    // updated window.
    d.push_undo_snapshot();
    const auto* id_text = pj::string_of(first_member(args, {"window_id", "id"}));
    // Registering twice without an id reaches the same default window: the second call updates it
    // and adds no other.
    const std::string id = id_text ? *id_text : std::string(kNewWindowId);
    const auto* title_text = pj::string_of(pj::member(args, "title"));
    const auto* app_text = pj::string_of(pj::member(args, "app"));
    const std::string title = title_text ? *title_text : std::string(kNewWindowTitle);
    const std::string app = app_text ? *app_text : std::string(kNewWindowApp);

    for (auto& w : d.windows) w.focused = false;
    // Counted before any pruning, and the z_order below uses this earlier count: with 32 windows
    // present, the new one gets 33 even if the prune removes some.
    const auto n = static_cast<std::uint32_t>(d.windows.size());
    // A known id keeps its bounds, URL, HTML and elements. Title and app are overwritten even when
    // absent from the arguments, in which case they take the defaults.
    if (auto* existing = first_window_with_id(d, id)) {
        existing->title = title;
        existing->app = app;
        existing->focused = true;
        existing->z_order = n + 1;
    } else {
        // Nothing is focused now, so the prune keeps only the windows carrying the active id.
        if (n >= kMaxWindows) d.prune_windows(d.active_window_id);
        d.windows.push_back(types::VirtualWindow{.id = id,
                                                 .title = title,
                                                 .app = app,
                                                 .bounds = kNewWindowBounds,
                                                 .focused = true,
                                                 .z_order = n + 1,
                                                 .url = "about:blank",
                                                 .html = "<html><body></body></html>",
                                                 .elements = {}});
    }
    // Must follow the prune above, which still needs the previous active id to know what to keep.
    d.active_window_id = id;
    d.target_app = app;
    return finish(d, "register_window", kRegisterDurationMs, json{{"windowId", id}});
}

Result<json> query_elements(VirtualDisplayState& d, const json& args) {
    const types::VirtualWindow* window = first_window_with_id(d, target_window_id(d, args));
    // An unknown id falls back to the front window, so null remains only when there are no
    // windows. The result names the window actually searched.
    if (!window && !d.windows.empty()) window = &d.windows.front();
    if (!window) return failure("No window available");
    const auto elements = query_window_elements(*window, d.frame_seq, args);
    return json{{"elements", elements}, {"queryCount", elements.size()}, {"windowId", window->id}};
}

// A present non-negative integer is taken as it is; any other present value gives the
// default, and "ms" counts only when "duration_ms" is absent.
json wait(VirtualDisplayState& d, const json& args) {
    const json* value = first_member(args, {"duration_ms", "ms"});
    const std::uint64_t asked = value ? pj::non_negative_integer(value).value_or(kDefaultWaitMs) : kDefaultWaitMs;
    // A request of 9000 is recorded as 5000, and 0 stays 0. The capped figure serves as ledger
    // duration, detail and answer alike.
    const std::uint64_t waited = std::min(asked, kMaxWaitMs);
    d.record_action("wait", waited, json{{"waitedMs", waited}});
    return json{{"action", "wait"}, {"frameSeq", d.frame_seq}, {"waitedMs", waited}};
}

using WindowControl = json (*)(VirtualDisplayState&, const std::string&, const json&);

// Maps both spellings of a control to one function pointer. The lambdas drop the arguments their
// control does not need; they convert to WindowControl only because they capture nothing.
std::optional<WindowControl> window_control(std::string_view name) {
    if (name == "window_minimize" || name == "minimize_window")
        return [](VirtualDisplayState& d, const std::string& id, const json&) { return minimize(d, id); };
    if (name == "window_maximize" || name == "maximize_window")
        return [](VirtualDisplayState& d, const std::string& id, const json&) { return maximize(d, id); };
    if (name == "window_restore" || name == "restore_window")
        return [](VirtualDisplayState& d, const std::string& id, const json&) { return restore(d, id); };
    if (name == "window_move" || name == "move_window") return move_window;
    if (name == "window_resize" || name == "resize_window") return resize_window;
    if (name == "window_close" || name == "close_window")
        return [](VirtualDisplayState& d, const std::string& id, const json&) { return close_window(d, id); };
    return std::nullopt;
}

} // namespace

std::optional<Result<json>> window_action(VirtualDisplayState& d, std::string_view name, const json& args) {
    // The name is looked up before the fence is checked, so a name from no control can pass on to
    // the tests below without a lease refusal.
    if (const auto control = window_control(name)) {
        if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
        // The id is a temporary copy that lives until the control returns. Controls take it by
        // reference and still use it after changing d.active_window_id, so passing that field
        // directly would alter the id under them.
        return (*control)(d, target_window_id(d, args), args);
    }
    if (name == "register_window") {
        if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
        return register_window(d, args);
    }
    // The queries, the health report and wait run without a lease check; of these, wait does add a
    // ledger entry.
    if (name == "ax_query" || name == "find_elements" || name == "query_elements") return query_elements(d, args);
    if (name == "search_dsl") {
        const auto* query = pj::string_of(pj::member(args, "query"));
        // A missing or non-text query is passed on as empty text and is not refused here.
        return plumbing::display_telemetry::query_action_ledger_dsl(d.action_ledger, query ? *query : "");
    }
    if (name == "audit_health" || name == "health" || name == "metrics") return d.audit_health();
    if (name == "wait") return wait(d, args);
    if (name == "undo" || name == "redo") {
        // Undo and redo replace state, so they pass the same fence as the window controls.
        if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
        return name == "undo" ? d.undo() : d.redo();
    }
    return std::nullopt;
}

} // namespace dz::domain::families
