// The workspace window's side of the conversation memory window: dropping an open one, and the
// quit check's questions about unsettled memory work.
#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::releaseMemoryWindow() {
    if (memoryWindow_ == nullptr) return;
    // The model stops reaching the panel before it goes.
    if (model_->collaborators().memoryWindow == memoryWindow_.data())
        model_->collaborators().memoryWindow = nullptr;
    memoryWindow_->deleteLater();
    memoryWindow_ = nullptr;
}

bool WorkspaceWindow::memoryDraftUnsaved() const {
    return memoryWindow_ != nullptr && !memoryWindow_->closed() &&
           memoryWindow_->state().unsettled();
}

void WorkspaceWindow::showMemoryDraftNotice() {
    if (memoryWindow_ == nullptr || memoryWindow_->closed()) return;
    model_->showNotice(std::string(core::InspectorModel::kMemoryDraftNotice));
    memoryWindow_->present();
}

} // namespace vaveviv::app
