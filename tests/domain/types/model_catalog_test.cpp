// ctest-labels: s02
#include "domain/types/model_catalog.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "domain/types/model_catalog_baseline.hpp"
#include "plumbing/json/codec.hpp"
#include "domain/pricing_support.hpp"

namespace dz::domain::types {
// Has to be in the namespace of ModelTiers, since GoogleTest looks it up through the argument
// type. In the unnamed namespace below it would not be found.
void PrintTo(const ModelTiers& t, std::ostream* os) { *os << "{" << t.fast << ", " << t.strong << "}"; }
} // namespace dz::domain::types

namespace {

using namespace dz::domain::types;
namespace dz_json = dz::plumbing::json;
using dz::testing::baseline;

ModelCatalogEntry entry(std::string id, std::uint64_t created, double input = 1.0) {
    return ModelCatalogEntry{std::move(id), "Name", 200000, input, input * 2, input / 10, created};
}

// ---------------------------------------------------------------- baseline

TEST(ModelCatalogBaseline, HoldsSeventyNineEntriesAndBareNames) {
    const auto& c = baseline();
    EXPECT_EQ(c.schema, "vaveviv.model_catalog/v1");
    EXPECT_EQ(c.source, "embedded_2026_11");
    EXPECT_EQ(c.fetched_at_ms, 0u);
    EXPECT_EQ(c.entries.size(), 79u);
    // As many bare names as entries means that no two baseline vendors share a model name. A new
    // row that reuses one would make this count fall behind the entry count.
    EXPECT_EQ(c.bare_index.size(), 79u);
    auto rows = model_catalog_baseline::baseline_rows();
    // The row numbers must run from 1 without gaps, so a row that is dropped, repeated or moved
    // fails here even if the total still fits.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].number, static_cast<int>(i + 1));
    const auto& luna = c.entries.at("openai/gpt-6-luna");
    // Compares the whole record, with prices matched exactly rather than within a tolerance.
    EXPECT_EQ(luna, (ModelCatalogEntry{"openai/gpt-6-luna", "GPT-6 Luna", 1050000, 0.1, 0.5, 0.01, 1791490000}));
    EXPECT_EQ(c.bare_index.at("gpt-6-luna"), "openai/gpt-6-luna");
    EXPECT_EQ(c.entries.at("google/gemini-3.8-flash").input_per_million, 0.825);
}

// ---------------------------------------------------------------- insertion

TEST(ModelCatalogInsertion, NormalisesKeysAndDropsFreeAndBatchVariants) {
    ModelPricingCatalog c;
    c.upsert_entry(entry("  Vendor/Model-X  ", 5));
    // The suffix is recognised despite its upper case and the trailing space, so the key must be
    // trimmed and lowered before the variant test.
    c.upsert_entry(entry("  Vendor/Model-Y:FREE ", 5));
    c.upsert_entry(entry("vendor/model-z:batch", 5));
    c.upsert_entry(entry("   ", 5));
    // No-break space and em space count as white space too. Trimming by ASCII rules alone would
    // leave a non-empty key and store a nameless entry.
    c.upsert_entry(entry("\u00a0\u2003", 5));
    // Fatal on purpose, because the next lines dereference begin().
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries.begin()->first, "vendor/model-x");
    EXPECT_EQ(c.entries.begin()->second.id, "  Vendor/Model-X  ");  // the id stays as given
    EXPECT_EQ(c.bare_index, (std::map<std::string, std::string>{{"model-x", "vendor/model-x"}}));
}

