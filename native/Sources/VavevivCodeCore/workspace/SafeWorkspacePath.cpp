/*
 * Joins a relative path to the workspace folder and returns the result only when, once normalised,
 * it still lies below that folder.
 */
#include "VavevivCodeCore/workspace/SafeWorkspacePath.hpp"

#include <filesystem>

#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

namespace vaveviv::core {
namespace {

std::string standardised(const std::filesystem::path& path) {
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

} // namespace

std::optional<std::string> safeWorkspaceURL(const std::string& folder,
                                            const std::string& relative) {
    if (!WalkthroughActivity::safeRelativePath(relative)) return std::nullopt;
    const auto root = standardised(folder);
    const auto candidate = standardised(std::filesystem::path(folder) / relative);
    // The closing slash makes the match end at a path component, so "/w/app2/x" does not count as
    // inside "/w/app"; the root "/" already ends in one.
    const auto prefix = root == "/" ? root : root + "/";
    if (!candidate.starts_with(prefix) || candidate.size() == prefix.size()) return std::nullopt;
    return candidate;
}

} // namespace vaveviv::core
