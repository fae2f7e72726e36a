// Until documents arrive a file opens as its first text page.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::openWorkspaceFile(const std::string& path) {
    model_->showPage("files.read", core::Json{{"path", path}}, 0, {}, std::nullopt, std::nullopt);
}
void WorkspaceWindow::textPageShown() {}
void WorkspaceWindow::saveViewport() {}
void WorkspaceWindow::checkViewportBranch() {}
void WorkspaceWindow::switchAgentProfile(const std::string&) {}
void WorkspaceWindow::runDazCiGate() {}
void WorkspaceWindow::saveInspectedFile() {}
void WorkspaceWindow::revealFile() {}

} // namespace vaveviv::app