TEST(ModelCatalogInsertion, BareNamePointsAtTheNewestEntryOfThatName) {
    ModelPricingCatalog c;
    c.upsert_entry(entry("a/m", 10));
    c.upsert_entry(entry("b/m", 5));  // older: the bare name stays with a/m
    EXPECT_EQ(c.bare_index.at("m"), "a/m");
    c.upsert_entry(entry("c/m", 10));  // equal time: the later insertion takes it
    EXPECT_EQ(c.bare_index.at("m"), "c/m");
    // An id without a vendor part serves as its own bare name, and competes for it by creation
    // time like the others.
    c.upsert_entry(entry("m", 11));
    EXPECT_EQ(c.bare_index.at("m"), "m");
    c.upsert_entry(entry("a/m", 1));  // replacing an entry keeps the last insertion of the key
    EXPECT_EQ(c.entries.at("a/m").created_unix, 1u);
    // The keys are a/m, b/m, c/m and m. Losing the bare name does not remove an entry: b/m never
    // held it and can still be found by its full key.
    EXPECT_EQ(c.entries.size(), 4u);
}

// ---------------------------------------------------------------- lookup

TEST(ModelCatalogLookup, FindsModelsThroughPrefixesSuffixesAndStamps) {
    // Each row gives the provider, the model as a user might write it, and the id expected, or
    // nullopt for a miss. Suffixes are removed repeatedly, so ":latest:latest" disappears
    // completely. Date stamps of eight or four digits are removed, but six digits are not, which
    // makes "-202610" a miss. The last row shows that a name must also be tried with its "-latest"
    // intact, because that catalog entry really ends so. A name that consists of a suffix alone
    // finds nothing.
    const std::tuple<std::string_view, std::string_view, std::optional<std::string_view>> cases[] = {
        {"openai", "gpt-6-luna", "openai/gpt-6-luna"},
        {"openai", "GPT-6-LUNA:latest:latest", "openai/gpt-6-luna"},
        {"openai", "gpt-6-luna-latest", "openai/gpt-6-luna"},
        {"openai", "\u00a0gpt-6-luna\u3000", "openai/gpt-6-luna"},
        {"anthropic", "Claude-Sonnet-5.5-20261001", "anthropic/claude-sonnet-5.5"},
        {"anthropic", "claude-sonnet-5.5-2026", "anthropic/claude-sonnet-5.5"},
        {"anthropic", "claude-sonnet-5.5-202610", std::nullopt},
        {"gemini", "gemini-3.1-pro-preview", "google/gemini-3.1-pro"},
        {"openai", ":latest", std::nullopt},
        {"openai", "", std::nullopt},
        {"openrouter", "anthropic/claude-opus-5", "anthropic/claude-opus-5"},
        {"groq", "claude-opus-5", "anthropic/claude-opus-5"},  // through the bare name
        {"openai", "no-such-model", std::nullopt},
        {"mistral", "mistral-large-latest", "mistralai/mistral-large-latest"},
    };
    for (const auto& [provider, model, expected] : cases) {
        auto hit = baseline().lookup(provider, model);
        // Turns a hit and a miss into the same optional type, so one comparison covers both and a
        // miss matches only an expected nullopt.
        std::optional<std::string> id = hit ? std::optional(hit->id) : std::nullopt;
        EXPECT_EQ(id, expected ? std::optional<std::string>(*expected) : std::nullopt) << provider << " " << model;
    }
}

TEST(ModelCatalogVendor, MapsRoutesAndFreeTextToVendorNamespaces) {
    // Besides exact route names, a known word inside a longer one is enough: "my-claude-proxy"
    // gives "anthropic". Case and outer spaces are ignored. Routes that host many vendors, such as
    // "openrouter" and "vllm", and names that are not recognised all end at "openai", so the
    // result is never empty for these rows.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"openai", "openai"},           {"claude", "anthropic"},      {"gemini", "google"},
        {"xai", "x-ai"},                {"mistral", "mistralai"},     {"ollama", "openai"},
        {"openrouter", "openai"},       {"custom", "openai"},         {"my-claude-proxy", "anthropic"},
        {"Google", "google"},           {"some-grok-host", "x-ai"},   {"dashscope", "qwen"},
        {"nim", "nvidia"},              {"kimi-code", "moonshotai"},  {"my-kimi", "moonshotai"},
        {"vllm", "openai"},             {"  ZHIPU  ", "z-ai"},        {"nothing-known", "openai"},
    };
    for (const auto& [provider, expected] : cases) {
        EXPECT_EQ(ModelPricingCatalog::canonical_vendor_prefix(provider), expected) << provider;
    }
}

