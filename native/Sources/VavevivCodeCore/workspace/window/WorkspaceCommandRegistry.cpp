// The one list of every feature that adds commands to the window: it sits with the window,
// which owns the features, so the command rows' own folder includes none of them.
#include "VavevivCodeCore/approvals/ApprovalsCommands.hpp"
#include "VavevivCodeCore/conversations/ConversationsCommands.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueCommands.hpp"
#include "VavevivCodeCore/drafts/SubmissionCommands.hpp"
#include "VavevivCodeCore/inspector/InspectorCommands.hpp"
#include "VavevivCodeCore/project_run/ProjectRunCommands.hpp"
#include "VavevivCodeCore/swarm/SwarmCommands.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/LayoutCommands.hpp"
#include "VavevivCodeCore/workspace/WindowCommands.hpp"
#include "VavevivCodeCore/workspace/window/PostureCommands.hpp"
#include "VavevivCodeCore/workspace/window/RunControlCommands.hpp"

namespace vaveviv::core {

const CommandRegistry& workspaceCommandRegistry() {
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        addInspectorCommands(r);
        addApprovalsCommands(r);
        addConversationsCommands(r);
        addProjectRunCommands(r);
        addSwarmCommands(r);
        addInstructionQueueCommands(r);
        addSubmissionCommands(r);
        addPostureCommands(r);
        addRunControlCommands(r);
        addLayoutCommands(r);
        addWindowCommands(r);
        return r;
    }();
    return registry;
}

} // namespace vaveviv::core
