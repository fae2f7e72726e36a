// ctest-labels: s02
#include "domain/pricing_and_taxonomy.hpp"

#include <string>

#include <gtest/gtest.h>
#include "domain/pricing_support.hpp"

namespace {

using namespace dz::domain;
using dz::domain::types::ModelPricingCatalog;
using dz::domain::types::ProviderTokenUsage;
using dz::testing::baseline;

// Checks what a model turn costs, how a failed provider call is classified, and which model is
// chosen as a fallback or by automatic routing. Prices and model tiers come from one shared
// catalog, handed to the functions under test as an argument, so changed catalog data also changes
// the figures and names expected here. Most tests walk a table of inputs and expected results. The
// helper below takes cached tokens before completion tokens, while the struct it fills has
// completion second and cached third; swapping them would still compile and misprice a turn.
ProviderTokenUsage usage(std::uint64_t prompt, std::uint64_t cached, std::uint64_t completion) {
    return ProviderTokenUsage{prompt, completion, cached, true};
}

// ---------------------------------------------------------------- billing

TEST(BillingMeteringEvaluation, PricesMeteredTurnsFromTheCatalog) {
    // Cached tokens are part of the prompt count and are charged at their own rate. Of 1,000,000
    // prompt tokens, 800,000 cost 0.1 per million (0.08), the 200,000 cached ones cost 0.01 per
    // million (0.002) and 100,000 completion tokens cost 0.5 per million (0.05), which makes
    // 0.132.
    auto bill = BillingMetering::evaluate_with_catalog("openai", "gpt-6-luna", "", usage(1'000'000, 200'000, 100'000),
                                                       baseline());
    ASSERT_EQ(bill.kind, BillingEstimate::Kind::Metered);
    EXPECT_EQ(bill.label(), "metered");
    // The total is a sum of binary fractions, hence a tolerance; the rates below are compared
    // exactly because they should come out of the catalog unchanged.
    EXPECT_NEAR(bill.cost_usd, 0.132, 1e-12);
    EXPECT_EQ(bill.input_per_million, 0.1);
    EXPECT_EQ(bill.output_per_million, 0.5);
    EXPECT_EQ(bill.cached_per_million, 0.01);
    EXPECT_EQ(BillingMetering::format_honest(bill), "$0.1320");
}

TEST(BillingMeteringEvaluation, MoreCachedThanPromptTokensLeavesNoNegativeInputTerm) {
    // Plain subtraction would give 100 - 1,000,000 = -999,900 uncached tokens and a negative
    // total. With that term held at zero, only the million cached tokens at 0.01 are left.
    auto bill = BillingMetering::evaluate_with_catalog("openai", "gpt-6-luna", "", usage(100, 1'000'000, 0), baseline());
    ASSERT_EQ(bill.kind, BillingEstimate::Kind::Metered);
    EXPECT_NEAR(bill.cost_usd, 0.01, 1e-12);
}

TEST(BillingMeteringEvaluation, ClassifiesFreeSubscriptionAndUnknownTurns) {
    struct Case {
        std::string_view provider, model, endpoint;
        BillingEstimate::Kind kind;
        std::string_view shown;
    };
    using K = BillingEstimate::Kind;
    // Several rows use gpt-6-luna, which the catalog does price, to show that a local or
    // subscription match is decided before any price is looked up. A provider name, a model name
    // or a loopback endpoint can each make a turn local, and letter case does not matter. Unknown
    // is left for a model the catalog does not list on a provider that is neither local nor a
    // subscription.
    const Case cases[] = {
        {"ollama", "anything", "", K::LocalNoBill, "$0.0000 (local)"},
        {"openai", "gpt-6-luna", "http://127.0.0.1:11434/v1", K::LocalNoBill, "$0.0000 (local)"},
        {"openai", "gpt-6-luna", "HTTP://LOCALHOST:11434/v1", K::LocalNoBill, "$0.0000 (local)"},
        {"vllm", "gpt-6-luna", "", K::LocalNoBill, "$0.0000 (local)"},
        {"my-apple-box", "x", "", K::LocalNoBill, "$0.0000 (local)"},
        {"openai", "Apple-Foundation", "", K::LocalNoBill, "$0.0000 (local)"},
        {"openai", "qwen:local", "", K::LocalNoBill, "$0.0000 (local)"},
        {"openai-codex", "gpt-5.4", "", K::Subscription, "subscription"},
        {"Claude-Max", "claude-sonnet-4.6", "", K::Subscription, "subscription"},
        {"team-subscription", "gpt-6-luna", "", K::Subscription, "subscription"},
        {"scripted", "gpt-6-luna", "", K::Subscription, "subscription"},
        {"openai", "no-such-model", "", K::Unknown, "unknown"},
    };
    for (const auto& c : cases) {
        // The usage is not zero, so a shown cost of $0.0000 comes from the classification and not
        // from an empty turn.
        auto bill = BillingMetering::evaluate_with_catalog(c.provider, c.model, c.endpoint, usage(10, 0, 10), baseline());
        EXPECT_EQ(bill.kind, c.kind) << c.provider << " " << c.model;
        EXPECT_EQ(BillingMetering::format_honest(bill), c.shown) << c.provider << " " << c.model;
    }
}

TEST(BillingMeteringDisplay, PrintsFourDecimalsAndTheLabels) {
    EXPECT_EQ(BillingMetering::format_honest(BillingEstimate::metered(0.0123, 1, 1, 1)), "$0.0123");
    // A metered cost of zero prints without the "(local)" suffix, so it can be told apart from a
    // turn that is not billed at all.
    EXPECT_EQ(BillingMetering::format_honest(BillingEstimate::metered(0.0, 1, 1, 1)), "$0.0000");
    // printf rounding of the double: 12.34565 is stored just below ...65, 0.03125 is an exact tie.
    EXPECT_EQ(BillingMetering::format_honest(BillingEstimate::metered(12.34565, 1, 1, 1)), "$12.3456");
    // On a tie the even last digit wins, which gives 0.0312 rather than 0.0313.
    EXPECT_EQ(BillingMetering::format_honest(BillingEstimate::metered(0.03125, 1, 1, 1)), "$0.0312");
    // The label is a fixed identifier, separate from the display text: a local turn is
    // local_no_bill here but $0.0000 (local) when shown.
    EXPECT_EQ(BillingEstimate::local_no_bill().label(), "local_no_bill");
    EXPECT_EQ(BillingEstimate::subscription().label(), "subscription");
    EXPECT_EQ(BillingEstimate::unknown().label(), "unknown");
}

// ---------------------------------------------------------------- error taxonomy

TEST(ErrorEnvelopeClassification, AppliesTheFirstMatchingRule) {
    struct Case {
        std::uint16_t status;
        std::string_view body;
        // In these rows the flag matters for 401 and 403 alone, where it selects another code;
        // class, message and retryable stay the same.
        bool tools_seen;
        ErrorClass error_class;
        std::string_view code;
        std::string_view message;
        bool retryable;
    };
    // The order of the rules shows where two could match. Quota wording in the body wins over the
    // status, so a 401 or a 429 with such text is a spent balance and not retryable, though a
    // plain 429 is. Body text is matched without regard to case. A 413 counts as a context
    // overflow only if the body says so; "too big" does not, and falls through to http_413. A 501
    // is not treated as transient, while 529 is.
    const Case cases[] = {
        {401, "{\"error\":\"Insufficient_Quota\"}", false, ErrorClass::SpentBalanceOrQuota, "spent_balance_or_quota",
         "HTTP 401: Account quota or credit balance exhausted.", false},
        {402, "", false, ErrorClass::SpentBalanceOrQuota, "spent_balance_or_quota",
         "HTTP 402: Account quota or credit balance exhausted.", false},
        {401, "bad key", false, ErrorClass::AuthRejected, "llm_auth_rejected_unsent",
         "HTTP 401: Missing or rejected API key.", false},
        {401, "bad key", true, ErrorClass::AuthRejected, "auth_invalid_key", "HTTP 401: Missing or rejected API key.",
         false},
        {403, "", false, ErrorClass::Forbidden, "llm_auth_rejected_unsent",
         "HTTP 403: Provider refused access to the requested model or endpoint.", false},
        {403, "", true, ErrorClass::Forbidden, "auth_forbidden",
         "HTTP 403: Provider refused access to the requested model or endpoint.", false},
        {400, "This model's Maximum Context length is 8192", false, ErrorClass::ContextWindowExceeded,
         "context_window_exceeded", "HTTP 400: Request exceeded model context window.", false},
        {413, "too big", false, ErrorClass::Http, "http_413", "HTTP 413: too big", false},
        {408, "", false, ErrorClass::UpstreamTimeout, "upstream_timeout", "HTTP 408: Upstream gateway timeout.", true},
        {504, "", false, ErrorClass::UpstreamTimeout, "upstream_timeout", "HTTP 504: Upstream gateway timeout.", true},
        {501, "Not Implemented", false, ErrorClass::Http, "http_501", "HTTP 501: Not Implemented", false},
        {529, "overloaded", false, ErrorClass::UpstreamTransient, "upstream_transient",
         "HTTP 529: Transient provider capacity/server error.", true},
        {429, "slow down", false, ErrorClass::RateLimited, "rate_limited",
         "HTTP 429: Provider rate limit reached; applying jittered backoff.", true},
        {429, "You exceeded your current quota", false, ErrorClass::SpentBalanceOrQuota, "spent_balance_or_quota",
         "HTTP 429: Account quota or credit balance exhausted.", false},
    };
    for (const auto& c : cases) {
        auto e = ErrorEnvelope::classify_http(c.status, c.body, c.tools_seen);
        // The checks below print no row of their own, so the trace names the status and body in
        // any failure of this pass.
        SCOPED_TRACE(std::to_string(c.status) + " " + std::string(c.body));
        EXPECT_EQ(e.error_class, c.error_class);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.retryable, c.retryable);
    }
}

