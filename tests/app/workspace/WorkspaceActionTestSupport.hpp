#pragma once
// Helpers shared by the tests of the palette's action list.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"
#include "workspace/MenuTableTestSupport.hpp"

namespace vaveviv::testing {

// The actions' titles in their order.
inline std::vector<std::string> titles(const std::vector<core::WorkspaceAction>& actions) {
    std::vector<std::string> out;
    for (const auto& action : actions) out.push_back(action.title);
    return out;
}

// The position of the entry titled `title`; -1 when there is none.
inline std::ptrdiff_t indexOf(const std::vector<core::WorkspaceAction>& actions,
                              const std::string& title) {
    const auto found =
        std::find_if(actions.begin(), actions.end(),
                     [&](const core::WorkspaceAction& a) { return a.title == title; });
    return found == actions.end() ? -1 : found - actions.begin();
}

} // namespace vaveviv::testing
