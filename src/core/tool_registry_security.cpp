// The registry's per-turn security slots: posture override, constitution, approval gate,
// session approvals and approval log.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/tool_registry.hpp"

namespace dz::core {

void ToolRegistry::configure_turn_security(ExecutionPosture posture, std::optional<RepoConstitution> constitution,
                                           TurnApprovalGate gate) {
    {
        std::lock_guard lock(posture_override_mutex_);
        posture_override_ = posture;
    }
    std::shared_ptr<const RepoConstitution> next_constitution;
    if (constitution) next_constitution = std::make_shared<const RepoConstitution>(std::move(*constitution));
    {
        std::lock_guard lock(constitution_mutex_);
        constitution_.swap(next_constitution);
    }
    {
        std::lock_guard lock(approval_gate_mutex_);
        approval_gate_.swap(gate);
    }
    std::vector<std::string> old_log;
    {
        std::lock_guard lock(approval_log_mutex_);
        approval_log_.swap(old_log);
    }
    // The previous constitution, gate and log are dropped here, with no lock held.
}

void ToolRegistry::clear_turn_approval_gate() {
    TurnApprovalGate dropped;
    std::lock_guard lock(approval_gate_mutex_);
    approval_gate_.swap(dropped);
}

ToolRegistry::TurnApprovalGate ToolRegistry::exchange_turn_approval_gate(TurnApprovalGate gate) {
    std::lock_guard lock(approval_gate_mutex_);
    approval_gate_.swap(gate);
    return gate;
}

ToolRegistry::ExecutionPosture ToolRegistry::effective_posture_for(std::uint8_t requested) const {
    return ExecutionPosture::in_force(posture_override(), requested);
}

std::optional<ToolRegistry::ExecutionPosture> ToolRegistry::posture_override() const {
    std::lock_guard lock(posture_override_mutex_);
    return posture_override_;
}

std::shared_ptr<const ToolRegistry::RepoConstitution> ToolRegistry::turn_constitution() const {
    std::lock_guard lock(constitution_mutex_);
    return constitution_;
}

ToolRegistry::TurnApprovalGate ToolRegistry::approval_gate() const {
    std::lock_guard lock(approval_gate_mutex_);
    return approval_gate_;
}

std::vector<std::string> ToolRegistry::session_approvals() const {
    std::lock_guard lock(session_approvals_mutex_);
    return session_approvals_;
}

void ToolRegistry::approve_for_session(const std::string& key, std::string log_line) {
    std::lock_guard approvals(session_approvals_mutex_);
    if (std::ranges::find(session_approvals_, key) == session_approvals_.end()) session_approvals_.push_back(key);
    std::lock_guard log(approval_log_mutex_);
    approval_log_.push_back(std::move(log_line));
}

void ToolRegistry::append_approval_log(std::string line) {
    std::lock_guard lock(approval_log_mutex_);
    approval_log_.push_back(std::move(line));
}

std::vector<std::string> ToolRegistry::approval_log() const {
    std::lock_guard lock(approval_log_mutex_);
    return approval_log_;
}

} // namespace dz::core