TEST(ErrorEnvelopeClassification, RemediesAreTheFixedTexts) {
    EXPECT_EQ(ErrorEnvelope::classify_http(402, "", false).remedy,
              "Top up provider billing credits or switch provider/model via `/model` (`F3`).");
    EXPECT_EQ(ErrorEnvelope::classify_http(401, "", false).remedy,
              "Configure a valid key via `dovozad-udiza init`, environment variable, or Model Picker (`F3`).");
    EXPECT_EQ(ErrorEnvelope::classify_http(403, "", false).remedy,
              "Verify model access permissions or switch models with `/model`.");
    // The body is needed here: the status 413 alone does not lead to the context window remedy.
    EXPECT_EQ(ErrorEnvelope::classify_http(413, "too many tokens", false).remedy,
              "Run `/compact` to compress session history or switch to a larger-context model.");
    EXPECT_EQ(ErrorEnvelope::classify_http(504, "", false).remedy, "Retrying with bounded backoff.");
    EXPECT_EQ(ErrorEnvelope::classify_http(503, "", false).remedy, "Retrying with jittered backoff.");
    EXPECT_EQ(ErrorEnvelope::classify_http(429, "", false).remedy,
              "Automatic exponential backoff active; switch to a secondary model if sustained.");
    // 418 stands for a status without a rule of its own, which gets the general advice.
    EXPECT_EQ(ErrorEnvelope::classify_http(418, "", false).remedy,
              "Inspect model name (`dovozad-udiza doctor`) and outbound payload (`/preview-request`).");

    // These two factories cover failures with no HTTP status, so nothing is classified; the code
    // and class are set by the factory that is called.
    auto transport = ErrorEnvelope::transport_error("connection refused");
    EXPECT_EQ(transport.code, "transport_error");
    EXPECT_EQ(transport.error_class, ErrorClass::Transport);
    EXPECT_TRUE(transport.retryable);
    EXPECT_EQ(transport.remedy, "Verify network connectivity or local Ollama server.");
    auto timeout = ErrorEnvelope::provider_timeout("no answer");
    EXPECT_EQ(timeout.code, "provider_timeout");
    // The timeout shares its class and remedy with HTTP 408 and 504, so only the code tells them
    // apart.
    EXPECT_EQ(timeout.error_class, ErrorClass::UpstreamTimeout);
    EXPECT_EQ(timeout.remedy, "Retrying with bounded backoff.");
}

