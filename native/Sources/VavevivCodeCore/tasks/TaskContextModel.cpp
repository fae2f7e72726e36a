// The task context column's wiring: the task board's list, pages, filters and moves, the
// walkthrough's activity loading and callbacks, the run console's state changes, and the centre
// preview that shows the running app in place of the transcript and composer column.
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"

#include <algorithm>
#include <utility>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/workspace/InspectionDestination.hpp"

namespace vaveviv::core {

void TaskContextModel::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
    ++walkthroughLoadGeneration_;
    projectTaskRevision_ = -1;
    projectTaskDisplayedRevision_ = -1;
    projectTaskOffset_ = 0;
    projectTaskPreviousOffsets_.clear();
    projectTaskMovePending_ = false;
    projectTasksLoading_ = false;
    projectTasksRefreshPending_ = false;
}

bool TaskContextModel::current(std::uint64_t serial) const {
    return host_ != nullptr && clientSerial_ == serial && !windowClosing_->closing();
}

bool TaskContextModel::connectedWith(std::string_view capability) const {
    return host_ != nullptr && client_ && client_->isReady() &&
           client_->capabilities().contains(std::string(capability));
}

void TaskContextModel::refreshProjectTasks() {
    if (!connectedWith("project-tasks-v1")) return;
    if (projectTasksLoading_) {
        projectTasksRefreshPending_ = true;
        return;
    }
    // Set before sending: a refusal completes inside request() and must find them so.
    projectTasksLoading_ = true;
    projectTasksRefreshPending_ = false;
    Json filters = Json::array();
    for (const auto& filter : projectTaskFilters_) filters.push_back(filter.wireValue());
    const auto offset = projectTaskOffset_;
    const auto sentFilters = projectTaskFilters_;
    std::weak_ptr<TaskContextModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        "project.tasks.list", {{"offset", offset}, {"filters", std::move(filters)}},
        requestIds_->newRequestId(), [weak, serial, offset, sentFilters](RequestResult result) {
            const auto self = weak.lock();
            if (!self || !self->current(serial)) return;
            self->projectTasksLoading_ = false;
            // A failed list is not shown; a repeat asked for meanwhile still runs.
            if (result) {
                if (self->projectTaskOffset_ != offset ||
                    self->projectTaskFilters_ != sentFilters) {
                    self->projectTasksRefreshPending_ = true;
                } else if (auto snapshot = ProjectTaskSnapshot::parse(*result);
                           snapshot && snapshot->revision >= self->projectTaskRevision_) {
                    self->projectTaskRevision_ = snapshot->revision;
                    self->projectTaskDisplayedRevision_ = snapshot->revision;
                    self->projectTasks_ = std::move(snapshot);
                    self->window_->redraw();
                }
            }
            if (self->projectTasksRefreshPending_) self->refreshProjectTasks();
        });
}

void TaskContextModel::changeProjectTaskFilters(std::vector<ProjectTaskFilter> filters) {
    if (filters == projectTaskFilters_) return;
    projectTaskFilters_ = std::move(filters);
    projectTaskOffset_ = 0;
    projectTaskPreviousOffsets_.clear();
    refreshProjectTasks();
}

void TaskContextModel::previousProjectTaskPage() {
    if (projectTaskPreviousOffsets_.empty()) return;
    projectTaskOffset_ = projectTaskPreviousOffsets_.back();
    projectTaskPreviousOffsets_.pop_back();
    refreshProjectTasks();
}

void TaskContextModel::nextProjectTaskPage(std::int64_t nextOffset) {
    if (nextOffset <= projectTaskOffset_) return;
    projectTaskPreviousOffsets_.push_back(projectTaskOffset_);
    projectTaskOffset_ = nextOffset;
    refreshProjectTasks();
}

void TaskContextModel::projectTasksUpdated(std::int64_t revision) {
    if (revision <= projectTaskRevision_) return;
    projectTaskRevision_ = revision;
    projectTaskOffset_ = 0;
    projectTaskPreviousOffsets_.clear();
    if (host_) host_->navigation().refreshProjectTasks();
}

