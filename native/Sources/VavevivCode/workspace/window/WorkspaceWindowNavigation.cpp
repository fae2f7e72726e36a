// The destinations the window's navigation serves from the panels and models that own them.
#include "VavevivCode/workspace/window/WorkspaceWindowNavigation.hpp"

#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"

namespace vaveviv::app {

using Kind = core::InspectionDestination::Kind;

// The inspector's shorthands: each names the destination it shows, recorded in the history
// except when a file is read again in place.
void WorkspaceWindow::Navigation::inspectDiff(const std::string& path) {
    inspect({Kind::diff, path, false}, true);
}
void WorkspaceWindow::Navigation::inspectContext(const std::string& conversation) {
    inspect({Kind::context, conversation, false}, true);
}
void WorkspaceWindow::Navigation::inspectSavedState(const std::string& conversation) {
    inspect({Kind::savedState, conversation, false}, true);
}
void WorkspaceWindow::Navigation::inspectCodeCheck(const std::string& file) {
    inspect({Kind::dazazod, file, false}, true);
}
void WorkspaceWindow::Navigation::reinspectFile(const std::string& path) {
    inspect({Kind::file, path, false}, false);
}

void WorkspaceWindow::Navigation::checkViewportBranch() {
    w_.model_->inspector().checkViewportBranchNow();
}

// The conversation list: the model loads its pages, the list panel draws them.
void WorkspaceWindow::Navigation::loadConversations(bool next) {
    w_.model_->conversations().loadConversations(next);
}
void WorkspaceWindow::Navigation::renderConversations() {
    if (auto* list = w_.conversationList()) list->showConversations();
}
void WorkspaceWindow::Navigation::conversationListFailed(const std::string& message) {
    if (auto* list = w_.conversationList()) list->showListFailure(message);
}

// The walkthrough's activity and the task board's list: the task context decides and sends;
// the walkthrough panel says whether it can be seen.
void WorkspaceWindow::Navigation::loadWalkthrough() { w_.model_->taskContext().loadWalkthrough(); }
void WorkspaceWindow::Navigation::refreshProjectTasks() {
    w_.model_->taskContext().refreshProjectTasks();
}
void WorkspaceWindow::Navigation::updateWalkthroughVisibility() {
    auto* column = w_.taskColumn();
    auto* walkthrough = column != nullptr ? column->walkthrough() : nullptr;
    if (walkthrough == nullptr) return;
    // Visible means on screen: the panel and every ancestor shown, the window not minimised.
    walkthrough->setSurfaceVisible(walkthrough->isVisible() && !w_.isMinimized());
}

void WorkspaceWindow::Navigation::dismissQuickOpen() {
    if (const auto& open = w_.model_->commands().quickOpen()) open->dismiss(false);
}

} // namespace vaveviv::app
