#pragma once
// Which saved project a launcher row shows, and which row keeps the selection when the list is
// rebuilt (a search, a sort, a pin): the selection follows the project, not the row number.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::core {

// The project a table row shows; null for a row outside the list (none, or one left over from
// the list before it was rebuilt).
const WorkspaceProject* projectAtRow(const std::vector<WorkspaceProject>& entries, int row);

// The first row that shows `path`; none when the list no longer holds it.
std::optional<int> rowOfProject(const std::vector<WorkspaceProject>& entries,
                                const std::string& path);

// The row to select after the list is rebuilt: the remembered project's wherever it now sits,
// none when nothing was selected or the project no longer matches.
std::optional<int> restoredSelection(const std::optional<WorkspaceProject>& remembered,
                                     const std::vector<WorkspaceProject>& entries);

} // namespace vaveviv::core
