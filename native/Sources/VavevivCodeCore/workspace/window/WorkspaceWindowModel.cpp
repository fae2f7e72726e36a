#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

#include <memory>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"

namespace vaveviv::core {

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
    layout_ = std::make_shared<WindowLayoutModel>(c_.main, static_cast<WindowLayoutHost&>(*this));
    commands_ = std::make_shared<WorkspaceCommands>(static_cast<WorkspaceCommandsHost&>(*this));
    commands_->bind(client_);
}

WorkspaceWindowModel::~WorkspaceWindowModel() {
    dispose();
    swarm_->detach();
    layout_->detach();
    commands_->detach();
}

void WorkspaceWindowModel::replaceClient(std::shared_ptr<WorkspaceClient> client) {
    // A new serial, never an address: a freed client's address can come back for the new one.
    client_ = std::move(client);
    ++clientSerial_;
    swarm_->bind(client_, clientSerial_);
    commands_->bind(client_);
    configureClient();
}

std::string WorkspaceWindowModel::newRequestId() const {
    return c_.makeRequestId ? c_.makeRequestId() : makeUuid();
}

const std::set<std::string, std::less<>>& WorkspaceWindowModel::terminalStates() {
    static const std::set<std::string, std::less<>> states = {
        "completed", "failed", "cancelled", "timed_out", "interrupted"};
    return states;
}

bool WorkspaceWindowModel::hasWork() const {
    for (const auto& run : runs_) {
        const auto* state = jsonText(run, "state");
        if (!state || !terminalStates().contains(*state)) return true;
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
           !switchingConversation_ && !closing_ && !(view() && view()->hasAttachedSheet());
}

bool WorkspaceWindowModel::canToggleAgentDefer() const {
    return client_->isReady() && !closing_ && !(view() && view()->hasAttachedSheet()) &&
           (swarm_->swarmDeferEnabled() || swarm_->swarmDeferred());
}

bool WorkspaceWindowModel::canReviewApproval() const {
    return currentApproval_.has_value() && !(view() && view()->hasAttachedSheet()) && !closing_;
}

bool WorkspaceWindowModel::canSwitchConversation() const {
    return client_->isReady() && client_->capabilities().contains("conversations") &&
           !hasWork() && !switchingConversation_ && !uncertainSubmission_ && !closing_;
}

void WorkspaceWindowModel::refreshOnActivation() {
    if (needsRebuild_) rebuildRows();
    c_.navigation->recheckWorkspaceFolderAccessIfNeeded();
    if (client_->isReady() && !closing_) {
        client_->requestSnapshot(false, nullptr);
        c_.navigation->checkViewportBranch();
    }
}

void WorkspaceWindowModel::refreshForVisibility() {
    if (needsRebuild_ && view() && view()->isVisible()) rebuildRows();
    updateElapsedTimer();
    c_.navigation->updateWalkthroughVisibility();
}

const TranscriptRow* WorkspaceWindowModel::row(std::size_t index) const {
    return index < rows_.size() ? &rows_[index] : nullptr;
}

bool WorkspaceWindowModel::rowExpanded(std::size_t index) const {
    return index < rows_.size() && expandedActions_.contains(rows_[index].id);
}

void WorkspaceWindowModel::toggleRow(std::size_t index) {
    if (index >= rows_.size()) return;
    const auto id = rows_[index].id;
    if (!expandedActions_.erase(id)) expandedActions_.insert(id);
    rebuildRows();
}

void WorkspaceWindowModel::openRowCheckpoint(std::size_t index) {
    if (index < rows_.size() && rows_[index].checkpoint) openCheckpoints(rows_[index].checkpoint);
}

void WorkspaceWindowModel::openRowAction(std::size_t index) {
    if (index >= rows_.size()) return;
    const auto row = rows_[index];
    showWalkthrough();
    if (!c_.walkthrough) return;
    if (row.runID) {
        if (row.runID == active_)
            c_.walkthrough->followCurrentInstruction();
        else
            c_.walkthrough->selectRecordedRun(*row.runID);
    }
    if (row.activityID) c_.walkthrough->selectActivity(*row.activityID, true);
}

void WorkspaceWindowModel::openRowDiff(std::size_t index) {
    if (index < rows_.size() && rows_[index].diffFile)
        c_.navigation->inspectDiff(*rows_[index].diffFile);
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

void WorkspaceWindowModel::showWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
    layout_->revealContextTab(WindowLayoutModel::ContextTab::walkthrough);
}

void WorkspaceWindowModel::showCheckpoints() { openCheckpoints(std::nullopt); }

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

void WorkspaceWindowModel::restoreTranscriptScroll(double originX, double originY) {
    if (view()) view()->restoreScroll(originX, originY);
}

WindowLayoutHost::TranscriptExtent WorkspaceWindowModel::transcriptExtent() const {
    if (!view()) return {};
    const auto scroll = view()->scrollSituation();
    return {scroll.visibleBottom, scroll.tableHeight};
}

bool WorkspaceWindowModel::windowShown() const { return view() && view()->hasWindow(); }

WorkspaceActionState WorkspaceWindowModel::windowActionState() const {
    WorkspaceActionState s;
    s.activePosture = activePosture_;
    s.ready = client_->isReady();
    s.processRunning = client_->processRunning();
    s.closing = closing_;
    s.capabilities = client_->capabilities();
    s.uncertainSubmission = uncertainSubmission_.has_value();
    s.checkingSubmission = checkingSubmission_;
    s.hasWork = hasWork();
    s.canOpenFile = canOpenFile();
    s.canChooseModels = canChooseModels();
    s.canToggleAgentDefer = canToggleAgentDefer();
    s.swarmDeferEnabled = swarm_->swarmDeferEnabled();
    s.swarmDeferred = swarm_->swarmDeferred();
    s.criticalReviewEnabled = swarm_->criticalReviewEnabled();
    s.diriduEnabled = swarm_->diriduEnabled();
    s.canShowMemory = canShowMemory();
    s.canShowContext = canShowContext();
    s.canCheckCode = canCheckCode();
    s.canShowSavedState = canShowSavedState();
    s.canSwitchConversation = canSwitchConversation();
    s.canReviewApproval = canReviewApproval();
    s.canDecideApproval = canDecideApproval();
    s.canRequestRecovery = canRequestRecovery();
    if (s.canRequestRecovery && s.capabilities.contains("task-continuation-v1"))
        s.latestContinuation =
            WorkspaceContinuation::latest(Json::array_t(runs_.begin(), runs_.end()));
    s.showingInspector = layout_->showingInspector();
    s.contextPanelVisible = view() && view()->contextPanelVisible();
    s.isContextMaximized = layout_->isContextMaximized();
    s.hasSheet = view() && view()->hasAttachedSheet();
    return s;
}

void WorkspaceWindowModel::dispose() {
    // Replies to anything asked before are stale from now on.
    ++generations_.viewportBranch;
    ++generations_.navigation;
    ++generations_.inspection;
    ++generations_.conversation;
    ++generations_.conversationSwitch;
    ++generations_.walkthroughLoad;
    ++postureGeneration_;
    if (c_.main) {
        if (layoutTimer_) c_.main->cancel(*layoutTimer_);
        if (viewportBranchTimer_) c_.main->cancel(*viewportBranchTimer_);
        if (elapsedTimer_) c_.main->cancel(*elapsedTimer_);
        if (draftTimer_) c_.main->cancel(*draftTimer_);
    }
    layoutTimer_.reset();
    viewportBranchTimer_.reset();
    elapsedTimer_.reset();
    draftTimer_.reset();
    disposeRunControl();
}

} // namespace vaveviv::core
