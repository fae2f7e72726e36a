/*
 * Builds the JSON replies for the model list and for the discovery of one provider's models. Both
 * combine fixed tables, names found live and the newest entries of a pricing catalog, and both
 * drop invalid or repeated model ids from those sources. The shorter overloads take a snapshot of
 * the global pricing registry and pass it to the full ones, which work from the catalog they are
 * given. In the model list, a set of the providers already added decides which routes are still to
 * come and, at the end, which recent selections may appear.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "infrastructure/providers/pricing_updater.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"
#include "ui/provider_rpc.hpp"
#include "ui/provider_rpc_featured.hpp"

namespace dz::ui::provider_rpc {

using Json = nlohmann::json;
using domain::types::ModelPricingCatalog;
using domain::types::ProviderDescriptor;
using domain::types::is_valid_model_id;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

namespace {

constexpr std::string_view kScriptedProvider = "scripted";
constexpr std::string_view kOllamaRoute = "ollama";
constexpr std::string_view kApplePlaygroundRoute = "apple-playground";

// Shown by the model list when no usable local name was given. Discovery has its own fallback,
// kOllamaFallbackRows, so a change to one does not reach the other.
constexpr std::string_view kDefaultOllamaModels[] = {"qwen2.5-coder:14b", "deepseek-r1:14b", "llama3.2"};
constexpr std::string_view kApplePlaygroundModels[] = {"apple-foundation-local", "apple-foundation-model",
                                                       "apple-playground-coding"};
constexpr std::string_view kReasoningOptions[] = {"none", "low", "medium", "high", "xhigh"};

// A model row known in advance, with the same three fields that model_row writes.
struct FixedRow {
    std::string_view id;
    std::string_view label;
    std::string_view detail;
};
constexpr FixedRow kOllamaFallbackRows[] = {
    {"qwen2.5-coder:14b", "Qwen 2.5 Coder 14B", "Local code specialist"},
    {"llama3.2", "Llama 3.2 (Local)", "Zero-key local Ollama inference"},
};
constexpr FixedRow kApplePlaygroundRows[] = {
    {"apple-foundation-local", "Apple Foundation Local", "On-device Apple Intelligence loopback"},
    {"apple-foundation-model", "Apple On-Device Model", "Local macOS Foundation Models adapter"},
};

// Label and detail for a current provider that has no active route in the catalog.
constexpr std::string_view kCustomGatewayLabel = "Custom Gateway";
constexpr std::string_view kCustomGatewayDetail = "Riveruvu configured provider route";
constexpr std::string_view kLiveOllamaDetail = "Live local Ollama tag (/api/tags)";
constexpr std::string_view kLiveGatewayDetail = "Live gateway /v1/models discovery";
constexpr std::string_view kDiscoveryMessage = "Available reasoning and code orchestration models verified.";

using plumbing::contains;
// An exact, case-sensitive search, so callers pass a route's slug and not an alias.
bool contains(std::span<const std::string_view> list, std::string_view item) {
    return std::ranges::find(list, item) != list.end();
}

// Cuts at the first slash only: "a/b/c" gives "b/c", and an id without a slash comes back whole.
// The result is a view into the argument, which must outlive it.
std::string_view after_first_slash(std::string_view id) {
    const auto slash = id.find('/');
    return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

// The route an identifier names, unless it names none or a retired one.
const ProviderDescriptor* active_route(std::string_view identifier) {
    const auto* route = catalog::lookup_provider_descriptor(identifier);
    return route != nullptr && !route->retired ? route : nullptr;
}

std::string with_dialect(std::string_view display_name, const ProviderDescriptor& route) {
    return fmt::format("{} ({})", display_name, route.wire_dialect.wire_name());
}

Json provider_entry(std::string_view id, std::string_view label, std::string_view detail, std::vector<std::string> models) {
    return Json{{"id", std::string(id)}, {"label", std::string(label)}, {"detail", std::string(detail)},
                {"models", std::move(models)}};
}

Json model_row(std::string_view id, std::string_view label, std::string_view detail) {
    return Json{{"id", std::string(id)}, {"label", std::string(label)}, {"detail", std::string(detail)}};
}

// The local model names to show: trimmed, valid, each once; the defaults when none remain.
std::vector<std::string> local_model_names(const std::vector<std::string>& given) {
    std::vector<std::string> names;
    for (const auto& raw : given) {
        // Trimmed before the checks, so "llama3.2" and " llama3.2 " count as one name. The given
        // order is kept.
        std::string name(plumbing::utf8::trim(raw));
        if (is_valid_model_id(name) && std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
    }
    if (names.empty()) names.assign(std::begin(kDefaultOllamaModels), std::end(kDefaultOllamaModels));
    return names;
}

// An empty, scripted or retired provider becomes the default one. An id the catalog does not know
// is returned as it is, and the model list then gives it an entry of its own.
std::string current_provider(std::string_view provider) {
    auto canonical = registry::canonicalize_provider_id(provider);
    const auto* route = catalog::lookup_provider_descriptor(canonical);
    if (canonical.empty() || canonical == kScriptedProvider || (route != nullptr && route->retired)) {
        return std::string(kDefaultPickerProvider);
    }
    return canonical;
}

// `listed` must already be complete, since a selection whose provider is not in it is left out.
Json recent_entries(const std::vector<RecentSelection>& recent, const std::set<std::string, std::less<>>& listed) {
    Json out = Json::array();
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& selection : recent) {
        // The limit counts entries kept, not entries read, so skipped selections do not use up any
        // of the 8 places.
        if (out.size() >= kMaxRecentInCatalog) break;
        auto provider = registry::canonicalize_provider_id(selection.provider);
        if (!listed.contains(provider) || !is_valid_model_id(selection.model)) continue;
        // Providers are compared in canonical form, so two spellings of one provider with the same
        // model make one entry. The reasoning effort is not compared: the first selection wins and
        // its effort is the one shown.
        if (!seen.emplace(provider, selection.model).second) continue;
        out.push_back(Json{{"provider", provider},
                           {"model", selection.model},
                           {"reasoningEffort", std::string(domain::types::canonical_reasoning_label(selection.reasoning))}});
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- recommended models

std::vector<std::string> recommended_models_for_provider(std::string_view provider_id, bool keep_full_ids) {
    // The local holds the snapshot for the length of the call, which borrows the catalog by
    // reference.
    auto snapshot = infrastructure::global_pricing_registry().snapshot_catalog();
    return recommended_models_for_provider(provider_id, keep_full_ids, *snapshot);
}

std::vector<std::string> recommended_models_for_provider(std::string_view provider_id, bool keep_full_ids,
                                                         const ModelPricingCatalog& pricing) {
    std::vector<std::string> models;
    // The limit applies before ids are cut and checked, so fewer than 6 may come out. With
    // prefixes cut, "a/m" and "b/m" both become "m" and give one model.
    for (const auto& entry : pricing.newest_models_for_provider(provider_id, kRecommendedModelLimit)) {
        std::string id(keep_full_ids ? std::string_view(entry.id) : after_first_slash(entry.id));
        if (is_valid_model_id(id) && std::ranges::find(models, id) == models.end()) models.push_back(std::move(id));
    }
    // Reached when the catalog offers nothing usable. The default model is added uncut, whatever
    // `keep_full_ids` says; an unknown provider ends with an empty list.
    if (models.empty()) {
        if (const auto* route = catalog::lookup_provider_descriptor(provider_id);
            route != nullptr && is_valid_model_id(route->default_model)) {
            models.emplace_back(route->default_model);
        }
    }
    return models;
}

// ---------------------------------------------------------------- models.list

Json build_riveruvu_model_catalog_with_recent(std::string_view provider, std::string_view model,
                                              std::string_view reasoning_effort, std::uint64_t revision,
                                              const std::vector<std::string>& ollama_names,
                                              const std::vector<RecentSelection>& recent) {
    auto snapshot = infrastructure::global_pricing_registry().snapshot_catalog();
    return build_riveruvu_model_catalog_with_recent(provider, model, reasoning_effort, revision, ollama_names, recent,
                                                    *snapshot);
}

Json build_riveruvu_model_catalog_with_recent(std::string_view provider, std::string_view model,
                                              std::string_view reasoning_effort, std::uint64_t revision,
                                              const std::vector<std::string>& ollama_names,
                                              const std::vector<RecentSelection>& recent,
                                              const ModelPricingCatalog& pricing) {
    const std::string current = current_provider(provider);
    // Slugs of the providers added so far. The transparent comparison lets it be searched with a
    // string view without building a string.
    std::set<std::string, std::less<>> listed;
    Json providers = Json::array();

    for (const auto& route : featured::featured_routes()) {
        std::vector<std::string> models;
        // The two local routes take their models from fixed or live names and do not consult the
        // pricing catalog.
        if (route.id == kApplePlaygroundRoute) {
            models.assign(std::begin(kApplePlaygroundModels), std::end(kApplePlaygroundModels));
        } else if (route.id == kOllamaRoute) {
            models = local_model_names(ollama_names);
        } else {
            models = recommended_models_for_provider(route.id, route.keep_full_ids, pricing);
        }
        providers.push_back(provider_entry(route.id, route.label, route.detail, std::move(models)));
        listed.emplace(route.id);
    }

    const auto keep_prefix = featured::listing_keep_prefix_routes();
    for (const auto& route : catalog::all_provider_descriptors()) {
        // Featured routes were added above with the picker's own labels; without this test they
        // would appear a second time under their catalog names.
        if (route.retired || listed.contains(route.slug)) continue;
        providers.push_back(provider_entry(route.slug, route.display_name, with_dialect(route.display_name, route),
                                           recommended_models_for_provider(route.slug, contains(keep_prefix, route.slug),
                                                                           pricing)));
        listed.emplace(route.slug);
    }

    if (!listed.contains(current)) {
        // With the current table every active route is listed by now; only an identifier
        // the table does not know gets here.
        if (const auto* route = active_route(current)) {
            providers.push_back(provider_entry(current, route->display_name, with_dialect(route->display_name, *route),
                                               {std::string(route->default_model)}));
        } else {
            // The current model is the only one offered, taken as given without an id check.
            providers.push_back(provider_entry(current, kCustomGatewayLabel, kCustomGatewayDetail, {std::string(model)}));
        }
        // Needed even though no more providers follow: recent_entries reads this set, and without
        // the entry it would drop recent selections of the current provider.
        listed.emplace(current);
    }

    Json result = Json::object();
    result["provider"] = current;
    result["model"] = std::string(model);
    result["revision"] = revision;
    result["reasoningEffort"] = std::string(domain::types::canonical_reasoning_label(reasoning_effort));
    result["reasoningOptions"] = Json(std::vector<std::string>(std::begin(kReasoningOptions), std::end(kReasoningOptions)));
    // This and "blocked" are constants here; no state of the worker is read for them.
    result["busy"] = false;
    result["blocked"] = nullptr;
    result["providers"] = std::move(providers);
    // Built last, when every provider in the reply has been recorded in `listed`.
    result["recent"] = recent_entries(recent, listed);
    return result;
}

// ---------------------------------------------------------------- models.discover

Json build_riveruvu_model_discovery(std::string_view provider_id, const std::vector<std::string>& discovered) {
    auto snapshot = infrastructure::global_pricing_registry().snapshot_catalog();
    return build_riveruvu_model_discovery(provider_id, discovered, *snapshot, plumbing::now_epoch_ms());
}

// Rows are added in order of preference, and the first row for an id stays. The time is a
// parameter, so the clock is not read here.
Json build_riveruvu_model_discovery(std::string_view provider_id, const std::vector<std::string>& discovered,
                                    const ModelPricingCatalog& pricing, std::uint64_t checked_at_ms) {
    const auto* route = active_route(provider_id);
    // An unknown or retired provider is answered for the default route, so "provider" in the reply
    // may differ from the one asked for. The default route must stay in the catalog, as its
    // descriptor is used next without a null test.
    if (route == nullptr) route = catalog::lookup_provider_descriptor(kDefaultPickerProvider);
    // The slug rather than the caller's text, so an alias still matches the route names compared
    // below.
    const std::string_view key = route->slug;

    Json rows = Json::array();
    std::set<std::string, std::less<>> listed;
    auto add = [&](std::string_view id, std::string_view label, std::string_view detail) {
        // A repeated id is dropped and the earlier row stays. As live ids are added before catalog
        // rows, a model in both keeps its live detail instead of the pricing line.
        if (listed.emplace(id).second) rows.push_back(model_row(id, label, detail));
    };
    auto add_discovered = [&](std::string_view detail) {
        for (const auto& raw : discovered) {
            const auto id = plumbing::utf8::trim(raw);
            if (is_valid_model_id(id)) add(id, id, detail);
        }
    };

    if (key == kOllamaRoute) {
        add_discovered(kLiveOllamaDetail);
        // The fallback also applies when names were discovered but none of them was valid.
        if (rows.empty()) {
            for (const auto& row : kOllamaFallbackRows) add(row.id, row.label, row.detail);
        }
    } else if (key == kApplePlaygroundRoute) {
        // Discovered ids are ignored for this route; its rows are fixed.
        for (const auto& row : kApplePlaygroundRows) add(row.id, row.label, row.detail);
    } else {
        add_discovered(kLiveGatewayDetail);
        const bool keep_full_ids = contains(featured::discovery_keep_prefix_routes(), key);
        // The limit of 12 covers catalog entries only. Discovered ids are not limited, so 20 of
        // them and 12 new catalog entries give 32 rows.
        for (const auto& entry : pricing.newest_models_for_provider(key, kDiscoveryCatalogModelLimit)) {
            // Discovered ids are not cut, so "vendor/m" found live and "m" cut from the catalog
            // count as two different rows.
            const std::string_view id = keep_full_ids ? std::string_view(entry.id) : after_first_slash(entry.id);
            if (!is_valid_model_id(id)) continue;
            // A context of 200000 with prices 3 and 15 reads "200k ctx · $3.00/$15.00 per MTok".
            // Prices below half a cent show as $0.00.
            add(id, entry.display_name,
                fmt::format("{}k ctx \u00b7 ${:.2f}/${:.2f} per MTok", entry.context_length / 1000,
                            entry.input_per_million, entry.output_per_million));
        }
        // Used only when neither discovery nor the catalog gave a row. If the default model's id
        // is not valid either, the reply has no models.
        if (rows.empty() && is_valid_model_id(route->default_model)) {
            add(route->default_model, route->default_model,
                fmt::format("{} default route ({})", route->display_name, route->wire_dialect.wire_name()));
        }
    }

    Json result = Json::object();
    result["provider"] = std::string(key);
    // Fixed, whatever was found; "state" is the field that tells an empty reply from one with
    // models.
    result["status"] = "ready";
    // The count has to be read here, before the rows are moved into the reply below.
    result["state"] = discovery_state(rows.size());
    result["source"] = fmt::format("DOVOZAD-UDIZA Catalog ({})", pricing.source);
    result["message"] = std::string(kDiscoveryMessage);
    result["checkedAt"] = static_cast<double>(checked_at_ms);
    result["limited"] = false;
    result["models"] = std::move(rows);
    return result;
}

} // namespace dz::ui::provider_rpc
