// Stand-in bodies of the swarm dialogs' openers that the palette's entries call; the dialogs
// replace them with their own feature.
#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::showCommandRecovery() {
    if (actionHost_) actionHost_->perform(WorkspaceCommand::commandRecovery, {});
}

void WorkspaceWindowModel::showAgentSwarmSettings() {
    if (actionHost_) actionHost_->perform(WorkspaceCommand::agentSwarmSettings, {});
}

} // namespace vaveviv::core
