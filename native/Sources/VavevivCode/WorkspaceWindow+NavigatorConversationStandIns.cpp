// Until the navigator's conversations arrive nothing is loaded here.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::loadConversations(bool) {}
void WorkspaceWindow::renderConversations() {}
void WorkspaceWindow::loadWalkthrough() {}
void WorkspaceWindow::updateWalkthroughVisibility() {}
bool WorkspaceWindow::conversationProbeStep(const std::string&) { return false; }

} // namespace vaveviv::app
