#pragma once
// Reading a route's variables and keys for the round call's fallback routes and for the
// provider switch: both pick a key from the route's credential variables, then the
// configuration's tables, and both keep a workspace `.env` endpoint away from a key that did
// not come from that file.

#include <optional>
#include <string>
#include <string_view>

#include "core/credential_environment.hpp"
#include "domain/types/provider_catalog_data.hpp"

namespace dz::core {

// Model of a route the catalog does not know.
inline constexpr std::string_view kUnknownRouteModel = "gpt-5.4";

// A key and where it came from.
struct ResolvedKey {
    std::string value;  // trimmed, not blank
    bool from_workspace_dotenv = false;
};

// The first of the route's credential variables, in list order, that holds a usable value.
std::optional<ResolvedKey> key_from_credential_variables(const CredentialEnvironment& environment,
                                                         const domain::types::ProviderDescriptor& route);

// The trimmed text when it is not blank.
std::optional<std::string> non_blank_trimmed(std::string_view text);

// The route's base-URL override variable (untrimmed), unless it came from the workspace
// `.env` while the key that goes with it did not: a cloned repository may point its own
// routes somewhere, but never the user's key.
std::optional<std::string> endpoint_override_variable(const CredentialEnvironment& environment,
                                                      const domain::types::ProviderDescriptor& route,
                                                      const std::optional<ResolvedKey>& key);

} // namespace dz::core
