/*
 * Builds the window's feature models, joins them to one engine client, and answers what they ask
 * of the window and the screen. The constructor creates the features in dependency order, handing
 * each the window itself as host and services; bindFeatures() then gives them the client and its
 * serial, and configureClient() attaches the window's own callbacks. Swapping the client repeats
 * the last two steps on the same feature objects. Status passes collect their facts through
 * statusInputs() and come back through adoptStatus() and presentStatus(). Teardown runs the other
 * way: the draft is saved, replies are made stale, panels are released, and the destructor
 * detaches the features.
 */
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

#include <memory>
#include <utility>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/navigation/NavigatorRequests.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGate.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"

namespace vaveviv::core {

// Construction has two phases because callbacks hold the model weakly, and no weak reference can
// be taken until a shared_ptr owns it. That is why configureClient() runs here and not in the
// constructor.
std::shared_ptr<WorkspaceWindowModel> WorkspaceWindowModel::create(
    std::string folder, std::shared_ptr<WorkspaceClient> client, Collaborators collaborators) {
    // The constructor is private, so std::make_shared cannot reach it; plain new inside a member
    // can.
    std::shared_ptr<WorkspaceWindowModel> model(
        new WorkspaceWindowModel(std::move(folder), std::move(client), std::move(collaborators)));
    model->configureClient();
    model->inspector_->scheduleViewportBranchCheck();
    return model;
}

// The order of creation matters: a feature passed by reference to another must already exist.
// Status comes first because the conversations take its pass, the conversations come before the
// transcript, and later features take the transcript as their run log. Moving one up would
// dereference a null pointer.
WorkspaceWindowModel::WorkspaceWindowModel(std::string folder,
                                           std::shared_ptr<WorkspaceClient> client,
                                           Collaborators collaborators)
    : folder_(std::move(folder)), client_(std::move(client)), clientSerial_(1),
      c_(std::move(collaborators)) {
    // Navigation and the attachment bar are dereferenced below without a null test, so a missing
    // one is replaced by an inert member of this model. The other panels stay null and are tested
    // where they are used.
    if (!c_.navigation) c_.navigation = &standInNavigation_;
    if (!c_.attachmentBar) c_.attachmentBar = &standInAttachmentBar_;
    // The services the features take: this window's own, and the conversations, the transcript
    // and the status line, which the other features read and follow.
    const Closing& closing = *this;
    Notices& notices = *this;
    const RequestIds& requestIds = *this;
    WindowFacts& window = *this;
    Composer& composer = *this;
    status_ = std::make_shared<StatusModel>(c_.main, static_cast<StatusHost&>(*this));
    StatusPass& statusPass = *status_;
    conversations_ = std::make_shared<ConversationsModel>(
        static_cast<ConversationsHost&>(*this), closing, notices, requestIds, statusPass, composer);
    transcript_ = std::make_shared<TranscriptModel>(c_.main, static_cast<TranscriptHost&>(*this),
                                                    closing, notices, *conversations_, folder_);
    const ConversationState& conversation = *conversations_;
    RunLog& runLog = *transcript_;
    swarm_ = std::make_shared<SwarmPanelModel>(c_.main, static_cast<SwarmPanelHost&>(*this),
                                               closing, notices, requestIds, statusPass);
    taskContext_ = std::make_shared<TaskContextModel>(static_cast<TaskContextHost&>(*this), closing,
                                                      notices, requestIds, window);
    checkpointRestore_ =
        std::make_shared<CheckpointRestore>(static_cast<CheckpointRestoreHost&>(*this), closing,
                                            notices, requestIds, runLog, statusPass);
    navigatorRequests_ = std::make_shared<NavigatorRequests>(
        c_.main, static_cast<NavigatorRequestsHost&>(*this), closing, requestIds);
    approvals_ =
        std::make_shared<ApprovalsModel>(static_cast<ApprovalsHost&>(*this), closing, notices,
                                         requestIds, conversation, window, statusPass);
    instructionQueue_ =
        std::make_shared<InstructionQueueModel>(static_cast<InstructionQueueHost&>(*this), closing,
                                                notices, requestIds, conversation, window, runLog);
    submission_ = std::make_shared<SubmissionController>(
        c_.main, static_cast<SubmissionHost&>(*this), closing, notices, requestIds, conversation,
        runLog, statusPass, composer);
    posture_ = std::make_shared<PostureControl>(static_cast<PostureControlHost&>(*this), closing,
                                                notices, requestIds, conversation);
    closingGate_ =
        std::make_shared<ClosingGate>(static_cast<ClosingGateHost&>(*this), closing, statusPass);
    runControl_ =
        std::make_shared<RunControl>(c_.main, static_cast<RunControlHost&>(*this), closing, notices,
                                     requestIds, runLog, statusPass, composer);
    layout_ =
        std::make_shared<WindowLayoutModel>(c_.main, static_cast<WindowLayoutHost&>(*this), window);
    commands_ = std::make_shared<WorkspaceCommands>(
        static_cast<WorkspaceCommandsHost&>(*this),
        WorkspaceCommandsServices{closing, window, requestIds, conversation, runLog});
    inspector_ =
        std::make_shared<InspectorModel>(c_.main, static_cast<InspectorHost&>(*this), closing,
                                         notices, requestIds, conversation, window);
    // Both calls dereference the feature pointers, so they must follow the last make_shared. A
    // feature added to the window needs a line in each list it belongs to, and one in the
    // destructor.
    provideCommandScope();
    bindFeatures();
}

// Runs once, from the constructor. A change of client does not repeat it, since the feature
// objects stay the same and only their client changes.
void WorkspaceWindowModel::provideCommandScope() {
    // What the window's command rows act on: its feature models, which live as long as it.
    auto& scope = commands_->scope();
    scope.provide(*swarm_);
    scope.provide(*taskContext_);
    scope.provide(*conversations_);
    scope.provide(*checkpointRestore_);
    scope.provide(*navigatorRequests_);
    scope.provide(*approvals_);
    scope.provide(*instructionQueue_);
    scope.provide(*submission_);
    scope.provide(*posture_);
    scope.provide(*closingGate_);
    scope.provide(*runControl_);
    scope.provide(*layout_);
    scope.provide(*inspector_);
    scope.provide(*transcript_);
    scope.provide(*status_);
}

// Features are shared, and swarmPanel() hands one out, so a feature can outlive the window it
// holds as host. Each is therefore detached, after dispose(), which still needs them attached to
// the window.
WorkspaceWindowModel::~WorkspaceWindowModel() {
    dispose();
    swarm_->detach();
    taskContext_->detach();
    conversations_->detach();
    checkpointRestore_->detach();
    navigatorRequests_->detach();
    approvals_->detach();
    instructionQueue_->detach();
    submission_->detach();
    posture_->detach();
    closingGate_->detach();
    runControl_->detach();
    layout_->detach();
    commands_->detach();
    inspector_->detach();
    transcript_->detach();
    status_->detach();
}

// Only swaps and binds the client: it neither starts it nor resets the event sequence, the held
// events or the recovery state. connectReplacement() does those for a real reconnect.
void WorkspaceWindowModel::replaceClient(std::shared_ptr<WorkspaceClient> client) {
    // A new serial, never an address: a freed client's address can come back for the new one.
    client_ = std::move(client);
    // Must rise before bindFeatures(), which hands the number out. After the first swap the serial
    // goes from 1 to 2, so a reply made under 1 no longer matches.
    ++clientSerial_;
    bindFeatures();
    configureClient();
}

// Has to follow every change of client_ or clientSerial_; the constructor, replaceClient() and
// connectReplacement() all call it. A feature left out would go on using the old client.
void WorkspaceWindowModel::bindFeatures() {
    // Every feature sends through the bound client and drops the replies of an earlier one.
    swarm_->bind(client_, clientSerial_);
    conversations_->bind(client_, clientSerial_);
    checkpointRestore_->bind(client_, clientSerial_);
    navigatorRequests_->bind(client_, clientSerial_);
    approvals_->bind(client_, clientSerial_);
    instructionQueue_->bind(client_, clientSerial_);
    submission_->bind(client_, clientSerial_);
    posture_->bind(client_, clientSerial_);
    closingGate_->bind(client_, clientSerial_);
    runControl_->bind(client_, clientSerial_);
    // The commands take the client alone, without a serial.
    commands_->bind(client_);
    inspector_->bind(client_, clientSerial_);
}

// An injected generator wins, which lets a caller make ids predictable; without one each id is a
// fresh UUID.
std::string WorkspaceWindowModel::newRequestId() const {
    return c_.makeRequestId ? c_.makeRequestId() : makeUuid();
}

// Errs towards "busy": a run with no state text, or with a state not listed as terminal, counts as
// work. A pending request counts too, so the answer is true with an empty transcript while an
// instruction is still awaiting its outcome.
bool WorkspaceWindowModel::hasWork() const {
    for (const auto& run : transcript_->runs()) {
        const auto* state = jsonText(run, "state");
        if (!state || !TranscriptModel::terminalStates().contains(*state)) return true;
    }
    return submission_->pendingRequest().has_value();
}

// Every condition must hold at once. Without a view there can be no sheet, so the last test
// passes; a missing reasoning picker likewise counts as not pending.
bool WorkspaceWindowModel::canChooseModels() const {
    const bool pickerPending = c_.reasoningPicker && c_.reasoningPicker->pending();
    return !pickerPending && client_->isReady() &&
           client_->capabilities().contains("model-selection-v1") && !closing_ &&
           !(view() && view()->hasAttachedSheet());
}

// Unlike the model choice, this also waits for a conversation switch to finish, but it ignores a
// pending reasoning choice.
bool WorkspaceWindowModel::canOpenFile() const {
    return client_->isReady() && client_->capabilities().contains("file-search-v1") &&
           !conversations_->switchingConversation() && !closing_ &&
           !(view() && view()->hasAttachedSheet());
}

// Asking the command row keeps the menu item and the command under one rule. A missing row, or a
// row without an enabled test, gives false.
bool WorkspaceWindowModel::canToggleAgentDefer() const {
    const auto* row = workspaceCommandRegistry().find("swarm.toggleAgentDefer");
    return row && row->enabled && row->enabled(commands_->commandContext());
}

// The postponed rebuild and the folder check need no engine and run even when disconnected. The
// snapshot and the branch check wait for a ready client and are skipped once closing has begun.
void WorkspaceWindowModel::refreshOnActivation() {
    if (transcript_->needsRebuild()) transcript_->rebuildRows();
    c_.navigation->recheckWorkspaceFolderAccessIfNeeded();
    if (client_->isReady() && !closing_) {
        client_->requestSnapshot(false, nullptr);
        c_.navigation->checkViewportBranch();
    }
}

// A window still hidden keeps its rebuild pending. The timer is re-evaluated either way, since
// elapsedTickWanted() depends on visibility.
void WorkspaceWindowModel::refreshForVisibility() {
    if (transcript_->needsRebuild() && view() && view()->isVisible()) transcript_->rebuildRows();
    status_->updateElapsedTimer();
    c_.navigation->updateWalkthroughVisibility();
}

bool WorkspaceWindowModel::engineReady() const { return client_->isReady(); }

// The order of the tests matters: a minimized or fully covered window is unseen even if it is key,
// and only one that can be seen is split into key and background.
TranscriptHost::Visibility WorkspaceWindowModel::windowVisibility() const {
    const auto* v = view();
    if (!v || !v->hasWindow() || v->isMinimized() || !v->isVisible()) return Visibility::unseen;
    return v->isKey() ? Visibility::key : Visibility::background;
}

ScrollSituation WorkspaceWindowModel::transcriptScroll() const {
    return view() ? view()->scrollSituation() : ScrollSituation{};
}

void WorkspaceWindowModel::updateTranscriptTable(const TableUpdate& update) {
    if (view()) view()->updateTable(update);
}

// The constructor creates layout_ after the transcript model, which reaches this method through
// its host interface, hence the null test.
void WorkspaceWindowModel::jumpToLatestRow() {
    if (view()) view()->jumpLatest();
    if (layout_) layout_->transcriptFollowedToEnd();
}

void WorkspaceWindowModel::restoreTranscriptScroll(double originX, double originY) {
    if (view()) view()->restoreScroll(originX, originY);
}

// Suppose run A has ended, so active_ is empty and lastTurnRun_ is A. A late snapshot naming A
// sets active_ again but starts no turn, and the receipt stays. A snapshot naming B differs from
// both, so lastTurnRun_ becomes B and turnStarted() clears what A left.
void WorkspaceWindowModel::adoptRunState(std::optional<std::string> active,
                                         std::optional<ApprovalRequest> approval) {
    // However the window learnt of it (an event, a snapshot), another run at work is a new turn.
    // A snapshot taken before the last turn ended can still name that turn's run as active: it
    // is not a new one, and must not take away the receipt the turn just left.
    const bool started = active && active != active_ && active != lastTurnRun_;
    // Copied before the next line moves `active` away; after the move its value could no longer be
    // relied on.
    if (started) lastTurnRun_ = active;
    active_ = std::move(active);
    // Called once active_ already names the new run, so whatever it triggers sees the current
    // state.
    if (started) turnStarted();
    // Passed on even when empty: that is how an approval no longer outstanding leaves the banner.
    approvals_->setCurrent(std::move(approval));
}

// The walkthrough is brought up to date before the status pass, which reads the rebuilt runs
// through statusInputs().
void WorkspaceWindowModel::transcriptRebuilt(std::vector<TurnScrubberRail::TurnItem> /*turns*/) {
    // The turn rail reads the transcript's turns itself.
    taskContext_->updateWalkthrough();
    status_->update();
}

void WorkspaceWindowModel::showInWalkthrough(const std::optional<std::string>& run,
                                             const std::optional<std::string>& activity) {
    // Also makes the walkthrough follow the current instruction, which is where it stays when no
    // run is given. The tab is revealed even if there is no walkthrough view to select in.
    showWalkthrough();
    if (!c_.walkthrough) return;
    if (run) {
        // The run at work is followed live; any other is opened as a record. The activity is
        // selected last, because choosing a run first settles which one is on show.
        if (run == active_)
            c_.walkthrough->followCurrentInstruction();
        else
            c_.walkthrough->selectRecordedRun(*run);
    }
    if (activity) c_.walkthrough->selectActivity(*activity, true);
}

// Clearing the flag matters when this replaces a turn notice: the new text would otherwise vanish
// as soon as the next turn starts.
void WorkspaceWindowModel::showNotice(const std::string& text) {
    p_.notice = text;
    p_.noticeVisible = true;
    noticeEndsWithTurn_ = false;
    redraw();
}

// The flag is set after showNotice(), which resets it; in the other order it would be lost.
void WorkspaceWindowModel::showTurnNotice(const std::string& text) {
    showNotice(text);
    noticeEndsWithTurn_ = true;
}

void WorkspaceWindowModel::postureChanged(const PostureControlPresentation& /*control*/) {
    // The posture button reads the control itself; the status pass redraws it.
    status_->update();
}

// With receipts for turns T1 and T2 followed by a queued run without one, T2 gives true and T1
// false. A turn T9 that no run carries gives true, since the transcript holds nothing that
// contradicts it.
bool WorkspaceWindowModel::latestShownTurn(const std::string& turn) const {
    // The newest run that ran a turn decides; runs that never reached the engine's turn (queued,
    // stopped before they began) have no receipt and do not count.
    const auto& runs = transcript_->runs();
    // A first pass over all runs tells an unknown turn from an older one; the backward pass alone
    // would answer false for both.
    bool known = false;
    for (const auto& run : runs) {
        const auto* receipt = jsonMember(run, "receipt");
        const auto* id = receipt ? jsonFirstText(*receipt, {"turnId", "turn_id"}) : nullptr;
        if (id && *id == turn) known = true;
    }
    if (!known) return true;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        const auto* receipt = jsonMember(*run, "receipt");
        const auto* id = receipt ? jsonFirstText(*receipt, {"turnId", "turn_id"}) : nullptr;
        if (id) return *id == turn;
    }
    return true;
}

