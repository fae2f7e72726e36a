#pragma once
// The place inside the workspace that a sidebar path names, for showing, copying or opening it.
// Lexical only: nothing is ever written through it.

#include <optional>
#include <string>

namespace vaveviv::core {

// The absolute path of `relative` inside `folder`, or none when `relative` is not a safe
// relative path or, with "." and ".." resolved, names the folder itself or a place outside it.
std::optional<std::string> safeWorkspaceURL(const std::string& folder, const std::string& relative);

} // namespace vaveviv::core
