// The task context column and the centre preview: the panel with its walkthrough, changes and
// run pages, the run console bound as the model's console, and the in-app web preview that takes
// the transcript's place while the project's app is previewed in the window.
#include <QPointer>
#include <QUrl>

#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

QWidget* WorkspaceWindow::buildContextPanel(QWidget* parent) {
    using Model = core::WorkspaceWindowModel;
    projectRun_ = new ProjectRunPanel(*main_);
    taskContext_ = new TaskContextPanel(projectRun_, parent);
    std::weak_ptr<Model> weak = model_;
    QPointer<WorkspaceWindow> self(this);
    taskContext_->onOpenFile = [weak] {
        if (const auto model = weak.lock()) model->commands().showQuickOpen();
    };
    taskContext_->onTab = [self](int tab) {
        if (!self) return;
        self->model_->layout().changeContext(static_cast<core::WindowLayoutModel::ContextTab>(tab));
        self->render();
    };
    taskContext_->onBrowseChanges = [weak] {
        if (const auto model = weak.lock())
            model->commands().performAction(core::WorkspaceCommand::showChanges, {});
    };
    taskContext_->onSourceControl = [self] {
        if (self) self->showSourceControl();
    };
    taskContext_->onBrowseFiles = [self] {
        if (!self) return;
        self->model_->layout().toggleContextBrowser();
        self->render();
    };

    auto& console = projectRun_->console();
    console.onState = [weak, self] {
        const auto model = weak.lock();
        if (!model || !self) return;
        model->taskContext().projectRunStateChanged();
        self->render();
    };
    console.onInAppPreviewChanged = [weak, self](const std::optional<std::string>& url) {
        const auto model = weak.lock();
        if (!model || !self) return;
        model->taskContext().inAppPreviewChanged(url);
        self->render();
    };
    console.onRepair = [weak](const std::string& launch) {
        if (const auto model = weak.lock()) model->submission().repairProject(launch);
    };
    console.onShowRepair = [weak](const std::string& run) {
        if (const auto model = weak.lock()) model->submission().showProjectRepair(run);
    };
    model_->collaborators().projectRun = &console;
    console.connect(model_->clientHandle());

    walkthrough_ = new WalkthroughPanel;
    walkthrough_->setObjectName(QStringLiteral("walkthrough"));
    taskContext_->setWalkthroughPage(walkthrough_);
    model_->collaborators().walkthrough = walkthrough_;
    walkthrough_->setCallbacks(model_->taskContext().walkthroughCallbacks());
    return taskContext_;
}

QWidget* WorkspaceWindow::buildCenterPreview() {
    centerPreviewView_ = new NativeAppPreviewView(*main_, centre_);
    centerPreviewView_->setObjectName(QStringLiteral("centerPreview"));
    centerPreviewView_->hide();
    QPointer<WorkspaceWindow> self(this);
    model_->taskContext().setCenterPreview(&centerPreviewView_->model(), [self](bool show) {
        if (!self) return;
        self->centerPreview_->setVisible(show);
        self->work_->setVisible(!show);
    });
    // The model lets only plain web addresses through.
    model_->taskContext().openExternalURL = [](const std::string& url) {
        openWithDesktop(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    return centerPreviewView_;
}

void WorkspaceWindow::renderContextPanel() {
    if (taskContext_ == nullptr) return;
    const int tab = static_cast<int>(model_->layout().contextTab());
    if (taskContext_->selectedTab() != tab) taskContext_->selectTab(tab);
    // The console loads when its page comes into view and polls while it runs out of view.
    const bool runShown = tab == TaskContextPanel::runTab && !contextPanel_->isHidden();
    if (runShown != runPageShown_) {
        runPageShown_ = runShown;
        projectRun_->console().setVisibleAndRefresh(runShown);
    }
}

// An update waits while the project's app runs.
bool WorkspaceWindow::projectRunning() const {
    return projectRun_ != nullptr && projectRun_->console().running();
}

std::string WorkspaceWindow::walkthroughStage() const {
    return walkthrough_ != nullptr ? walkthrough_->stage() : std::string();
}

void WorkspaceWindow::detachContextPanel() {
    if (model_ == nullptr) return;
    model_->commands().dismissPaletteAndQuickOpen();
    model_->taskContext().setCenterPreview(nullptr, {});
    model_->taskContext().openExternalURL = nullptr;
    if (projectRun_ != nullptr) {
        projectRun_->console().dispose();
        model_->collaborators().projectRun = nullptr;
    }
    if (walkthrough_ != nullptr) {
        model_->collaborators().walkthrough = nullptr;
        walkthrough_->dispose();
    }
}

} // namespace vaveviv::app
