// Provider switching, model routing and catalog access. A switch works on a copy of the
// configuration and installs it with a freshly built provider in one swap; a turn already
// running keeps the provider and configuration it read.

#include "core/provider_switcher.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/provider_route_env.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::types::AgentConfig;
using domain::types::ProviderDescriptor;
using domain::types::WireDialect;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

namespace {

// Merges a table into the configuration's, skipping blank values; values are kept untrimmed.
void merge_non_blank(std::map<std::string, std::string>& into, const std::map<std::string, std::string>& from) {
    // A blank value leaves an existing entry as it was instead of erasing it; a non-blank one
    // overwrites it, so the passed table wins over the configuration's.
    for (const auto& [key, value] : from) {
        if (non_blank_trimmed(value)) into[key] = value;
    }
}

// Missing and blank entries both come back as nullopt, which lets the caller fall through to its
// next source. The text returned is not trimmed.
std::optional<std::string> non_blank_entry(const std::map<std::string, std::string>& table, const std::string& key) {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return non_blank_trimmed(it->second) ? std::optional<std::string>(it->second) : std::nullopt;
}

// The slot a route's key is stored under: the descriptor's, else the id lower-cased.
std::string credential_slot(const ProviderDescriptor* route, std::string_view provider_id) {
    return route ? std::string(route->credential_id) : plumbing::ascii_lower(provider_id);
}

} // namespace

AgentConfig ProviderSwitcher::config_snapshot() const { return engine_.config_snapshot(); }

void ProviderSwitcher::switch_http_provider_with_vault(
    std::string_view provider_id, std::optional<std::string_view> model,
    std::optional<std::string_view> endpoint, std::optional<std::string_view> api_key,
    const ProviderKeyVault& key_table, const std::map<std::string, std::string>& endpoint_table) {
    // One copy is edited step by step; the other stays as it was, so the later tests can still
    // compare the new route with the old provider and its key.
    AgentConfig next = config_snapshot();
    const AgentConfig previous = next;
    const std::string requested(plumbing::utf8::trim(provider_id));
    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(requested);
    const ProviderDescriptor* old_route = catalog::lookup_provider_descriptor(previous.provider);
    const std::string slot = credential_slot(route, requested);

    // The tables go in before the arguments, so an explicit key or endpoint overwrites the
    // table's, and a clearing key also removes one the table has just brought in.
    merge_non_blank(next.provider_keys, key_table);
    merge_non_blank(next.provider_endpoints, endpoint_table);

    const std::optional<std::string> key_argument = api_key ? non_blank_trimmed(*api_key) : std::nullopt;
    // An absent key leaves the search below to find one, a blank one such as "  " clears, and "k1
    // " is used as "k1".
    const bool key_cleared = api_key && !key_argument;
    if (key_argument) {
        next.provider_keys[slot] = *key_argument;
    } else if (key_cleared) {
        // Map keys match exactly, so the key is erased under the slot, the trimmed id and the id
        // as passed; erasing an absent entry does nothing.
        next.provider_keys.erase(slot);
        next.provider_keys.erase(requested);
        next.provider_keys.erase(std::string(provider_id));
    }
    const std::optional<std::string> endpoint_argument = endpoint ? non_blank_trimmed(*endpoint) : std::nullopt;
    if (endpoint_argument) {
        // A known route's endpoint is filed under its slug, not its credential slot, so routes
        // sharing a key can keep different endpoints.
        next.provider_endpoints[route ? std::string(route->slug) : plumbing::ascii_lower(requested)] =
            *endpoint_argument;
    }

    const std::string canonical = registry::canonicalize_provider_id(requested);
    // The override was set for the old provider and would be forced on the new one when the spec
    // is built. Canonical ids are compared, so naming the same provider by another spelling keeps
    // it.
    if (registry::canonicalize_provider_id(previous.provider) != canonical) next.wire_dialect.reset();
    // Going between a known and an unknown route counts as a change, and two known routes are
    // compared by credential family. Two unknown routes count as unchanged, so the fallback model
    // survives that switch.
    const bool family_changed =
        (route == nullptr) != (old_route == nullptr) ||
        (route && old_route && !domain::types::same_credential_family(route->credential_id, old_route->credential_id));
    if (family_changed) next.fallback_model.reset();

    const std::string route_id = route ? std::string(route->slug) : canonical;

    // The key comes first so that the endpoint can tell whether a workspace `.env` endpoint
    // may go with it.
    std::optional<ResolvedKey> key;
    // The sources are tried in order: the argument, the route's credential variables, the stored
    // keys, then the previous key. A cleared key skips them all, so the new provider gets none
    // even if a variable holds one.
    if (key_argument) {
        key = ResolvedKey{*key_argument, false, "the key given with the switch"};
    } else if (!key_cleared) {
        if (route) key = key_from_credential_variables(engine_.services().environment, *route);
        if (!key) {
            for (const std::string& table_key : {slot, route_id}) {
                if (auto stored = non_blank_entry(next.provider_keys, table_key)) {
                    // The table keeps untrimmed text, so the key is trimmed here. The dereference
                    // holds because non_blank_entry has already ruled out blanks.
                    key = ResolvedKey{*non_blank_trimmed(*stored), false, saved_key_source(table_key)};
                    break;
                }
            }
        }
        // The running key is carried over only within one credential family; without that test, a
        // switch to another provider would send it the former one's key.
        if (!key && previous.api_key) {
            const std::string_view old_slot = old_route ? old_route->credential_id : previous.provider;
            if (auto kept = non_blank_trimmed(*previous.api_key);
                kept && domain::types::same_credential_family(old_slot, slot)) {
                key = ResolvedKey{std::move(*kept), false, previous.api_key_source.value_or(std::string())};
            }
        }
    }

    std::string resolved_endpoint;
    // The first source that has an endpoint wins: argument, variable, stored entry, then default.
    // Variables are asked for known routes only, as the lookup needs a descriptor.
    if (endpoint_argument) {
        resolved_endpoint = *endpoint_argument;
    } else if (auto from_variable =
                   route ? endpoint_override_variable(engine_.services().environment, *route, key)
                         : std::nullopt) {
        resolved_endpoint = std::move(*from_variable);
    } else if (auto stored = non_blank_entry(next.provider_endpoints, route_id)) {
        resolved_endpoint = std::move(*stored);
    } else if (route) {
        resolved_endpoint = std::string(route->default_endpoint);
    } else {
        resolved_endpoint = std::string(domain::types::kDefaultOpenAiBaseUrl);
    }

    std::string resolved_model;
    // The previous model is not carried over. Without an explicit model the route's default or the
    // placeholder is used, and neither counts as chosen.
    next.model_chosen = false;
    if (auto given = model ? non_blank_trimmed(*model) : std::nullopt) {
        resolved_model = std::move(*given);
        next.model_chosen = true;
    } else if (route && !route->default_model.empty()) {
        resolved_model = std::string(route->default_model);
    } else {
        resolved_model = std::string(kUnknownRouteModel);
    }

    // An unknown route has no dialect of its own, so it is inferred from the endpoint, which must
    // therefore be resolved first.
    const WireDialect route_dialect =
        route ? route->wire_dialect : registry::infer_wire_dialect_from_endpoint(resolved_endpoint);
    const auto model_aware =
        catalog::resolve_model_aware_wire_and_model(route_id, resolved_model, resolved_endpoint, route_dialect);

    next.provider = route_id;
    // The lookup may return another model name than it was given, so its result is stored, not
    // resolved_model; the dialect in the spec comes from the same result.
    next.model = model_aware.model;
    next.base_url = resolved_endpoint;
    next.api_key = key ? std::optional<std::string>(key->value) : std::nullopt;
    // A previous key without a recorded source was given an empty text above; it turns back into
    // an absent source here.
    next.api_key_source = key && !key->source.empty() ? std::optional<std::string>(key->source) : std::nullopt;

    HttpProviderSpec spec{.provider_id = route_id,
                          .endpoint = resolved_endpoint,
                          .api_key = next.api_key,
                          .request_timeout_ms = next.request_timeout_ms,
                          .wire_dialect = model_aware.wire_dialect,
                          .wire_dialect_pinned = false};
    if (next.wire_dialect) {
        // An override that does not parse leaves the route's dialect in force and unpinned, though
        // its text stays in the configuration.
        if (auto pinned = WireDialect::parse_override(*next.wire_dialect)) {
            spec.wire_dialect = *pinned;
            spec.wire_dialect_pinned = true;
        }
    }
    // Arguments are evaluated before the call, so if building the provider throws, the swap is
    // never entered and the engine keeps its current provider and configuration.
    engine_.swap_provider_and_config(std::move(next), engine_.services().make_http_provider(spec));
}

