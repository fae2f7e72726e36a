#pragma once
// The screen-free heart of a workspace window: it binds the folder's engine client, takes in
// the engine's events and snapshots, and owns the window's feature models (transcript, sending
// and drafts, status, inspector, approvals, Up Next, run control, closing, posture,
// conversations, checkpoint restore, navigator requests, task context, layout, commands and
// the specialist-team panel), each holding its own state. A feature takes at construction the
// few window services it uses (foundation/WindowServices.hpp: this model's closing, notices,
// request ids, composer and window facts; the conversations' current conversation, the
// transcript's run log and the status model's pass) and reaches the window otherwise only
// through its own host interface, which this model implements. The window draws what they hold
// and reports, through WorkspaceWindowView, what only the screen knows. Everything runs on the
// main queue; callbacks, replies and timers hold their model weakly and name their client by the
// serial number the window gave it when it was bound.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "VavevivCodeCore/approvals/ApprovalRequest.hpp"
#include "VavevivCodeCore/approvals/ApprovalReview.hpp"
#include "VavevivCodeCore/approvals/ApprovalsHost.hpp"
#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"
#include "VavevivCodeCore/conversations/CheckpointWindow.hpp"
#include "VavevivCodeCore/conversations/ConversationListing.hpp"
#include "VavevivCodeCore/conversations/ConversationMemoryWindow.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"
#include "VavevivCodeCore/drafts/AttachmentTokenBar.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueHost.hpp"
#include "VavevivCodeCore/drafts/QueuedInstructions.hpp"
#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftSubmission.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/inspector/DazazodCheckDetails.hpp"
#include "VavevivCodeCore/inspector/InspectionPaging.hpp"
#include "VavevivCodeCore/inspector/InspectorModel.hpp"
#include "VavevivCodeCore/models/ModelRowState.hpp"
#include "VavevivCodeCore/models/WorkspaceModelSelection.hpp"
#include "VavevivCodeCore/navigation/NavigatorRequests.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelHost.hpp"
#include "VavevivCodeCore/tasks/ProjectTask.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskFilter.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"
#include "VavevivCodeCore/tasks/TaskContextHost.hpp"
#include "VavevivCodeCore/transcript/TranscriptModel.hpp"
#include "VavevivCodeCore/transcript/TranscriptRow.hpp"
#include "VavevivCodeCore/transcript/TurnScrubberRail.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"
#include "VavevivCodeCore/workspace/WindowLayoutModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandsHost.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGateHost.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"
#include "VavevivCodeCore/workspace/window/StatusModel.hpp"
#include "VavevivCodeCore/inspector/WorkspaceDocumentHooks.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceServices.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceStatus.hpp"

namespace vaveviv::core {

class WorkspaceCommands;
// The features a reader of the window takes from it by reference; the code that uses one
// includes its header.
class ApprovalsModel;
class ClosingGate;
class InstructionQueueModel;
class SwarmPanelModel;
class TaskContextModel;

// What the model reads from, and asks of, the screen.
class WorkspaceWindowView {
public:
    virtual ~WorkspaceWindowView() = default;
    virtual bool hasWindow() const = 0;
    virtual bool isKey() const = 0;
    // At least partly visible on screen.
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool hasAttachedSheet() const = 0;
    virtual double windowWidth() const = 0;
    virtual bool contextPanelVisible() const = 0;
    virtual bool centerPreviewVisible() const = 0;
    virtual std::string composerText() const = 0;
    // Replaces the composer's text, redraws it and re-measures its geometry.
    virtual void setComposerText(const std::string& text) = 0;
    virtual bool composerHasMarkedText() const = 0;
    virtual ScrollSituation scrollSituation() const = 0;
    virtual void updateTable(const TableUpdate& update) = 0;
    // Scrolls to the last row and hides the jump button.
    virtual void jumpLatest() = 0;
    virtual void restoreScroll(double originX, double originY) = 0;
    // The presentation fields changed.
    virtual void render() = 0;
    virtual void closeWindow() = 0;

