/*
 * Applies one textual key and value to a user configuration in memory, and prepares a copy of a
 * configuration for showing. Settings are changed only in the object passed in; nothing here
 * writes a file, so saving is left to the caller. A successful change returns a string that is
 * empty when there is nothing to say, or a note for the user, while a refusal returns an error.
 * Provider names are looked up in the provider catalog, whereas profile names and the route now in
 * use come from functions the caller passes in.
 */
#include "ui/config_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "domain/types/profile_types.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/url.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::config_commands {

namespace {

namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;
using domain::types::ReasoningEffortLevel;

// The dot is part of the prefix, so "key.groq" is a provider's key while plain "key" falls through
// to the single-key setting further down.
constexpr std::string_view kProviderKeyPrefix = "key.";
constexpr std::string_view kProviderEndpointPrefix = "endpoint.";
// A fixed mask, so its length tells nothing about the password's length.
constexpr std::string_view kMaskedPassword = "****";

// Splits at commas and keeps the order given. For "openai,groq" the first pass takes "openai" and
// drops seven characters; the second finds no comma, takes the rest and returns.
std::vector<std::string> canonical_provider_list(std::string_view value) {
    std::vector<std::string> out;
    for (;;) {
        const auto comma = value.find(',');
        auto id = registry::canonicalize_provider_id(plumbing::utf8::trim(value.substr(0, comma)));
        // Pieces whose id comes out empty, as a doubled or trailing comma may produce, are
        // skipped.
        if (!id.empty()) out.push_back(std::move(id));
        if (comma == std::string_view::npos) return out;
        value.remove_prefix(comma + 1);
    }
}

Error refusal(std::string_view message) { return Error::text("Error: " + std::string(message)); }

constexpr std::string_view kDefaultRoute = "openai";

} // namespace

std::string unknown_provider_refusal(std::string_view provider) {
    // Both forms of the message end with this advice; the count comes from the catalog, so it
    // follows the table.
    const std::string tail = fmt::format(
        "Run `dovozad-udiza providers` to list all {} supported providers, or use `custom` with an "
        "endpoint of your own.",
        catalog::listed_provider_count());
    if (auto nearest = catalog::suggest_provider_slug(provider)) {
        return fmt::format("Unknown provider '{}'. Did you mean '{}'? {}", provider, *nearest, tail);
    }
    return fmt::format("Unknown provider '{}'. {}", provider, tail);
}

// The resolver yields the profile's own id instead of the text typed, and that id is what gets
// stored. It captures nothing, so it can outlive this call.
ProfileIdResolver builtin_profile_ids() {
    return [](std::string_view text) -> std::optional<std::string> {
        auto profile = domain::types::AgentProfile::resolve(text);
        if (!profile) return std::nullopt;
        return std::move(profile->id);
    };
}

