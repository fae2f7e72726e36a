#pragma once
// The window layout's commands: maximizing the task context and restoring its size.

namespace vaveviv::core {

class CommandRegistry;

void addLayoutCommands(CommandRegistry& registry);

} // namespace vaveviv::core
