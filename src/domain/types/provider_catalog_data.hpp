#pragma once
// The fixed table of provider routes and everything that reads it without other state:
// identifier normal forms, lookup, typo suggestions, the two provider listings, and the
// model-aware choice of wire dialect and upstream model.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::domain::types {

// The four request dialects a provider can speak. A class around the enumeration so that
// the name parsing lives with it; it converts to `Value` for switches and comparisons.
class WireDialect {
public:
    enum Value : std::uint8_t {
        ChatCompletions = 0,
        AnthropicMessages = 1,
        OpenaiResponses = 2,
        GoogleGemini = 3,
    };

    constexpr WireDialect(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // "chat_completions", "anthropic_messages", "openai_responses", "google_gemini".
    std::string_view wire_name() const;

    // Reads a user's name for a dialect ("chat", "Claude", "openai-responses", ...);
    // none for a blank or unknown name.
    static std::optional<WireDialect> parse_override(std::string_view text);

private:
    Value value_;
};

// How a route is billed; the stored numbers are part of the route table.
enum class BillingClass : std::uint8_t {
    Metered = 0,       // priced per token from the pricing catalog
    Local = 1,         // a free server on this machine
    Subscription = 2,  // covered by a plan or account
};

// One row of the route table. Rows live as long as the program; lookups hand out
// references to them.
struct ProviderDescriptor {
    std::string_view slug;
    std::string_view display_name;
    std::span<const std::string_view> aliases;
    std::span<const std::string_view> env_vars;
    std::optional<std::string_view> endpoint_env_var;
    std::string_view default_endpoint;
    std::string_view default_model;
    std::string_view credential_url;
    std::string_view credential_id;
    std::string_view pricing_vendor;
    std::optional<std::string_view> request_profile;
    WireDialect wire_dialect = WireDialect::ChatCompletions;
    BillingClass billing_class = BillingClass::Metered;
    bool requires_api_key = false;
    bool model_aware = false;
    bool retired = false;
};

// Refusal of the one retired route, shown by every caller that declines to use it.
inline constexpr std::string_view kRetiredRouteRefusal =
    "Provider 'antigravity' ('agy') is retired and disabled; switch to 'gemini' (GEMINI_API_KEY) instead.";

// Normal form used for every comparison of provider identifiers: trimmed; lower-cased
// with '_' as '-' when the text has '-', '_' or '/'; otherwise camel case split with '-'.
std::string normalize_provider_slug(std::string_view text);

// Whether two credential ids name the same stored credential: equal ignoring ASCII case,
// with `openai` and `openai-codex` counting as one.
bool same_credential_family(std::string_view credential_id_a, std::string_view credential_id_b);

namespace provider_catalog_data {

// All 66 routes in table order, the retired one included.
std::span<const ProviderDescriptor> all_provider_descriptors();

// The route named by a slug, an alias or a credential id (through the normal form);
// retired routes are found too.
const ProviderDescriptor* lookup_provider_descriptor(std::string_view identifier);

// The id under which the user configuration stores the key of the route an identifier
// names (its `credential_id`), or none when no route has that name.
std::optional<std::string> provider_credential_id(std::string_view identifier);

// The slug to propose for a mistyped identifier, or none. Retired routes are never offered.
std::optional<std::string_view> suggest_provider_slug(std::string_view identifier);

// Routes that are not retired (the ones listings show).
std::size_t listed_provider_count();

// The route of the signed-in ChatGPT account.
inline constexpr std::string_view kChatGptAccountRoute = "openai-codex";

// Whether requests of a route go through the signed-in ChatGPT account instead of an API
// key: the account route on the OpenAI API's own endpoint, or the OpenAI route there without
// a key. `canonical_provider` is the canonical id; trailing slashes of `endpoint` do not
// count. The HTTP provider sends by this rule, and every report of a route shows it.
bool route_uses_chatgpt_account(std::string_view canonical_provider, std::string_view endpoint,
                                std::string_view openai_api_base, bool has_key);

// Result of the worker method `providers.list`: {"count", "providers"} with one row per
// listed route holding only what the desktop picker needs.
nlohmann::json providers_list_result();

// What decides the `configured` flag of the command-line listing: the value of a variable
// (process environment, then the workspace .env) and the credential ids that hold a
// stored key in the user configuration.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The object the `providers --json` command prints: {"count", "providers"} with the
// full command-line rows.
nlohmann::json providers_command_listing(const VariableLookup& lookup_variable,
                                         const std::set<std::string, std::less<>>& stored_credential_ids);

// Whether a route counts as configured for the command-line listing.
bool is_provider_configured(const ProviderDescriptor& route, const VariableLookup& lookup_variable,
                            const std::set<std::string, std::less<>>& stored_credential_ids);

// The dialect and upstream model chosen for a model on a model-aware route.
struct ModelAwareRoute {
    WireDialect wire_dialect;
    std::string model;
    bool operator==(const ModelAwareRoute&) const = default;
};

ModelAwareRoute resolve_model_aware_wire_and_model(std::string_view provider_id, std::string_view requested_model,
                                                    std::string_view endpoint, WireDialect default_dialect);

// A model of the OpenCode Go subscription roster.
struct OpenCodeGoModel {
    std::string_view id;
    WireDialect wire_dialect;
    bool operator==(const OpenCodeGoModel&) const = default;
};

// The roster model a user's spelling names, or none.
std::optional<OpenCodeGoModel> resolve_opencode_go_model(std::string_view model);

// The whole roster, in order.
std::span<const OpenCodeGoModel> opencode_go_roster();

} // namespace provider_catalog_data

} // namespace dz::domain::types
