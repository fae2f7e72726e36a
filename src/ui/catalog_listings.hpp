#pragma once
// The JSON documents of the `models` and `providers --json` commands. Both are value trees,
// so their keys come out in byte order.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/model_catalog.hpp"
#include "plumbing/env.hpp"
#include "ui/user_config.hpp"

namespace dz::ui::catalog_listings {

inline constexpr std::size_t kListedModelLimit = 25;
// The provider whose models are listed when none is named: it draws from every vendor.
inline constexpr std::string_view kDefaultListedProvider = "openrouter";

// {"source", "fetchedAtMs", "totalModels", "provider", "models"} with up to 25 of the
// provider's newest models.
nlohmann::json models_listing(const domain::types::ModelPricingCatalog& catalog, std::string_view provider);

// {"count", "providers"}: every route that is not retired, "configured" when a key is
// stored for it, one of its key variables has a value (environment, then `.env`), or it
// needs no key.
nlohmann::json providers_listing(const std::map<std::string, std::string>& dotenv,
                                 const std::optional<VavevivUserConfig>& config,
                                 const plumbing::env::Reader& env = plumbing::env::process());

} // namespace dz::ui::catalog_listings
