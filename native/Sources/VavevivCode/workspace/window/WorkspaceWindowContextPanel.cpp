// The task context column and the centre preview: the panel with its walkthrough, changes and
// run pages, the run console bound as the model's console, and the in-app web preview that takes
// the transcript's place while the project's app is previewed in the window.
#include <QPointer>
#include <QUrl>

#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/models/ReasoningPickerButton.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCode/workspace/window/FeaturePanels.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/window/ModelPickerHooks.hpp"

namespace vaveviv::app {

// Gathers what the feature panels need from the window into a site and passes it to
// installFeaturePanels. The callbacks reach the model through a weak pointer and the window
// through a QPointer, so one that fires after either has gone does nothing or returns null.
void WorkspaceWindow::registerPanels(PanelRegistry& registry) {
    using Model = core::WorkspaceWindowModel;
    std::weak_ptr<Model> weak = model_;
    QPointer<WorkspaceWindow> self(this);
    // What is the window's own; everything else the panels find among the window's features.
    FeaturePanelSite::Window window;
    window.folder = folder_;
    window.client = model_->clientHandle();
    window.redraw = [self] {
        if (self) self->render();
    };
    window.bindProjectRun = [weak](core::ProjectRunView* console) {
        if (const auto model = weak.lock()) model->collaborators().projectRun = console;
    };
    window.bindWalkthrough = [weak](core::WalkthroughView* walkthrough) {
        if (const auto model = weak.lock()) model->collaborators().walkthrough = walkthrough;
    };
    // Yields null once the model has gone, so a caller has to cope with having no button.
    window.makeReasoningPicker = [weak](QWidget* parent) -> ReasoningPickerButton* {
        const auto model = weak.lock();
        if (!model) return nullptr;
        return ReasoningPickerButton::attach(parent, core::reasoningPickerBinding(model),
                                             [weak](const std::string& text) {
                                                 if (const auto alive = weak.lock())
                                                     alive->showNotice(text);
                                             });
    };
    // The model takes over each feature given to the last callback. If the model has already gone,
    // the feature is released when that callback returns.
    FeaturePanelSite site(
        registry, model_->commands().scope(), model_, main_,
        [weak](std::shared_ptr<void> feature) {
            if (const auto model = weak.lock()) model->keepFeature(std::move(feature));
        },
        std::move(window));
    installFeaturePanels(site);
}

// Looks the column up by type in panels_ on each call and returns the first match. With no such
// panel it gives null, which the accessors below pass on as null, false or an empty string.
TaskContextColumn* WorkspaceWindow::taskColumn() const {
    for (const auto& panel : panels_)
        if (auto* column = dynamic_cast<TaskContextColumn*>(panel.get())) return column;
    return nullptr;
}

TaskContextPanel* WorkspaceWindow::taskContextPanel() const {
    auto* column = taskColumn();
    return column != nullptr ? column->panel() : nullptr;
}

ProjectRunPanel* WorkspaceWindow::projectRunPanel() const {
    auto* column = taskColumn();
    return column != nullptr ? column->runPanel() : nullptr;
}

// Creates the preview hidden and returns it for the caller to place. The visibility callback reads
// centerPreview_ and work_ when it runs, not when it is bound, so both must be set by the time the
// model first shows the preview.
QWidget* WorkspaceWindow::buildCenterPreview() {
    centerPreviewView_ = new NativeAppPreviewView(*main_, centre_);
    centerPreviewView_->setObjectName(QStringLiteral("centerPreview"));
    centerPreviewView_->hide();
    QPointer<WorkspaceWindow> self(this);
    // The model receives a plain pointer into the view. detachContextPanel takes it back, so the
    // model is not left pointing at a view that went with the window.
    model_->taskContext().setCenterPreview(&centerPreviewView_->model(), [self](bool show) {
        if (!self) return;
        self->centerPreview_->setVisible(show);
        self->work_->setVisible(!show);
    });
    // The model lets only plain web addresses through.
    model_->taskContext().openExternalURL = [](const std::string& url) {
        // Strict parsing turns a malformed address into an invalid QUrl, where Qt's default mode
        // would try to repair it into something else.
        openWithDesktop(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    return centerPreviewView_;
}

void WorkspaceWindow::renderContextPanel() {
    if (auto* column = taskColumn()) column->render();
}

// An update waits while the project's app runs.
bool WorkspaceWindow::projectRunning() const {
    auto* column = taskColumn();
    return column != nullptr && column->projectRunning();
}

// An empty string stands both for a missing column and for a column without a walkthrough.
std::string WorkspaceWindow::walkthroughStage() const {
    auto* column = taskColumn();
    auto* walkthrough = column != nullptr ? column->walkthrough() : nullptr;
    return walkthrough != nullptr ? walkthrough->stage() : std::string();
}

// Undoes what buildCenterPreview bound in the model, then disposes of the column. The model's
// links to the preview are cut first, so nothing the column does while closing can reach the
// preview through them. Without a model there is nothing to undo and the column is left alone.
void WorkspaceWindow::detachContextPanel() {
    if (model_ == nullptr) return;
    model_->commands().dismissPaletteAndQuickOpen();
    model_->taskContext().setCenterPreview(nullptr, {});
    model_->taskContext().openExternalURL = nullptr;
    if (auto* column = taskColumn()) column->dispose();
}

} // namespace vaveviv::app
