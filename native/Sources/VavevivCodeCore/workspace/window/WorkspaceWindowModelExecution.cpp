// Members of the window that run control and the neighbouring panels give their full
// behaviour; here they do what the event and connection code relies on.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::updateWalkthrough() {
    if (c_.walkthrough) c_.walkthrough->update(runs_, client_->isReady());
    c_.navigation->updateWalkthroughVisibility();
    c_.navigation->loadWalkthrough();
    if (c_.probe && c_.walkthrough) c_.probe->walkthroughChanged(c_.walkthrough->stage());
}

} // namespace vaveviv::core
