/*
 * Registers one command that joins a Workspace menu item and its shortcut with a capability test
 * and the window method to call.
 */
#include "VavevivCodeCore/project_run/ProjectRunCommands.hpp"

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"

namespace vaveviv::core {

// Whenever the engine can run the project, connected or not.
void installProjectRun(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // The test reads the capabilities from the context it is given, so its answer is not fixed at
    // registration.
    registry.add(featureCommand(
        "projectRun.show",
        CommandMenuItem{"Workspace", 180, "Run Project", {.key = "r", .command = true}}, 1101,
        {"Run Project", "\u2318R", {}, 1, {}},
        [](const CommandContext& c) { return c.window.capabilities.contains("project-run-v1"); },
        &WindowLayoutModel::showProjectRun));
}

} // namespace vaveviv::core
