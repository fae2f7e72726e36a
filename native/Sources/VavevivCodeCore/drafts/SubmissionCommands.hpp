#pragma once
// The submission's commands: asking the engine what became of an instruction whose sending is
// uncertain, and continuing the newest run that can go on.

namespace vaveviv::core {

class CommandRegistry;

void addSubmissionCommands(CommandRegistry& registry);

} // namespace vaveviv::core
