#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

#include <memory>

#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/navigation/NavigatorRequests.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kNoModelSwitchTooltip =
    "This runtime does not support model switching. Rebuild the app and runtime together.";

} // namespace

std::shared_ptr<WorkspaceWindowModel> WorkspaceWindowModel::create(
    std::string folder, std::shared_ptr<WorkspaceClient> client, Collaborators collaborators) {
    std::shared_ptr<WorkspaceWindowModel> model(
        new WorkspaceWindowModel(std::move(folder), std::move(client), std::move(collaborators)));
    model->configureClient();
    model->scheduleViewportBranchCheck();
    return model;
}

WorkspaceWindowModel::WorkspaceWindowModel(std::string folder,
                                           std::shared_ptr<WorkspaceClient> client,
                                           Collaborators collaborators)
    : folder_(std::move(folder)), client_(std::move(client)), clientSerial_(1),
      c_(std::move(collaborators)) {
    if (!c_.navigation) c_.navigation = &standInNavigation_;
    if (!c_.attachmentBar) c_.attachmentBar = &standInAttachmentBar_;
    swarm_ = std::make_shared<SwarmPanelModel>(c_.main, static_cast<SwarmPanelHost&>(*this));
    swarm_->bind(client_, clientSerial_);
    taskContext_ = std::make_shared<TaskContextModel>(static_cast<TaskContextHost&>(*this));
    conversations_ = std::make_shared<ConversationsModel>(static_cast<ConversationsHost&>(*this));
    conversations_->bind(client_, clientSerial_);
    checkpointRestore_ =
        std::make_shared<CheckpointRestore>(static_cast<CheckpointRestoreHost&>(*this));
    checkpointRestore_->bind(client_, clientSerial_);
    navigatorRequests_ =
        std::make_shared<NavigatorRequests>(c_.main, static_cast<NavigatorRequestsHost&>(*this));
    navigatorRequests_->bind(client_, clientSerial_);
    transcript_ =
        std::make_shared<TranscriptModel>(c_.main, static_cast<TranscriptHost&>(*this), folder_);
    status_ = std::make_shared<StatusModel>(c_.main, static_cast<StatusHost&>(*this));
}

WorkspaceWindowModel::~WorkspaceWindowModel() {
    dispose();
    swarm_->detach();
    taskContext_->detach();
    conversations_->detach();
    checkpointRestore_->detach();
    navigatorRequests_->detach();
    transcript_->detach();
    status_->detach();
}

void WorkspaceWindowModel::replaceClient(std::shared_ptr<WorkspaceClient> client) {
    // A new serial, never an address: a freed client's address can come back for the new one.
    client_ = std::move(client);
    ++clientSerial_;
    swarm_->bind(client_, clientSerial_);
    conversations_->bind(client_, clientSerial_);
    checkpointRestore_->bind(client_, clientSerial_);
    navigatorRequests_->bind(client_, clientSerial_);
    configureClient();
}

std::string WorkspaceWindowModel::newRequestId() const {
    return c_.makeRequestId ? c_.makeRequestId() : makeUuid();
}

bool WorkspaceWindowModel::hasWork() const {
    for (const auto& run : transcript_->runs()) {
        const auto* state = jsonText(run, "state");
        if (!state || !TranscriptModel::terminalStates().contains(*state)) return true;
    }
    return pendingRequest_.has_value();
}

bool WorkspaceWindowModel::canChooseModels() const {
    const bool pickerPending = c_.reasoningPicker && c_.reasoningPicker->pending();
    return !pickerPending && client_->isReady() &&
           client_->capabilities().contains("model-selection-v1") && !closing_ &&
           !(view() && view()->hasAttachedSheet());
}

bool WorkspaceWindowModel::canOpenFile() const {
    return client_->isReady() && client_->capabilities().contains("file-search-v1") &&
           !conversations_->switchingConversation() && !closing_ &&
           !(view() && view()->hasAttachedSheet());
}

bool WorkspaceWindowModel::canToggleAgentDefer() const {
    return client_->isReady() && !closing_ && !(view() && view()->hasAttachedSheet()) &&
           (swarm_->swarmDeferEnabled() || swarm_->swarmDeferred());
}

