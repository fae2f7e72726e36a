// The one list of every feature that installs commands into the window: it sits with the window,
// which owns the features, so the command rows' own folder includes none of them.
#include "VavevivCodeCore/approvals/ApprovalsCommands.hpp"
#include "VavevivCodeCore/conversations/ConversationsCommands.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueCommands.hpp"
#include "VavevivCodeCore/drafts/SubmissionCommands.hpp"
#include "VavevivCodeCore/inspector/InspectorCommands.hpp"
#include "VavevivCodeCore/project_run/ProjectRunCommands.hpp"
#include "VavevivCodeCore/swarm/SwarmCommands.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/FeatureSite.hpp"
#include "VavevivCodeCore/workspace/LayoutCommands.hpp"
#include "VavevivCodeCore/workspace/WindowCommands.hpp"
#include "VavevivCodeCore/workspace/window/PostureCommands.hpp"
#include "VavevivCodeCore/workspace/window/RunControlCommands.hpp"

namespace vaveviv::core {

const CommandRegistry& workspaceCommandRegistry() {
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        FeatureSite site{r};
        installInspector(site);
        installApprovals(site);
        installConversations(site);
        installProjectRun(site);
        installSwarm(site);
        installInstructionQueue(site);
        installSubmission(site);
        installPosture(site);
        installRunControl(site);
        installLayout(site);
        installWindow(site);
        return r;
    }();
    return registry;
}

} // namespace vaveviv::core