// ---------------------------------------------------------------- ChatGPT-account models

TEST(CodexModelCompatibility, AcceptsOpenaiFamiliesOnly) {
    // Surrounding spaces and letter case are ignored, as " GPT-6-LUNA " shows.
    for (std::string_view ok : {"gpt-5.4", "o3-mini", " GPT-6-LUNA ", "codex-mini", "o1"}) {
        EXPECT_TRUE(is_codex_oauth_compatible_model(ok)) << ok;
    }
    // A gpt- prefix is not enough. Pro, realtime and image variants are refused, and so is a name
    // with a vendor path: gpt-5.4 passes above, but openai/gpt-5.4 does not.
    for (std::string_view no : {"gpt-5.4-pro", "openai/gpt-5.4", "claude-sonnet-5.5", "", "gpt-realtime",
                                "gpt-5-pro-max", "text-davinci", "gpt-image-1"}) {
        EXPECT_FALSE(is_codex_oauth_compatible_model(no)) << no;
    }
}

// ---------------------------------------------------------------- compatible fallback

TEST(CompatibleFallback, KeepsToTheProviderModelFamilies) {
    struct Case {
        std::string_view provider;
        std::string_view failing;
        // An empty optional means that no preferred model was given; in the expected column it
        // means that there is no fallback to offer.
        std::optional<std::string_view> preferred;
        std::optional<std::string_view> expected;
    };
    // The failing model is never offered again. A preferred model is taken if it fits the
    // provider; otherwise the first catalog tier that differs from the failing one is used. For
    // anthropic, a failing claude-sonnet-5.5 gives claude-haiku-5.5, and when haiku itself fails
    // the next is claude-fable-5.2. An accepted name keeps its own spelling, and for openai even
    // its spaces, whereas the ChatGPT-account routes return it trimmed.
    const Case cases[] = {
        // ChatGPT-account routes: only a compatible preferred model, never tiers.
        {"openai-codex", "gpt-5.4", std::nullopt, std::nullopt},
        {"openai-codex", "gpt-5.4", "  gpt-5.3-codex  ", "gpt-5.3-codex"},
        {"codex", "gpt-5.4", "gpt-5.4-pro", std::nullopt},
        {"chatgpt-codex", "gpt-5.4", " gpt-5.4 ", std::nullopt},
        // scripted
        {"scripted", "a", "b", "b"},
        {"scripted", "a", "a", std::nullopt},
        {"scripted", "a", std::nullopt, std::nullopt},
        // ollama: any other preferred model, else its tiers
        {"ollama", "llama3.2", "gpt-oss", "gpt-oss"},
        {"ollama", "llama3.2", std::nullopt, "qwen2.5-coder:14b"},
        {"ollama", "qwen2.5-coder:14b", std::nullopt, std::nullopt},
        // vendor families
        {"anthropic", "claude-sonnet-5.5", "gpt-6-luna", "claude-haiku-5.5"},
        {"anthropic", "claude-haiku-5.5", "gpt-6-luna", "claude-fable-5.2"},
        {"anthropic", "claude-sonnet-5.5", "Claude-Opus-5.5", "Claude-Opus-5.5"},
        {"openai", "gpt-6-luna", "claude-opus-5", "gpt-6-luna-pro"},
        {"openai", "gpt-6-luna", " gpt-5.4 ", " gpt-5.4 "},
        {"xai", "grok-4.7", "grok-4.5", "grok-4.5"},
        {"gemini", "gemini-4-carbon", "deepseek-v4-pro", "gemini-3.8-flash"},
        {"deepseek", "deepseek-v4-pro", "DeepSeek-Chat", "DeepSeek-Chat"},
        {"mistral", "mistral-large-latest", "gpt-6-luna", "codestral-latest"},
        {"mistral", "mistral-large-latest", "codestral-latest", "codestral-latest"},
        // aggregators accept anything that differs
        {"openrouter", "a/b", "anthropic/claude-opus-5", "anthropic/claude-opus-5"},
        {"azure", "a", "claude-x", "claude-x"},
        {"openrouter", "x", "x", "openai/gpt-6-luna-pro"},
        // a local server other than Ollama: no catalog tiers, a fitting preferred model still works
        {"vllm", "Qwen/Qwen2.5-Coder-32B-Instruct", std::nullopt, std::nullopt},
        {"lmstudio", "qwen2.5-coder-14b-instruct", "gpt-6-luna", "gpt-6-luna"},
        {"lmstudio", "qwen2.5-coder-14b-instruct", "claude-x", std::nullopt},
        {"apple-playground", "apple-foundation-local", std::nullopt, std::nullopt},
        {"sglang", "a", "my-local-model", "my-local-model"},
    };
    for (const auto& c : cases) {
        auto got = resolve_compatible_fallback_model_with_catalog(c.provider, c.failing, c.preferred, baseline());
        // std::string is not built implicitly from a string_view, so the expected value is
        // converted here to the type of the result.
        std::optional<std::string> expected = c.expected ? std::optional<std::string>(*c.expected) : std::nullopt;
        EXPECT_EQ(got, expected) << c.provider << " failing " << c.failing << " preferred "
                                 << (c.preferred ? *c.preferred : "(none)");
    }
}