// ---------------------------------------------------------------- live list

TEST(ModelCatalogLiveList, ScalesPerTokenPricesAndSkipsUnusableModels) {
    // Four of the twelve items are usable: output-only, no-cache, camel-cache and bad-cache. The
    // others fail for one reason each, among them a reserved id, two zero prices, a free variant,
    // absent pricing, unreadable or negative prices, a numeric id and an item that is not an
    // object. A bad item is skipped and does not fail the list. Prices may be numbers or text,
    // with spaces around the text.
    const std::string body = R"({"data":[
        {"id":"openrouter/auto","pricing":{"prompt":"0.000001","completion":"0.000002"}},
        {"id":"vendor/zero","pricing":{"prompt":"0","completion":0}},
        {"id":"Vendor/Output-Only","name":"Output Only","pricing":{"prompt":"0","completion":"0.000002"}},
        {"id":"vendor/no-cache","context_length":128000.5,"created":1700000000,"pricing":{"prompt":" 0.000003 ","completion":0.000004}},
        {"id":"vendor/camel-cache","pricing":{"prompt":0.000001,"completion":0.000001,"inputCacheRead":"0.0000001"}},
        {"id":"vendor/bad-cache","pricing":{"prompt":0.000001,"completion":0.000001,"input_cache_read":"x","inputCacheRead":"0.0000001"}},
        {"id":"vendor/free:free","pricing":{"prompt":"0.000001","completion":"0.000001"}},
        {"id":"vendor/no-pricing"},
        {"id":"vendor/bad-price","pricing":{"prompt":"abc","completion":"0.000001"}},
        {"id":"vendor/negative","pricing":{"prompt":"-0.000001","completion":"0.000001"}},
        {"id":7,"pricing":{"prompt":"0.000001","completion":"0.000001"}},
        "not an object"
    ]})";
    auto c = ModelPricingCatalog::parse_openrouter_models_json(body, 1234);
    ASSERT_TRUE(c.has_value()) << c.error().message;
    EXPECT_EQ(c->source, "live_openrouter_v1");
    EXPECT_EQ(c->fetched_at_ms, 1234u);
    // The live models are laid over the baseline, so its 79 entries are still there.
    EXPECT_EQ(c->entries.size(), 79u + 4u);

    const auto& out = c->entries.at("vendor/output-only");
    // The parser lowers the id itself, unlike a direct upsert_entry, which leaves the id as given
    // and normalises the key alone.
    EXPECT_EQ(out.id, "vendor/output-only");
    EXPECT_EQ(out.display_name, "Output Only");
    // One zero price is accepted as long as the other is not zero. "vendor/zero", with both at
    // zero, is dropped.
    EXPECT_EQ(out.input_per_million, 0.0);
    // The list quotes prices per token and the catalog keeps them per million: 0.000002 * 1000000
    // = 2.0. The product may be off in its last bits, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(out.output_per_million, 2.0);
    // The item names no context length and no creation time, so the defaults of 128000 and 0
    // apply.
    EXPECT_EQ(out.context_length, 128000u);
    EXPECT_EQ(out.created_unix, 0u);

    const auto& no_cache = c->entries.at("vendor/no-cache");
    EXPECT_EQ(no_cache.display_name, "vendor/no-cache");
    EXPECT_EQ(no_cache.context_length, 128000u);
    EXPECT_EQ(no_cache.created_unix, 1700000000u);
    EXPECT_DOUBLE_EQ(no_cache.input_per_million, 3.0);
    // Without a cache price, cached input costs the same as ordinary input, 3.0 here, and not
    // zero.
    EXPECT_DOUBLE_EQ(no_cache.cached_per_million, 3.0);
    EXPECT_DOUBLE_EQ(c->entries.at("vendor/camel-cache").cached_per_million, 0.1);
    // The snake_case key is present but unreadable, and the camelCase key beside it is not tried.
    // The price therefore falls back to the input price of 1.0 instead of 0.1.
    EXPECT_DOUBLE_EQ(c->entries.at("vendor/bad-cache").cached_per_million, 1.0);
    EXPECT_FALSE(c->entries.contains("openrouter/auto"));
    EXPECT_FALSE(c->entries.contains("vendor/zero"));
}

