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
    model->inspector_->scheduleViewportBranchCheck();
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
    inspector_ = std::make_shared<InspectorModel>(c_.main, static_cast<InspectorHost&>(*this));
    inspector_->bind(client_, clientSerial_);
}

WorkspaceWindowModel::~WorkspaceWindowModel() {
    dispose();
    swarm_->detach();
    inspector_->detach();
}

void WorkspaceWindowModel::replaceClient(std::shared_ptr<WorkspaceClient> client) {
    // A new serial, never an address: a freed client's address can come back for the new one.
    client_ = std::move(client);
    ++clientSerial_;
    swarm_->bind(client_, clientSerial_);
    inspector_->bind(client_, clientSerial_);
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

void WorkspaceWindowModel::adaptToWindowWidth() {
    c_.navigation->adapt();
    if (c_.modelPicker) c_.modelPicker->syncPresentation(true);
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

void WorkspaceWindowModel::showCheckpoints() { openCheckpoints(std::nullopt); }

bool WorkspaceWindowModel::handleEscape() {
    if (!view() || !view()->centerPreviewVisible()) return true;
    if (c_.projectRun && c_.projectRun->inAppPreviewEnabled()) c_.projectRun->switchOffInAppPreview();
    return false;
}

void WorkspaceWindowModel::dispose() {
    // Replies to anything asked before are stale from now on.
    inspector_->dispose();
    ++generations_.navigation;
    ++generations_.conversation;
    ++generations_.conversationSwitch;
    ++generations_.walkthroughLoad;
    ++postureGeneration_;
    if (c_.main) {
        if (layoutTimer_) c_.main->cancel(*layoutTimer_);
        if (elapsedTimer_) c_.main->cancel(*elapsedTimer_);
        if (draftTimer_) c_.main->cancel(*draftTimer_);
    }
    layoutTimer_.reset();
    elapsedTimer_.reset();
    draftTimer_.reset();
    disposeRunControl();
}

} // namespace vaveviv::core
