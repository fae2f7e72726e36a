// The task context column and the centre preview: the panel with its walkthrough, changes and
// run pages, the run console bound as the model's console, and the in-app web preview that takes
// the transcript's place while the project's app is previewed in the window.
#include <QPointer>
#include <QUrl>

#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/workspace/FeaturePanelSite.hpp"
#include "VavevivCode/workspace/ModelRow.hpp"
#include "VavevivCode/workspace/window/FeaturePanels.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::registerPanels(PanelRegistry& registry) {
    using Model = core::WorkspaceWindowModel;
    std::weak_ptr<Model> weak = model_;
    QPointer<WorkspaceWindow> self(this);
    TaskContextColumn::Services column;
    column.main = main_;
    column.client = model_->clientHandle();
    column.openQuickOpen = [weak] {
        if (const auto model = weak.lock()) model->commands().showQuickOpen();
    };
    column.browseChanges = [weak] {
        if (const auto model = weak.lock())
            model->commands().run("window.showChanges", {});
    };
    column.showSourceControl = [self] {
        if (self) self->showSourceControl();
    };
    column.chooseTab = [self](int tab) {
        if (!self) return;
        self->model_->layout().changeContext(static_cast<core::WindowLayoutModel::ContextTab>(tab));
        self->render();
    };
    column.shownTab = [self] {
        return self ? static_cast<int>(self->model_->layout().contextTab()) : 0;
    };
    column.browseFiles = [self] {
        if (!self) return;
        self->model_->layout().toggleContextBrowser();
        self->render();
    };
    column.redraw = [self] {
        if (self) self->render();
    };
    column.repairProject = [weak](const std::string& launch) {
        if (const auto model = weak.lock()) model->submission().repairProject(launch);
    };
    column.showProjectRepair = [weak](const std::string& run) {
        if (const auto model = weak.lock()) model->submission().showProjectRepair(run);
    };
    column.bindConsole = [weak](core::ProjectRunView* console) {
        if (const auto model = weak.lock()) model->collaborators().projectRun = console;
    };
    column.bindWalkthrough = [weak](core::WalkthroughView* walkthrough) {
        if (const auto model = weak.lock()) model->collaborators().walkthrough = walkthrough;
    };
    ConversationListPanel::Services list;
    list.folder = folder_;
    list.confirmDelete = [self](const std::string& conversation) {
        if (self) self->confirmDeleteConversation(conversation);
    };
    list.conversationMenuAt = [self](const core::ConversationSummary& conversation,
                                     QWidget* anchor) {
        if (self) popUpBelow(self->buildConversationMenu(conversation), anchor);
    };
    list.conversationMenu = [self](const core::ConversationSummary& conversation) -> QMenu* {
        return self ? self->buildConversationMenu(conversation) : nullptr;
    };
    list.workspaceMenuAt = [self](QWidget* anchor) {
        if (self) popUpBelow(self->buildWorkspaceOptionsMenu(), anchor);
    };
    list.showProjects = [self] {
        if (self && self->onProjects) self->onProjects();
    };
    list.showAccount = [self] {
        if (self && self->onAccount) self->onAccount();
    };
    list.setChatTitle = [self](const QString& title) {
        if (self) self->setChatTitle(title);
    };
    // Each panel holds its feature's model only as long as the window's model lives.
    ConversationListPanel::registerIn(
        registry,
        std::shared_ptr<core::ConversationsModel>(model_, &model_->conversations()),
        std::move(list));

    TaskContextColumn::registerIn(
        registry, std::shared_ptr<core::TaskContextModel>(model_, &model_->taskContext()),
        std::move(column));

    InspectorPanel::Services inspector;
    const auto to = [self](void (WorkspaceWindow::*step)()) {
        return [self, step] {
            if (self) (self.data()->*step)();
        };
    };
    inspector.backToChat = to(&WorkspaceWindow::closeCenterEditor);
    inspector.back = to(&WorkspaceWindow::inspectBack);
    inspector.forward = to(&WorkspaceWindow::inspectForward);
    inspector.toggleRecentChanges = to(&WorkspaceWindow::toggleRecentChangeHighlights);
    inspector.save = to(&WorkspaceWindow::saveInspectedFile);
    inspector.find = to(&WorkspaceWindow::findInInspection);
    inspector.reload = to(&WorkspaceWindow::refreshInspection);
    inspector.showSourceControl = to(&WorkspaceWindow::showSourceControl);
    inspector.inspect = [self](const core::InspectionDestination& destination) {
        if (self) self->inspect(destination, true);
    };
    inspector.openFileGuide = to(&WorkspaceWindow::openFileGuide);
    inspector.openRecordedOutput = to(&WorkspaceWindow::openRecordedOutput);
    inspector.jumpToChanges = to(&WorkspaceWindow::jumpToRecentChanges);
    inspector.prepareReview = to(&WorkspaceWindow::draftCodeReview);
    inspector.previousPage = to(&WorkspaceWindow::loadPreviousPage);
    inspector.nextPage = to(&WorkspaceWindow::loadNextPage);
    inspector.reveal = to(&WorkspaceWindow::revealFile);
    inspector.edited = to(&WorkspaceWindow::inspectionChanged);
    InspectorPanel::registerIn(registry,
                               std::shared_ptr<core::InspectorModel>(model_, &model_->inspector()),
                               std::move(inspector));

    ModelRow::Services row;
    row.showModels = to(&WorkspaceWindow::showModels);
    row.stepPosture = [weak] {
        if (const auto model = weak.lock()) model->posture().stepPosture();
    };
    row.makeReasoningPicker = [weak](QWidget* parent) -> ReasoningPickerButton* {
        const auto model = weak.lock();
        if (!model) return nullptr;
        return ReasoningPickerButton::attach(parent, model, [weak](const std::string& text) {
            if (const auto alive = weak.lock()) alive->showNotice(text);
        });
    };
    ModelRow::registerIn(registry, std::move(row));
    // The features whose panels need nothing of this window but their own models.
    FeaturePanelSite site(registry, model_->commands().scope(), model_, main_,
                          [weak](std::shared_ptr<void> feature) {
                              if (const auto model = weak.lock())
                                  model->keepFeature(std::move(feature));
                          });
    installFeaturePanels(site);
}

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
    if (auto* column = taskColumn()) column->render();
}

// An update waits while the project's app runs.
bool WorkspaceWindow::projectRunning() const {
    auto* column = taskColumn();
    return column != nullptr && column->projectRunning();
}

std::string WorkspaceWindow::walkthroughStage() const {
    auto* column = taskColumn();
    auto* walkthrough = column != nullptr ? column->walkthrough() : nullptr;
    return walkthrough != nullptr ? walkthrough->stage() : std::string();
}

void WorkspaceWindow::detachContextPanel() {
    if (model_ == nullptr) return;
    model_->commands().dismissPaletteAndQuickOpen();
    model_->taskContext().setCenterPreview(nullptr, {});
    model_->taskContext().openExternalURL = nullptr;
    if (auto* column = taskColumn()) column->dispose();
}

} // namespace vaveviv::app
