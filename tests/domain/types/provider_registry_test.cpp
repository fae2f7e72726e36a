// ctest-labels: s02
#include "domain/types/provider_registry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/provider_route_table.hpp"

namespace {

using namespace dz::domain::types;
using provider_registry::canonicalize_provider_id;
using provider_registry::infer_wire_dialect_from_endpoint;
using provider_registry::resolve_effective_wire_override;

// An exact slug is found after trimming and lowercasing, so " OPENAI " gives "openai". Mixed case
// that is no known name goes to the normal form, where a capital after a small letter starts a new
// word: "OpenAI" becomes "open-ai", a different id from "openai". A stored slug comes back in its
// own spelling, which is why both siliconflow rows end in capital "CN".
TEST(ProviderCanonicalId, GivesStoredSlugScriptedOrNormalForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" OPENAI ", "openai"},
        {"OpenAI", "open-ai"},
        {"siliconflow_CN", "siliconflow-CN"},
        {"siliconflow-cn", "siliconflow-CN"},
        {"Scripted", "scripted"},
        {"  SCRIPTED ", "scripted"},
        {"Claude_Max", "claude-subscription-directsdk-experimental"},
        {"agy", "antigravity"},
        {"", ""},
        {"   ", ""},
        {"My_Gateway", "my-gateway"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(canonicalize_provider_id(input), expected) << input;
}

// Several rows carry two markers and so pin the order of the checks. An "openai" path beats both
// the Google host and a later "/anthropic". The query can decide the dialect ("?route=anthropic"),
// while a query or fragment behind "/v1/messages" or "/v1/responses" does not hide that ending.
// Outer spaces, letter case and trailing slashes make no difference, and an endpoint with no
// marker, even an empty one, falls to chat completions.
TEST(WireDialectInference, ReadsMarkersOfTheEndpointInOrder) {
    // The host comes from the route table instead of a literal, so the two Google rows follow
    // whatever host the table gives.
    const std::string google = "https://" + std::string(route_table::google_generative_language_host());
    const std::pair<std::string, WireDialect> cases[] = {
        {google + "/v1beta", WireDialect::GoogleGemini},
        {google + "/v1beta/openai/", WireDialect::ChatCompletions},
        {"https://api.example.com/v1/messages?beta=true", WireDialect::AnthropicMessages},
        {"http://127.0.0.1:4000/v1", WireDialect::ChatCompletions},
        {"https://api.example.com/v1/responses#frag", WireDialect::OpenaiResponses},
        {"https://gateway.example.com/v1?route=anthropic", WireDialect::AnthropicMessages},
        {"https://host.example.com/anthropic/v1", WireDialect::AnthropicMessages},
        {"https://host.example.com/v1/models/x:streamGenerateContent", WireDialect::GoogleGemini},
        {"https://host.example.com/openai/anthropic", WireDialect::ChatCompletions},
        {"https://host.example.com/v1/chat/completions///", WireDialect::ChatCompletions},
        {"  HTTPS://HOST.EXAMPLE.COM/V1/RESPONSES/  ", WireDialect::OpenaiResponses},
        {"/openai", WireDialect::ChatCompletions},
        {"", WireDialect::ChatCompletions},
    };
    for (const auto& [endpoint, expected] : cases) {
        EXPECT_EQ(infer_wire_dialect_from_endpoint(endpoint).wire_name(), WireDialect(expected).wire_name())
            << endpoint;
    }
}

// The arguments are the explicit override, the configured override, the provider that the
// configured one belongs to, and the provider now in use.
TEST(WireOverrideSelection, ExplicitWinsAndConfiguredAppliesOnlyToItsProvider) {
    EXPECT_EQ(resolve_effective_wire_override("  responses  ", "chat", "anthropic", "openai"),
              std::optional<std::string>("responses"));
    // The two providers are compared by canonical id: "Claude" resolves to "anthropic", so the
    // configured value applies and is returned trimmed.
    EXPECT_EQ(resolve_effective_wire_override(std::nullopt, " messages ", "Claude", "anthropic"),
              std::optional<std::string>("messages"));
    EXPECT_EQ(resolve_effective_wire_override(std::nullopt, "messages", "Claude", "openai"), std::nullopt);
    // A blank explicit value counts as absent, so selection moves on to the configured one instead
    // of returning an empty override.
    EXPECT_EQ(resolve_effective_wire_override("   ", "messages", "anthropic", "anthropic"),
              std::optional<std::string>("messages"));
    EXPECT_EQ(resolve_effective_wire_override(std::nullopt, "  ", "anthropic", "anthropic"), std::nullopt);
    // A configured override without an owning provider is ignored, because nothing ties it to the
    // provider in use.
    EXPECT_EQ(resolve_effective_wire_override(std::nullopt, "messages", std::nullopt, "anthropic"), std::nullopt);
}

// ---------------------------------------------------------------- reasoning effort

TEST(ReasoningEffortParsing, AcceptsManySpellings) {
    using L = ReasoningEffortLevel;
    // Case, outer spaces, hyphens and underscores are folded away before the lookup, so "x-high"
    // and "X_HIGH" are the same word. The nullopt rows are successful parses that mean no explicit
    // level.
    const std::pair<std::string_view, std::optional<L>> cases[] = {
        {"  Extra-High  ", L::XHigh}, {"x-high", L::XHigh},     {"X_HIGH", L::XHigh},    {"ultracode", L::XHigh},
        {"OFF", L::None},            {"disabled", L::None},    {"false", L::None},      {"min", L::Low},
        {"fast", L::Low},            {"balanced", L::Medium},  {"Med", L::Medium},      {"deep", L::High},
        {"HIGH", L::High},           {"", std::nullopt},       {"auto", std::nullopt}, {"Default", std::nullopt},
        {"clear", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        // The result has two layers: the outer one tells whether the word was understood, the
        // inner optional whether it names a level. The assert guards the dereference below.
        auto got = L::parse_flexible(input);
        ASSERT_TRUE(got.has_value()) << input;
        EXPECT_EQ(reasoning_effort_label(*got), reasoning_effort_label(expected)) << input;
    }
}

TEST(ReasoningEffortParsing, RefusesUnknownWordsQuotingTheFoldedText) {
    auto turbo = ReasoningEffortLevel::parse_flexible("turbo");
    ASSERT_FALSE(turbo.has_value());
    EXPECT_EQ(turbo.error().message,
              "Invalid reasoning effort 'turbo'. Expected one of: default, none/off, low, medium, high, xhigh.");
    // The message quotes the folded word, not the input. It also shows that whole words are
    // matched: "fast" is accepted, "superfast" is not.
    auto super_fast = ReasoningEffortLevel::parse_flexible("Super_Fast");
    ASSERT_FALSE(super_fast.has_value());
    EXPECT_EQ(super_fast.error().message,
              "Invalid reasoning effort 'superfast'. Expected one of: default, none/off, low, medium, high, xhigh.");
}

// This mapping is stricter than parse_flexible and has no error result. "x-high", "deep" and
// "balanced" parse to levels there but give "default" here, so the two word lists must not be
// taken as interchangeable.
TEST(ReasoningEffortLabel, MapsOnlyTheNarrowSetAndDefaultsTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Disabled", "none"}, {"off", "none"},       {"x-high", "default"}, {"MAX", "xhigh"},
        {" xhigh ", "xhigh"}, {"minimal", "low"},    {"med", "medium"},     {"high", "high"},
        {"", "default"},      {"deep", "default"},   {"ultra", "default"},  {"balanced", "default"},
        {"default", "default"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(canonical_reasoning_label(input), expected) << input;
}

// ---------------------------------------------------------------- model identifiers

TEST(ModelIdCheck, AcceptsWellFormedIdentifiersOnly) {
    // One leading "~" is allowed, but what follows must itself start properly: "~openai/gpt-x"
    // passes, while "~", "~~gpt" and "~-x" fail.
    for (std::string_view valid : {"gpt-5.4", "anthropic/claude-sonnet-4.6", "qwen2.5-coder:14b", "~openai/gpt-x",
                                   "models/gemini[exp]@v2", "a", "9b+x_y"}) {
        EXPECT_TRUE(is_valid_model_id(valid)) << valid;
    }
    for (std::string_view invalid : {"", "~", "-gpt", "gpt 5", "gpt,5", "~~gpt", "gpt\xc3\xa9", "~-x"}) {
        EXPECT_FALSE(is_valid_model_id(invalid)) << invalid;
    }
    // The length limit is inclusive: 200 characters pass and 201 fail.
    EXPECT_TRUE(is_valid_model_id(std::string(200, 'a')));
    EXPECT_FALSE(is_valid_model_id(std::string(201, 'a')));
}

// ---------------------------------------------------------------- provider chains

TEST(ProviderChainBuilding, DropsBlankRetiredAndRepeatedProviders) {
    // Repeats are judged by provider alone, so "OPENAI:gpt-6" is dropped after "openai:gpt-5.4"
    // although the model differs. "agy" resolves to "antigravity", which is left out of chains.
    const std::vector<std::string> fallbacks{"openai:gpt-5.4", "  ", "agy", "OPENAI:gpt-6", "deepseek"};
    auto chain = ProviderChain::create("Claude", fallbacks);
    EXPECT_EQ(chain.providers, (std::vector<std::string>{"anthropic", "openai:gpt-5.4", "deepseek"}));
    EXPECT_EQ(chain.position, 0u);
}

TEST(ProviderChainBuilding, KeepsUnknownProvidersInNormalForm) {
    // "OpenAI" normalises to "open-ai", which is kept though it is no known slug.
    const std::vector<std::string> fallbacks{"OpenAI:gpt-6"};
    EXPECT_EQ(ProviderChain::create("anthropic", fallbacks).providers,
              (std::vector<std::string>{"anthropic", "open-ai:gpt-6"}));
}

TEST(ProviderChainBuilding, FallsBackToOpenaiWhenNothingUsableRemains) {
    // The primary passes through the same filter as the fallbacks, so the chain could end up
    // empty; "openai" is then put in, and there is still a first provider to use.
    EXPECT_EQ(ProviderChain::create("agy", {}).providers, std::vector<std::string>{"openai"});
    EXPECT_EQ(ProviderChain::create("   ", {}).providers, std::vector<std::string>{"openai"});
}

TEST(ProviderChainBuilding, BlankModelPartLeavesTheProviderAlone) {
    // Both sides of the colon are trimmed. "Codex" resolves to "openai-codex", a provider of its
    // own, so the primary "openai" does not push it out.
    const std::vector<std::string> fallbacks{"openrouter:   ", " groq : llama-3.3-70b ", "Codex"};
    EXPECT_EQ(ProviderChain::create("openai", fallbacks).providers,
              (std::vector<std::string>{"openai", "openrouter", "groq:llama-3.3-70b", "openai-codex"}));
}

TEST(ProviderChainBuilding, FallbackToThePrimaryProviderIsDropped) {
    // Naming another model does not save an entry: "claude:claude-opus-5.5" still resolves to the
    // primary provider.
    const std::vector<std::string> fallbacks{"claude:claude-opus-5.5", "anthropic"};
    EXPECT_EQ(ProviderChain::create("anthropic", fallbacks).providers, std::vector<std::string>{"anthropic"});
}

} // namespace
