/*
 * Looks a single folder name, not a path, up in a fixed list.
 */
#include "infrastructure/search_tools.hpp"

#include <algorithm>
#include <array>

namespace dz::infrastructure {

namespace {

// Keep the count exact: a spare slot would hold an empty view, matching an empty name.
constexpr std::array<std::string_view, 8> kIgnoredDirNames = {
    ".git", "dist", "build", ".next", ".venv", "target", "__pycache__", "node_modules",
};

} // namespace

bool is_ignored_dir(std::string_view name) {
    return std::find(kIgnoredDirNames.begin(), kIgnoredDirNames.end(), name) != kIgnoredDirNames.end();
}

} // namespace dz::infrastructure
