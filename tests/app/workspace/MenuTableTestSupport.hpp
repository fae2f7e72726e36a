#pragma once
// Helpers shared by the tests that look items up in the menu bar.

#include <string>

#include "VavevivCodeCore/workspace/MenuTable.hpp"

namespace vaveviv::testing {

// The menu bar's item titled `title`, whichever feature's row or table entry it is; null when
// there is none.
inline const core::MenuItemSpec* menuItem(const std::string& title) {
    for (const auto& menu : core::menuBar()) {
        for (const auto& item : menu.items) {
            if (item.title == title) return &item;
        }
    }
    return nullptr;
}

} // namespace vaveviv::testing
