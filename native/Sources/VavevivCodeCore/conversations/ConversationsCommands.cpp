/*
 * Registers two commands, one that starts a new conversation and one that opens the checkpoints.
 * Each row carries its own enabled test, which reads the context passed at the time of asking, so
 * availability follows the window without registering again.
 */
#include "VavevivCodeCore/conversations/ConversationsCommands.hpp"

#include <optional>

#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"

namespace vaveviv::core {

void installConversations(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // Offered while the window may switch conversations; the menu item waits for a sheet to
    // close as well.
    CommandRow fresh = featureCommand(
        "conversations.new",
        CommandMenuItem{"File", 60, "New Conversation", {.key = "n", .command = true}}, 1107,
        {"New Conversation", "\u2318N", {}, 1, {}},
        asksFeature<&ConversationsModel::canSwitchConversation>,
        &ConversationsModel::newConversation);
    // The existing test is copied into the capture before the assignment replaces it, so the new
    // test adds the sheet condition to the old one.
    fresh.enabled = [listed = fresh.enabled](const CommandContext& c) {
        return listed(c) && !c.window.hasSheet;
    };
    registry.add(std::move(fresh));

    // Whenever the engine keeps checkpoints, connected or not.
    CommandRow checkpoints;
    checkpoints.id = "conversations.checkpoints";
    checkpoints.menu = {{"Workspace", 190, "Checkpoints", {.key = "7", .command = true}}};
    checkpoints.palettePass = 1102;
    checkpoints.enabled = [](const CommandContext& c) {
        return c.window.capabilities.contains("checkpoints-v1");
    };
    // Holds its own copy of the test, so it does not depend on the local row that is moved into
    // the registry below.
    checkpoints.palette = [enabled = checkpoints.enabled](const CommandContext& c) {
        return enabled(c) ? std::vector<CommandPaletteEntry>{{"Checkpoints", "\u23187", {}, 1, {}}}
                          : std::vector<CommandPaletteEntry>{};
    };
    checkpoints.run = [](const CommandScope& scope, const WorkspaceCommandArgument&) {
        // The feature is looked up on each run, and the command does nothing if the scope has
        // none.
        if (auto* restore = scope.find<CheckpointRestore>()) restore->openCheckpoints(std::nullopt);
    };
    registry.add(std::move(checkpoints));
}

} // namespace vaveviv::core
