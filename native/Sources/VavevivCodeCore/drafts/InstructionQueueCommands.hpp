#pragma once
// The queue of instructions waiting to run: the command that shows or hides its list.

namespace vaveviv::core {

class CommandRegistry;

void addInstructionQueueCommands(CommandRegistry& registry);

} // namespace vaveviv::core
