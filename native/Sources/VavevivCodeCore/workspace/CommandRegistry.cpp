#include "VavevivCodeCore/workspace/CommandRegistry.hpp"

#include <algorithm>
#include <utility>

#include "VavevivCodeCore/approvals/ApprovalsCommands.hpp"
#include "VavevivCodeCore/conversations/ConversationsCommands.hpp"
#include "VavevivCodeCore/inspector/InspectorCommands.hpp"
#include "VavevivCodeCore/project_run/ProjectRunCommands.hpp"

namespace vaveviv::core {

void CommandRegistry::add(CommandRow row) { rows_.push_back(std::move(row)); }

const CommandRow* CommandRegistry::find(std::string_view id) const {
    const auto found = std::ranges::find(rows_, id, &CommandRow::id);
    return found == rows_.end() ? nullptr : &*found;
}

const CommandRegistry& workspaceCommandRegistry() {
    static const CommandRegistry registry = [] {
        CommandRegistry r;
        addInspectorCommands(r);
        addApprovalsCommands(r);
        addConversationsCommands(r);
        addProjectRunCommands(r);
        return r;
    }();
    return registry;
}

} // namespace vaveviv::core
