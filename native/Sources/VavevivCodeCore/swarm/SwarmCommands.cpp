/*
 * Registers the swarm's commands for the Workspace menu and the palette. Each row carries two
 * tests, a strict one for the menu and a looser one for the palette, and names the
 * `SwarmPanelModel` method it runs. The tests and changing titles query the model whenever they
 * are called, so nothing here caches its state. Menu positions come from the order numbers, while
 * the sequence of registration shapes the palette.
 */
#include "VavevivCodeCore/swarm/SwarmCommands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"

namespace vaveviv::core {
namespace {

// The menu offers the team's dialogs only on a connected window that is not closing and has no
// sheet; the palette lists them on any connected window, and each checks again when it runs.
bool teamAvailable(const CommandContext& c) {
    return c.window.ready && !c.window.closing && !c.window.hasSheet;
}
bool connected(const CommandContext& c) { return c.window.ready; }

// The tests are plain function pointers, so a lambda passed here must capture nothing. The title
// serves both the menu item and the palette entry, which is why it is copied and not moved.
CommandRow swarmRow(std::string id, int order, std::string title, int pass,
                    std::vector<std::string> keywords, bool (*menu)(const CommandContext&),
                    bool (*listed)(const CommandContext&),
                    void (SwarmPanelModel::*command)()) {
    CommandRow row = featureCommand(std::move(id), CommandMenuItem{"Workspace", order, title, {}},
                                    pass, {title, "", std::move(keywords), 1, {}}, listed,
                                    command);
    // Replaces whatever `featureCommand` put in `enabled`, so the menu follows the strict test
    // while `listed` stays with the row it built.
    row.enabled = menu;
    return row;
}

} // namespace

// Each palette entry goes in second place, so the last added comes first.
void installSwarm(FeatureSite& site) {
    CommandRegistry& registry = site.commands;
    CommandRow defer = swarmRow(
        "swarm.toggleAgentDefer", 340, "Defer Agent Work", 1001,
        {"swarm", "pause", "resume", "safe boundary"},
        [](const CommandContext& c) {
            // The window is checked first, so the model is not asked when the window cannot take a
            // dialog.
            return teamAvailable(c) && asksFeature<&SwarmPanelModel::offersAgentDefer>(c);
        },
        [](const CommandContext& c) {
            return connected(c) && asksFeature<&SwarmPanelModel::offersAgentDefer>(c);
        },
        &SwarmPanelModel::toggleAgentDefer);
    // Replaces the fixed title given above, so the menu item names the action that would change
    // the current state.
    defer.menuTitle = [](const CommandContext& c) {
        const bool deferred = asksFeature<&SwarmPanelModel::swarmDeferred>(c);
        return std::string(deferred ? "Resume Agent Work" : "Defer Agent Work");
    };
    // This row builds its own palette entry because the title varies. It must therefore repeat the
    // connection and offer tests, returning an empty list when either fails, and its keywords are
    // a second copy to keep in step with those above.
    defer.palette = [](const CommandContext& c) {
        if (!connected(c) || !asksFeature<&SwarmPanelModel::offersAgentDefer>(c)) {
            return std::vector<CommandPaletteEntry>{};
        }
        // "Defer" needs deferring to be enabled and not already in force; once the swarm is
        // deferred, the entry reads "Resume Agent Work".
        const bool deferring = asksFeature<&SwarmPanelModel::swarmDeferEnabled>(c) &&
                               !asksFeature<&SwarmPanelModel::swarmDeferred>(c);
        return std::vector<CommandPaletteEntry>{
            {deferring ? "Defer Agent Work" : "Resume Agent Work",
             "",
             {"swarm", "pause", "resume", "safe boundary"},
             1,
             {}}};
    };
    // The row is moved into the registry, so both overrides have to be set before this.
    registry.add(std::move(defer));
    registry.add(swarmRow("swarm.commandRecovery", 350, "Command Recovery\u2026", 1002,
                          {"terminal", "command", "reconcile", "uncertain", "receipt"},
                          teamAvailable, connected, &SwarmPanelModel::showCommandRecovery));
    registry.add(swarmRow("swarm.settings", 360, "Agent Swarm Settings\u2026", 1003,
                          {"review", "diridu", "defer", "agents"}, teamAvailable, connected,
                          &SwarmPanelModel::showAgentSwarmSettings));
    // Both tests also ask `criticalReviewEnabled`, so when that is false the command is disabled
    // in the menu and unlisted in the palette, even on a connected window.
    registry.add(swarmRow(
        "swarm.criticalReview", 330, "Review Latest Completion\u2026", 1004,
        {"critical", "adversarial", "audit", "swarm"},
        [](const CommandContext& c) {
            return teamAvailable(c) && asksFeature<&SwarmPanelModel::criticalReviewEnabled>(c);
        },
        [](const CommandContext& c) {
            return connected(c) && asksFeature<&SwarmPanelModel::criticalReviewEnabled>(c);
        },
        &SwarmPanelModel::requestCriticalReview));
    registry.add(swarmRow(
        "swarm.engageSpecialists", 290, "Engage Specialist Team\u2026", 1005,
        {"swarm", "diridu", "delegate", "agents"},
        [](const CommandContext& c) {
            return teamAvailable(c) && asksFeature<&SwarmPanelModel::diriduEnabled>(c);
        },
        [](const CommandContext& c) {
            return connected(c) && asksFeature<&SwarmPanelModel::diriduEnabled>(c);
        },
        &SwarmPanelModel::engageSpecialists));
    // This row and the two after it test only the window, not the model, so they are offered
    // whether or not a formation exists.
    registry.add(swarmRow("swarm.formationStatus", 300, "Formation Status\u2026", 1006,
                          {"swarm", "diridu", "reports", "reconcile"}, teamAvailable, connected,
                          &SwarmPanelModel::showFormationStatus));
    registry.add(swarmRow("swarm.formationHistory", 310, "Formation History\u2026", 1007,
                          {"swarm", "diridu", "past reports", "reconcile"}, teamAvailable,
                          connected, &SwarmPanelModel::showFormationHistory));
    // Added last, so it comes ahead of the other swarm entries in the palette although its menu
    // order, 320, puts it among them.
    registry.add(swarmRow("swarm.latestSpecialistStream", 320,
                          "Inspect Latest Specialist Stream\u2026", 1008,
                          {"swarm", "diridu", "transcript", "stream"}, teamAvailable, connected,
                          &SwarmPanelModel::showLatestSpecialistStream));
}

} // namespace vaveviv::core
