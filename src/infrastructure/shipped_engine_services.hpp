#pragma once
// The engine's outside services exactly as the program ships them: everything
// `make_engine_services` wires, plus the agent profiles, the session VFS, the real file and
// shell tools, and the answers of the services this build does not have yet. An absent
// service is never faked: the workspace probe is simply left out, and a due CI gate fails
// saying that its runner is not available.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_profile_source.hpp"
#include "core/ci_gate_runner.hpp"
#include "core/credential_environment.hpp"
#include "core/engine_services.hpp"

namespace dz::infrastructure {

// The summary of the gate receipt a due CI gate gets while no runner is part of the program.
inline constexpr std::string_view kCiGateRunnerUnavailable =
    "CI gate runner is not available in this build.";

// The built-in profiles and their aliases, with the workspace's own profiles file read by the
// CI gate's loader.
class BuiltinAgentProfileSource final : public core::IAgentProfileSource {
public:
    std::vector<AgentProfile> builtin_profiles() const override;
    AgentProfile default_profile() const override;
    std::optional<AgentProfile>
    resolve_with_custom(std::string_view id,
                        std::span<const AgentProfile> workspace_profiles) const override;
    std::vector<AgentProfile>
    load_workspace_profiles(const std::string& workspace_root) const override;
};

// Every run yields a receipt that did not pass, saying that no runner is available; nothing is
// started.
class UnavailableCiGateRunner final : public core::ICiGateRunner {
public:
    domain::types::CiGateReceipt
    run_ci_gate(const std::string& workspace_root,
                const domain::types::CiGatePolicy& policy) const override;
};

// `make_engine_services` completed with the profiles, a fresh `SessionVfs` per engine, the
// workspace file tools and the sandboxed shell, the workspace skills (one `SkillsIngestor` for
// the prompt and the skill tools), a skill tree per registry, the unavailable CI gate runner,
// the slash commands, and no workspace probe.
core::EngineServices make_shipped_engine_services(
    core::CredentialEnvironment environment = core::CredentialEnvironment());

} // namespace dz::infrastructure
