// The family dispatcher and the pointer family: move, hover, button down and up, drag and
// scroll. The pointer lives only in the model: nothing moves on a real screen, and neither
// a drag nor a scroll moves a window or an element.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/computer_use_elements.hpp"
#include "domain/computer_use_families.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/number_text.hpp"

namespace dz::domain {

namespace families {

namespace {

using nlohmann::json;
using types::Point;
namespace pj = dz::plumbing::json;
namespace cua = dz::plumbing::dom_and_cua;

constexpr std::uint64_t kButtonDurationMs = 1;
constexpr std::uint64_t kHoverDurationMs = 1;
constexpr std::uint64_t kDragDurationMs = 4;
constexpr std::uint64_t kScrollDurationMs = 2;

// "x" and "y" read against the screen, each falling back to the cursor, then clamped.
Point pointer_target(const VirtualDisplayState& d, const json& args, CoordinateSpace space) {
    const Point point = {cua::parse_coordinate_value(pj::member(args, "x"), d.resolution[0], d.cursor[0], space),
                         cua::parse_coordinate_value(pj::member(args, "y"), d.resolution[1], d.cursor[1], space)};
    return cua::clamp_to_screen(point, d.resolution[0], d.resolution[1]);
}

// Changes only the cursor: no undo step, no ledger entry and no new frame, so the frame number
// returned is the current one.
Result<json> move(VirtualDisplayState& d, const json& args, CoordinateSpace space) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    d.cursor = pointer_target(d, args, space);
    return json{{"action", "move"}, {"cursor", d.cursor}, {"frameSeq", d.frame_seq}};
}

Result<json> hover(VirtualDisplayState& d, const json& args, CoordinateSpace space) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    d.cursor = pointer_target(d, args, space);
    // Stays null when there is no active window or no element lies under the clamped cursor;
    // neither case is an error.
    json hovered = nullptr;
    if (const auto* window = strict_active_window(d))
        if (const auto* element = element_at_point(*window, d.cursor[0], d.cursor[1]))
            hovered = element_summary_json(*element);
    // Hover is recorded but does not advance the frame. The ledger takes a copy of the element
    // summary before the result moves it.
    d.record_action("hover", kHoverDurationMs, json{{"cursor", d.cursor}, {"hovered", hovered}});
    return json{{"action", "hover"}, {"cursor", d.cursor}, {"frameSeq", d.frame_seq}, {"hovered", std::move(hovered)}};
}

Result<json> press(VirtualDisplayState& d, std::string_view name, const json& args) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    // Any name other than "mouse_down" counts as a release; pointer_action lets only the two
    // button names through. Repeating a press leaves the flag set, and the cursor stays where it
    // is.
    d.mouse_pressed = name == "mouse_down";
    d.record_action(name, kButtonDurationMs, json{{"cursor", d.cursor}});
    return json{{"action", name}, {"cursor", d.cursor}, {"mousePressed", d.mouse_pressed}};
}

Result<json> drag(VirtualDisplayState& d, const json& args, CoordinateSpace space) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    d.push_undo_snapshot();
    // The points are parsed while d.cursor still holds the starting position, which the parser
    // receives; the cursor is overwritten only afterwards.
    const auto [from, to] = cua::parse_drag_points(args, d.resolution[0], d.resolution[1], d.cursor, space);
    d.cursor = to;
    ++d.frame_seq;
    d.record_action("drag", kDragDurationMs, json{{"from", from}, {"to", to}});
    return json{{"action", "drag"}, {"frame", frame_of(d)}, {"from", from}, {"to", to}};
}

Result<json> scroll(VirtualDisplayState& d, const json& args, CoordinateSpace space) {
    if (auto refusal = d.check_lease_fence(args)) return failure(std::move(*refusal));
    // With neither coordinate the cursor stays put. With only one, the other axis falls back to
    // the cursor's present value.
    if (pj::member(args, "x") != nullptr || pj::member(args, "y") != nullptr) d.cursor = pointer_target(d, args, space);
    const auto delta = cua::parse_scroll_deltas(args);
    // Each axis saturates and does not overflow: an offset of 2147483600 plus a delta of 100 stops
    // at 2147483647. No page length limits the offset here.
    d.scroll_offset = {plumbing::saturating_add_i32(d.scroll_offset[0], delta[0]),
                       plumbing::saturating_add_i32(d.scroll_offset[1], delta[1])};
    ++d.frame_seq;
    d.record_action("scroll", kScrollDurationMs,
                    json{{"cursor", d.cursor}, {"delta", delta}, {"scrollOffset", d.scroll_offset}});
    return json{{"action", "scroll"},
                {"cursor", d.cursor},
                {"delta", delta},
                {"frameSeq", d.frame_seq},
                {"scrollOffset", d.scroll_offset}};
}

} // namespace

// Wraps a message as the error side of Result, so handlers can return it directly.
Result<json> failure(std::string message) { return std::unexpected(Error::text(std::move(message))); }

json frame_of(const VirtualDisplayState& d) { return d.snapshot_json("som", 1, false, std::nullopt); }

// Strict because it does not fall back to another window: an active id that matches nothing gives
// null, and callers must test for it.
types::VirtualWindow* strict_active_window(VirtualDisplayState& d) { return first_window_with_id(d, d.active_window_id); }

// Returns a mutable pointer into d.windows, valid only until windows are added or removed. With
// duplicate ids the first in stored order wins.
types::VirtualWindow* first_window_with_id(VirtualDisplayState& d, std::string_view id) {
    for (auto& w : d.windows)
        if (w.id == id) return &w;
    return nullptr;
}

// An empty recommendation is written as null, so the key is present either way.
json verdict(std::string_view decision, std::string_view effect, std::string_view recommended) {
    return json{{"decision", decision},
                {"effect", effect},
                {"recommended", recommended.empty() ? json(nullptr) : json(recommended)}};
}

// An empty optional means that the name belongs to another family. A refused or failed action is
// still a filled optional, holding an error, and this difference keeps the dispatcher from trying
// the next family after a refusal.
std::optional<Result<json>> pointer_action(VirtualDisplayState& d, std::string_view name, const json& args,
                                           CoordinateSpace space) {
    if (name == "move") return move(d, args, space);
    if (name == "hover") return hover(d, args, space);
    if (name == "mouse_down" || name == "mouse_up") return press(d, name, args);
    if (name == "drag") return drag(d, args, space);
    if (name == "scroll") return scroll(d, args, space);
    return std::nullopt;
}

} // namespace families

// Tries the pointer, input and window families in that order, and the first to claim the name
// answers. Each condition tests the optional and not the Result inside it, so an error from a
// family is passed on as the final answer.
Result<nlohmann::json> VirtualDisplayState::execute_action_family(std::string_view name, const nlohmann::json& args,
                                                                  plumbing::dom_and_cua::CoordinateSpace space) {
    // Names are compared byte for byte: the entry has already trimmed and folded them.
    if (auto result = families::pointer_action(*this, name, args, space)) return std::move(*result);
    if (auto result = families::input_action(*this, name, args)) return std::move(*result);
    if (auto result = families::window_action(*this, name, args)) return std::move(*result);
    // Reached only when all three families returned an empty optional.
    return families::failure(fmt::format("Unsupported computer_use action '{}'.", name));
}

} // namespace dz::domain