void TaskContextModel::moveProjectTask(const ProjectTask& task, const std::string& status) {
    // A move needs a list the window accepted since it connected: its revision is what the
    // engine checks the move against.
    if (!connectedWith("project-tasks-move-v1") || projectTaskMovePending_ ||
        projectTaskDisplayedRevision_ < 0)
        return;
    projectTaskMovePending_ = true; // before sending: a refusal completes inside request
    std::weak_ptr<TaskContextModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request("project.tasks.move",
                     Json{{"board", task.board},
                          {"id", task.id},
                          {"status", status},
                          {"revision", projectTaskDisplayedRevision_}},
                     requestIds_->newRequestId(), [weak, serial](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || !self->current(serial)) return;
                         self->projectTaskMovePending_ = false;
                         if (!result) self->notices_->showNotice(errorMessage(result.error()));
                         self->refreshProjectTasks();
                     });
}

void TaskContextModel::updateWalkthrough() {
    if (!host_ || !client_) return;
    if (auto* walkthrough = host_->walkthroughView())
        walkthrough->update(host_->recordedRuns(), client_->isReady());
    host_->navigation().updateWalkthroughVisibility();
    host_->navigation().loadWalkthrough();
    auto* walkthrough = host_->walkthroughView();
    if (auto* probe = host_->probe(); probe && walkthrough)
        probe->walkthroughChanged(walkthrough->stage());
}

void TaskContextModel::loadWalkthrough() {
    if (!connectedWith("walkthrough-v1")) return;
    auto* walkthrough = host_->walkthroughView();
    if (!walkthrough) return;
    const auto run = walkthrough->shownRun();
    if (!run || run == walkthroughLoaded_) return;
    walkthroughLoaded_ = *run;
    const auto generation = ++walkthroughLoadGeneration_;
    std::weak_ptr<TaskContextModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        "activity.list", Json{{"run", *run}}, requestIds_->newRequestId(),
        [weak, serial, generation, run = *run](RequestResult result) {
            const auto self = weak.lock();
            if (!self || !self->current(serial) || self->walkthroughLoadGeneration_ != generation)
                return;
            auto& host = *self->host_;
            auto* shown = host.walkthroughView();
            if (!shown || shown->shownRun() != run) return;
            if (!result) {
                // The run stays marked as loaded: only Retry or new runs ask again.
                shown->setLoadMessage(std::string(WalkthroughPanelModel::kLoadFailure));
                return;
            }
            const auto* named = jsonText(*result, "run");
            if (!named || *named != run) return;
            auto& runs = host.recordedRuns();
            const auto recorded = std::ranges::find_if(runs, [&](const Json& stored) {
                const auto* id = jsonText(stored, "id");
                return id && *id == run;
            });
            // A run trimmed from the recorded runs meanwhile is not brought back.
            if (recorded == runs.end()) return;
            Json loaded = *recorded;
            for (const char* key : {"activities", "activitySequence", "activityCount"}) {
                if (const auto* value = jsonMember(*result, key))
                    loaded[key] = *value;
                else
                    loaded.erase(key);
            }
            *recorded = WalkthroughProjection::merged(*recorded, loaded);
            shown->setLoadMessage(std::nullopt);
            shown->update(runs, self->client_->isReady());
            host.navigation().updateWalkthroughVisibility();
            host.navigation().loadWalkthrough();
            if (auto* probe = host.probe()) probe->walkthroughChanged(shown->stage());
        });
}