// ---------------------------------------------------------------- automatic routing

TEST(AutoRouting, PicksTierByLengthAndKeywords) {
    // A short text still goes to the strong tier because of its wording, matched in any letter
    // case. The reason ends with the catalog's own label, so renaming the catalog breaks these
    // strings.
    auto bug = select_auto_routed_model_with_catalog("openai", "auto", "Please fix the BUG in main.c", baseline());
    EXPECT_EQ(bug, (RoutingDecision{"gpt-6.1-terra-pro", "strong",
                                    "Multi-step engineering/audit complexity routed via embedded_2026_11"}));

    // The word auto is also recognised in capitals.
    auto rename = select_auto_routed_model_with_catalog("openai", "AUTO", "rename a variable", baseline());
    EXPECT_EQ(rename, (RoutingDecision{"gpt-6-luna-pro", "fast",
                                       "Direct lightweight query routed to fast tier via embedded_2026_11"}));

    // A run of one letter holds no keyword, so length alone decides: 601 characters are strong,
    // while exactly 600 are still fast.
    const std::string long_text(601, 'a');
    EXPECT_EQ(select_auto_routed_model_with_catalog("anthropic", "auto", long_text, baseline()).tier, "strong");
    EXPECT_EQ(select_auto_routed_model_with_catalog("anthropic", "auto", std::string(600, 'a'), baseline()).tier,
              "fast");

    // The model name is not trimmed. With its trailing space it is no longer the automatic setting
    // and is passed on as declared, space included, whatever the text asks for.
    auto spaced = select_auto_routed_model_with_catalog("openai", "auto ", "fix the bug", baseline());
    EXPECT_EQ(spaced, (RoutingDecision{"auto ", "declared", "Explicitly configured model"}));
    auto declared = select_auto_routed_model_with_catalog("openai", "gpt-5.4", "implement it", baseline());
    EXPECT_EQ(declared, (RoutingDecision{"gpt-5.4", "declared", "Explicitly configured model"}));
}

} // namespace