// Prefixed keys are tested first, then exact names and their short forms. Each refusal returns
// before its setting is assigned, so a refused value leaves the configuration as it was.
Result<std::string> apply_config_setting(VavevivUserConfig& config, std::string_view key,
                                         std::string_view value,
                                         const ProfileIdResolver& resolve_profile,
                                         const RouteProviderOf& route_provider) {
    // Only the key is lower-cased, including a provider name after the dot: "KEY.Groq" becomes
    // "key.groq". The value keeps its case, which matters for keys and model names.
    const auto name = plumbing::ascii_lower(key);
    const std::string text(value);

    if (name.starts_with(kProviderKeyPrefix)) {
        config.set_provider_key(std::string_view(name).substr(kProviderKeyPrefix.size()), value);
        return std::string();
    }
    if (name.starts_with(kProviderEndpointPrefix)) {
        const auto provider = std::string_view(name).substr(kProviderEndpointPrefix.size());
        const auto* route = catalog::lookup_provider_descriptor(provider);
        // An endpoint is filed under the catalog's slug when the provider is known, otherwise
        // under the lower-cased name typed. Setting it again replaces the earlier one.
        config.provider_endpoints.insert_or_assign(route != nullptr ? std::string(route->slug) : std::string(provider),
                                                   text);
        return std::string();
    }
    if (name == "fallback_providers" || name == "fallbacks") {
        config.fallback_providers = canonical_provider_list(value);
        return std::string();
    }
    if (name == "wire_dialect" || name == "wire") {
        config.wire_dialect = text;
        return std::string();
    }
    if (name == "reasoning" || name == "effort") {
        auto level = ReasoningEffortLevel::parse_flexible(value);
        // The parse has three outcomes: an error is refused, a level is stored by its label
        // whatever spelling was typed, and a valid text that stands for no level clears the
        // setting.
        if (!level) return std::unexpected(refusal(level.error().message));
        if (*level) config.reasoning_effort = std::string(level->value().label());
        else config.reasoning_effort.reset();
        return std::string();
    }
    if (name == "model") {
        config.model = text;
        return std::string();
    }
    if (name == "provider") {
        const auto* route = catalog::lookup_provider_descriptor(value);
        // A retired route still has a descriptor, so the null test below would not stop it; this
        // check gives it its own message.
        if (route != nullptr && route->retired) return std::unexpected(refusal(domain::types::kRetiredRouteRefusal));
        // A provider no route has would fall through to the hosted default at the next start.
        if (route == nullptr) return std::unexpected(refusal(unknown_provider_refusal(value)));
        config.provider = registry::canonicalize_provider_id(value);
        return std::string();
    }
    if (name == "endpoint") {
        config.endpoint = text;
        if (config.provider) return std::string();
        // A start uses an endpoint without a provider on the default route; saying so keeps
        // the user from guessing which dialect the server must speak.
        return fmt::format(
            "No provider is set: the endpoint is used with provider '{}' (Chat Completions); "
            "`dovozad-udiza config set provider <ID>` chooses another.",
            kDefaultRoute);
    }
    // The single key is also filed under a provider. `api_key` is assigned before `route_provider`
    // is called, so that function sees the new key; when none was passed, the default route is
    // used.
    if (name == "api_key" || name == "key") {
        config.api_key = text;
        if (config.provider) {
            config.set_provider_key(*config.provider, value);
            return std::string();
        }
        // Without a provider the single key would belong to no route: it is stored for the
        // one a start uses now, and the user is told which.
        const std::string provider = route_provider ? route_provider(config) : std::string(kDefaultRoute);
        config.set_provider_key(provider, value);
        return fmt::format(
            "The key is stored for provider '{}', the one a run uses now; `dovozad-udiza config set "
            "key.<provider> <KEY>` stores a key for another.",
            provider);
    }
    if (name == "profile") {
        // An empty resolver is treated like an unknown name, since calling an empty
        // `std::function` would throw.
        auto id = resolve_profile ? resolve_profile(value) : std::nullopt;
        if (!id) return std::unexpected(refusal("Unknown agent profile '" + text + "'."));
        config.profile = std::move(*id);
        return std::string();
    }
    return std::unexpected(Error::text("Unknown config key: " + std::string(key) +
                                       ". Valid keys: " + std::string(kValidKeysText)));
}

std::string mask_url_password(std::string_view url) {
    const auto authority = plumbing::url::find_authority(url);
    if (!authority || !authority->has_user_info()) return std::string(url);
    const auto at = authority->host_begin - 1;
    // The first colon ends the user name, so a password that itself contains colons is masked
    // whole.
    const auto colon = url.substr(authority->begin, at - authority->begin).find(':');
    // With no colon, or nothing between it and the '@', there is no password and the text is
    // returned unchanged.
    if (colon == std::string_view::npos || authority->begin + colon + 1 == at) {
        return std::string(url);
    }

    std::string out(url.substr(0, authority->begin + colon + 1));
    out += kMaskedPassword;
    out += url.substr(at);
    return out;
}

// Works on a copy and leaves the argument alone. The result is for showing only: saving it would
// overwrite real passwords with the mask.
VavevivUserConfig config_for_display(const VavevivUserConfig& config) {
    auto shown = config.redacted_for_display();
    if (shown.endpoint) shown.endpoint = mask_url_password(*shown.endpoint);
    // The binding is by reference, so the assignment changes the entries of the copy's map.
    for (auto& [provider, endpoint] : shown.provider_endpoints) endpoint = mask_url_password(endpoint);
    return shown;
}

} // namespace dz::ui::config_commands
