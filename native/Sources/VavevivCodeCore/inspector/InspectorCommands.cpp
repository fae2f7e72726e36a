/*
 * Adds four commands to the site's registry, each as one featureCommand that joins a menu item and
 * a palette entry to a gate and an action. The gates are InspectorModel's can... methods; three of
 * the actions run on that model too, while the memory action runs on WorkspaceScreen. Title and
 * shortcut are spelled out twice per command, once for the menu and once as display text, so a
 * change to one has to be made to the other.
 */
#include "VavevivCodeCore/inspector/InspectorCommands.hpp"

#include "VavevivCodeCore/inspector/InspectorModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"

namespace vaveviv::core {

// Each entry shows only while the inspector could open its page.
void installInspector(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    // The memory editor is the screen's to draw; the inspector says whether it may open.
    registry.add(featureCommand(
        "inspector.memory",
        CommandMenuItem{"Workspace", 200, "Conversation Memory\u2026",
                        {.key = "8", .command = true}},
        1103,
        {"Conversation Memory\u2026", "\u23188",
         {"remember", "context", "facts", "preferences", "notes"}, 1, {}},
        asksFeature<&InspectorModel::canShowMemory>, &WorkspaceScreen::showMemory));
    // The gate does not ask for a current conversation, so the entry can be offered without one;
    // showContext then does nothing.
    registry.add(featureCommand(
        "inspector.context",
        CommandMenuItem{"Workspace", 210, "Conversation Context", {.key = "9", .command = true}},
        1104,
        {"Conversation Context", "\u23189",
         {"history", "summary", "retained", "memory", "inspect", "prompt", "tokens", "budget",
          "tools", "routing"},
         1, {}},
        asksFeature<&InspectorModel::canShowContext>,
        &InspectorModel::showContext));
    // Besides the capability, this needs an inspected file whose extension isCodeCheckFile
    // accepts.
    registry.add(featureCommand(
        "inspector.checkCode",
        CommandMenuItem{"Workspace", 220, "Check Code",
                        {.key = "k", .command = true, .shift = true}},
        1105,
        {"Check Code", "\u21E7\u2318K",
         {"dazazod", "ruzedozev", "rust", "swift", "syntax", "imports", "cycles", "diagnostics"},
         1, {}},
        asksFeature<&InspectorModel::canCheckCode>,
        &InspectorModel::showCodeCheck));
    registry.add(featureCommand(
        "inspector.savedState", CommandMenuItem{"Workspace", 230, "Saved State", {}}, 1106,
        {"Saved State", "", {"history", "storage", "integrity", "recovery", "runtime"}, 1, {}},
        asksFeature<&InspectorModel::canShowSavedState>,
        &InspectorModel::showSavedState));
}

} // namespace vaveviv::core
