#pragma once
// The model pricing catalog: which models exist, what they cost per million tokens, their
// context windows and release times, and the questions the engine asks of it (a model's
// price on a provider, a provider's fast and strong model, its newest models). A plain
// value that is copied freely; nothing here reads the disk or the network.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "plumbing/json/codec.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::types {

struct ModelCatalogEntry {
    std::string id;
    std::string display_name;
    std::uint64_t context_length = 0;
    double input_per_million = 0.0;
    double output_per_million = 0.0;
    double cached_per_million = 0.0;
    std::uint64_t created_unix = 0;

    bool operator==(const ModelCatalogEntry&) const = default;
};

// A provider's recommended models: the fast tier and the strong tier.
struct ModelTiers {
    std::string fast;
    std::string strong;
    bool operator==(const ModelTiers&) const = default;
};

struct ModelPricingCatalog {
    static constexpr std::string_view kSchema = "vaveviv.model_catalog/v1";
    static constexpr std::string_view kBaselineSource = "embedded_2026_11";
    static constexpr std::string_view kLiveSource = "live_openrouter_v1";

    std::string schema;
    std::string source;
    std::uint64_t fetched_at_ms = 0;
    // Keyed by the normalised id (trimmed, ASCII lower case).
    std::map<std::string, ModelCatalogEntry> entries;
    // Model name without its vendor prefix -> key of the newest entry of that name.
    std::map<std::string, std::string> bare_index;

    bool operator==(const ModelPricingCatalog&) const = default;

    // The catalog compiled into the program (79 models).
    static ModelPricingCatalog embedded_baseline();

    // Inserts under the normalised id; blank, ":free" and ":batch" ids are dropped. The
    // bare name keeps pointing at a strictly newer entry of the same name.
    void upsert_entry(ModelCatalogEntry entry);

    // The baseline plus the priced models of the public model list (prices per token there,
    // per million here). Fails when the text is no JSON, has no "data" array, or prices
    // no model.
    static Result<ModelPricingCatalog> parse_openrouter_models_json(std::string_view body, std::uint64_t fetched_at_ms);

    // The vendor namespace under which a provider's models are keyed ("openai",
    // "anthropic", "google", ...).
    static std::string_view canonical_vendor_prefix(std::string_view provider_id);

    // The entry that prices a model on a provider, tolerating ":latest", "-latest",
    // "-preview" and date stamps.
    std::optional<ModelCatalogEntry> lookup(std::string_view provider_id, std::string_view model) const;

    // The provider's fast and strong model, newest of their price band, else the vendor's
    // defaults.
    ModelTiers recommend_tiers(std::string_view provider_id) const;

    // Up to `limit` entries of the provider's vendor namespace, newest first.
    std::vector<ModelCatalogEntry> newest_models_for_provider(std::string_view provider_id, std::size_t limit) const;
};

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<domain::types::ModelCatalogEntry> {
    using T = domain::types::ModelCatalogEntry;
    static constexpr std::string_view name = "ModelCatalogEntry";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("displayName", &T::display_name), field("contextLength", &T::context_length),
        field("inputPerMillion", &T::input_per_million), field("outputPerMillion", &T::output_per_million),
        field("cachedPerMillion", &T::cached_per_million), field("createdUnix", &T::created_unix));
};

template <>
struct RecordTraits<domain::types::ModelPricingCatalog> {
    using T = domain::types::ModelPricingCatalog;
    static constexpr std::string_view name = "ModelPricingCatalog";
    static constexpr auto fields =
        std::make_tuple(field("schema", &T::schema), field("source", &T::source), field("fetchedAtMs", &T::fetched_at_ms),
                        field("entries", &T::entries), field("bareIndex", &T::bare_index));
};

} // namespace dz::plumbing::json
