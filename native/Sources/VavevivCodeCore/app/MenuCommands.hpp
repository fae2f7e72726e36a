#pragma once
// What a menu item does once it fires: whether the delegate handles it or the focused widget
// does, and which edit slot of the focused widget it calls. The widgets only carry the answer
// out.

#include <optional>
#include <string_view>

#include "VavevivCodeCore/workspace/MenuTable.hpp"

namespace vaveviv::core {

// The item's `delegate` flag in the menu table; an action the table does not list goes to the
// delegate, as every unknown command did before.
bool isDelegateAction(MenuAction action);

// The edit slot a focused widget answers for undo, cut, copy, paste and select-all; empty for
// every other action. The views name string literals, so `data()` ends in a NUL.
std::optional<std::string_view> focusSlot(MenuAction action);

} // namespace vaveviv::core