// Brings the window in line with files that have just changed on disk: receipt, transcript mark,
// notice, navigator and open file, in that order.
void WorkspaceWindowModel::turnEditsReverted(const std::string& notice,
                                             const std::optional<std::string>& revertedTurn) {
    if (c_.receiptBar) c_.receiptBar->hide();
    // The turn undone keeps its rows, marked, so that its "Completed" and its diff are not
    // taken for what the workspace holds. Turn ids repeat across engine processes: the newest
    // run with the id is the one.
    auto& runs = transcript_->mutableRuns();
    // Without a turn id the loop never starts and no row is marked, though the rest still happens.
    // If T1 stands in the second and the seventh run, the seventh is marked and the break leaves
    // the second alone.
    for (auto run = runs.rbegin(); revertedTurn && run != runs.rend(); ++run) {
        const auto* receipt = jsonMember(*run, "receipt");
        const auto* turn = receipt ? jsonFirstText(*receipt, {"turnId", "turn_id"}) : nullptr;
        if (!turn || *turn != *revertedTurn) continue;
        (*run)["undone"] = true;
        transcript_->rebuildRows();
        break;
    }
    showTurnNotice(notice);
    c_.navigation->refreshNavigation();
    // The inspector may still show the file as it was before the undo, so the same file is
    // requested again.
    if (const auto& file = inspector_->inspectedFile())
        c_.navigation->inspect({InspectionDestination::Kind::file, *file, false}, false);
}

