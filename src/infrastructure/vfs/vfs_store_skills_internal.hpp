#pragma once
// What skill discovery and the drop vault share: opening a skill folder without following a
// link anywhere on the way.

#include <optional>
#include <string_view>

#include "infrastructure/search/search_tools_internal.hpp"

namespace dz::infrastructure::vfs_store::detail {

inline constexpr std::string_view kSkillFileName = "SKILL.md";

// The folder `rel` ("a/b") under the open root, every component opened without following a
// link; nothing when one is missing, a link or not a folder.
inline std::optional<search_tools::detail::FolderListing> open_skill_folder(
    const search_tools::detail::FolderListing& root, std::string_view rel) {
    std::optional<search_tools::detail::FolderListing> folder;
    const search_tools::detail::FolderListing* parent = &root;
    while (!rel.empty()) {
        const std::size_t slash = rel.find('/');
        folder = parent->open_child(rel.substr(0, slash));
        if (!folder) return std::nullopt;
        parent = &*folder;
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    }
    return folder;
}

} // namespace dz::infrastructure::vfs_store::detail
