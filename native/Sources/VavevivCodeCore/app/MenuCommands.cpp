/*
 * Routes a fired menu action by looking it up in the menu table, and maps the editing actions to
 * the slot names of a focused widget.
 */
#include "VavevivCodeCore/app/MenuCommands.hpp"

#include <optional>
#include <string_view>

#include "VavevivCodeCore/workspace/MenuTable.hpp"

namespace vaveviv::core {

bool isDelegateAction(MenuAction action) {
    bool delegate = true;
    for (const auto& menu : menuBar()) {
        for (const auto& item : menu.items) {
            // The search does not stop at a match, so the last entry listed for an action decides.
            if (!item.separator() && item.action == action) delegate = item.delegate;
        }
    }
    return delegate;
}

std::optional<std::string_view> focusSlot(MenuAction action) {
    switch (action) {
    case MenuAction::undo: return "undo";
    case MenuAction::cut: return "cut";
    case MenuAction::copy: return "copy";
    case MenuAction::paste: return "paste";
    case MenuAction::selectAll: return "selectAll";
    default: return std::nullopt;
    }
}

} // namespace vaveviv::core
