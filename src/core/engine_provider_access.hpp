#pragma once
// What the provider methods and model discovery need of the running engine: a copy of its
// configuration, and a switch to another HTTP provider after a key change. The engine's
// `ProviderSwitcher` implements it; tests use a fake that records each switch.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "domain/types/runtime.hpp"

namespace dz::core {

// The worker's in-memory map from provider key name (a route's credential id, or a
// provider name as a request wrote it) to API key.
using ProviderKeyVault = std::map<std::string, std::string>;

class IEngineProviderAccess {
public:
    virtual ~IEngineProviderAccess() = default;

    // A copy of the engine's current configuration, taken under its configuration lock.
    virtual domain::types::AgentConfig config_snapshot() const = 0;

    // Rebuilds the engine's provider for `provider_id`, starting from its current
    // configuration: the key table's non-blank entries become its per-provider keys (and the
    // endpoint table's its per-provider endpoints), a non-blank `api_key` is stored under the
    // route's credential slot (a present blank one removes that entry and the one under
    // `provider_id`, and leaves the route without a key), the model falls back to the route's
    // default when absent or blank, endpoint and wire dialect are resolved, and the new
    // provider and configuration are swapped in together. Failures stay inside the engine:
    // a route's errors appear when the provider is first used.
    virtual void switch_http_provider_with_vault(std::string_view provider_id, std::optional<std::string_view> model,
                                                 std::optional<std::string_view> endpoint_override,
                                                 std::optional<std::string_view> api_key,
                                                 const ProviderKeyVault& vault,
                                                 const std::map<std::string, std::string>& provider_endpoints) = 0;
};

} // namespace dz::core
