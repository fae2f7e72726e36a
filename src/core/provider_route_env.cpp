#include "core/provider_route_env.hpp"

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
            if (auto key = non_blank_trimmed(found->value)) return ResolvedKey{std::move(*key), found->from_workspace()};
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

} // namespace dz::core
