#pragma once
// Helpers shared by the tests of the launcher's saved projects.

#include <string>
#include <vector>

#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::testing {

// The projects' paths in their order.
inline std::vector<std::string> paths(const std::vector<core::WorkspaceProject>& projects) {
    std::vector<std::string> out;
    for (const auto& project : projects) out.push_back(project.path);
    return out;
}

} // namespace vaveviv::testing
