/*
 * Builds a catalog of model prices and answers questions about it from two maps: `entries`, keyed
 * by the normalised id, and `bare_index`, which leads from a name without its vendor to one of
 * those keys. upsert_entry keeps the two in step, so the built-in rows and the live list both go
 * through it. A live list is laid over a fresh baseline, so built-in models it leaves out stay
 * known. Queries turn the provider id into a vendor namespace and look for keys under it; they
 * change nothing and return copies.
 */
#include "domain/types/model_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "domain/types/model_catalog_baseline.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/json/value.hpp"

namespace dz::domain::types {

namespace {

// The live list quotes a price per token, so 0.0000004 there becomes 0.4 in an entry.
constexpr double kTokensPerMillion = 1'000'000.0;
// Context length assumed for a live model that does not state one as an integer.
constexpr std::uint64_t kDefaultLiveContextLength = 128'000;
// Smallest context window a tier recommendation may have.
constexpr std::uint64_t kMinTierContextLength = 128'000;
// Input prices per million tokens that bound the two tiers: fast is (0, 0.9], strong is
// (0.9, 10].
constexpr double kFastTierMaxInput = 0.9;
constexpr double kStrongTierMaxInput = 10.0;
constexpr std::string_view kOllamaTierModel = "qwen2.5-coder:14b";

// Providers whose model names carry the vendor prefix ("openai/gpt-6-luna"), so their tier
// recommendations keep it. Compared with the normalised identifier; aliases do not count.
constexpr std::string_view kTierVendorPrefixedProviders[] = {
    "openrouter",  "orcarouter", "cline-pass", "nvidia-nim", "zevovadi",   "nvidia",
    "together",    "fireworks",  "deepinfra",  "huggingface", "siliconflow", "siliconflow-cn",
    "modelscope",  "atlascloud", "baseten",    "novita",      "edenai",      "zenmux",
};

// Model names that are not chat models for coding and never win a tier.
constexpr std::string_view kTierExcludedNameParts[] = {"image", "audio", "embed", "vision-exp"};

// Used for model ids and provider ids alike. Map keys are written in this form, so a search with
// any other spelling misses. Letters outside ASCII keep their case.
std::string normalize_model_id(std::string_view text) {
    return plumbing::ascii_lower(plumbing::utf8::trim(text));
}

using plumbing::contains;

// Only the first slash splits: "a/b/c" gives "b/c", and a text without a slash comes back whole.
// The result points into the argument, which has to outlive it.
std::string_view after_first_slash(std::string_view text) {
    auto slash = text.find('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// The suffix must not be empty, because every text ends with an empty suffix and the loop would
// not finish. A text made only of suffixes ends up empty.
void strip_suffix_repeatedly(std::string& text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
}

// A price of the live list: a JSON number, or a string holding a decimal number.
std::optional<double> read_live_price(const nlohmann::json& value) {
    double price = 0.0;
    if (value.is_number()) {
        price = value.get<double>();
    } else if (value.is_string()) {
        std::string_view text = plumbing::utf8::trim(value.get_ref<const std::string&>());
        // std::from_chars takes no leading plus, so one is removed here. "+-1" keeps its plus and
        // is therefore rejected instead of being read as -1.
        if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), price);
        // The whole text has to be consumed, so "0.5x" is no price rather than 0.5.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // std::from_chars also reads "inf" and "nan". A NaN would pass the caller's tests for negative
    // prices, since every comparison with it is false.
    if (!std::isfinite(price)) return std::nullopt;
    return price;
}

// A missing member and an unreadable one give the same empty result, so callers treat both as "no
// price".
std::optional<double> member_price(const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    return read_live_price(*it);
}

// The JSON library marks only integers without a minus sign as unsigned, so -1, 1.5 and "128000"
// in quotes all give the fallback.
std::uint64_t non_negative_integer_or(const nlohmann::json& object, std::string_view name, std::uint64_t fallback) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_unsigned()) return fallback;
    return it->get<std::uint64_t>();
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
    return std::ranges::find(options, text) != options.end();
}

} // namespace