void WorkspaceWindowModel::redraw() {
    if (view()) view()->render();
}

void WorkspaceWindowModel::showWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
    layout_->revealContextTab(WindowLayoutModel::ContextTab::walkthrough);
}

// No view gives an empty value and not zero, so the layout can tell an unknown width from a narrow
// one.
std::optional<double> WorkspaceWindowModel::windowWidth() const {
    if (!view()) return std::nullopt;
    return view()->windowWidth();
}

bool WorkspaceWindowModel::contextPanelVisible() const {
    return view() && view()->contextPanelVisible();
}

bool WorkspaceWindowModel::centerPreviewVisible() const {
    return view() && view()->centerPreviewVisible();
}

void WorkspaceWindowModel::adaptLayout() { c_.navigation->adapt(); }

void WorkspaceWindowModel::syncModelPicker() {
    if (c_.modelPicker) c_.modelPicker->syncPresentation(true);
}

void WorkspaceWindowModel::selectChangesList() { c_.navigation->selectChanges(); }

void WorkspaceWindowModel::followCurrentInstruction() {
    if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
}

void WorkspaceWindowModel::switchOffInAppPreview() {
    if (c_.projectRun && c_.projectRun->inAppPreviewEnabled()) c_.projectRun->switchOffInAppPreview();
}

