#pragma once
// The inspector's commands in the menu bar and the palette: the conversation's context, its
// saved state and the check of the inspected file.

namespace vaveviv::core {

class CommandRegistry;
void addInspectorCommands(CommandRegistry& registry);

} // namespace vaveviv::core