TEST(ModelCatalogLiveList, LiveModelReplacesItsBaselineEntryAndKeepsTheRest) {
    const std::string body =
        R"({"data":[{"id":"openai/gpt-6-luna","name":"Luna Live","context_length":2000000,"created":1800000000,)"
        R"("pricing":{"prompt":"0.0000002","completion":"0.0000008","input_cache_read":"0.00000002"}}]})";
    auto c = ModelPricingCatalog::parse_openrouter_models_json(body, 99);
    ASSERT_TRUE(c.has_value());
    // Still 79, because the live model has the key of an existing entry and replaces it.
    EXPECT_EQ(c->entries.size(), 79u);
    const auto& luna = c->entries.at("openai/gpt-6-luna");
    EXPECT_EQ(luna.display_name, "Luna Live");
    EXPECT_EQ(luna.context_length, 2000000u);
    EXPECT_DOUBLE_EQ(luna.input_per_million, 0.2);
    EXPECT_DOUBLE_EQ(luna.output_per_million, 0.8);
    EXPECT_DOUBLE_EQ(luna.cached_per_million, 0.02);
    // This key begins with the replaced one, which shows that replacement goes by the whole key
    // and not by a prefix.
    EXPECT_EQ(c->entries.at("openai/gpt-6-luna-pro"), baseline().entries.at("openai/gpt-6-luna-pro"));
}

TEST(ModelCatalogLiveList, ReportsTheThreeFailures) {
    auto broken = ModelPricingCatalog::parse_openrouter_models_json("{\"data\": [", 0);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().message.starts_with("Invalid model catalog JSON: ")) << broken.error().message;
    // The body has no line break, so the line must be 1. The column is left open, to avoid tying
    // the test to the parser's exact stopping point.
    EXPECT_NE(broken.error().message.find(" at line 1 column "), std::string::npos) << broken.error().message;

    // A missing "data", a "data" of another type and a root that is not an object all give the
    // same message.
    for (std::string_view body : {"{}", "[]", R"({"data":{}})", "3"}) {
        auto missing = ModelPricingCatalog::parse_openrouter_models_json(body, 0);
        ASSERT_FALSE(missing.has_value()) << body;
        EXPECT_EQ(missing.error().message, "Model catalog JSON missing 'data' array");
    }
    // The baseline would fill the result even here, so the check has to count usable live models
    // and not the merged entries. An empty list and a list of nothing but free variants are both
    // failures.
    for (std::string_view body : {R"({"data":[]})", R"({"data":[{"id":"a/b:free","pricing":{"prompt":1,"completion":1}}]})"}) {
        auto empty = ModelPricingCatalog::parse_openrouter_models_json(body, 0);
        ASSERT_FALSE(empty.has_value()) << body;
        EXPECT_EQ(empty.error().message, "Model catalog JSON contained 0 valid priced models");
    }
}

// ---------------------------------------------------------------- JSON form

