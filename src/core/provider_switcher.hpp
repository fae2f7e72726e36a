#pragma once
// Switching the engine's provider and model, and the replies of the commands that do it
// (`/model`, `/reasoning`, `/provider`), with the model routing and catalog reads they share.
// A switch works on a copy of the engine's configuration and installs it with a freshly
// built provider through the engine's one swap, so a turn already running keeps the provider
// and configuration it read. The engine owns one switcher; callers that switch (the worker's
// model and credential methods, the slash commands, the command line) are handed it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_provider_access.hpp"
#include "domain/interfaces/model_pricing_registry.hpp"
#include "domain/pricing_and_taxonomy.hpp"

namespace dz::core {

class AgentEngine;

class ProviderSwitcher final : public IEngineProviderAccess {
public:
    explicit ProviderSwitcher(AgentEngine& engine) : engine_(engine) {}

    domain::types::AgentConfig config_snapshot() const override;

    // Rebuilds the provider for a route and installs it with a matching configuration.
    // Blank texts count as absent, except a present blank key, which clears the route's
    // stored key.
    void switch_http_provider_with_vault(
        std::string_view provider_id, std::optional<std::string_view> model,
        std::optional<std::string_view> endpoint, std::optional<std::string_view> api_key,
        const ProviderKeyVault& key_table,
        const std::map<std::string, std::string>& endpoint_table) override;
    // Changes the model alone (the provider is not rebuilt).
    void set_model(std::string_view model);

    // The model a turn should use: "auto" routed to the provider's strong or fast tier,
    // anything else unchanged.
    domain::RoutingDecision route_turn_model(std::string_view provider_id, std::string_view model,
                                             std::string_view prompt) const;
    domain::interfaces::CatalogSnapshot model_catalog_snapshot() const;
    void trigger_model_catalog_auto_refresh() const;
    std::vector<std::string> detect_local_models() const;

    // Each takes the command's argument text and returns the reply; none fails. Switches go
    // through the operations above and the engine's settings, and report the configuration
    // as it reads after.
    std::string inspect_or_switch_model(std::string_view argument);
    std::string inspect_or_switch_reasoning(std::string_view argument);
    // Also answers the command-line `providers` mode with the argument "list".
    std::string inspect_or_switch_provider(std::string_view argument);

private:
    AgentEngine& engine_;
};

} // namespace dz::core
