#pragma once
// The "Run" page of a workspace window, apart from drawing: the workspace's runnable targets,
// starting and stopping the app, its status and console output, port-conflict recovery, the
// hand-over of a crash to the agent, automatic repair, the run-command draft, and where the
// app's local preview is shown (the browser, the console's own in-app preview, or the window's
// centre preview). It talks to the engine only through `project.*` requests on the workspace's
// client and the `project.state` payloads its window passes to render(). Replies are guarded
// by a generation token that every superseding action raises. The widget draws `controls()`
// and the console text changes it is told of. Everything runs on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"
#include "VavevivCodeCore/project_run/PreviewAddress.hpp"

namespace vaveviv::core {

class WorkspaceClient;

// Whether the console may offer a repair of the app, as the window's status pass decides it.
struct ProjectRepairOffer {
    bool repairSupported = false;
    bool repairEnabled = false;
    bool repairNavigationEnabled = false;
    bool automaticSupported = false;
    std::optional<std::string> repairConversation;
    std::string repairHint;

    friend bool operator==(const ProjectRepairOffer&, const ProjectRepairOffer&) = default;
};

// A change of the console's text, so a long console is not rebuilt when the engine's output
// window only slides: either nothing, a whole new text, or the same text with `dropFront`
// UTF-16 units removed at the start and `append` added at the end.
struct ConsoleTextChange {
    enum class Kind { none, replace, slide };
    Kind kind = Kind::none;
    std::size_t dropFront = 0;
    std::string_view text; // replace: the whole text; slide: what is appended
};

// `from` -> `to` as a ConsoleTextChange (valid while `to` lives).
ConsoleTextChange consoleTextChange(std::string_view from, std::string_view to);

// What the console's widgets show; derived by updateControls().
struct ProjectRunControls {
    struct Button {
        std::string title;
        std::string symbol;
        std::string toolTip;
        std::string accessibilityLabel;
        bool visible = true;
        bool enabled = false;
    };

    std::vector<std::string> targetTitles;
    int selectedTarget = -1;
    bool targetsEnabled = false;
    Button run{"Run", "play.fill", "", "", true, false};
    Button stop{"Stop App", "stop.fill", "", "", true, false};
    Button configure{"Set Run Command\u2026", "slider.horizontal.3", "", "", true, false};
    std::string status = "No app is running.";
    std::string outputStatus; // hidden when empty
    Button retryFreePort{"Retry on Free Port", "arrow.triangle.2.circlepath", "", "", false, false};
    Button reclaimPort{"Free Port & Retry", "bolt.slash", "", "", false, false};
    Button repair{"Fix with ZIVI", "wrench.and.screwdriver", "", "", false, false};
    Button preview{"Open in Browser", "", "", "", true, false};
    Button inAppPreview{"In-App Preview", "macwindow", "", "", true, false};
    Button copy{"Copy Link", "", "", "", true, false};
    std::string previewAddress; // hidden when empty
    std::string previewAddressToolTip;
    bool automaticRepairVisible = false;
    bool automaticRepairEnabled = false;
    bool automaticRepairOn = false;
    Button details{"Show Details", "chevron.right", "", "Show app details", true, true};
    bool detailsVisible = false;
    bool configurationVisible = false;
    std::string command = "Choose a command to run this project.";
    bool draftFieldsEnabled = false;
    std::string draftNote = "Changes are saved only when you choose Save Command.";
    bool saveEnabled = false;
    bool discardEnabled = false;
    bool clearOutputEnabled = false;
};

class ProjectRunView {
public:
    static constexpr std::string_view kRunCapability = "project-run-v1";
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static constexpr std::size_t kLastOutputCharacters = 110;
    static constexpr std::size_t kDiagnosticOutputCharacters = 300;
    // The console follows new output while its scroll position is this close to the end.
    static constexpr double kFollowDistance = 35;
    // Whether a console scrolled to `value` of `maximum` shows its end, and so follows new
    // output; a reader further up keeps their place.
    static bool followsOutput(double value, double maximum) {
        return value >= maximum - kFollowDistance;
    }

    using Reply = std::function<void(RequestResult)>;

    // Without a queue nothing is timed (a console that only records what it is told).
    explicit ProjectRunView(MainQueue* main = nullptr);
    virtual ~ProjectRunView();
    ProjectRunView(const ProjectRunView&) = delete;
    ProjectRunView& operator=(const ProjectRunView&) = delete;

    // What the workspace window calls.
    virtual void connect(const std::weak_ptr<WorkspaceClient>& client);
    virtual bool connected() const;
    virtual void render(const Json& state);
    virtual bool inAppPreviewEnabled() const { return inAppPreviewEnabled_; }
    // Escape and the centre preview's buttons: the in-app preview goes off, then onState.
    virtual void switchOffInAppPreview();
    // The owner shows or hides the Run page; it then calls load() (shown) or poll() (hidden
    // while running), then updateTimer(). setVisibleAndRefresh() does all of that.
    void setVisible(bool visible) { visible_ = visible; }
    void setVisibleAndRefresh(bool visible);
    bool visible() const { return visible_; }
    void updateTimer();
    void updateControls();
    // Takes the window's repair offer into the repair inputs, then updateControls().
    virtual void updateControls(const ProjectRepairOffer& offer);
    // Stops its timers and disposes the in-app preview.
    virtual void dispose();
    // The project's app runs (its last reported state is "running" or "stopping").
    virtual bool running() const;
    bool isPreviewReady() const;
    bool isInAppPreviewVisible() const;

