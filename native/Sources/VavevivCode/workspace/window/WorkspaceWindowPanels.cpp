// Opening the side panels: the model picker, the conversation memory window and the reports
// shown in the inspector, each when the model says it is available; and the way back to the
// composer.
#include <QPointer>

#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/window/ModelPickerHooks.hpp"

namespace vaveviv::app {

ModelProviderWindow* WorkspaceWindow::modelPicker() const { return modelPicker_; }
ConversationMemoryPanel* WorkspaceWindow::memoryWindow() const { return memoryWindow_; }

void WorkspaceWindow::showModels() {
    if (!model_->canChooseModels()) return;
    modelPicker_ = &ModelProviderWindow::show(this, core::modelPickerSite(model_), services_);
}

void WorkspaceWindow::showSourceControl() {
    if (!model_->client().isReady()) {
        model_->showNotice("Connect to ZIVI to open Source Control.");
        return;
    }
    if (sourceControl_ == nullptr) {
        const auto settings =
            defaults_ != nullptr ? core::sourceControlSettings(*defaults_) : core::SourceControlSettings{};
        sourceControl_ = new SourceControlWindow(QString::fromStdString(folder_),
                                                 model_->inspector().panelRequest(), settings);
        QPointer<WorkspaceWindow> self(this);
        sourceControl_->onClose = [self] {
            if (!self || self->sourceControl_ == nullptr) return;
            self->sourceControl_->deleteLater();
            self->sourceControl_ = nullptr;
        };
        // What was committed, staged or put back there leaves the navigator's changes too.
        sourceControl_->onRepositoryChanged = [self] {
            if (self) self->navigator().loadChanges();
        };
    }
    sourceControl_->present();
}

void WorkspaceWindow::showMemory() {
    std::optional<core::InspectorModel::OpenMemoryWindow> open;
    if (memoryWindow_ != nullptr && !memoryWindow_->closed()) {
        // A panel counts as open until it is dismissed, even while hidden with its minimised
        // workspace: a draft in it must not be replaced.
        const auto work = memoryWindow_->state();
        open = core::InspectorModel::OpenMemoryWindow{memoryWindow_->conversation(), true,
                                                      work.dirty, work.uncertain, work.saving};
    }
    using Opening = core::InspectorModel::MemoryOpening;
    switch (model_->inspector().memoryOpening(open)) {
    case Opening::none: return;
    case Opening::presentExisting: memoryWindow_->present(); return;
    case Opening::dismissAndReplace: memoryWindow_->dismiss(); break;
    case Opening::replace: break;
    }
    releaseMemoryWindow();
    const auto conversation = model_->conversations().currentConversation().value_or("");
    std::weak_ptr<core::WorkspaceWindowModel> weak = model_;
    // The memory window is named after the conversation as the header shows it.
    memoryWindow_ = new ConversationMemoryPanel(
        this, QString::fromStdString(folder_), conversation, chatTitleText(),
        model_->inspector().memoryRequest(),
        [weak, conversation] {
            const auto model = weak.lock();
            return model && model->inspector().memoryAvailable(conversation);
        },
        [weak, conversation] {
            const auto model = weak.lock();
            return model && model->inspector().memoryWritable(conversation);
        });
    model_->collaborators().memoryWindow = memoryWindow_;
    memoryWindow_->present();
}

void WorkspaceWindow::findMemory() {
    if (memoryWindow_ != nullptr) memoryWindow_->findMemory();
}

void WorkspaceWindow::showContext() { model_->inspector().showContext(); }
void WorkspaceWindow::showSavedState() { model_->inspector().showSavedState(); }
void WorkspaceWindow::showCodeCheck() { model_->inspector().showCodeCheck(); }
void WorkspaceWindow::draftCodeReview() { model_->inspector().draftCodeReview(); }

void WorkspaceWindow::focusComposer() {
    model_->commands().dismissPaletteAndQuickOpen();
    if (modelPicker_ != nullptr) modelPicker_->picker().dismiss(false);
    if (const auto& browser = model_->checkpointRestore().checkpointWindow();
        browser && browser->visible())
        browser->closePanel();
    if (model_->layout().surface() != core::WindowLayoutModel::Surface::conversation)
        model_->layout().switchSurface(core::WindowLayoutModel::Surface::conversation);
    raise();
    activateWindow();
    composerPane().composer->setFocus(Qt::OtherFocusReason);
    render();
}

} // namespace vaveviv::app
