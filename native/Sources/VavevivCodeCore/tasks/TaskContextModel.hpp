#pragma once
// The task context column of a workspace window: the task board's list (one list request in
// flight with at most one queued repeat; a reply kept only for the page and filters still shown
// and a revision not older than the one shown), its pages, filters and moves; the walkthrough's
// full activity list of the run it shows, and its callbacks; the run console's state changes and
// the centre preview that shows the project's app in place of the transcript. A reply acts only
// while the model lives, the client it was sent through is still the bound one and the window
// is not closing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbe.hpp"
#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"
#include "VavevivCodeCore/tasks/ProjectTask.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskFilter.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"
#include "VavevivCodeCore/tasks/TaskContextHost.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughView.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

class TaskContextModel : public std::enable_shared_from_this<TaskContextModel> {
    // Tests set the page and the loaded run directly through it (defined with the tests).
    friend struct TaskContextModelTestAccess;

public:
    static constexpr std::string_view kOnlyWebAddresses = "Only web addresses open in the browser.";

    // The host and the services outlive the model or detach it first. While the window closes,
    // replies that arrive go nowhere; a new page of tasks accepted redraws the window.
    TaskContextModel(TaskContextHost& host, const Closing& closing, Notices& notices,
                     const RequestIds& requestIds, WindowFacts& window)
        : host_(&host), windowClosing_(&closing), notices_(&notices), requestIds_(&requestIds),
          window_(&window) {}
    TaskContextModel(const TaskContextModel&) = delete;
    TaskContextModel& operator=(const TaskContextModel&) = delete;

    // A connection begins: requests go through `client`, replies to requests sent before are
    // dropped, and the board forgets the list it accepted, its page and what was in flight.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();

    // The task board: its list, pages, filters and moves. A move is sent against the revision of
    // the list last accepted, one at a time, and the list is asked for again whatever its outcome.
    void refreshProjectTasks();
    void changeProjectTaskFilters(std::vector<ProjectTaskFilter> filters);
    void previousProjectTaskPage();
    void nextProjectTaskPage(std::int64_t nextOffset);
    void moveProjectTask(const ProjectTask& task, const std::string& status);
    // The engine's board reached `revision`: a newer one goes back to the first page and lists.
    void projectTasksUpdated(std::int64_t revision);
    const std::vector<ProjectTaskFilter>& projectTaskFilters() const { return projectTaskFilters_; }
    const std::optional<ProjectTaskSnapshot>& projectTasks() const { return projectTasks_; }
    bool projectTasksLoading() const { return projectTasksLoading_; }
    bool projectTaskMovePending() const { return projectTaskMovePending_; }
    std::int64_t projectTaskRevision() const { return projectTaskRevision_; }
    std::int64_t projectTaskDisplayedRevision() const { return projectTaskDisplayedRevision_; }
    std::int64_t projectTaskOffset() const { return projectTaskOffset_; }
    const std::vector<std::int64_t>& projectTaskPreviousOffsets() const {
        return projectTaskPreviousOffsets_;
    }

    // The walkthrough follows the recorded runs and the connection, and loads the shown run's
    // list. Run events carry only the newest activities, so the shown run is asked for its whole
    // list once; a reply counts only while the same load and the same shown run still stand and
    // the run it names is still recorded.
    void updateWalkthrough();
    void loadWalkthrough();
    // The shown run's list is asked for again at the next load.
    void forgetWalkthroughLoad() { walkthroughLoaded_.reset(); }
    // Replies to the activity lists asked for so far are dropped.
    void dropWalkthroughReplies() { ++walkthroughLoadGeneration_; }
    const std::optional<std::string>& walkthroughLoaded() const { return walkthroughLoaded_; }
    std::int64_t walkthroughLoadGeneration() const { return walkthroughLoadGeneration_; }
    // What the walkthrough panel's controls do; each does nothing once the model is gone.
    WalkthroughCallbacks walkthroughCallbacks();

    // The run console and the centre preview. `show` shows the centre preview (true) or the
    // transcript column (false).
    void setCenterPreview(NativeAppPreviewModel* preview, std::function<void(bool)> show);
    void projectRunStateChanged();
    void inAppPreviewChanged(const std::optional<std::string>& url);
    // Opens only http and https addresses with a host and no user information in the default
    // browser (`openExternalURL`); anything else gets the notice instead.
    void openExternal(const std::string& url);
    std::function<void(const std::string&)> openExternalURL;

private:
    // Whether a reply to a request sent through the client of `serial` may still act.
    bool current(std::uint64_t serial) const;
    bool connectedWith(std::string_view capability) const;
    void stopFromPreview();
    void closePreview();

    TaskContextHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    WindowFacts* window_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;

    std::vector<ProjectTaskFilter> projectTaskFilters_;
    std::optional<ProjectTaskSnapshot> projectTasks_;
    std::int64_t projectTaskRevision_ = -1;
    std::int64_t projectTaskDisplayedRevision_ = -1;
    std::int64_t projectTaskOffset_ = 0;
    std::vector<std::int64_t> projectTaskPreviousOffsets_;
    bool projectTaskMovePending_ = false;
    bool projectTasksLoading_ = false;
    bool projectTasksRefreshPending_ = false;

    std::optional<std::string> walkthroughLoaded_;
    std::int64_t walkthroughLoadGeneration_ = 0;

    NativeAppPreviewModel* centerPreview_ = nullptr;
    std::function<void(bool)> showCenterPreview_;
};

} // namespace vaveviv::core
