// Stand-in bodies of members the window calls whose behaviour is built elsewhere.
#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::stop() {}
void WorkspaceWindowModel::stopAndSend() {}
void WorkspaceWindowModel::showQueue() {}
void WorkspaceWindowModel::reconnect() {}
void WorkspaceWindowModel::showApprovalReview() {}
void WorkspaceWindowModel::deny() {}
void WorkspaceWindowModel::allowOnce() {}
void WorkspaceWindowModel::allowForSession() {}
bool WorkspaceWindowModel::windowShouldClose() { return true; }
void WorkspaceWindowModel::windowWillClose() {}
void WorkspaceWindowModel::updateComposerLayout(bool) {}

} // namespace vaveviv::core