bool WorkspaceWindowModel::canReviewApproval() const {
    return currentApproval_.has_value() && !(view() && view()->hasAttachedSheet()) && !closing_;
}

void WorkspaceWindowModel::refreshOnActivation() {
    if (transcript_->needsRebuild()) transcript_->rebuildRows();
    c_.navigation->recheckWorkspaceFolderAccessIfNeeded();
    if (client_->isReady() && !closing_) {
        client_->requestSnapshot(false, nullptr);
        c_.navigation->checkViewportBranch();
    }
}

void WorkspaceWindowModel::adaptToWindowWidth() {
    c_.navigation->adapt();
    if (c_.modelPicker) c_.modelPicker->syncPresentation(true);
}

void WorkspaceWindowModel::refreshForVisibility() {
    if (transcript_->needsRebuild() && view() && view()->isVisible()) transcript_->rebuildRows();
    status_->updateElapsedTimer();
    c_.navigation->updateWalkthroughVisibility();
}

bool WorkspaceWindowModel::engineReady() const { return client_->isReady(); }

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

void WorkspaceWindowModel::jumpToLatestRow() {
    if (view()) view()->jumpLatest();
}

void WorkspaceWindowModel::restoreTranscriptScroll(double originX, double originY) {
    if (view()) view()->restoreScroll(originX, originY);
}

void WorkspaceWindowModel::adoptRunState(std::optional<std::string> active,
                                         std::optional<ApprovalRequest> approval) {
    active_ = std::move(active);
    currentApproval_ = std::move(approval);
}

void WorkspaceWindowModel::transcriptRebuilt(std::vector<TurnScrubberRail::TurnItem> turns) {
    p_.turns = std::move(turns);
    taskContext_->updateWalkthrough();
    updateStatus();
}

void WorkspaceWindowModel::showInWalkthrough(const std::optional<std::string>& run,
                                             const std::optional<std::string>& activity) {
    showWalkthrough();
    if (!c_.walkthrough) return;
    if (run) {
        if (run == active_)
            c_.walkthrough->followCurrentInstruction();
        else
            c_.walkthrough->selectRecordedRun(*run);
    }
    if (activity) c_.walkthrough->selectActivity(*activity, true);
}

void WorkspaceWindowModel::showNotice(const std::string& text) {
    p_.notice = text;
    p_.noticeVisible = true;
    render();
}

void WorkspaceWindowModel::render() {
    if (view()) view()->render();
}

void WorkspaceWindowModel::scheduleViewportBranchCheck() {
    if (!c_.main) return;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    viewportBranchTimer_ = c_.main->postAt(
        c_.main->now() + std::chrono::duration_cast<MainQueue::Duration>(kViewportBranchInterval),
        [weak] {
            const auto self = weak.lock();
            if (!self) return;
            self->viewportBranchTimer_.reset();
            const auto* v = self->view();
            if (v && v->hasWindow() && v->isVisible() && !v->isMinimized() && !self->closing_)
                self->c_.navigation->checkViewportBranch();
            self->scheduleViewportBranchCheck();
        });
}

void WorkspaceWindowModel::switchSurface(Surface surface) {
    surface_ = surface;
    if (surface_ == Surface::taskContext && view() && view()->windowWidth() < kCompactWidth) {
        compactSidebarRevealed_ = false;
        showingInspector_ = true;
    }
    c_.navigation->adapt();
}

void WorkspaceWindowModel::showWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
    contextTab_ = ContextTab::walkthrough;
    showingInspector_ = true;
    switchSurface(Surface::taskContext);
}

void WorkspaceWindowModel::showProjectRun() {
    contextTab_ = ContextTab::run;
    showingInspector_ = true;
    switchSurface(Surface::taskContext);
}

void WorkspaceWindowModel::changeContext(ContextTab tab) {
    contextTab_ = tab;
    showingInspector_ = true;
    surface_ = Surface::taskContext;
    if (tab == ContextTab::walkthrough && c_.walkthrough) c_.walkthrough->followCurrentInstruction();
    if (tab == ContextTab::changes) c_.navigation->selectChanges();
    c_.navigation->adapt();
}

