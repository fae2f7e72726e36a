#pragma once
// The workspace window's commands as the palette and the omnibar's ">" mode list them: the pure
// builder over the command rows. Each entry names its command row; running it hands the row to a
// dispatcher the window gives, which holds the window weakly, so an entry kept after its window
// closed does nothing. The entry itself is WorkspaceActionRecord.hpp, the palette window
// ActionPalette.hpp.

#include <functional>
#include <string>
#include <vector>

#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandArgument.hpp"

namespace vaveviv::core {

// Runs the command row (CommandRegistry) an entry was listed for, by the row's name.
using CommandRowDispatch =
    std::function<void(const std::string& row, const WorkspaceCommandArgument&)>;

struct CommandContext;

// The list for the window `context` describes: the command rows' entries
// (workspaceCommandRegistry()) by palette pass, and within a pass in the order the rows were
// added; each entry's perform calls `runRow` with its row's name and argument. Pure.
std::vector<WorkspaceAction> buildWorkspaceActions(const CommandContext& context,
                                                   const CommandRowDispatch& runRow);

} // namespace vaveviv::core