WalkthroughCallbacks TaskContextModel::walkthroughCallbacks() {
    std::weak_ptr<TaskContextModel> weak = weak_from_this();
    // Each callback does nothing once the model is gone or the window detached it.
    const auto with = [weak](auto body) {
        return [weak, body](auto&&... args) {
            if (const auto self = weak.lock(); self && self->host_) body(*self, args...);
        };
    };
    WalkthroughCallbacks callbacks;
    // The walkthrough reloads for its own selection; the identifier is not needed.
    callbacks.onSelection = with([](TaskContextModel& self, const std::optional<std::string>&) {
        self.host_->navigation().loadWalkthrough();
    });
    callbacks.onOpenFile = with([](TaskContextModel& self, const std::string& path) {
        self.host_->navigation().readFile(path);
    });
    callbacks.onChanges = with([](TaskContextModel& self) { self.host_->showChanges(); });
    callbacks.onOutput = with([](TaskContextModel& self, const std::string& run) {
        self.host_->navigation().inspect({InspectionDestination::Kind::run, run, false}, true);
    });
    callbacks.onMoveProjectTask =
        with([](TaskContextModel& self, const ProjectTask& task, const std::string& status) {
            self.moveProjectTask(task, status);
        });
    callbacks.onPreviousTaskPage =
        with([](TaskContextModel& self) { self.previousProjectTaskPage(); });
    callbacks.onNextTaskPage =
        with([](TaskContextModel& self, std::int64_t next) { self.nextProjectTaskPage(next); });
    callbacks.onProjectTaskFilters =
        with([](TaskContextModel& self, const std::vector<ProjectTaskFilter>& filters) {
            self.changeProjectTaskFilters(filters);
        });
    callbacks.onReview = with([](TaskContextModel& self) { self.host_->showApprovalReview(); });
    callbacks.onRetryLoad = with([](TaskContextModel& self) {
        self.walkthroughLoaded_.reset();
        self.host_->navigation().loadWalkthrough();
    });
    callbacks.onContinue =
        with([](TaskContextModel& self, const WorkspaceContinuation& continuation) {
            self.host_->continueWork(continuation);
        });
    return callbacks;
}

void TaskContextModel::setCenterPreview(NativeAppPreviewModel* preview,
                                        std::function<void(bool)> show) {
    centerPreview_ = preview;
    showCenterPreview_ = std::move(show);
    if (!preview) return;
    std::weak_ptr<TaskContextModel> weak = weak_from_this();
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

void TaskContextModel::projectRunStateChanged() {
    if (!host_) return;
    // A running project's app decides whether a restore may start.
    host_->projectRunChanged();
    host_->navigation().adapt();
}

void TaskContextModel::inAppPreviewChanged(const std::optional<std::string>& url) {
    if (!host_) return;
    if (!url) {
        if (showCenterPreview_) showCenterPreview_(false);
        if (centerPreview_) centerPreview_->clear();
        host_->navigation().adapt();
        return;
    }
    auto* projectRun = host_->projectRunView();
    const bool ready = projectRun && projectRun->isPreviewReady();
    if (showCenterPreview_) showCenterPreview_(true);
    // The same address loads again only once the server is ready while the preview still
    // waits for it; another address loads with the run's readiness.
    if (centerPreview_) centerPreview_->present(url, ready);
    host_->navigation().adapt();
}

void TaskContextModel::stopFromPreview() {
    auto* projectRun = host_ ? host_->projectRunView() : nullptr;
    if (!projectRun) return;
    // The stop is asked for first: the preview's switch-off lays the window out again, which
    // shows the run console and has it load its state, and a console that is loading takes
    // no stop.
    projectRun->stop();
    if (projectRun->inAppPreviewEnabled()) projectRun->switchOffInAppPreview();
}

void TaskContextModel::closePreview() {
    auto* projectRun = host_ ? host_->projectRunView() : nullptr;
    if (projectRun && projectRun->inAppPreviewEnabled()) projectRun->switchOffInAppPreview();
}

void TaskContextModel::openExternal(const std::string& url) {
    // A page or the engine may name a local file, a script or a custom handler, or carry
    // credentials in the address; only a plain web address reaches the desktop's browser.
    if (!isSafeWebLink(url)) {
        if (host_) notices_->showNotice(std::string(kOnlyWebAddresses));
        return;
    }
    if (openExternalURL) openExternalURL(url);
}

void TaskContextModel::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    window_ = nullptr;
}

} // namespace vaveviv::core
