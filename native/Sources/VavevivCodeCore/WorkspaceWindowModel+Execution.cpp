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

void WorkspaceWindowModel::applyPosture(ExecutionPostureStop posture) {
    ++postureGeneration_;
    activePosture_ = posture;
    refreshPostureControl();
    updateStatus();
}

void WorkspaceWindowModel::applyPosture(ExecutionPostureStop posture, bool syncRemote) {
    applyPosture(posture);
    if (!syncRemote || !client_->isReady() || closing_) return;
    const auto generation = postureGeneration_;
    send("posture.set", {{"posture", std::string(posture.rawValue())}},
         [generation](WorkspaceWindowModel& self, const Json& result) {
             if (self.postureGeneration_ != generation) return;
             const auto* word = jsonText(result, "posture");
             const auto adopted = word ? ExecutionPostureStop::parse(*word) : std::nullopt;
             if (!adopted) return;
             self.activePosture_ = *adopted;
             self.refreshPostureControl();
             self.updateStatus();
         });
}

void WorkspaceWindowModel::undoLastTurn() {}

void WorkspaceWindowModel::refreshPostureControl() {
    static constexpr std::string_view kTitles[] = {"Ask", "Accept Edits", "Plan", "Auto-Review",
                                                   "Full Access"};
    p_.postureTitle = "Posture: " + std::string(kTitles[activePosture_.value]);
}

} // namespace vaveviv::core