void WorkspaceWindowModel::toggleContextBrowser() {
    browsingCompact_ = !browsingCompact_;
    c_.navigation->adapt();
}

void WorkspaceWindowModel::toggleMaximizeContext() {
    if (!showingInspector_ || !view() || !view()->contextPanelVisible()) return;
    isContextMaximized_ = !isContextMaximized_;
    c_.navigation->adapt();
}

bool WorkspaceWindowModel::handleEscape() {
    if (!view() || !view()->centerPreviewVisible()) return true;
    if (c_.projectRun && c_.projectRun->inAppPreviewEnabled()) c_.projectRun->switchOffInAppPreview();
    return false;
}

void WorkspaceWindowModel::dispose() {
    // Replies to anything asked before are stale from now on.
    ++generations_.viewportBranch;
    navigatorRequests_->raiseNavigationGeneration();
    ++generations_.inspection;
    conversations_->dropReplies();
    taskContext_->dropWalkthroughReplies();
    ++postureGeneration_;
    transcript_->dispose();
    status_->dispose();
    if (c_.main) {
        if (viewportBranchTimer_) c_.main->cancel(*viewportBranchTimer_);
        if (draftTimer_) c_.main->cancel(*draftTimer_);
    }
    viewportBranchTimer_.reset();
    draftTimer_.reset();
    disposeRunControl();
}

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
    in.stopEnabled = stopEnabled();
    in.stopTitle = stopTitle_;

    in.closing = closing_;
    in.switchingConversation = conversations_->switchingConversation();
    in.folderAccessDenied = folderAccessDenied_.has_value();
    in.submissionUncertain = uncertainSubmission_.has_value();
    in.checkingSubmission = checkingSubmission_;
    in.requestPending = pendingRequest_.has_value();
    in.cancelRequested = cancelRequested_;
    in.stopThenSendPending = stopThenSend_.has_value();
    in.decidingApproval = decidingApproval_.has_value();
    in.sideQuestionPending = sideQuestionPending_.has_value();
    in.reasoningPending = c_.reasoningPicker && c_.reasoningPicker->pending();
    in.deferred = swarm_->swarmDeferred();
    in.draftSaveFailed = draftSaveFailed_;

    in.composerText = composerText();
    in.sideQuestion = sideQuestion(std::string(trimWhiteSpace(in.composerText))).has_value();
    in.runs = transcript_->runs();
    in.active = active_;
    in.conversation = conversations_->currentConversation();
    return in;
}

void WorkspaceWindowModel::prepareStatusPass() {
    if (c_.memoryWindow) c_.memoryWindow->render();
    const bool connected = client_->isReady();
    if (c_.reasoningPicker)
        c_.reasoningPicker->refresh(connected &&
                                    client_->capabilities().contains("reasoning-selection-v1"));
    if (!client_->capabilities().contains("model-selection-v1"))
        p_.modelButtonTooltip = std::string(kNoModelSwitchTooltip);
    if (c_.modelPicker) c_.modelPicker->refreshAvailability();
    // A stop ends once the engine acknowledged it and nothing is left running; the approval
    // banner then sees the stop's end in the same pass.
    settleStop();
    updateApproval();
}

void WorkspaceWindowModel::adoptStatus(const WorkspaceStatus& status) {
    p_.reconnectHidden = status.reconnectHidden;
    updateQueue();
}

void WorkspaceWindowModel::presentStatus(const WorkspaceStatus& status) {
    if (c_.walkthrough) {
        c_.walkthrough->tick(status_->epochMillis());
        c_.walkthrough->setRecoveryAvailability(status.recoverySupported, status.recoveryEnabled,
                                                status.recoveryHint);
    }
    if (c_.projectRun) c_.projectRun->updateControls(status.repair);
    c_.navigation->updateWalkthroughVisibility();
    render();
}

bool WorkspaceWindowModel::elapsedTickWanted() const {
    const auto* v = view();
    return (active_ || pendingRequest_ || sideQuestionPending_) && client_->isReady() && v &&
           v->hasWindow() && v->isVisible() && !v->isMinimized();
}

void WorkspaceWindowModel::hideNotice() {
    p_.noticeVisible = false;
    render();
}

} // namespace vaveviv::core
