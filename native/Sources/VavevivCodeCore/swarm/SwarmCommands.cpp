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
bool teamAvailable(const WorkspaceActionState& s) { return s.ready && !s.closing && !s.hasSheet; }
bool connected(const WorkspaceActionState& s) { return s.ready; }

CommandRow swarmRow(std::string id, int order, std::string title, int pass,
                    std::vector<std::string> keywords, bool (*menu)(const WorkspaceActionState&),
                    bool (*listed)(const WorkspaceActionState&),
                    void (SwarmPanelModel::*command)()) {
    CommandRow row = featureCommand(std::move(id), CommandMenuItem{"Workspace", order, title, {}},
                                    pass, {title, "", std::move(keywords), 1, {}}, listed,
                                    command);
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
        [](const WorkspaceActionState& s) { return s.canToggleAgentDefer; },
        [](const WorkspaceActionState& s) {
            return s.ready && (s.swarmDeferEnabled || s.swarmDeferred);
        },
        &SwarmPanelModel::toggleAgentDefer);
    defer.menuTitle = [](const WorkspaceActionState& s) {
        return std::string(s.swarmDeferred ? "Resume Agent Work" : "Defer Agent Work");
    };
    defer.palette = [](const WorkspaceActionState& s) {
        if (!s.ready || !(s.swarmDeferEnabled || s.swarmDeferred)) {
            return std::vector<CommandPaletteEntry>{};
        }
        return std::vector<CommandPaletteEntry>{
            {s.swarmDeferEnabled && !s.swarmDeferred ? "Defer Agent Work" : "Resume Agent Work",
             "",
             {"swarm", "pause", "resume", "safe boundary"},
             1,
             {}}};
    };
    registry.add(std::move(defer));
    registry.add(swarmRow("swarm.commandRecovery", 350, "Command Recovery\u2026", 1002,
                          {"terminal", "command", "reconcile", "uncertain", "receipt"},
                          teamAvailable, connected, &SwarmPanelModel::showCommandRecovery));
    registry.add(swarmRow("swarm.settings", 360, "Agent Swarm Settings\u2026", 1003,
                          {"review", "diridu", "defer", "agents"}, teamAvailable, connected,
                          &SwarmPanelModel::showAgentSwarmSettings));
    registry.add(swarmRow(
        "swarm.criticalReview", 330, "Review Latest Completion\u2026", 1004,
        {"critical", "adversarial", "audit", "swarm"},
        [](const WorkspaceActionState& s) { return teamAvailable(s) && s.criticalReviewEnabled; },
        [](const WorkspaceActionState& s) { return s.ready && s.criticalReviewEnabled; },
        &SwarmPanelModel::requestCriticalReview));
    registry.add(swarmRow(
        "swarm.engageSpecialists", 290, "Engage Specialist Team\u2026", 1005,
        {"swarm", "diridu", "delegate", "agents"},
        [](const WorkspaceActionState& s) { return teamAvailable(s) && s.diriduEnabled; },
        [](const WorkspaceActionState& s) { return s.ready && s.diriduEnabled; },
        &SwarmPanelModel::engageSpecialists));
    registry.add(swarmRow("swarm.formationStatus", 300, "Formation Status\u2026", 1006,
                          {"swarm", "diridu", "reports", "reconcile"}, teamAvailable, connected,
                          &SwarmPanelModel::showFormationStatus));
    registry.add(swarmRow("swarm.formationHistory", 310, "Formation History\u2026", 1007,
                          {"swarm", "diridu", "past reports", "reconcile"}, teamAvailable,
                          connected, &SwarmPanelModel::showFormationHistory));
    registry.add(swarmRow("swarm.latestSpecialistStream", 320,
                          "Inspect Latest Specialist Stream\u2026", 1008,
                          {"swarm", "diridu", "transcript", "stream"}, teamAvailable, connected,
                          &SwarmPanelModel::showLatestSpecialistStream));
}

} // namespace vaveviv::core
