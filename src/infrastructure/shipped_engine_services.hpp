#pragma once
// The engine's outside services exactly as the program ships them: everything
// `make_engine_services` wires, plus the agent profiles, the session VFS, the real file and
// shell tools, the CI gate and the workspace probe.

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

// `make_engine_services` completed with the profiles, a fresh `SessionVfs` per engine, the
// workspace file tools and the sandboxed shell, the workspace skills (one `SkillsIngestor` for
// the prompt and the skill tools), a skill tree per registry, the CI gate runner, the slash
// commands and the workspace probe.
core::EngineServices make_shipped_engine_services(
    core::CredentialEnvironment environment = core::CredentialEnvironment());

} // namespace dz::infrastructure
