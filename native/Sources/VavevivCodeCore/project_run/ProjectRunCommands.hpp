#pragma once
// Running the project from the menu bar and the palette: the task context's run tab.

namespace vaveviv::core {

class CommandRegistry;
void addProjectRunCommands(CommandRegistry& registry);

} // namespace vaveviv::core
