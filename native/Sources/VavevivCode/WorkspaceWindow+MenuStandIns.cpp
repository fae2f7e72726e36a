// Until the menus arrive the rows and the options button pop up nothing.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::recheckWorkspaceFolderAccessIfNeeded() {}
QMenu* WorkspaceWindow::buildWorkspaceOptionsMenu() { return nullptr; }
QMenu* WorkspaceWindow::buildNavigationEntryMenu(const core::SidebarEntry&) { return nullptr; }
QMenu* WorkspaceWindow::buildConversationMenu(const core::ConversationSummary&) { return nullptr; }
void WorkspaceWindow::openTerminal() {}

} // namespace vaveviv::app
