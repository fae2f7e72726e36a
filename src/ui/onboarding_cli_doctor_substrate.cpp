// The doctor's look at the engine a workspace would get: a throwaway engine built from the
// built-in defaults (not the user configuration), asked for its context snapshot, dropped.

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "infrastructure/shipped_engine_services.hpp"
#include "ui/onboarding_cli.hpp"

namespace dz::ui::onboarding_cli {

SubstrateReport inspect_default_substrate(const std::filesystem::path& workspace) {
    const auto config = domain::types::AgentConfig::make_default();
    // Built but never called: the snapshot sends no request.
    auto provider = infrastructure::HttpProvider::make(config.provider, config.base_url,
                                                       config.api_key, config.request_timeout_ms);
    std::error_code ec;
    auto root = std::filesystem::absolute(workspace, ec);
    if (ec) root = workspace;
    auto engine = core::AgentEngine::create(root.string(), config, std::move(provider),
                                            infrastructure::make_shipped_engine_services());
    auto snapshot = engine->context_inspector().snapshot("");
    return SubstrateReport{
        .active_tool_count = snapshot.toolActiveCount,
        .deferred_tool_count = snapshot.deferredSpecialistTools.size(),
        .system_prompt_tokens = snapshot.systemTotalTokens,
        .cache_prefix_hash = std::move(snapshot.cachePrefixHash),
        .prompt_profile = std::move(snapshot.profile),
        .agent_profile = std::move(snapshot.agentProfile),
        .ruzedozev_detected = snapshot.ruzedozevDetected,
        .governance_warnings = std::move(snapshot.governanceWarnings),
    };
}

} // namespace dz::ui::onboarding_cli
