// The window's side of the walkthrough's activity loading and the task board's list: the model
// decides and sends; the window says whether the walkthrough can be seen.
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::loadWalkthrough() { model_->taskContext().loadWalkthrough(); }

void WorkspaceWindow::refreshProjectTasks() { model_->taskContext().refreshProjectTasks(); }

void WorkspaceWindow::updateWalkthroughVisibility() {
    auto* column = taskColumn();
    auto* walkthrough = column != nullptr ? column->walkthrough() : nullptr;
    if (walkthrough == nullptr) return;
    // Visible means on screen: the panel and every ancestor shown, the window not minimised.
    walkthrough->setSurfaceVisible(walkthrough->isVisible() && !isMinimized());
}

} // namespace vaveviv::app