    // Repair inputs, set by the owner before updateControls().
    bool automaticSupported = false;
    bool repairSupported = false;
    bool repairEnabled = false;
    bool repairNavigationEnabled = false;
    std::string repairHint;
    std::optional<std::string> repairConversation;

    // Callbacks; an absent one is not called. dispose() drops the owner's four.
    std::function<void()> onState;
    std::function<void(const std::string&)> onRepair;
    std::function<void(const std::string&)> onShowRepair;
    // Set by an owner whose centre preview hosts the in-app preview.
    std::function<void(const std::optional<std::string>&)> onInAppPreviewChanged;
    // The browser and the clipboard; the program binds the desktop's.
    std::function<bool(const std::string&)> previewOpener;
    std::function<bool(const std::string&)> copyPreview;
    // Widget: redraw from controls(); follow a console text change; reveal the Save button.
    std::function<void()> onControls;
    std::function<void(const ConsoleTextChange&)> onConsoleText;
    std::function<void()> onRevealSave;

    // User actions.
    void load(std::optional<std::string> select = {}, std::optional<std::string> notice = {});
    void run();
    void retryOnFreePort();
    void reclaimPortAndRetry();
    void stop();
    void toggleAutomaticRepair(bool on);
    void clearOutput();
    void save();
    void poll();
    void repair();
    void selectTarget(int index);
    void editDraft(std::string command, std::string directory, std::string preview);
    void discardEdits();
    void openConfiguration();
    void toggleDetails();
    void openPreview();
    void copyLink();
    void toggleInAppPreview();
    void openBrowser(const std::string& url);

    // State.
    const ProjectRunControls& controls() const { return controls_; }
    const Json& current() const { return current_; }
    const std::vector<Json>& options() const { return options_; }
    std::uint64_t generation() const { return generation_; }
    bool busy() const { return busy_; }
    bool polling() const { return polling_; }
    bool statusKnown() const { return statusKnown_; }
    bool discoveryKnown() const { return discoveryKnown_; }
    bool draftChanged() const { return draftChanged_; }
    std::int64_t projectRevision() const { return projectRevision_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::optional<std::string>& failure() const { return failure_; }
    const std::optional<std::string>& statusFailure() const { return statusFailure_; }
    const std::optional<std::string>& pendingAction() const { return pendingAction_; }
    const std::optional<std::string>& autoOpenCenterLaunch() const { return autoOpenCenterLaunch_; }
    bool timerScheduled() const { return timer_.has_value(); }
    const std::string& consoleText() const { return consoleText_; }
    const std::string& commandDraft() const { return commandDraft_; }
    const std::string& directoryDraft() const { return directoryDraft_; }
    const std::string& previewDraft() const { return previewDraft_; }
    // The console's own in-app preview.
    NativeAppPreviewModel& inAppPreview() { return *inAppPreview_; }

    // The status summary of a state record (the healing and run-state rows).
    std::string buildStatusSummary() const;

#ifdef VAVEVIV_CORE_TEST_HOOKS
    // Test hooks: requests go to `requestOverride`, and `readyOverride` alone decides
    // connected(). Only code sets them; nothing in a shipped build exists to do so.
    std::function<void(const std::string&, const Json&, Reply)> requestOverride;
    std::function<bool()> readyOverride;
    // The integration probe's named actions and the console's state values.
    void navigateProbe(std::string_view action);
    Json diagnostics() const;
#endif

private:
    void request(const std::string& method, Json params, Reply reply);
    void startAction(const std::string& method, Json params, bool openWhenReady,
                     bool openCenterPreview);
    void perform(const std::string& method, RequestResult result, bool openWhenReady,
                 bool openCenterPreview);
    void discovered(RequestResult result);
    void configured(RequestResult result);
    void polled(RequestResult result);
    void retryPort(bool reclaim);
    void scheduleTick();
    std::string state() const;
    const Json* healing() const;
    bool healingActive() const;
    const Json* failureDetail() const;
    const Json* recordedRepair() const;
    bool repairInProgress() const;
    const Json* selectedTarget() const;
    const Json* targetInQuestion() const;
    bool staticPreview() const;
    std::optional<std::string> availablePreview() const;
    std::string statusText() const;
    std::string crashText() const;
    std::string outputStatusText() const;
    void updateCommand();
    void resetDraft();
    void updateInAppPreview();
    void applyConsoleText(const std::string& text);
    void changedState();

    MainQueue* main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool statusKnown_ = false;
    bool discoveryKnown_ = false;
    bool draftChanged_ = false;
    std::optional<std::string> notice_;
    std::optional<std::string> statusFailure_;
    std::optional<std::string> pendingAction_;
    std::int64_t projectRevision_ = -1;
    std::weak_ptr<WorkspaceClient> client_;
    bool inAppPreviewEnabled_ = false;
    std::optional<std::string> autoOpenCenterLaunch_;
    std::vector<Json> options_;
    std::vector<std::string> popupTitles_;
    int selectedIndex_ = -1;
    Json current_ = Json::object();
    std::uint64_t generation_ = 0;
    bool busy_ = false;
    bool polling_ = false;
    bool visible_ = false;
    std::optional<std::string> failure_;
    std::optional<MainQueue::TimerId> timer_;
    bool disposed_ = false;
    bool detailsShown_ = false;
    bool configurationShown_ = false;
    std::string commandDraft_;
    std::string directoryDraft_ = ".";
    std::string previewDraft_;
    std::string consoleText_;
    std::string commandText_ = "Choose a command to run this project.";
    bool automaticRepairOn_ = false;
    std::unique_ptr<NativeAppPreviewModel> inAppPreview_;
    bool inAppPreviewHidden_ = true;
    ProjectRunControls controls_;
};

} // namespace vaveviv::core
