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
#include "domain/types/runtime.hpp"

namespace dz::core {

// Model of a route the catalog does not know.
inline constexpr std::string_view kUnknownRouteModel = "gpt-5.4";

// A key and where it came from.
struct ResolvedKey {
    std::string value;  // trimmed, not blank
    bool from_workspace_dotenv = false;
    // Where the key was found, as route reports show it ("OPENAI_API_KEY in the environment",
    // "the key saved for 'openai'"); empty when the caller did not say.
    std::string source = {};
};

// The sentence route reports use for a key saved in the user configuration under `slot`.
std::string saved_key_source(std::string_view slot);

// What a route report says about the key of a configuration: its source, "set" when the
// source is unknown, or "none".
std::string key_source_of(const domain::types::AgentConfig& config);

// The route a turn's requests take, as `preview-request`, `/preview` and the worker's
// snapshot report it: the provider, dialect and endpoint the HTTP provider will use, and where
// its key comes from. With no key on the OpenAI API's own endpoint and a ChatGPT account
// signed in, that is the account's route (the same rule the HTTP provider sends by).
struct RouteInUse {
    std::string provider;
    domain::types::WireDialect wire_dialect;
    std::string endpoint;
    std::string key_source;
};
RouteInUse route_in_use(const domain::types::AgentConfig& config, bool chatgpt_account_signed_in);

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