TEST(ModelCatalogJson, WritesKeysInOrderAndReadsBackEqual) {
    const auto text = dz_json::to_compact(baseline());
    // Entries are written in key order, and whole prices keep their decimal part, as in 15.0,
    // while counts and times are plain integers.
    EXPECT_TRUE(text.starts_with(
        R"({"schema":"vaveviv.model_catalog/v1","source":"embedded_2026_11","fetchedAtMs":0,"entries":{"anthropic/claude-4-opus":{"id":"anthropic/claude-4-opus","displayName":"Claude 4 Opus","contextLength":200000,"inputPerMillion":15.0,"outputPerMillion":75.0,"cachedPerMillion":1.5,"createdUnix":1747880000},)"))
        << text.substr(0, 300);
    EXPECT_NE(text.find(R"(},"bareIndex":{"claude-4-opus":"anthropic/claude-4-opus",)"), std::string::npos);
    auto back = dz_json::read_record<ModelPricingCatalog>(text);
    ASSERT_TRUE(back.has_value()) << back.error().what();
    EXPECT_EQ(*back, baseline());
}

TEST(ModelCatalogJson, RefusesMissingRepeatedAndNegativeFields) {
    auto missing = dz_json::read_record<ModelPricingCatalog>(
        R"({"schema":"s","source":"x","fetchedAtMs":0,"entries":{}})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `bareIndex`");

    auto repeated = dz_json::read_record<ModelPricingCatalog>(
        R"({"schema":"s","schema":"s","source":"x","fetchedAtMs":0,"entries":{},"bareIndex":{}})");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message, "duplicate field `schema`");

    // The time is unsigned, so -1 has to be refused rather than wrapped to a huge value. The
    // wording of the error is left open.
    auto negative = dz_json::read_record<ModelPricingCatalog>(
        R"({"schema":"s","source":"x","fetchedAtMs":-1,"entries":{},"bareIndex":{}})");
    ASSERT_FALSE(negative.has_value());

    // The outer record is complete and the gap is inside an entry, so nested records are held to
    // the same required fields.
    auto entry_missing = dz_json::read_record<ModelPricingCatalog>(
        R"({"schema":"s","source":"x","fetchedAtMs":1,"entries":{"a":{"id":"a","displayName":"A","contextLength":1,)"
        R"("inputPerMillion":1,"outputPerMillion":2,"cachedPerMillion":3}},"bareIndex":{}})");
    ASSERT_FALSE(entry_missing.has_value());
    EXPECT_EQ(entry_missing.error().message, "missing field `createdUnix`");

    // Unknown keys such as "extra" are skipped, whatever their value, and whole numbers are
    // accepted where prices are floating point.
    auto integer_prices = dz_json::read_record<ModelPricingCatalog>(
        R"({"schema":"s","source":"x","fetchedAtMs":1,"extra":[1],"entries":{"a":{"id":"a","displayName":"A",)"
        R"("contextLength":1,"inputPerMillion":1,"outputPerMillion":2,"cachedPerMillion":3,"createdUnix":4}},)"
        R"("bareIndex":{"a":"a"}})");
    ASSERT_TRUE(integer_prices.has_value()) << integer_prices.error().what();
    EXPECT_EQ(integer_prices->entries.at("a").output_per_million, 2.0);
}

// ---------------------------------------------------------------- tiers and newest models

TEST(ModelCatalogTiers, PicksNewestModelOfEachPriceBand) {
    // Each row holds the provider, then the fast and the strong model. The "openrouter" result
    // keeps the vendor prefix, while "openai" drops it from the same two models. Both tiers may
    // name one model, as for "ollama".
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"openai", "gpt-6-luna-pro", "gpt-6.1-terra-pro"},
        {"openrouter", "openai/gpt-6-luna-pro", "openai/gpt-6.1-terra-pro"},
        {"anthropic", "claude-haiku-5.5", "claude-fable-5.2"},
        {"ollama", "qwen2.5-coder:14b", "qwen2.5-coder:14b"},
        {"  OLLAMA ", "qwen2.5-coder:14b", "qwen2.5-coder:14b"},
        {"perplexity", "sonar-reasoning-pro", "sonar-reasoning-pro"},  // no winner of either band
        {"nous", "hermes-4-70b", "hermes-4-405b"},                     // catalog keys are lower case
        // Every deepseek model is priced in the fast band; the strong default has no prefix.
        {"SiliconFlow-CN", "deepseek/deepseek-v4.1-flash", "deepseek-v4-pro"},
        {"nvidia-nim", "nvidia/llama-3.3-nemotron-super-49b-v1", "nvidia/llama-3.3-nemotron-super-49b-v1"},
    };
    for (const auto& [provider, fast, strong] : cases) {
        EXPECT_EQ(baseline().recommend_tiers(provider), (ModelTiers{std::string(fast), std::string(strong)})) << provider;
    }
}

