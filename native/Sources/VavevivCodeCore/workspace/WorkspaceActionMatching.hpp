#pragma once
// The one order in which the palette and the omnibar's ">" mode list a window's entries for a
// query: the entries that match, highest score first, equal scores in the order the window
// supplied them. The rules themselves are WorkspaceAction::matches and ::matchScore.

#include <string_view>
#include <vector>

#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"

namespace vaveviv::core {

std::vector<WorkspaceAction> orderedMatches(const std::vector<WorkspaceAction>& actions,
                                            std::string_view query);

} // namespace vaveviv::core
