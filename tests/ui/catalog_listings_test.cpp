// ctest-labels: s06
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "domain/types/model_catalog.hpp"
#include "ui/catalog_listings.hpp"

namespace {

namespace cl = dz::ui::catalog_listings;
using dz::domain::types::ModelCatalogEntry;
using dz::domain::types::ModelPricingCatalog;

TEST(ModelListing, DocumentShapeAndLimit) {
    const auto catalog = ModelPricingCatalog::embedded_baseline();
    const auto doc = cl::models_listing(catalog, "openrouter");
    EXPECT_EQ(doc["provider"], "openrouter");
    EXPECT_EQ(doc["source"], catalog.source);
    EXPECT_EQ(doc["fetchedAtMs"], catalog.fetched_at_ms);
    // The total counts every entry of the catalog, not the rows listed, which stop at the limit.
    EXPECT_EQ(doc["totalModels"], catalog.entries.size());
    ASSERT_TRUE(doc["models"].is_array());
    // Equality needs a built-in catalog with at least as many models for this provider as the
    // limit; a smaller baseline would fail here although the listing works.
    EXPECT_EQ(doc["models"].size(), cl::kListedModelLimit);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc["models"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"cachedPerMillion", "contextLength", "createdUnix", "id",
                                              "inputPerMillion", "name", "outputPerMillion"}));
    // Compares neighbours, newest first; models with equal creation times may stand in either
    // order.
    for (std::size_t i = 1; i < doc["models"].size(); ++i) {
        EXPECT_GE(doc["models"][i - 1]["createdUnix"].get<std::uint64_t>(),
                  doc["models"][i]["createdUnix"].get<std::uint64_t>());
    }
}

TEST(ModelListing, ProviderWithoutModelsStillCountsTheWholeCatalog) {
    ModelPricingCatalog catalog;
    // Both ids start with "openai/", so a listing for "claude" has no rows, yet the total is still
    // 2.
    catalog.upsert_entry(ModelCatalogEntry{"openai/a", "A", 1, 1.0, 1.0, 1.0, 1});
    catalog.upsert_entry(ModelCatalogEntry{"openai/b", "B", 1, 1.0, 1.0, 1.0, 2});
    const auto doc = cl::models_listing(catalog, "claude");
    EXPECT_TRUE(doc["models"].empty());
    EXPECT_EQ(doc["totalModels"], 2);
    EXPECT_EQ(doc["provider"], "claude");
}

TEST(ModelListing, NonFinitePricesAreNull) {
    ModelPricingCatalog catalog;
    catalog.source = "test";
    catalog.upsert_entry(ModelCatalogEntry{"openai/gpt-x", "GPT X", 1000, std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(), 0.5, 42});
    const auto doc = cl::models_listing(catalog, "openai");
    ASSERT_EQ(doc["models"].size(), 1u);
    // JSON has no NaN or infinity. A double holding one would still count as a number in memory
    // and turn into null only when printed, so this check requires the listing itself to store
    // null.
    EXPECT_TRUE(doc["models"][0]["inputPerMillion"].is_null());
    EXPECT_TRUE(doc["models"][0]["outputPerMillion"].is_null());
    EXPECT_EQ(doc["models"][0]["cachedPerMillion"], 0.5);
}

TEST(ProviderListingCommand, CountsRowsAndReadsKeysFromEveryPlace) {
    auto env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "GROQ_API_KEY") return "g";
        return std::nullopt;
    };
    dz::ui::VavevivUserConfig config;
    config.provider = "deepseek";
    config.api_key = "sk";
    // Each key comes from one place: groq from the environment, mistral from the map passed in and
    // deepseek from the user's config. Ollama counts as configured without any key, and openai has
    // none.
    const auto doc = cl::providers_listing({{"MISTRAL_API_KEY", "m"}}, config, env);
    EXPECT_EQ(doc["count"], doc["providers"].size());
    std::map<std::string, bool> configured;
    for (const auto& row : doc["providers"]) configured[row["id"]] = row["configured"];
    EXPECT_FALSE(configured.contains("antigravity"));
    // at() throws for an absent id, so a provider dropped from the listing fails the test instead
    // of reading as not configured.
    EXPECT_TRUE(configured.at("groq"));
    EXPECT_TRUE(configured.at("mistral"));
    EXPECT_TRUE(configured.at("deepseek"));
    EXPECT_TRUE(configured.at("ollama"));
    EXPECT_FALSE(configured.at("openai"));

    // The same environment without the map and the config: deepseek turns to false, which shows
    // that its earlier true came from the config alone.
    const auto bare = cl::providers_listing({}, std::nullopt, env);
    for (const auto& row : bare["providers"]) {
        if (row["id"] == "deepseek") {
            EXPECT_FALSE(row["configured"]);
        }
    }
}

} // namespace