TEST(ModelCatalogTiers, ExcludesSmallContextsAndNonChatModelsAndFallsBackToVendorDefaults) {
    ModelPricingCatalog c;
    // The entries from here on each test one rule. The image model and the one with a context of
    // 100000 are newer than claude-old but are left out. claude-twin-a ties with claude-old at
    // time 100, and the smaller id wins. An input price of 11 fits neither band, so nothing
    // qualifies as strong and the vendor default claude-sonnet-5.5 fills that place.
    c.upsert_entry({"anthropic/claude-image-9", "x", 200000, 0.5, 1, 0.1, 9000});
    c.upsert_entry({"anthropic/claude-tiny", "x", 100000, 0.5, 1, 0.1, 9000});
    c.upsert_entry({"anthropic/claude-old", "x", 200000, 0.5, 1, 0.1, 100});
    c.upsert_entry({"anthropic/claude-twin-a", "x", 200000, 0.5, 1, 0.1, 100});
    c.upsert_entry({"anthropic/claude-pricey", "x", 200000, 11, 1, 0.1, 9000});
    EXPECT_EQ(c.recommend_tiers("anthropic"), (ModelTiers{"claude-old", "claude-sonnet-5.5"}));
    // An empty catalog yields defaults alone. They keep their own capitals, while a tier found in
    // the catalog comes out in lower case.
    EXPECT_EQ(ModelPricingCatalog{}.recommend_tiers("nous"), (ModelTiers{"Hermes-4-70B", "Hermes-4-405B"}));
    EXPECT_EQ(ModelPricingCatalog{}.recommend_tiers("openai"), (ModelTiers{"gpt-6-luna", "gpt-6.1-terra"}));
}

TEST(ModelCatalogNewest, SortsByReleaseTimeThenId) {
    auto newest = baseline().newest_models_for_provider("anthropic", 3);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].id, "anthropic/claude-fable-5.2");
    EXPECT_EQ(newest[1].id, "anthropic/claude-haiku-5.5");
    EXPECT_EQ(newest[2].id, "anthropic/claude-sonnet-5.5");
    // For "openrouter" the vendor filter does not apply and all entries qualify. The limit is an
    // upper bound, so 1000 yields the 79 that exist, and 0 below yields none.
    EXPECT_EQ(baseline().newest_models_for_provider("openrouter", 1000).size(), 79u);
    EXPECT_EQ(baseline().newest_models_for_provider("openai", 0).size(), 0u);

    ModelPricingCatalog c;
    // Inserted with b before a at the same time, so the expected order of a before b cannot come
    // from insertion. The later c leads despite its larger id, since time is compared first.
    c.upsert_entry(entry("x-ai/b", 5));
    c.upsert_entry(entry("x-ai/a", 5));
    c.upsert_entry(entry("x-ai/c", 6));
    auto ties = c.newest_models_for_provider("xai", 10);
    ASSERT_EQ(ties.size(), 3u);
    EXPECT_EQ(ties[0].id, "x-ai/c");
    EXPECT_EQ(ties[1].id, "x-ai/a");
    EXPECT_EQ(ties[2].id, "x-ai/b");
}

} // namespace
