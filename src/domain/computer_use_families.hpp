#pragma once
// The handlers behind `VirtualDisplayState::execute_action_family`, one group per file:
// pointer, keyboard and text entry with the clipboard, and windows with queries, waiting
// and undo. Each runs the common frame of every display action in this order: lease fence,
// undo snapshot, the change, the ledger entry, then the snapshot it returns. Internal to the
// display; callers go through `execute_action`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"

namespace dz::domain::families {

using plumbing::dom_and_cua::CoordinateSpace;

// "move", "hover", "mouse_down", "mouse_up", "drag", "scroll".
std::optional<Result<nlohmann::json>> pointer_action(VirtualDisplayState& d, std::string_view name,
                                                     const nlohmann::json& args, CoordinateSpace space);
// "key"/"hotkey", "type"/"fill"/"set_value" and the clipboard actions with their aliases.
std::optional<Result<nlohmann::json>> input_action(VirtualDisplayState& d, std::string_view name,
                                                   const nlohmann::json& args);
// The window controls, element and ledger queries, health, "wait", "undo" and "redo".
std::optional<Result<nlohmann::json>> window_action(VirtualDisplayState& d, std::string_view name,
                                                    const nlohmann::json& args);

// ---------------------------------------------------------------- shared by the handlers

Result<nlohmann::json> failure(std::string message);
// The snapshot attached to or returned by an action: mode "som", scale 1, changed.
nlohmann::json frame_of(const VirtualDisplayState& d);
// The first window whose id is the active one; unlike the snapshot's rule, no fallback.
types::VirtualWindow* strict_active_window(VirtualDisplayState& d);
types::VirtualWindow* first_window_with_id(VirtualDisplayState& d, std::string_view id);
// {"decision", "effect", "recommended"}; an empty `recommended` is null.
nlohmann::json verdict(std::string_view decision, std::string_view effect, std::string_view recommended);

} // namespace dz::domain::families