void ProviderSwitcher::set_model(std::string_view model) {
    // The text is stored as given, without trimming or a catalog check. The cached system prompt
    // is dropped only after this write, so a prompt cached before the change is not reused.
    engine_.config_.with([&](AgentConfig& config) {
        config.model = std::string(model);
        config.model_chosen = true;
    });
    engine_.drop_cached_system_prompt();
    engine_.announce_prefix_change(domain::prefix_reason::kModelSwitch);
}

domain::RoutingDecision ProviderSwitcher::route_turn_model(std::string_view provider_id,
                                                           std::string_view model,
                                                           std::string_view prompt) const {
    // The refresh runs in the background and the snapshot is read straight after, so this turn may
    // still be routed by the older catalog. The provider id "scripted", in any letter case, starts
    // no refresh.
    if (!plumbing::equals_ignore_ascii_case(provider_id, "scripted")) {
        engine_.services().pricing->ensure_fresh_background();
    }
    const auto catalog_now = engine_.services().pricing->snapshot_catalog();
    return domain::select_auto_routed_model_with_catalog(provider_id, model, prompt, *catalog_now);
}

domain::interfaces::CatalogSnapshot ProviderSwitcher::model_catalog_snapshot() const {
    return engine_.services().pricing->snapshot_catalog();
}

void ProviderSwitcher::trigger_model_catalog_auto_refresh() const {
    engine_.services().pricing->ensure_fresh_background();
}

std::vector<std::string> ProviderSwitcher::detect_local_models() const {
    return engine_.services().detect_local_models();
}

} // namespace dz::core
