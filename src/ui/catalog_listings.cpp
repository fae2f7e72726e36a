#include "ui/catalog_listings.hpp"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"

namespace dz::ui::catalog_listings {

namespace {

nlohmann::json price(double per_million) {
    if (!std::isfinite(per_million)) return nullptr;
    return per_million;
}

} // namespace

nlohmann::json models_listing(const domain::types::ModelPricingCatalog& catalog, std::string_view provider) {
    auto rows = nlohmann::json::array();
    for (const auto& entry : catalog.newest_models_for_provider(provider, kListedModelLimit)) {
        rows.push_back({
            {"id", entry.id},
            {"name", entry.display_name},
            {"contextLength", entry.context_length},
            {"inputPerMillion", price(entry.input_per_million)},
            {"outputPerMillion", price(entry.output_per_million)},
            {"cachedPerMillion", price(entry.cached_per_million)},
            {"createdUnix", entry.created_unix},
        });
    }
    nlohmann::json doc = nlohmann::json::object();
    doc["source"] = catalog.source;
    doc["fetchedAtMs"] = catalog.fetched_at_ms;
    doc["totalModels"] = catalog.entries.size();
    doc["provider"] = std::string(provider);
    doc["models"] = std::move(rows);
    return doc;
}

nlohmann::json providers_listing(const std::map<std::string, std::string>& dotenv,
                                 const std::optional<VavevivUserConfig>& config, const plumbing::env::Reader& env) {
    std::set<std::string, std::less<>> stored;
    if (config) {
        for (const auto& [id, key] : config->effective_provider_keys()) stored.insert(id);
    }
    auto lookup = [&](std::string_view name) {
        return VavevivUserConfig::resolve_env_or_dotenv(std::string(name), dotenv, env);
    };
    return domain::types::provider_catalog_data::providers_command_listing(lookup, stored);
}

} // namespace dz::ui::catalog_listings