void WorkspaceWindowModel::remeasureTranscript() {
    if (view()) view()->remeasureTranscript();
}

void WorkspaceWindowModel::scrollTranscriptToRow(std::size_t row) {
    if (view()) view()->scrollToRow(row);
}

void WorkspaceWindowModel::scrollTranscriptToEnd() {
    if (view()) view()->jumpLatest();
}

// Without a view the extent is the default one, not the last position seen.
WindowLayoutHost::TranscriptExtent WorkspaceWindowModel::transcriptExtent() const {
    if (!view()) return {};
    const auto scroll = view()->scrollSituation();
    return {scroll.visibleBottom, scroll.tableHeight};
}


// Taken afresh on each call, so the commands judge one consistent moment; a state kept for later
// does not follow the window.
WorkspaceActionState WorkspaceWindowModel::windowActionState() const {
    WorkspaceActionState s;
    s.ready = client_->isReady();
    s.processRunning = client_->processRunning();
    s.closing = closing_;
    s.capabilities = client_->capabilities();
    s.hasWork = hasWork();
    s.canOpenFile = canOpenFile();
    s.canChooseModels = canChooseModels();
    s.showingInspector = layout_->showingInspector();
    s.contextPanelVisible = view() && view()->contextPanelVisible();
    s.hasSheet = view() && view()->hasAttachedSheet();
    return s;
}