// Rows go through upsert_entry in table order, so the rules for dropped ids and for bare names
// hold for built-in models too. A fetch time of zero goes with data that was never downloaded.
ModelPricingCatalog ModelPricingCatalog::embedded_baseline() {
    ModelPricingCatalog catalog;
    catalog.schema = kSchema;
    catalog.source = kBaselineSource;
    catalog.fetched_at_ms = 0;
    for (const auto& row : model_catalog_baseline::baseline_rows()) {
        catalog.upsert_entry(ModelCatalogEntry{std::string(row.id), std::string(row.display_name), row.context_length,
                                               row.input_per_million, row.output_per_million, row.cached_per_million,
                                               row.created_unix});
    }
    return catalog;
}

// Only the map key is normalised; the entry keeps its id as the caller spelled it. The caller is
// not told when an id is dropped.
void ModelPricingCatalog::upsert_entry(ModelCatalogEntry entry) {
    std::string key = normalize_model_id(entry.id);
    if (key.empty() || key.ends_with(":batch") || key.ends_with(":free")) return;
    std::string bare(after_first_slash(key));

    // The bare name stays with an entry that is strictly newer; on equal times the entry
    // inserted last takes it.
    bool keep_bare = false;
    if (auto it = bare_index.find(bare); it != bare_index.end()) {
        auto existing = entries.find(it->second);
        // An index entry whose target is gone does not hold the name. With an existing time of
        // 200, a new entry of 100 leaves the name where it is, while one of 200 or 300 takes it
        // over.
        keep_bare = existing != entries.end() && existing->second.created_unix > entry.created_unix;
    }
    // The key is copied here because the next statement moves it away, so the two statements
    // cannot be swapped.
    if (!keep_bare) bare_index.insert_or_assign(std::move(bare), key);
    // An entry with the same key is replaced whole, whatever its creation time. This is how a live
    // price overrides the built-in one.
    entries.insert_or_assign(std::move(key), std::move(entry));
}

Result<ModelPricingCatalog> ModelPricingCatalog::parse_openrouter_models_json(std::string_view body,
                                                                            std::uint64_t fetched_at_ms) {
    auto root = plumbing::json::parse_value(body);
    if (!root) return std::unexpected(Error::text("Invalid model catalog JSON: " + root.error().what()));
    auto data = root->is_object() ? root->find("data") : root->end();
    if (!root->is_object() || data == root->end() || !data->is_array()) {
        return std::unexpected(Error::text("Model catalog JSON missing 'data' array"));
    }

    ModelPricingCatalog catalog = embedded_baseline();
    catalog.source = kLiveSource;
    catalog.fetched_at_ms = fetched_at_ms;
    std::size_t counted = 0;
    for (const auto& element : *data) {
        // An element that cannot be used is skipped and does not fail the list. Only a list
        // without one usable element is an error.
        if (!element.is_object()) continue;
        auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;
        const std::string& id_text = id->get_ref<const std::string&>();
        std::string key = normalize_model_id(id_text);
        // A blank id could never be stored; counting it would report a list without
        // usable models as a success.
        if (key.empty() || key.ends_with(":batch") || key.ends_with(":free")) continue;
        // This is a prefix match, so longer ids that begin with the same text are dropped as well.
        if (key.size() >= 15 && key.starts_with("openrouter/auto")) continue;

        auto pricing = element.find("pricing");
        if (pricing == element.end() || !pricing->is_object()) continue;
        auto prompt = member_price(*pricing, "prompt");
        auto completion = member_price(*pricing, "completion");
        if (!prompt || !completion) continue;
        // Two zero prices count as no price, but a model that is free in one direction only is
        // kept.
        if (*prompt < 0 || *completion < 0 || (*prompt == 0 && *completion == 0)) continue;

        // The snake_case name decides by its presence alone: if its value is unreadable, the
        // camelCase one is not tried and the fallback below applies.
        std::optional<double> cached = pricing->contains("input_cache_read") ? member_price(*pricing, "input_cache_read")
                                                                             : member_price(*pricing, "inputCacheRead");
        // Without a usable cache price, cached input costs as much as ordinary input, so a cost is
        // not understated.
        if (!cached || *cached < 0) cached = prompt;

        auto name = element.find("name");
        std::string display_name = (name != element.end() && name->is_string()) ? name->get<std::string>() : id_text;

        // The id stored here is already normalised, while the display name falls back to the id as
        // the list spelled it.
        catalog.upsert_entry(ModelCatalogEntry{
            std::move(key), std::move(display_name),
            non_negative_integer_or(element, "context_length", kDefaultLiveContextLength),
            *prompt * kTokensPerMillion, *completion * kTokensPerMillion, *cached * kTokensPerMillion,
            non_negative_integer_or(element, "created", 0)});
        ++counted;
    }
    // Without this test the untouched baseline would be returned under the live source name. The
    // count is of accepted elements, so an id listed twice counts twice.
    if (counted == 0) return std::unexpected(Error::text("Model catalog JSON contained 0 valid priced models"));
    return catalog;
}

