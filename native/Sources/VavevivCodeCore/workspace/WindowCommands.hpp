#pragma once
// The window's own commands: opening a workspace, the sidebar's tabs, the omnibar's modes, the
// engine's previews, the application's windows and the inspector's steps.

namespace vaveviv::core {

class CommandRegistry;

void addWindowCommands(CommandRegistry& registry);

} // namespace vaveviv::core
