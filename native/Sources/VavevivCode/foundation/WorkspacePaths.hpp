#pragma once
// Path spelling shared by the workspace window and its panels.

#include <string>

namespace vaveviv::app {

// The name after the last "/" of a workspace path: the whole path when it has none.
inline std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace vaveviv::app
