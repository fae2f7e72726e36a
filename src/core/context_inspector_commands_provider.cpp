// The `/provider` reply: the route listing with readiness, the active route's status, the
// fallback chain and the switch to another route. Every outcome is a reply; settings change
// only through the engine's switch and fallback operations.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/context_inspector_commands.hpp"
#include "core/engine.hpp"
#include "core/provider_route_env.hpp"
#include "core/provider_switcher.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/schema_and_sse.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::types::AgentConfig;
using domain::types::BillingClass;
using domain::types::ProviderDescriptor;
using domain::types::WireDialect;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

namespace {

constexpr std::string_view kReadyLocal = "LOCAL";
constexpr std::string_view kReady = "READY";
constexpr std::string_view kNotReady = "  -- ";

const ProviderDescriptor* retired_route(std::string_view identifier) {
    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(identifier);
    return route && route->retired ? route : nullptr;
}

const ProviderDescriptor* live_route(std::string_view identifier) {
    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(identifier);
    return route && !route->retired ? route : nullptr;
}

bool is_configured_provider(const ProviderDescriptor& route, const AgentConfig& config) {
    return catalog::lookup_provider_descriptor(config.provider) == &route;
}

bool has_configured_key(const AgentConfig& config) {
    return config.api_key && !plumbing::utf8::is_blank(*config.api_key);
}

// Calls `f` with each piece of `text` between separators, untrimmed and possibly empty.
template <class IsSeparator, class F>
void for_each_piece(std::string_view text, IsSeparator is_separator, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = plumbing::utf8::decode_at(text, i);
        if (step.valid && is_separator(step.code_point)) {
            f(text.substr(start, i - start));
            start = i + step.length;
        }
        i += step.length;
    }
    f(text.substr(start));
}

bool is_white_space(char32_t c) { return plumbing::utf8::is_white_space(c); }

std::vector<std::string_view> white_space_words(std::string_view text) {
    std::vector<std::string_view> words;
    for_each_piece(text, is_white_space, [&](std::string_view piece) {
        if (!piece.empty()) words.push_back(piece);
    });
    return words;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    return fmt::format("{}", fmt::join(items, separator));
}

std::string render_status(const AgentConfig& config) {
    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(config.provider);
    std::string_view credential = "missing";
    if (has_configured_key(config)) {
        credential = "configured";
    } else if (route && !route->requires_api_key) {
        credential = "local (no key required)";
    }
    return fmt::format(
        "Active provider: {} ({})\n"
        "  Model      : {}\n"
        "  Wire       : {}\n"
        "  Endpoint   : {}\n"
        "  Reasoning  : {}\n"
        "  Fallbacks  : {}\n"
        "  Credential : {}",
        config.provider, route ? route->display_name : std::string_view("Custom/Scripted"),
        config.model, configured_request_wire_dialect(config).wire_name(),
        plumbing::redact_endpoint_for_display(config.base_url),
        config.reasoning_effort.value_or("default"),
        config.fallback_providers.empty() ? std::string("none")
                                          : join(config.fallback_providers, " -> "),
        credential);
}

// The rest of an argument that begins with the fallback subcommand; "fallbacks" is taken
// whole so that its "s" does not become the start of the chain. Only the lower-case word
// counts: "Fallback" is a provider name like any other.
std::optional<std::string_view> fallback_rest(std::string_view argument) {
    for (std::string_view word : {"fallbacks", "fallback"}) {
        if (argument.starts_with(word)) return plumbing::utf8::trim(argument.substr(word.size()));
    }
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- engine-free pieces

std::string_view provider_readiness(const ProviderDescriptor& route, const AgentConfig& config,
                                    const CredentialEnvironment& environment) {
    if (route.billing_class == BillingClass::Local || !route.requires_api_key) return kReadyLocal;
    if (auto stored = config.provider_keys.find(std::string(route.credential_id));
        stored != config.provider_keys.end() && !plumbing::utf8::is_blank(stored->second)) {
        return kReady;
    }
    if (is_configured_provider(route, config) && has_configured_key(config)) return kReady;
    for (std::string_view name : route.env_vars) {
        if (environment.lookup(name)) return kReady;
    }
    return kNotReady;
}

std::string render_providers_listing(const AgentConfig& config,
                                     const CredentialEnvironment& environment) {
    std::string out =
        fmt::format("Supported Riveruvu Providers ({} canonical routes):", kSupportedRouteCount);
    for (const ProviderDescriptor& route : catalog::all_provider_descriptors()) {
        if (route.retired) continue;
        fmt::format_to(std::back_inserter(out), "\n {} [{}] {:<20} {:<18} model={:<26} env={}",
                       is_configured_provider(route, config) ? "▸" : " ",
                       provider_readiness(route, config, environment), route.slug,
                       route.wire_dialect.wire_name(), route.default_model,
                       route.env_vars.empty() ? std::string_view("(none)") : route.env_vars[0]);
    }
    return out;
}

std::vector<std::string> fallback_provider_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    auto separator = [](char32_t c) { return c == U',' || is_white_space(c); };
    for_each_piece(text, separator, [&](std::string_view piece) {
        const std::string_view token = plumbing::utf8::trim(piece);
        if (token.empty()) return;
        if (retired_route(plumbing::utf8::trim(token.substr(0, token.find(':'))))) return;
        tokens.emplace_back(token);
    });
    return tokens;
}

