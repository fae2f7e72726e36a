#pragma once
// The pieces behind the `/provider` and `/model` replies that need no engine: the readiness
// of a route, the provider listing, the fallback-chain tokens and the wire dialect the
// configuration implies. The engine's command methods use them; the command-line
// `providers` mode renders the same listing from a configuration and an environment.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_environment.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/tool_types.hpp"

namespace dz::core {

// What the first line of the `/tools` listing counts, taken from the context snapshot.
struct ToolSchemaTally {
    std::uint64_t active_count = 0;
    std::uint64_t active_tokens = 0;
    std::uint64_t full_tokens = 0;
};

// The `/tools` listing: a heading with the counts, then one line per specification in order,
// tagged "[CORE]    ", "[UNLOCKED]" (its name is in `unlocked`) or "[DEFERRED]", the name
// padded to 26 columns (longer names are not cut). No final line feed.
std::string render_tools_listing(std::span<const domain::types::ToolSpec> specs,
                                 std::span<const std::string> unlocked,
                                 const ToolSchemaTally& tally);

// The number of routes the provider replies announce. It is part of the replies' wording,
// so it stays fixed even when the table changes; it equals the routes that are not retired.
inline constexpr std::size_t kSupportedRouteCount = 65;

// The five-character readiness label of a route in the listing: "LOCAL" for a local route
// or one that needs no key, "READY" when a key is stored for it, it is the configured
// provider with a configured key, or one of its credential variables holds a usable value;
// "  -- " otherwise.
std::string_view provider_readiness(const domain::types::ProviderDescriptor& route,
                                    const domain::types::AgentConfig& config,
                                    const CredentialEnvironment& environment);

// "Supported Riveruvu Providers (65 canonical routes):" and one line per route that is not
// retired, in table order, the configured provider marked with "▸". No final line feed.
std::string render_providers_listing(const domain::types::AgentConfig& config,
                                     const CredentialEnvironment& environment);

// The tokens of a fallback chain as typed: separated by commas or Unicode white space,
// trimmed, empty ones skipped, and those whose part before the first ':' names a retired
// route dropped. Unknown names stay in; the round call resolves them when it uses them.
std::vector<std::string> fallback_provider_tokens(std::string_view text);

// The dialect and upstream model of the configured route after model-aware resolution: the
// catalog's dialect for a known provider, otherwise the one the base URL implies; with
// `apply_override`, a valid wire override in the configuration wins over both.
domain::types::provider_catalog_data::ModelAwareRoute configured_model_aware_route(
    const domain::types::AgentConfig& config, bool apply_override);
// The dialect of the configured route after model-aware resolution, without the override.
domain::types::WireDialect configured_route_wire_dialect(const domain::types::AgentConfig& config);
// The same, except that a valid wire override in the configuration wins: the dialect the
// next request would be written in.
domain::types::WireDialect configured_request_wire_dialect(
    const domain::types::AgentConfig& config);

} // namespace dz::core
