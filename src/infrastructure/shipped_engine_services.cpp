/*
 * Builds the engine's service bundle in one pass: the base wiring comes first, then further slots
 * are filled with concrete implementations and the bundle is returned by value. The profile source
 * holds no state; its methods forward to static functions of `AgentProfile`, except that workspace
 * profiles are loaded through a temporary CI gate runner. The file tools and the bundle's `skills`
 * slot point at the same ingestor.
 */
#include "infrastructure/shipped_engine_services.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/slash_commands.hpp"
#include "domain/vision_and_dom_service.hpp"
#include "infrastructure/ci_gate/daz_ci_gate.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/shell/sandboxed_shell_runner.hpp"
#include "infrastructure/shipped_tool_families.hpp"
#include "infrastructure/vfs/vfs_store.hpp"
#include "infrastructure/vfs/vfs_store_probe.hpp"
#include "infrastructure/vfs/vfs_store_skills.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"

namespace dz::infrastructure {

using domain::types::AgentProfile;

std::vector<AgentProfile> BuiltinAgentProfileSource::builtin_profiles() const {
    return AgentProfile::builtin_profiles();
}

AgentProfile BuiltinAgentProfileSource::default_profile() const {
    return AgentProfile::default_profile();
}

std::optional<AgentProfile> BuiltinAgentProfileSource::resolve_with_custom(
    std::string_view id, std::span<const AgentProfile> workspace_profiles) const {
    return AgentProfile::resolve_with_custom(id, workspace_profiles);
}

std::vector<AgentProfile>
BuiltinAgentProfileSource::load_workspace_profiles(const std::string& workspace_root) const {
    return DazCiGateRunner{}.load_workspace_profiles(workspace_root);
}

core::EngineServices make_shipped_engine_services(core::CredentialEnvironment environment) {
    auto services = make_engine_services(std::move(environment));
    // The closure captures its own copy of the clock, so it does not depend on `services` after
    // the return. Each call makes a separate VFS owned by the caller.
    services.make_session_vfs = [clock = services.clock]() -> std::unique_ptr<core::ISessionVfs> {
        return std::make_unique<SessionVfs>(clock);
    };
    services.profiles = std::make_shared<BuiltinAgentProfileSource>();
    services.ci_gate_runner = std::make_shared<DazCiGateRunner>();
    // One ingestor serves the prompt, the inspectors and the skill tools alike.
    const auto skills = std::make_shared<SkillsIngestor>(std::make_shared<domain::VisionAndDom>());
    services.tool_services.file_tools = std::make_shared<WorkspaceFileTools>(skills);
    services.tool_services.shell_runner = std::make_shared<SandboxedShellRunner>();
    // The function itself is stored, not a result, so each call through this slot builds a new set
    // of services.
    services.tool_services.tool_families = shipped_tool_families;
    services.prompt_probe = std::make_shared<WorkspacePromptProbe>();
    services.skills = skills;
    services.slash_commands = std::make_shared<core::SlashCommands>(core::SlashCommandServices{
        .workspace_revision = [](const std::filesystem::path& root) { return vfs_store::workspace_revision(root); }});
    return services;
}

} // namespace dz::infrastructure