catalog::ModelAwareRoute configured_model_aware_route(const AgentConfig& config,
                                                       bool apply_override) {
    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(config.provider);
    const WireDialect dialect =
        route ? route->wire_dialect : registry::infer_wire_dialect_from_endpoint(config.base_url);
    auto resolved = catalog::resolve_model_aware_wire_and_model(config.provider, config.model,
                                                                config.base_url, dialect);
    if (apply_override && config.wire_dialect) {
        if (auto pinned = WireDialect::parse_override(*config.wire_dialect))
            resolved.wire_dialect = *pinned;
    }
    return resolved;
}

WireDialect configured_route_wire_dialect(const AgentConfig& config) {
    return configured_model_aware_route(config, false).wire_dialect;
}

WireDialect configured_request_wire_dialect(const AgentConfig& config) {
    return configured_model_aware_route(config, true).wire_dialect;
}

// ---------------------------------------------------------------- the command

std::string ProviderSwitcher::inspect_or_switch_provider(std::string_view argument) {
    const std::string_view trimmed = plumbing::utf8::trim(argument);

    if (plumbing::equals_ignore_ascii_case(trimmed, "all") ||
        plumbing::equals_ignore_ascii_case(trimmed, "list")) {
        return render_providers_listing(config_snapshot(), engine_.services().environment);
    }
    if (trimmed.empty() || plumbing::equals_ignore_ascii_case(trimmed, "status")) {
        return render_status(config_snapshot());
    }

    if (auto rest = fallback_rest(trimmed)) {
        if (rest->empty()) {
            const auto chain = config_snapshot().fallback_providers;
            if (chain.empty()) {
                return "Fallback provider chain: none (set via `/provider fallback anthropic,deepseek` or `clear`).";
            }
            return "Fallback provider chain: " + join(chain, " -> ");
        }
        for (std::string_view clear : {"off", "none", "clear"}) {
            if (plumbing::equals_ignore_ascii_case(*rest, clear)) {
                engine_.set_fallback_providers({});
                return "Cleared fallback provider chain.";
            }
        }
        std::vector<std::string> chain = fallback_provider_tokens(*rest);
        std::string reply = "Updated fallback provider chain -> " + join(chain, " -> ");
        engine_.set_fallback_providers(std::move(chain));
        return reply;
    }

    const std::vector<std::string_view> words = white_space_words(trimmed);
    const std::string_view provider = words.at(0);
    const std::optional<std::string_view> model =
        words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt;

    if (retired_route(provider)) return std::string(domain::types::kRetiredRouteRefusal);
    if (live_route(provider) || plumbing::equals_ignore_ascii_case(provider, "custom")) {
        switch_http_provider_with_vault(provider, model, std::nullopt, std::nullopt, {}, {});
        const AgentConfig config = config_snapshot();
        return fmt::format("Switched provider -> {} (model: {}, wire: {}, endpoint: {}, key: {})",
                           config.provider, config.model,
                           configured_route_wire_dialect(config).wire_name(),
                           plumbing::redact_endpoint_for_display(config.base_url),
                           has_configured_key(config) ? "configured" : "unset");
    }
    if (auto proposal = catalog::suggest_provider_slug(provider)) {
        return fmt::format(
            "Unknown provider '{}'. Did you mean '{}'? Run `/provider {}` or `/provider list` ({} "
            "supported providers).",
            provider, *proposal, *proposal, kSupportedRouteCount);
    }
    return fmt::format(
        "Unknown provider '{}'. Run `/provider list` to inspect all {} supported providers.",
        provider, kSupportedRouteCount);
}

} // namespace dz::core
