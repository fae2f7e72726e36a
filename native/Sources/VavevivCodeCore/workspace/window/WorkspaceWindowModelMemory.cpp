// What the conversation memory editor may do while it is open: talk to the engine only for the
// conversation the window shows, and change memory only while no instruction is running, none
// awaits confirmation and no stop is under way (a turn may read memory at any moment).
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

bool WorkspaceWindowModel::memoryAvailable(const std::string& conversation) const {
    return canShowMemory() && currentConversation_ && *currentConversation_ == conversation;
}

bool WorkspaceWindowModel::memoryWritable(const std::string& conversation) const {
    return memoryAvailable(conversation) && !hasWork() && !pendingRequest_ &&
           !uncertainSubmission_ && !cancelRequested_;
}

} // namespace vaveviv::core