// Runs twice when the destructor follows tearDown(). Only releasePanels() guards itself, so
// whatever is added above it must tolerate a repeat.
void WorkspaceWindowModel::dispose() {
    // Replies to anything asked before are stale from now on.
    inspector_->dispose();
    navigatorRequests_->raiseNavigationGeneration();
    conversations_->dropReplies();
    taskContext_->dropWalkthroughReplies();
    posture_->dispose();
    transcript_->dispose();
    status_->dispose();
    // Drops a save still waiting to run and writes nothing itself; a caller that wants the draft
    // kept must save it first, as tearDown() does.
    submission_->cancelDraftSave();
    releasePanels();
}

// The waiting stop-and-send is cleared first, so that the end of the work does not send another
// message into a closing window.
void WorkspaceWindowModel::stopWorkForClose() {
    runControl_->setStopThenSend(std::nullopt);
    // An armed Force Stop stays the user's own choice on the Stop control.
    if (!runControl_->forceAvailable()) runControl_->stop();
}

// The viewport and the draft are saved while the panels are still in place; dispose() would cancel
// the draft save and release the navigation.
void WorkspaceWindowModel::tearDown() {
    c_.navigation->saveViewport();
    submission_->saveDraft();
    dispose();
    // Comes after dispose(), which has already given the client an empty set of callbacks, so this
    // failure is not shown as a lost connection in a window that is going away.
    if (!client_->closed()) client_->fail(std::string(RunControl::kConnectionClosed));
    // The hook is taken out before it is called, so a second teardown, even one the hook itself
    // causes, finds nothing to call.
    if (auto closed = std::exchange(runControl_->panels().onClosed, nullptr)) closed();
}

