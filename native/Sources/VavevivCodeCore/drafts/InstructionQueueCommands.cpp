/*
 * Registers one command that toggles the Up Next popover: the entry carries its menu place, key
 * and palette text with a test that answers true, and running it calls
 * InstructionQueueModel::show.
 */
#include "VavevivCodeCore/drafts/InstructionQueueCommands.hpp"

#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"

namespace vaveviv::core {

// Offered on every window: the list itself says when nothing waits.
void installInstructionQueue(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    registry.add(featureCommand(
        "drafts.queue", CommandMenuItem{"Workspace", 240, "Up Next", {.key = "4", .command = true}},
        111, {"Show Up Next", "\u23184", {"queue", "pending instructions"}, {}, {}},
        [](const CommandContext&) { return true; }, &InstructionQueueModel::show));
}

} // namespace vaveviv::core
