// Members of the window that run control and the neighbouring panels give their full
// behaviour; here they do what the event and connection code relies on.
#include "VavevivCodeCore/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::adoptConversation(const std::string& conversation) {
    if (currentConversation_ == conversation) return;
    currentConversation_ = conversation;
    active_.reset();
    // A receipt belongs to the conversation whose turn it describes.
    if (c_.receiptBar) c_.receiptBar->hide();
}

void WorkspaceWindowModel::updateWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->update(runs_, client_->isReady());
    c_.navigation->updateWalkthroughVisibility();
    if (c_.probe && c_.walkthrough) c_.probe->walkthroughChanged(c_.walkthrough->stage());
}

} // namespace vaveviv::core
