#pragma once
// Helpers shared by the tests of the palette's action list.

#include <string>
#include <vector>

#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"

namespace vaveviv::testing {

// The actions' titles in their order.
inline std::vector<std::string> titles(const std::vector<core::WorkspaceAction>& actions) {
    std::vector<std::string> out;
    for (const auto& action : actions) out.push_back(action.title);
    return out;
}

} // namespace vaveviv::testing
