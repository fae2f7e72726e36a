// The window's conversation panels: the checkpoint browser it opens through the model, the Up
// Next popover under the queue button with the sheet that edits a waiting instruction, and the
// conversation sidebar, which keeps its first state until the window feeds it conversations.
#include <QPointer>

#include "VavevivCode/conversations/CheckpointPanel.hpp"
#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/drafts/QueuedInstructionEditor.hpp"
#include "VavevivCode/drafts/UpNextPopover.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"

namespace vaveviv::app {

void WorkspaceWindow::installConversationPanels() {
    auto& panels = model_->runControl().panels();
    panels.makeCheckpointWindow = CheckpointPanel::factory(this);
    panels.makeQueueEditor = QueuedInstructionEditor::factory(this);

    upNext_ = new UpNextPopover(this, composerPane().queueButton);
    std::weak_ptr<core::WorkspaceWindowModel> weak = model_;
    upNext_->onEdit = [weak](const core::QueuedInstruction& entry) {
        if (const auto model = weak.lock()) model->instructionQueue().edit(entry);
    };
    upNext_->onRemove = [weak](const core::QueuedInstruction& entry) {
        if (const auto model = weak.lock()) model->instructionQueue().remove(entry);
    };
    panels.queue = upNext_;
}

void WorkspaceWindow::disposeConversationPanels() {
    // The model may outlive this window; the popover goes with it.
    model_->runControl().panels().queue = nullptr;
    if (upNext_ != nullptr) {
        upNext_->onEdit = nullptr;
        upNext_->onRemove = nullptr;
    }
    if (auto* list = conversationList()) list->dispose();
}

} // namespace vaveviv::app