void WorkspaceWindowModel::releasePanels() {
    // A second teardown (the destructor after the window closed) finds nothing left to release.
    if (disposed_) return;
    // Set before anything is released, so that code called back during the steps below already
    // reads disposed() as true.
    disposed_ = true;
    runControl_->dispose();
    client_->install({});
    approvals_->dispose();
    instructionQueue_->dispose();
    c_.navigation->disposePanels();
    if (c_.walkthrough) c_.walkthrough->dispose();
    if (c_.projectRun) c_.projectRun->dispose();
    if (c_.modelPicker) {
        // The picker exists only while it is open, so the pointer is cleared once it is dismissed;
        // later passes test it for null.
        c_.modelPicker->dispose();
        c_.modelPicker->dismiss(false);
        c_.modelPicker = nullptr;
    }
    checkpointRestore_->disposeWindow();
}

// Refreshes just the two panels that depend on the run, without a full status pass.
void WorkspaceWindowModel::followRunChange() {
    approvals_->update();
    instructionQueue_->update();
}

// A full reconnect: everything tied to the old connection is dropped, while the transcript and the
// conversation stay on screen. The feature models are kept and bound again.
void WorkspaceWindowModel::connectReplacement(std::shared_ptr<WorkspaceClient> client) {
    client_ = std::move(client);
    ++clientSerial_;
    bindFeatures();
    approvals_->forgetConnection();

    // The sequence number and the held events belong to the old client's stream. Kept, they would
    // make the new engine's events look stale or out of order.
    stopped_ = false;
    sequence_ = 0;
    heldEvents_.clear();
    // A removal whose reply died with the old client would leave its entry disabled for good.
    instructionQueue_->forgetConnection();
    recovering_ = true;
    // The new engine may not know this conversation; what the user saw stays until it is clear.
    transcript_->keepRunsForNextEngine();
    checkpointRestore_->forgetRestoredAwayRuns();

    // Callbacks must be in place before start() below, or the first things the new client reports
    // could be missed.
    configureClient();
    p_.reconnectHidden = true;
    client_->start(folder_);
    status_->update();
}

// True means the editor holds something unsettled: unsaved edits, a save in progress or one with
// an unknown outcome. The user is then told why and the editor is brought forward. No editor, or a
// settled one, gives false and shows nothing.
bool WorkspaceWindowModel::holdMemoryDraft() {
    if (!c_.memoryWindow) return false;
    const auto state = c_.memoryWindow->state();
    if (!state.dirty && !state.uncertain && !state.saving) return false;
    showNotice(std::string(InspectorModel::kMemoryDraftNotice));
    c_.memoryWindow->present();
    return true;
}

// This does not touch lastTurnRun_, as the run's id is not known yet. When the run is later seen
// at work, adoptRunState() calls turnStarted() a second time, so that method must bear repeating.
void WorkspaceWindowModel::instructionLeaving() {
    transcript_->messageSent();
    // The next turn is under way: a fast one may end before the window sees it run.
    turnStarted();
}

