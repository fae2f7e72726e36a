/*
 * Links launcher rows and projects through the project's path, with bounds-checked access one way
 * and a linear search the other.
 */
#include "VavevivCodeCore/launcher/ProjectSelection.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::core {

const WorkspaceProject* projectAtRow(const std::vector<WorkspaceProject>& entries, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size()) return nullptr;
    // Points into `entries`, so the result is valid only until that vector is changed or
    // destroyed.
    return &entries[static_cast<std::size_t>(row)];
}

std::optional<int> rowOfProject(const std::vector<WorkspaceProject>& entries,
                                const std::string& path) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path == path) return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<int> restoredSelection(const std::optional<WorkspaceProject>& remembered,
                                     const std::vector<WorkspaceProject>& entries) {
    if (!remembered) return std::nullopt;
    // Only the path is compared, so a project whose other fields changed is still found.
    return rowOfProject(entries, remembered->path);
}

} // namespace vaveviv::core