std::string_view ModelPricingCatalog::canonical_vendor_prefix(std::string_view provider_id) {
    if (const auto* route = provider_catalog_data::lookup_provider_descriptor(provider_id)) {
        const auto vendor = route->pricing_vendor;
        // These three values name no vendor namespace of their own, so the provider's name is
        // examined below instead.
        if (vendor != "local" && vendor != "custom" && vendor != "openrouter") return vendor;
    }
    const std::string p = normalize_model_id(provider_id);
    // The first match wins, so the order of the tests matters: an id holding both "deepseek" and
    // "nvidia" gives "deepseek". Names compared with == or is_one_of must match as a whole.
    auto has = [&](std::string_view part) { return contains(p, part); };
    if (has("anthropic") || has("claude")) return "anthropic";
    if (has("gemini")) return "google";
    if (p == "google") return "google";
    if (has("deepseek")) return "deepseek";
    if (is_one_of(p, {"xai", "x-ai"})) return "x-ai";
    if (has("grok")) return "x-ai";
    if (p == "qwen") return "qwen";
    if (is_one_of(p, {"moonshot", "moonshotai"})) return "moonshotai";
    if (p == "dashscope") return "qwen";
    if (has("kimi")) return "moonshotai";
    if (is_one_of(p, {"zai", "z-ai", "zhipu"})) return "z-ai";
    if (has("mistral")) return "mistralai";
    if (has("groq")) return "groq";
    if (has("cerebras")) return "cerebras";
    if (has("minimax")) return "minimax";
    if (has("nvidia")) return "nvidia";
    if (p == "nim") return "nvidia";
    if (has("nous")) return "nousresearch";
    if (has("xiaomi") || has("mimo")) return "xiaomi";
    if (has("cohere")) return "cohere";
    if (has("perplexity")) return "perplexity";
    // Every unrecognised provider, a blank one included, lands here, so callers can rely on
    // getting a namespace.
    return "openai";
}

std::optional<ModelCatalogEntry> ModelPricingCatalog::lookup(std::string_view provider_id, std::string_view model) const {
    std::string k = normalize_model_id(model);
    // Stripping comes before the empty test, because a model given as just ":latest" becomes empty
    // here.
    strip_suffix_repeatedly(k, ":latest");
    if (k.empty()) return std::nullopt;
    const std::string vendor(canonical_vendor_prefix(provider_id));

    auto find_key = [&](const std::string& key) -> std::optional<ModelCatalogEntry> {
        if (auto it = entries.find(key); it != entries.end()) return it->second;
        return std::nullopt;
    };
    // The order is the full key, then the name under the provider's vendor, then the name under
    // any vendor. For the vendor "openai" and the name "claude-opus-5" the first two miss and the
    // index leads to "anthropic/claude-opus-5". A provider's own entry thus beats a newer one of
    // the same name elsewhere.
    auto find_three_ways = [&](const std::string& name) -> std::optional<ModelCatalogEntry> {
        if (auto hit = find_key(name)) return hit;
        if (auto hit = find_key(vendor + "/" + name)) return hit;
        if (auto it = bare_index.find(name); it != bare_index.end()) return find_key(it->second);
        return std::nullopt;
    };
    // The name is tried unshortened first, since some real ids end in "-latest", such as
    // "mistral-large-latest".
    if (auto hit = find_three_ways(k)) return hit;

    std::string k2 = k;
    // The order counts: "x-preview-latest" becomes "x", but "x-latest-preview" becomes "x-latest".
    strip_suffix_repeatedly(k2, "-latest");
    strip_suffix_repeatedly(k2, "-preview");
    // A trailing date or version stamp: four or eight digits after the last '-'.
    if (auto dash = k2.rfind('-'); dash != std::string::npos) {
        std::string_view stamp = std::string_view(k2).substr(dash + 1);
        // "gpt-5-20250807" becomes "gpt-5". A stamp written with dashes, as in "x-2025-08-07",
        // stays, because only the two digits after the last dash are looked at.
        if ((stamp.size() == 4 || stamp.size() == 8) && std::ranges::all_of(stamp, plumbing::is_ascii_digit)) {
            k2.resize(dash);
        }
    }
    // If nothing was cut off, the same three searches would only miss again.
    if (k2 == k) return std::nullopt;
    return find_three_ways(k2);
}

