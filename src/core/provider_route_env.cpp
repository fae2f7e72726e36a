#include "core/provider_route_env.hpp"

#include "core/context_inspector_commands.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/openai_oauth_settings.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

std::optional<std::string> non_blank_trimmed(std::string_view text) {
    auto trimmed = plumbing::utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<ResolvedKey> key_from_credential_variables(const CredentialEnvironment& environment,
                                                         const domain::types::ProviderDescriptor& route) {
    for (std::string_view name : route.env_vars) {
        if (auto found = environment.lookup(name)) {
            if (auto key = non_blank_trimmed(found->value)) {
                std::string source = std::string(name) +
                                     (found->from_workspace() ? " in the workspace .env" : " in the environment");
                return ResolvedKey{std::move(*key), found->from_workspace(), std::move(source)};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> endpoint_override_variable(const CredentialEnvironment& environment,
                                                      const domain::types::ProviderDescriptor& route,
                                                      const std::optional<ResolvedKey>& key) {
    if (!route.endpoint_env_var) return std::nullopt;
    auto found = environment.lookup(*route.endpoint_env_var);
    if (!found) return std::nullopt;
    if (found->from_workspace() && key && !key->from_workspace_dotenv) return std::nullopt;
    return std::move(found->value);
}

std::string saved_key_source(std::string_view slot) {
    return "the key saved for '" + std::string(slot) + "' in the user configuration";
}

std::string key_source_of(const domain::types::AgentConfig& config) {
    if (!config.api_key || !non_blank_trimmed(*config.api_key)) return "none";
    if (config.api_key_source && !config.api_key_source->empty()) return *config.api_key_source;
    return "set";
}

RouteInUse route_in_use(const domain::types::AgentConfig& config, bool chatgpt_account_signed_in) {
    namespace catalog = domain::types::provider_catalog_data;
    const bool has_key = config.api_key && non_blank_trimmed(*config.api_key).has_value();
    const std::string canonical = domain::types::provider_registry::canonicalize_provider_id(config.provider);
    if (catalog::route_uses_chatgpt_account(canonical, config.base_url, domain::types::kDefaultOpenAiBaseUrl,
                                            has_key)) {
        if (chatgpt_account_signed_in) {
            return RouteInUse{std::string(catalog::kChatGptAccountRoute), domain::types::WireDialect::OpenaiResponses,
                              std::string(plumbing::openai_oauth_settings::kCodexBaseUrl), "the signed-in ChatGPT account"};
        }
        if (!has_key) {
            return RouteInUse{config.provider, configured_request_wire_dialect(config), config.base_url,
                              "none (no key and no ChatGPT account signed in)"};
        }
    }
    return RouteInUse{config.provider, configured_request_wire_dialect(config), config.base_url, key_source_of(config)};
}

} // namespace dz::core