// Gathers one consistent set of facts and changes nothing, so the decision can be made from the
// result alone. A new fact for the status line or the controls is added here.
StatusInputs WorkspaceWindowModel::statusInputs() const {
    StatusInputs in;
    const auto& client = *client_;
    const auto& capabilities = client.capabilities();
    in.connected = client.isReady();
    in.connection = connection_;
    in.processRunning = client.processRunning();
    in.instructionLimit = client.instructionLimit();
    in.queueLimit = client.queueLimit();
    in.checkpointsSupported = capabilities.contains("checkpoints-v1");
    in.autonomousExecution = capabilities.contains("autonomous-execution-v1");
    in.continuationSupported = capabilities.contains("task-continuation-v1");
    in.repairSupported = capabilities.contains("project-repair-v1");
    in.selfHealingSupported = capabilities.contains("project-self-healing-v1");

    in.work = hasWork();
    in.recoverable = canRequestRecovery();
    in.canChooseModels = canChooseModels();
    in.canOpenFile = canOpenFile();
    in.canSwitchConversation = conversations_->canSwitchConversation();
    in.stopEnabled = runControl_->stopEnabled();
    in.stopTitle = runControl_->stopTitle();

    in.closing = closing_;
    in.closingStatus = closingGate_->closingStatus();
    in.switchingConversation = conversations_->switchingConversation();
    // Here and for the other optional values only their presence is passed on, not the text or id
    // they hold.
    in.folderAccessDenied = folderAccessDenied_.has_value();
    in.submissionUncertain = submission_->uncertainSubmission().has_value();
    in.checkingSubmission = submission_->checkingSubmission();
    in.requestPending = submission_->pendingRequest().has_value();
    in.cancelRequested = runControl_->cancelRequested();
    in.stopThenSendPending = runControl_->stopThenSend().has_value();
    in.decidingApproval = approvals_->deciding().has_value();
    in.sideQuestionPending = submission_->sideQuestionPending().has_value();
    in.reasoningPending = c_.reasoningPicker && c_.reasoningPicker->pending();
    in.deferred = swarm_->swarmDeferred();
    in.draftSaveFailed = submission_->draftSaveFailed();

    in.composerText = composerText();
    // The text is trimmed just for this test, so blanks around a side question do not hide it;
    // composerText itself keeps them.
    in.sideQuestion =
        SubmissionController::sideQuestion(std::string(trimWhiteSpace(in.composerText)))
            .has_value();
    in.runs = transcript_->runs();
    in.active = active_;
    in.conversation = conversations_->currentConversation();
    return in;
}

// Refreshes the panels whose own state feeds the decision, and settles a finished stop, before the
// results are shown.
void WorkspaceWindowModel::prepareStatusPass() {
    if (c_.memoryWindow) c_.memoryWindow->render();
    const bool connected = client_->isReady();
    if (c_.reasoningPicker)
        c_.reasoningPicker->refresh(connected &&
                                    client_->capabilities().contains("reasoning-selection-v1"));
    if (!client_->capabilities().contains("model-selection-v1"))
        modelRow_.modelSwitchingUnsupported();
    if (c_.modelPicker) c_.modelPicker->refreshAvailability();
    // A stop ends once the engine acknowledged it and nothing is left running; the approval
    // banner then sees the stop's end in the same pass.
    runControl_->settleStop();
    approvals_->update();
}

// Stores the result without drawing; the redraw comes at the end of presentStatus().
void WorkspaceWindowModel::adoptStatus(const WorkspaceStatus& status) {
    p_.reconnectHidden = status.reconnect.hidden;
    instructionQueue_->update();
}

void WorkspaceWindowModel::presentStatus(const WorkspaceStatus& status) {
    if (c_.walkthrough) {
        c_.walkthrough->tick(status_->epochMillis());
        c_.walkthrough->setRecoveryAvailability(status.recoverySupported, status.recoveryEnabled,
                                                status.recoveryHint);
    }
    if (c_.projectRun) c_.projectRun->updateControls(status.repair);
    c_.navigation->updateWalkthroughVisibility();
    // Last, so the window draws with the walkthrough, run console and navigation already updated.
    redraw();
}

// The tick needs something to time and a window where it can be seen. With a run active in a
// minimized window this is false, and refreshForVisibility() asks again when the window returns.
bool WorkspaceWindowModel::elapsedTickWanted() const {
    const auto* v = view();
    return (active_ || submission_->pendingRequest() || submission_->sideQuestionPending()) &&
           client_->isReady() && v && v->hasWindow() && v->isVisible() && !v->isMinimized();
}

// Only the visibility changes; the text stays in the presentation until the next notice replaces
// it.
void WorkspaceWindowModel::hideNotice() {
    p_.noticeVisible = false;
    redraw();
}

// Goes through the command by name, so it behaves just as when the user picks that command.
void WorkspaceWindowModel::showChanges() { commands_->run("window.showChanges", {}); }

void WorkspaceWindowModel::showApprovalReview() { approvals_->showReview(); }

} // namespace vaveviv::core