ModelTiers ModelPricingCatalog::recommend_tiers(std::string_view provider_id) const {
    const std::string p = normalize_model_id(provider_id);
    // Answered before the catalog is consulted, with one model for both tiers.
    if (p == "ollama") return {std::string(kOllamaTierModel), std::string(kOllamaTierModel)};
    const bool keeps_prefix = std::ranges::find(kTierVendorPrefixedProviders, p) != std::end(kTierVendorPrefixedProviders);
    const std::string_view vendor = canonical_vendor_prefix(provider_id);
    const std::string prefix = std::string(vendor) + "/";

    const ModelCatalogEntry* fast = nullptr;
    const ModelCatalogEntry* strong = nullptr;
    auto compete = [](const ModelCatalogEntry*& winner, const ModelCatalogEntry& candidate) {
        // On equal times the first one seen stays, which is the lowest key because the map is
        // ordered. The pointers lead into `entries` and are used only within this call.
        if (winner == nullptr || candidate.created_unix > winner->created_unix) winner = &candidate;
    };
    for (const auto& [key, entry] : entries) {
        // The prefix ends in a slash, so one vendor's name cannot match a longer vendor name that
        // begins with it. A context of exactly 128,000 is enough.
        if (!key.starts_with(prefix) || entry.context_length < kMinTierContextLength) continue;
        const std::string_view name = after_first_slash(key);
        if (std::ranges::any_of(kTierExcludedNameParts, [&](std::string_view part) { return contains(name, part); })) {
            continue;
        }
        const double input = entry.input_per_million;
        // An input price of 0.889 competes for fast and 10 still for strong, while 0 and 15
        // compete for neither.
        if (input > 0 && input <= kFastTierMaxInput) compete(fast, entry);
        else if (input > kFastTierMaxInput && input <= kStrongTierMaxInput) compete(strong, entry);
    }

    auto model_text = [&](const ModelCatalogEntry& e) {
        return keeps_prefix ? e.id : std::string(after_first_slash(e.id));
    };
    const auto& defaults = model_catalog_baseline::vendor_default_tiers();
    auto row = std::ranges::find_if(defaults, [&](const auto& d) { return d.vendor == vendor; });
    // Relies on the table having at least one row and on its last row being the general one.
    if (row == defaults.end()) row = defaults.end() - 1;  // the row for every other vendor
    return {fast != nullptr ? model_text(*fast) : std::string(row->fast),
            strong != nullptr ? model_text(*strong) : std::string(row->strong)};
}

std::vector<ModelCatalogEntry> ModelPricingCatalog::newest_models_for_provider(std::string_view provider_id,
                                                                             std::size_t limit) const {
    // Tests the provider id itself, not its vendor, and makes the prefix below irrelevant.
    const bool everything = normalize_model_id(provider_id) == "openrouter";
    const std::string prefix = std::string(canonical_vendor_prefix(provider_id)) + "/";
    std::vector<ModelCatalogEntry> picked;
    for (const auto& [key, entry] : entries) {
        if (everything || key.starts_with(prefix)) picked.push_back(entry);
    }
    std::ranges::stable_sort(picked, [](const ModelCatalogEntry& a, const ModelCatalogEntry& b) {
        // The id settles equal times, so the cut at `limit` picks the same models on every call.
        if (a.created_unix != b.created_unix) return a.created_unix > b.created_unix;
        return a.id < b.id;
    });
    if (picked.size() > limit) picked.resize(limit);
    return picked;
}

} // namespace dz::domain::types
