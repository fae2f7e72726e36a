// The task context column's wiring: the task board's pages and filters, the walkthrough's
// callbacks, the run console's state changes, and the centre preview that shows the running app
// in place of the transcript and composer column.
#include "VavevivCodeCore/foundation/WebLink.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::previousProjectTaskPage() {
    if (projectTaskPreviousOffsets_.empty()) return;
    projectTaskOffset_ = projectTaskPreviousOffsets_.back();
    projectTaskPreviousOffsets_.pop_back();
    refreshProjectTasks();
}

void WorkspaceWindowModel::nextProjectTaskPage(std::int64_t nextOffset) {
    if (nextOffset <= projectTaskOffset_) return;
    projectTaskPreviousOffsets_.push_back(projectTaskOffset_);
    projectTaskOffset_ = nextOffset;
    refreshProjectTasks();
}

WalkthroughCallbacks WorkspaceWindowModel::walkthroughCallbacks() {
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    // Each callback does nothing once the window is gone.
    const auto with = [weak](auto body) {
        return [weak, body](auto&&... args) {
            if (const auto self = weak.lock()) body(*self, args...);
        };
    };
    WalkthroughCallbacks callbacks;
    // The walkthrough reloads for its own selection; the identifier is not needed.
    callbacks.onSelection = with([](WorkspaceWindowModel& self, const std::optional<std::string>&) {
        self.c_.navigation->loadWalkthrough();
    });
    callbacks.onOpenFile = with([](WorkspaceWindowModel& self, const std::string& path) {
        self.c_.navigation->readFile(path);
    });
    callbacks.onChanges = with([](WorkspaceWindowModel& self) {
        self.commands().performAction(WorkspaceCommand::showChanges, {});
    });
    callbacks.onOutput = with([](WorkspaceWindowModel& self, const std::string& run) {
        self.c_.navigation->inspect({InspectionDestination::Kind::run, run, false}, true);
    });
    callbacks.onMoveProjectTask =
        with([](WorkspaceWindowModel& self, const ProjectTask& task, const std::string& status) {
            self.moveProjectTask(task, status);
        });
    callbacks.onPreviousTaskPage =
        with([](WorkspaceWindowModel& self) { self.previousProjectTaskPage(); });
    callbacks.onNextTaskPage = with([](WorkspaceWindowModel& self, std::int64_t next) {
        self.nextProjectTaskPage(next);
    });
    callbacks.onProjectTaskFilters =
        with([](WorkspaceWindowModel& self, const std::vector<ProjectTaskFilter>& filters) {
            self.changeProjectTaskFilters(filters);
        });
    callbacks.onReview = with([](WorkspaceWindowModel& self) { self.showApprovalReview(); });
    callbacks.onRetryLoad = with([](WorkspaceWindowModel& self) {
        self.walkthroughLoaded_.reset();
        self.c_.navigation->loadWalkthrough();
    });
    callbacks.onContinue =
        with([](WorkspaceWindowModel& self, const WorkspaceContinuation& continuation) {
            self.continueWork(continuation);
        });
    return callbacks;
}

void WorkspaceWindowModel::setCenterPreview(NativeAppPreviewModel* preview,
                                            std::function<void(bool)> show) {
    centerPreview_ = preview;
    showCenterPreview_ = std::move(show);
    if (!preview) return;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    preview->setOnStop([weak] {
        if (const auto self = weak.lock()) self->stopFromPreview();
    });
    preview->setOnClose([weak] {
        if (const auto self = weak.lock()) self->closePreview();
    });
    preview->setOnOpenExternal([weak](const std::string& url) {
        if (const auto self = weak.lock()) self->openExternal(url);
    });
}

void WorkspaceWindowModel::projectRunStateChanged() {
    // A running project's app decides whether a restore may start.
    if (checkpointWindow_ && checkpointWindow_->visible()) checkpointWindow_->selectionChanged();
    c_.navigation->adapt();
}

void WorkspaceWindowModel::inAppPreviewChanged(const std::optional<std::string>& url) {
    if (!url) {
        if (showCenterPreview_) showCenterPreview_(false);
        if (centerPreview_) centerPreview_->clear();
        c_.navigation->adapt();
        return;
    }
    const bool ready = c_.projectRun && c_.projectRun->isPreviewReady();
    if (showCenterPreview_) showCenterPreview_(true);
    // The same address loads again only once the server is ready while the preview still
    // waits for it; another address loads with the run's readiness.
    if (centerPreview_) centerPreview_->present(url, ready);
    c_.navigation->adapt();
}

void WorkspaceWindowModel::stopFromPreview() {
    if (!c_.projectRun) return;
    // The preview goes first, so the transcript is back before the app stops.
    if (c_.projectRun->inAppPreviewEnabled()) c_.projectRun->switchOffInAppPreview();
    c_.projectRun->stop();
}

void WorkspaceWindowModel::closePreview() {
    if (c_.projectRun && c_.projectRun->inAppPreviewEnabled())
        c_.projectRun->switchOffInAppPreview();
}

void WorkspaceWindowModel::openExternal(const std::string& url) {
    // A page or the engine may name a local file, a script or a custom handler, or carry
    // credentials in the address; only a plain web address reaches the desktop's browser.
    if (!isSafeWebLink(url)) {
        showNotice(std::string(kOnlyWebAddresses));
        return;
    }
    if (openExternalURL) openExternalURL(url);
}

} // namespace vaveviv::core
