#pragma once
// Agent profiles for engine tests: four built-ins with the real ids (only "strict-ci" and
// "research-readonly" carry a default posture), a blank id resolved to the default as the
// shipped source does, and workspace profiles the test sets, handed back on every load and
// counted.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/agent_profile_source.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::testing {

class FakeAgentProfileSource : public core::IAgentProfileSource {
public:
    static AgentProfile profile(std::string id, std::optional<domain::types::ExecutionPosture> posture = {}) {
        AgentProfile p;
        p.id = std::move(id);
        p.name = p.id;
        p.methodology = "methodology of " + p.id;
        p.defaultPosture = posture;
        p.ciGate.theme = p.id + "-theme";
        return p;
    }

    std::vector<AgentProfile> builtin_profiles() const override {
        using P = domain::types::ExecutionPosture;
        return {profile("ruzedozev-architect"), profile("strict-ci", P::Ask), profile("fast-patch"),
                profile("research-readonly", P::Plan)};
    }

    AgentProfile default_profile() const override { return builtin_profiles().front(); }

    std::optional<AgentProfile> resolve_with_custom(std::string_view id,
                                                    std::span<const AgentProfile> workspace) const override {
        // As the shipped source: a blank id names the default profile.
        if (plumbing::utf8::trim(id).empty()) return default_profile();
        for (const auto& builtin : builtin_profiles()) {
            if (builtin.id == id) return builtin;
        }
        const std::string wanted = plumbing::ascii_lower(plumbing::utf8::trim(id));
        for (const auto& custom : workspace) {
            if (custom.id == wanted) return custom;
        }
        return std::nullopt;
    }

    std::vector<AgentProfile> load_workspace_profiles(const std::string& workspace_root) const override {
        ++loads;
        std::lock_guard lock(mutex_);
        last_root = workspace_root;
        return workspace_profiles;
    }

    void set_workspace_profiles(std::vector<AgentProfile> profiles) {
        std::lock_guard lock(mutex_);
        workspace_profiles = std::move(profiles);
    }

    mutable std::atomic<int> loads{0};
    mutable std::string last_root;

private:
    mutable std::mutex mutex_;
    std::vector<AgentProfile> workspace_profiles;
};

} // namespace dz::testing
