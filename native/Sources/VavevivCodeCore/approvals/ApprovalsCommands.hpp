#pragma once
// The approval request's commands in the menu bar and the palette: its review and the
// decisions on it.

namespace vaveviv::core {

class CommandRegistry;
void addApprovalsCommands(CommandRegistry& registry);

} // namespace vaveviv::core
