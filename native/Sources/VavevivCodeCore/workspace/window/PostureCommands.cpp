#include "VavevivCodeCore/workspace/window/PostureCommands.hpp"

#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"

namespace vaveviv::core {
namespace {

WorkspaceCommandArgument postureArgument(ExecutionPostureStop stop) {
    WorkspaceCommandArgument argument;
    argument.posture = stop;
    return argument;
}

// The entry's posture, synced with the engine; an entry without one changes nothing.
void applyChosen(const CommandScope& scope, const WorkspaceCommandArgument& argument) {
    auto* posture = scope.find<PostureControl>();
    if (posture && argument.posture) posture->applyPosture(*argument.posture, true);
}

// The posture the window has now; a window without its control starts at auto-review.
ExecutionPostureStop currentPosture(const CommandContext& c) {
    const auto* posture = c.find<PostureControl>();
    return posture ? posture->activePosture()
                   : ExecutionPostureStop{ExecutionPostureStop::autoReview};
}

} // namespace

void installPosture(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // The palette names the stop it goes to, read from the snapshot; the menu item steps from
    // the posture the window has when it fires.
    CommandRow cycle;
    cycle.id = "posture.cycle";
    cycle.menu = {{"Workspace", 70, "Cycle Execution Posture", {}}};
    cycle.palettePass = 101;
    cycle.palette = [](const CommandContext& c) {
        const auto active = currentPosture(c);
        const auto next = PostureControl::nextPosture(active);
        return std::vector<CommandPaletteEntry>{
            {"Cycle Execution Posture (" + std::string(postureLabel(active)) +
                 " \u2192 " + std::string(postureLabel(next)) + ")",
             "\u21E7\u21E5",
             {"posture", "mode", "plan", "ask", "accept edits", "auto", "full access",
              "shift tab"},
             {},
             postureArgument(next)}};
    };
    cycle.enabled = [](const CommandContext&) { return true; };
    cycle.run = [](const CommandScope& scope, const WorkspaceCommandArgument& argument) {
        if (argument.posture) {
            applyChosen(scope, argument);
        } else if (auto* posture = scope.find<PostureControl>()) {
            posture->stepPosture();
        }
    };
    registry.add(std::move(cycle));

    // Every other stop, in the cycle's order.
    CommandRow set;
    set.id = "posture.set";
    set.palettePass = 201;
    set.palette = [](const CommandContext& c) {
        using S = ExecutionPostureStop;
        const auto active = currentPosture(c);
        std::vector<CommandPaletteEntry> entries;
        for (const auto stop : {S::ask, S::acceptEdits, S::plan, S::autoReview, S::fullAccess}) {
            if (S{stop} == active) continue;
            const auto label = std::string(postureLabel(S{stop}));
            entries.push_back({"Set Posture: " + label,
                               "",
                               {"posture", "mode", std::string(S{stop}.rawValue()),
                                lowercased(label)},
                               {},
                               postureArgument(S{stop})});
        }
        return entries;
    };
    set.run = applyChosen;
    registry.add(std::move(set));

    // Only between turns of a connected window; the control checks again when it runs.
    registry.add(featureCommand(
        "posture.undoLastTurn",
        CommandMenuItem{"Workspace", 80, "Undo Last Turn Edits",
                        {.key = "z", .command = true, .option = true}},
        901,
        {"Undo Last Turn File Mutations", "\u2325\u2318Z",
         {"undo", "revert", "rollback", "cas", "turn"}, 4, {}},
        [](const CommandContext& c) { return c.window.ready && !c.window.hasWork; },
        &PostureControl::undoLastTurn));
}

} // namespace vaveviv::core
