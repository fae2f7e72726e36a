#include "VavevivCodeCore/workspace/window/RunControlCommands.hpp"

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"

namespace vaveviv::core {

void installRunControl(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // Only while something runs; the control checks again when it fires.
    registry.add(featureCommand(
        "runControl.stop",
        CommandMenuItem{"Workspace", 430, "Stop ZIVI", {.key = ".", .command = true}}, 1108,
        {"Stop All Work", "\u2318.", {}, 1, {}},
        [](const CommandContext& c) { return c.window.hasWork; }, &RunControl::stop));
    // A window without an engine that is not on its way out: first in the list.
    registry.add(featureCommand(
        "runControl.reconnect", std::nullopt, 601,
        {"Reconnect Workspace", "", {"connection", "retry", "recover"}, 0, {}},
        [](const CommandContext& c) {
            return !c.window.ready && !c.window.processRunning && !c.window.closing;
        },
        &RunControl::reconnect));
}

} // namespace vaveviv::core
