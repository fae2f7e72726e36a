/*
 * Hands out `config` as the test left it and turns each switch call into one entry of `switches`,
 * in call order. A switch is only recorded: it leaves `config` as it was, so a later snapshot does
 * not show the new provider.
 */
#pragma once
// An engine stand-in for the provider methods and discovery: a configuration the test sets,
// and a record of every provider switch asked of it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_provider_access.hpp"

namespace dz::testing {

// Owns all its values, so an entry stays valid after the caller's string views are gone.
struct RecordedProviderSwitch {
    std::string provider_id;
    std::optional<std::string> model;
    std::optional<std::string> endpoint_override;
    std::optional<std::string> api_key;
    core::ProviderKeyVault vault;
    std::map<std::string, std::string> provider_endpoints;

    // Compares every member, so a test can check a whole switch with one comparison.
    bool operator==(const RecordedProviderSwitch&) const = default;
};

class FakeEngineProviderAccess final : public core::IEngineProviderAccess {
public:
    domain::types::AgentConfig config;
    std::vector<RecordedProviderSwitch> switches;

    domain::types::AgentConfig config_snapshot() const override { return config; }

    void switch_http_provider_with_vault(std::string_view provider_id, std::optional<std::string_view> model,
                                         std::optional<std::string_view> endpoint_override,
                                         std::optional<std::string_view> api_key,
                                         const core::ProviderKeyVault& vault,
                                         const std::map<std::string, std::string>& provider_endpoints) override {
        // Keeps an absent value distinct from an empty one: nullopt stays nullopt, while ""
        // becomes a present, empty string.
        const auto own = [](std::optional<std::string_view> text) {
            return text ? std::optional<std::string>(*text) : std::nullopt;
        };
        // The values are matched to the struct's members by position, so their order must follow
        // its declaration.
        switches.push_back(
            {std::string(provider_id), own(model), own(endpoint_override), own(api_key), vault, provider_endpoints});
    }
};

} // namespace dz::testing