    // Window layout and side panels: what the screen adds; each does nothing by default.
    virtual void focusComposer() {}
    // Lays the window out now and re-measures every transcript row.
    virtual void remeasureTranscript() {}
    virtual void scrollToRow(std::size_t /*index*/) {}
    // Asks whether to stop the work and close; `answer` gets true for "Stop and Close".
    virtual void confirmStopAndClose(std::function<void(bool)> answer) { answer(false); }
};

// The widget properties the model decides; the window draws them.
struct WorkspaceWindowPresentation {
    std::string notice;
    bool noticeVisible = false;
    bool reconnectHidden = true;
    bool jumpButtonHidden = true;
};

class WorkspaceWindowModel : public std::enable_shared_from_this<WorkspaceWindowModel>,
                             private SwarmPanelHost,
                             private TaskContextHost,
                             private ConversationsHost,
                             private CheckpointRestoreHost,
                             private NavigatorRequestsHost,
                             private ApprovalsHost,
                             private InstructionQueueHost,
                             private SubmissionHost,
                             private PostureControlHost,
                             private ClosingGateHost,
                             private RunControlHost,
                             private WindowLayoutHost,
                             private WorkspaceCommandsHost,
                             private InspectorHost,
                             private TranscriptHost,
                             private StatusHost,
                             private Closing,
                             private Notices,
                             private RequestIds,
                             private Composer,
                             private WindowFacts {
    // Tests set run control's state directly through it (defined with the tests).
    friend struct WorkspaceWindowModelTestAccess;

public:
    // Collaborators are not owned; the window that owns the model owns them and detaches them
    // (sets them to null) before they go.
    struct Collaborators {
        MainQueue* main = nullptr;
        WorkspaceWindowView* view = nullptr;
        WorkspaceNavigation* navigation = nullptr;
        WalkthroughView* walkthrough = nullptr;
        ReasoningPicker* reasoningPicker = nullptr;
        ModelPicker* modelPicker = nullptr; // only while the picker is open
        ProjectRunView* projectRun = nullptr;
        TurnReceiptSummaryBar* receiptBar = nullptr;
        WorkspaceProbe* probe = nullptr;
        std::function<std::string()> makeRequestId; // a new random UUID by default
        // The draft file, the attachment bar and the memory editor (only while it is open).
        WorkspaceDraftStore* draftStore = nullptr;
        AttachmentTokenBar* attachmentBar = nullptr;
        ConversationMemoryWindow* memoryWindow = nullptr;
    };

    // Binds the client (configureClient()) but does not start it.
    static std::shared_ptr<WorkspaceWindowModel> create(std::string folder,
                                                        std::shared_ptr<WorkspaceClient> client,
                                                        Collaborators collaborators);
    ~WorkspaceWindowModel();
    WorkspaceWindowModel(const WorkspaceWindowModel&) = delete;
    WorkspaceWindowModel& operator=(const WorkspaceWindowModel&) = delete;

    Collaborators& collaborators() { return c_; }
    const std::string& folder() const { return folder_; }
    WorkspaceClient& client() { return *client_; }
    const std::shared_ptr<WorkspaceClient>& clientHandle() const { return client_; }
    std::uint64_t clientSerial() const { return clientSerial_; }
    // Replaces the client (reconnect) and binds the new one.
    void replaceClient(std::shared_ptr<WorkspaceClient> client);
    const WorkspaceWindowPresentation& presentation() const { return p_; }
    // The model row's button and active-model line, as the row draws them.
    const ModelRowState& modelRow() const { return modelRow_; }

    // Run state.
    bool hasWork() const override;

    // Availability predicates.
    bool canChooseModels() const;
    bool canOpenFile() const;
    // The Defer/Resume Agent Work item's own rule, asked of its command row.
    bool canToggleAgentDefer() const;

    // Surface and panel switches, Escape over the centre preview and the transcript's position
    // across a resize.
    WindowLayoutModel& layout() { return *layout_; }
    const WindowLayoutModel& layout() const { return *layout_; }

    // The window's own changes: activation catches up on a deferred rebuild and asks the engine
    // for a fresh snapshot; a change of visibility does the rebuild a hidden window put off and
    // starts or stops the elapsed tick.
    void refreshOnActivation();
    void refreshForVisibility();

    // The run records and the transcript rows the table shows.
    TranscriptModel& transcript() { return *transcript_; }
    const TranscriptModel& transcript() const { return *transcript_; }

    // Connection.
    void configureClient();
    void updateModel(const WorkspaceModelSelection& selection);

    // Events.
    void receive(const Json& input);

    // Neighbour members called here; some stay small until their own features exist.
    void showWalkthrough();
    void dispose();

    // Sending and the draft file: the composer's routing, instructions, side questions,
    // compaction, the draft file, its restore and the close guard.
    SubmissionController& submission() { return *submission_; }
    const SubmissionController& submission() const { return *submission_; }

    // Status line, controls, elapsed tick and notices.
    StatusModel& status() { return *status_; }
    const StatusModel& status() const { return *status_; }

    // The inspector: what it shows, its pages, reports and documents, the saved position's
    // branch, the side panels and the memory editor, and the folder list, source control and
    // tutor requests that go through it.
    InspectorModel& inspector() { return *inspector_; }
    const InspectorModel& inspector() const { return *inspector_; }

    // Shows `text` in the notice bar.
    void showNotice(const std::string& text) override;
    // A notice about how the last turn left things (a restore, an undo); the next turn hides it.
    void showTurnNotice(const std::string& text) override;

    // Run control: the panels and hooks it works with, stop, Force Stop, stop-and-send and
    // reconnect.
    RunControl& runControl() { return *runControl_; }
    const RunControl& runControl() const { return *runControl_; }

    // Approvals: the banner, the review sheet and the decision in flight.
    ApprovalsModel& approvals() { return *approvals_; }
    const ApprovalsModel& approvals() const { return *approvals_; }

    // Queue: the Up Next list, revision-guarded edits and removal of waiting instructions.
    InstructionQueueModel& instructionQueue() { return *instructionQueue_; }

    // Closing: the close decision, stop-and-close and the teardown when the window goes.
    ClosingGate& closingGate() { return *closingGate_; }
    const ClosingGate& closingGate() const { return *closingGate_; }
    bool composerEditable() const { return !closing_; }

    // State (read by the window, the tests and the features built on this model).
    const std::string& connection() const { return connection_; }
    bool closing() const override { return closing_; }
    void setClosing() override { closing_ = true; }
    bool stopped() const override { return stopped_; }
    bool recovering() const override { return recovering_; }
    void setRecovering(bool value) { recovering_ = value; }
    // The workspace folder cannot be read (the window checks it): what the user is told instead
    // of the engine's start failure, which the folder caused. Reconnecting cannot help until
    // access returns, and nothing can be sent meanwhile.
    void setFolderAccessDenied(std::optional<std::string> notice);
    const std::optional<std::string>& folderAccessDenied() const { return folderAccessDenied_; }
    // Why the conversation list cannot load: the unreadable folder, else the failure of an
    // engine connection that has ended; none while one is starting or ready.
    std::optional<std::string> conversationListUnavailable() const;
    std::int64_t sequence() const { return sequence_; }
    const std::optional<std::string>& active() const { return active_; }
    const std::optional<TurnReceiptPresentation>& shownReceipt() const { return shownReceipt_; }
    // The posture control beside the title and turn undo.
    PostureControl& posture() { return *posture_; }
    const PostureControl& posture() const { return *posture_; }

    // Palette and quick open: the action list over a snapshot of the window's state, the
    // commands its entries run, the entry points that open the palette or the omnibar, and the
    // omnibar's closures and providers.
    WorkspaceCommands& commands() { return *commands_; }
    const WorkspaceCommands& commands() const { return *commands_; }
    // A model a feature brought into this window when it installed itself, kept as long as the
    // window's model (its command rows find it in the commands' scope).
    void keepFeature(std::shared_ptr<void> feature) {
        installedFeatures_.push_back(std::move(feature));
    }

    // Task context: the task board's list, pages, filters and moves, the walkthrough's activity
    // loading and callbacks, the run console's state changes and the centre preview that shows
    // its app in place of the transcript. It sends through this window's current client and acts
    // only while the window is open.
    TaskContextModel& taskContext() { return *taskContext_; }
    // The specialist-team panel: teams, formations, agent deferral, command recovery and the
    // swarm settings. It sends through this window's current client and acts only while the
    // window is open.
    SwarmPanelModel& swarm() { return *swarm_; }
    const std::shared_ptr<SwarmPanelModel>& swarmPanel() const { return swarm_; }

    // The conversations: their list, the current one and switching it with the engine.
    ConversationsModel& conversations() override { return *conversations_; }
    const ConversationsModel& conversations() const { return *conversations_; }
    // Checkpoint restore and the checkpoint browser.
    CheckpointRestore& checkpointRestore() { return *checkpointRestore_; }
    // The navigator's list requests and its delayed refresh after agent activity.
    NavigatorRequests& navigatorRequests() { return *navigatorRequests_; }

public:
private:
    WorkspaceWindowModel(std::string folder, std::shared_ptr<WorkspaceClient> client,
                         Collaborators collaborators);

    // Wraps a client callback or reply so that it runs only while this model lives and the
    // client it was made for is still the bound one.
    template <typename... Args>
    std::function<void(Args...)> guarded(std::type_identity_t<std::function<void(WorkspaceWindowModel&, Args...)>> body);
    void send(const std::string& method, Json params,
              std::function<void(WorkspaceWindowModel&, const Json&)> onResult);
    std::string newRequestId() const override;

    void connectionChanged(const std::string& text);
    void workerExited();
    // False when the snapshot is stale or belongs to the conversation being left.
    bool applySnapshot(const Json& payload);
    void holdEventAfterGap(const Json& input);
    void offerUnsentText(const std::string& text);
    void offerTextsOfUnsentRuns();
    void replayHeldEvents();
    void applyActivity(std::size_t index, const std::string& type, const Json& payload);
    void applyRunEvent(const std::string& type, const Json& payload);
    // Another run is at work: what the previous turn left on screen goes.
    void turnStarted();
    // Puts up the receipt `record` carries, unless the run's receipt was shown before.
    void showReceiptOnce(const std::string& run, const Json& record);
    WorkspaceWindowView* view() const { return c_.view; }
    void redraw() override;

    std::string folder_;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    Collaborators c_;
    WorkspaceNavigation standInNavigation_;
    WorkspaceWindowPresentation p_;
    ModelRowState modelRow_;

    std::string connection_ = "Preparing";
    bool closing_ = false;
    bool stopped_ = false;
    bool recovering_ = false;
    std::int64_t sequence_ = 0;
    // Events that came after a gap in `seq`, kept (oldest first) until the snapshot asked for
    // it arrives: what it does not already hold is applied after it.
    std::vector<Json> heldEvents_;
    // What the last stop put back in the composer of the messages it took from the queue.
    std::string offeredUnsent_;

    bool idleSleepNoticeShown_ = false; // across reconnections too
    std::optional<std::string> folderAccessDenied_;
    std::optional<std::string> active_;
    // The run of the latest turn the window has seen start or end.
    std::optional<std::string> lastTurnRun_;
    std::optional<TurnReceiptPresentation> shownReceipt_;
    // The runs whose receipt has been put up.
    std::set<std::string, std::less<>> receiptRuns_;
    // The notice shown speaks of the previous turn's outcome (a restore, an undo): the next turn
    // takes it away.
    bool noticeEndsWithTurn_ = false;

    // Sending and drafts, and what they ask of this window.
    std::string composerText() const override {
        return view() ? view()->composerText() : std::string();
    }
    void setComposerText(const std::string& text) override {
        if (view()) view()->setComposerText(text);
    }
    bool composerHasMarkedText() const override {
        return view() && view()->composerHasMarkedText();
    }
    AttachmentTokenBar& attachmentBar() override { return *c_.attachmentBar; }
    WorkspaceDraftStore* draftStore() override { return c_.draftStore; }
    bool holdMemoryDraft() override;
    bool canRequestRecovery() const override { return submission_->canRequestRecovery(); }
    bool reasoningPending() const override {
        return c_.reasoningPicker && c_.reasoningPicker->pending();
    }
    ExecutionPostureStop postureForInstruction() const override {
        return posture_->activePosture();
    }
    void instructionLeaving() override;
    void showRecordedRun(const std::string& run) override {
        showWalkthrough();
        if (c_.walkthrough) c_.walkthrough->selectRecordedRun(run);
    }
    void switchPosture(ExecutionPostureStop posture) override {
        posture_->applyPosture(posture, true);
    }
    WorkspaceNavigation& navigation() override { return *c_.navigation; }
    std::vector<std::string> runsShown() const override { return transcript_->shownRunIds(); }
    std::vector<std::string> settleEarlierLaunch() override {
        return std::exchange(transcript_->mutableEarlierLaunchRuns(), {});
    }
    void reopenEarlierLaunch(std::vector<std::string> runs) override {
        transcript_->mutableEarlierLaunchRuns() = std::move(runs);
    }
    void adoptDraftConversation(std::optional<std::string> conversation) override {
        conversations_->restoreConversation(std::move(conversation));
    }
    AttachmentTokenBar standInAttachmentBar_;
    std::shared_ptr<SubmissionController> submission_;

    // What the status pass, which every concern of this window asks for after changing what the
    // status line or the controls show, asks of this window.
    StatusInputs statusInputs() const override;
    void prepareStatusPass() override;
    void adoptStatus(const WorkspaceStatus& status) override;
    void presentStatus(const WorkspaceStatus& status) override;
    bool elapsedTickWanted() const override;
    void hideNotice() override;
    std::shared_ptr<StatusModel> status_;

    // Binds every feature model to the current client and its serial.
    void bindFeatures();
    void provideCommandScope();

    // Run control, and what it asks of this window.
    void followRunChange() override;
    bool submissionUncertain() const override {
        return submission_->uncertainSubmission().has_value();
    }
    const std::optional<std::string>& pendingRequest() const override {
        return submission_->pendingRequest();
    }
    void submit() override { submission_->submit(); }
    void reconcileSubmission() override { submission_->reconcileSubmission(); }
    bool cancelRequested() const override { return runControl_->cancelRequested(); }
    const std::string& sessionContextID() const override { return runControl_->sessionContextID(); }
    void connectReplacement(std::shared_ptr<WorkspaceClient> client) override;
    std::shared_ptr<RunControl> runControl_;

    // Closing, and what the gate asks of this window.
    bool prepareToClose() override { return submission_->prepareToClose(); }
    void stopWorkForClose() override;
    void closeWindow() override {
        if (view()) view()->closeWindow();
    }
    void tearDown() override;
    // Lets go of every panel and hook that could still call back into the window.
    void releasePanels();
    bool disposed_ = false;
    std::shared_ptr<ClosingGate> closingGate_;

    // The posture control and turn undo, and what they ask of this window.
    void postureChanged(const PostureControlPresentation& control) override;
    bool latestShownTurn(const std::string& turn) const override;
    void turnEditsReverted(const std::string& notice,
                           const std::optional<std::string>& revertedTurn) override;
    std::shared_ptr<PostureControl> posture_;

    // Conversations in the navigator.

    // The specialist-team panel, and what it asks of this window.
    void sendInstruction(const std::string& text) override {
        submission_->submitInstruction(text, std::nullopt, std::nullopt);
    }
    std::string latestRunShown() const override { return submission_->latestRunShown(); }
    bool returnTeamReports(const std::string& objective, const std::string& reports,
                           const std::string& startedAfterRun) override {
        return submission_->recordTeamReport(objective, reports, startedAfterRun);
    }
    std::shared_ptr<SwarmPanelModel> swarm_;

    // The task context, and what it asks of this window.
    WalkthroughView* walkthroughView() override { return c_.walkthrough; }
    ProjectRunView* projectRunView() override { return c_.projectRun; }
    WorkspaceProbe* probe() override { return c_.probe; }
    std::vector<Json>& recordedRuns() override { return transcript_->mutableRuns(); }
    void projectRunChanged() override {
        if (const auto& browser = checkpointRestore_->checkpointWindow();
            browser && browser->visible())
            browser->selectionChanged();
    }
    void showChanges() override;
    void showApprovalReview() override;
    std::shared_ptr<TaskContextModel> taskContext_;
    // The conversations, checkpoint restore and the navigator's requests, and what they ask
    // of this window (the methods they share with the panel above are its own).
    bool disposed() const override { return disposed_; }
    std::int64_t epochMillis() const override { return status_->epochMillis(); }
    bool conversationBusy() const override;
    std::optional<std::string> firstRunText() const override;
    bool canPresentSheet() const override;
    void dropConversationReplies() override;
    void renewSessionContext() override;
    void reloadWalkthrough() override;
    void forgetDraft(const std::string& conversation) override;
    void requireDraftRewrite() override { submission_->requireDraftRewrite(); }
    bool saveDraft() override { return submission_->saveDraft(); }
    void endConnection() override;
    void focusComposerIfKey() override;
    void carryDraft(const std::optional<std::string>& from, const std::string& to) override;
    void conversationAdopted(bool hadConversation) override;
    bool projectAppRunning() const override;
    const CheckpointWindow::Factory& checkpointWindowFactory() const override {
        return runControl_->panels().makeCheckpointWindow;
    }
    void dropRunsFrom(std::size_t first) override;
    void browseTaskContext(bool changesTab) override;
    std::shared_ptr<ConversationsModel> conversations_;
    std::shared_ptr<CheckpointRestore> checkpointRestore_;
    std::shared_ptr<NavigatorRequests> navigatorRequests_;
    // The transcript, and what it asks of this window.
    bool engineReady() const override;
    Visibility windowVisibility() const override;
    ScrollSituation transcriptScroll() const override;
    void updateTranscriptTable(const TableUpdate& update) override;
    void jumpToLatestRow() override;
    void restoreTranscriptScroll(double originX, double originY) override;
    void setJumpButtonHidden(bool hidden) override { p_.jumpButtonHidden = hidden; }
    void adoptRunState(std::optional<std::string> active,
                       std::optional<ApprovalRequest> approval) override;
    void transcriptRebuilt(std::vector<TurnScrubberRail::TurnItem> turns) override;
    const std::vector<SideQuestion>& shownSideQuestions() const override {
        return submission_->sideQuestions();
    }
    bool hasDraftFile() const override { return c_.draftStore != nullptr; }
    const std::vector<std::string>& savedShownRuns() const override {
        return submission_->savedShownRuns();
    }
    bool restoredAway(const Json& run) const override {
        return checkpointRestore_->restoredAway(run);
    }
    void showCheckpoint(const std::string& checkpoint) override {
        checkpointRestore_->openCheckpoints(checkpoint);
    }
    void showInWalkthrough(const std::optional<std::string>& run,
                           const std::optional<std::string>& activity) override;
    void showDiff(const std::string& file) override { c_.navigation->inspectDiff(file); }
    std::shared_ptr<TranscriptModel> transcript_;
    // The approvals and the Up Next list, and what they ask of this window.
    // The window's facts, which the features read.
    bool hasWindow() const override { return view() && view()->hasWindow(); }
    bool windowOnScreen() const override;
    bool sheetAttached() const override { return view() && view()->hasAttachedSheet(); }
    const ApprovalReview::Factory& approvalReviewFactory() const override {
        return runControl_->panels().makeApprovalReview;
    }
    const std::string& workspaceFolder() const override { return folder_; }
    QueuedInstructions* queueList() const override { return runControl_->panels().queue; }
    const QueuedInstructionEditor::Factory& queueEditorFactory() const override {
        return runControl_->panels().makeQueueEditor;
    }
    std::shared_ptr<ApprovalsModel> approvals_;
    std::shared_ptr<InstructionQueueModel> instructionQueue_;
    // The window's layout, and what it reads of and asks of this window.
    std::optional<double> windowWidth() const override;
    bool contextPanelVisible() const override;
    bool centerPreviewVisible() const override;
    void adaptLayout() override;
    void syncModelPicker() override;
    void selectChangesList() override;
    void followCurrentInstruction() override;
    void switchOffInAppPreview() override;
    bool transcriptOnScreen() const override { return view() != nullptr; }
    std::size_t transcriptRowCount() const override { return transcript_->rowCount(); }
    bool transcriptShowsRuns() const override { return !transcript_->runs().empty(); }
    void remeasureTranscript() override;
    void scrollTranscriptToRow(std::size_t row) override;
    void scrollTranscriptToEnd() override;
    // restoreTranscriptScroll() and setJumpButtonHidden() serve the transcript below too.
    TranscriptExtent transcriptExtent() const override;
    std::shared_ptr<WindowLayoutModel> layout_;

    // The palette and the omnibar, and what their commands ask of this window: the steps of
    // the features they run. (Undo and continuing a run serve the submission and the task
    // context.)
    WorkspaceActionState windowActionState() const override;
    void undoLastTurn() override { posture_->undoLastTurn(); }
    void openCheckpoints(const std::optional<std::string>& selected) override {
        checkpointRestore_->openCheckpoints(selected);
    }
    void continueWork(const WorkspaceContinuation& continuation) override {
        submission_->continueWork(continuation);
    }
    void focusComposer() override {
        if (view()) view()->focusComposer();
    }
    std::function<void()> projectLibraryOpener() const override {
        return runControl_->panels().onProjects;
    }
    std::function<void()> accountOpener() const override { return runControl_->panels().onAccount; }
    std::shared_ptr<WorkspaceCommands> commands_;
    std::vector<std::shared_ptr<void>> installedFeatures_;
    // The inspector, and what it asks of this window.
    bool workSettled() const override;
    std::optional<std::string> draftText() const override;
    void replaceDraft(const std::string& text) override;
    std::int64_t beginNavigatorLoad() override {
        return navigatorRequests_->raiseNavigationGeneration();
    }
    bool navigatorLoadCurrent(std::int64_t generation) const override {
        return navigatorRequests_->navigationGeneration() == generation;
    }
    std::shared_ptr<InspectorModel> inspector_;
};

} // namespace vaveviv::core
