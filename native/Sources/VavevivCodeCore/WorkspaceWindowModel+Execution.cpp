// Members of the window that run control and the neighbouring panels give their full
// behaviour; here they do what the event and connection code relies on.
#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::adoptConversation(const std::string& conversation) {
    if (currentConversation_ == conversation) return;
    currentConversation_ = conversation;
    active_.reset();
}

void WorkspaceWindowModel::updateWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->update(runs_, client_->isReady());
    c_.navigation->updateWalkthroughVisibility();
    if (c_.probe && c_.walkthrough) c_.probe->walkthroughChanged(c_.walkthrough->stage());
}

void WorkspaceWindowModel::updateStatus() { render(); }

void WorkspaceWindowModel::applyPosture(ExecutionPostureStop posture) {
    ++postureGeneration_;
    activePosture_ = posture;
    refreshPostureControl();
    updateStatus();
}

void WorkspaceWindowModel::refreshPostureControl() {
    static constexpr std::string_view kTitles[] = {"Ask", "Accept Edits", "Plan", "Auto-Review",
                                                   "Full Access"};
    p_.postureTitle = "Posture: " + std::string(kTitles[activePosture_.value]);
}

void WorkspaceWindowModel::reconcileSubmission() {}
void WorkspaceWindowModel::saveDraft() {}
void WorkspaceWindowModel::updateElapsedTimer() {}

} // namespace vaveviv::core
