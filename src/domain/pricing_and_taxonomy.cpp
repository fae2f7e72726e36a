/*
 * Prices provider usage, turns failed requests into error envelopes, and picks models for fallback
 * and automatic routing. The functions keep no state between calls: they work from their
 * arguments, the pricing catalog passed in and the provider descriptor table. Most decisions are
 * ordered chains in which the first match wins, so moving a test can change the result for inputs
 * that match several. Text is lowered before it is searched for the lower-case patterns listed
 * here, while catalog lookups receive the caller's own spelling.
 */
#include "domain/pricing_and_taxonomy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include <fmt/format.h>

#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

using types::BillingClass;
using types::ModelPricingCatalog;

namespace {

constexpr double kTokensPerMillion = 1'000'000.0;
// An instruction longer than this many bytes goes to the strong tier whatever it says.
constexpr std::size_t kAutoRouteStrongLengthBytes = 600;

std::string normalized(std::string_view text) { return plumbing::ascii_lower(plumbing::utf8::trim(text)); }

using plumbing::contains;

// An empty list matches nothing. Parts are found inside longer words too, so a short part catches
// more than the word itself.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::ranges::any_of(parts, [&](std::string_view p) { return contains(text, p); });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
    return std::ranges::find(options, text) != options.end();
}

} // namespace

// ---------------------------------------------------------------- billing

BillingEstimate BillingEstimate::metered(double cost_usd, double input_per_million, double output_per_million,
                                         double cached_per_million) {
    // The values are matched by position, so they must follow the field order of
    // `BillingEstimate`; swapping two of the doubles would still compile.
    return {Kind::Metered, cost_usd, input_per_million, output_per_million, cached_per_million};
}

std::string_view BillingEstimate::label() const {
    switch (kind) {
    case Kind::Metered: return "metered";
    case Kind::LocalNoBill: return "local_no_bill";
    case Kind::Subscription: return "subscription";
    case Kind::Unknown: return "unknown";
    }
    return "unknown";
}

BillingEstimate BillingMetering::evaluate_with_catalog(std::string_view provider_id, std::string_view model,
                                                       std::string_view endpoint,
                                                       const types::ProviderTokenUsage& usage,
                                                       const ModelPricingCatalog& catalog) {
    const std::string p = normalized(provider_id);
    const std::string m = normalized(model);
    const std::string e = normalized(endpoint);

    // The descriptor's billing class decides first. A provider with no descriptor, or with another
    // class, goes on to the name and endpoint tests, so a route that is normally metered can still
    // come out as local.
    if (const auto* route = types::provider_catalog_data::lookup_provider_descriptor(p)) {
        if (route->billing_class == BillingClass::Local) return BillingEstimate::local_no_bill();
        if (route->billing_class == BillingClass::Subscription) return BillingEstimate::subscription();
    }
    // Matches names such as "apple-x" or "x:local". Both patterns are six bytes long, which is the
    // minimum length tested.
    const bool local_model = m.size() >= 6 && (m.starts_with("apple-") || m.ends_with(":local"));
    // An endpoint on the local Ollama port is free whatever route reaches it.
    if (p == "ollama" || contains(p, "apple") || local_model ||
        contains_any(e, {"127.0.0.1:11434", "localhost:11434"})) {
        return BillingEstimate::local_no_bill();
    }
    if (p == "openai-codex" || contains(p, "subscription") || p == "scripted") return BillingEstimate::subscription();

    const auto entry = catalog.lookup(provider_id, model);
    // A model without a catalog price is reported as unknown rather than as costing zero.
    if (!entry) return BillingEstimate::unknown();
    // Cached tokens are treated as part of the prompt count and charged at their own rate, so they
    // are taken out here. With 10,000 prompt tokens, 4,000 of them cached, 6,000 pay the input
    // price. If the cached count is the larger, the result is 0 instead of an unsigned wrap.
    const std::uint64_t uncached =
        usage.prompt_tokens > usage.cached_prompt_tokens ? usage.prompt_tokens - usage.cached_prompt_tokens : 0;
    const double input = entry->input_per_million * static_cast<double>(uncached) / kTokensPerMillion;
    const double cached =
        entry->cached_per_million * static_cast<double>(usage.cached_prompt_tokens) / kTokensPerMillion;
    const double output =
        entry->output_per_million * static_cast<double>(usage.completion_tokens) / kTokensPerMillion;
    // With 6,000 uncached, 4,000 cached and 1,000 output tokens at prices of 3, 0.3 and 15 per
    // million, this is 0.015 + (0.0012 + 0.018) = 0.0342. Floating-point addition depends on
    // grouping, so reordering the terms can change the last digits.
    double cost = output + (cached + input);
    // NaN fails every comparison, so the sign test alone would let it through. The estimate stays
    // metered and keeps its prices when the cost is reset.
    if (!std::isfinite(cost) || cost < 0) cost = 0.0;
    return BillingEstimate::metered(cost, entry->input_per_million, entry->output_per_million,
                                    entry->cached_per_million);
}

std::string BillingMetering::format_honest(const BillingEstimate& estimate) {
    switch (estimate.kind) {
    case BillingEstimate::Kind::Metered: {
        char buffer[64];
        // Four decimals: 0.0342 prints as "$0.0342", and a metered cost below 0.00005 as
        // "$0.0000", which only the "(local)" suffix tells apart from a local run. `snprintf`
        // never writes past the buffer.
        std::snprintf(buffer, sizeof buffer, "$%.4f", estimate.cost_usd);
        return buffer;
    }
    case BillingEstimate::Kind::LocalNoBill: return "$0.0000 (local)";
    case BillingEstimate::Kind::Subscription: return "subscription";
    case BillingEstimate::Kind::Unknown: return "unknown";
    }
    return "unknown";
}

// ---------------------------------------------------------------- error taxonomy

ErrorEnvelope ErrorEnvelope::classify_http(std::uint16_t status, std::string_view body, bool tool_calls_seen) {
    const std::string b = plumbing::ascii_lower(body);
    // Takes the class and code first, so each call below opens with what identifies the case, and
    // puts the values into the envelope's own field order.
    auto envelope = [](ErrorClass error_class, std::string code, std::string message, std::string remedy,
                       bool retryable) {
        return ErrorEnvelope{std::move(message), std::move(remedy), std::move(code), retryable, error_class};
    };

    // The body phrases count under any status, and this test has to stay ahead of the 429 branch:
    // a 429 whose body says "insufficient_quota" becomes a spent quota that is not retried, where
    // the later branch would mark it retryable.
    if (status == 402 || contains_any(b, {"insufficient_quota", "credit balance is too low",
                                          "billing_hard_limit_reached", "exceeded your current quota"})) {
        return envelope(ErrorClass::SpentBalanceOrQuota, "spent_balance_or_quota",
                        fmt::format("HTTP {}: Account quota or credit balance exhausted.", status),
                        "Top up provider billing credits or switch provider/model via `/model` (`F3`).", false);
    }
    if (status == 401) {
        // `tool_calls_seen` changes the code but not the class or the text. Before any tool call,
        // 401 and 403 share the code "llm_auth_rejected_unsent", so only the class and the message
        // distinguish them.
        return envelope(ErrorClass::AuthRejected, tool_calls_seen ? "auth_invalid_key" : "llm_auth_rejected_unsent",
                        "HTTP 401: Missing or rejected API key.",
                        "Configure a valid key via `dovozad-udiza init`, environment variable, or Model Picker (`F3`).",
                        false);
    }
    if (status == 403) {
        return envelope(ErrorClass::Forbidden, tool_calls_seen ? "auth_forbidden" : "llm_auth_rejected_unsent",
                        "HTTP 403: Provider refused access to the requested model or endpoint.",
                        "Verify model access permissions or switch models with `/model`.", false);
    }
    // Needs both the status and a phrase in the body, since a 400 can have many causes; a 400
    // without one falls through to the generic "http_400".
    if ((status == 400 || status == 413) && contains_any(b, {"context_length", "too many tokens", "maximum context"})) {
        return envelope(ErrorClass::ContextWindowExceeded, "context_window_exceeded",
                        fmt::format("HTTP {}: Request exceeded model context window.", status),
                        "Run `/compact` to compress session history or switch to a larger-context model.", false);
    }
    if (status == 408 || status == 504) {
        return envelope(ErrorClass::UpstreamTimeout, "upstream_timeout",
                        fmt::format("HTTP {}: Upstream gateway timeout.", status), "Retrying with bounded backoff.",
                        true);
    }
    if (status == 500 || status == 502 || status == 503 || status == 529) {
        return envelope(ErrorClass::UpstreamTransient, "upstream_transient",
                        fmt::format("HTTP {}: Transient provider capacity/server error.", status),
                        "Retrying with jittered backoff.", true);
    }
    // Reached only when the body held none of the quota phrases, so waiting can help and the error
    // is retryable.
    if (status == 429) {
        return envelope(ErrorClass::RateLimited, "rate_limited",
                        "HTTP 429: Provider rate limit reached; applying jittered backoff.",
                        "Automatic exponential backoff active; switch to a secondary model if sustained.", true);
    }
    // Takes every status not matched above, for example 404 as "http_404", and does not retry it;
    // a 501 lands here too, unlike the listed server errors. The body is quoted in full with its
    // original case, and as an argument, so braces in it are not read as format fields.
    return envelope(ErrorClass::Http, fmt::format("http_{}", status), fmt::format("HTTP {}: {}", status, body),
                    "Inspect model name (`dovozad-udiza doctor`) and outbound payload (`/preview-request`).", false);
}

ErrorEnvelope ErrorEnvelope::transport_error(std::string message) {
    return ErrorEnvelope{std::move(message), "Verify network connectivity or local Ollama server.", "transport_error",
                         true, ErrorClass::Transport};
}

// Shares its class with HTTP 408 and 504 but has its own code, so a timeout without a status can
// be told from one the server reported.
ErrorEnvelope ErrorEnvelope::provider_timeout(std::string message) {
    return ErrorEnvelope{std::move(message), "Retrying with bounded backoff.", "provider_timeout", true,
                         ErrorClass::UpstreamTimeout};
}

// ---------------------------------------------------------------- model fallback

bool is_codex_oauth_compatible_model(std::string_view model) {
    const std::string m = normalized(model);
    // A slash marks a vendor-qualified name such as "openai/gpt-4o", which is refused even though
    // the part after it would pass.
    if (m.empty() || contains(m, "/")) return false;
    // These exclusions must run before the prefix test, because names like "gpt-4o-audio-preview"
    // would satisfy it. "-pro" is looked for between hyphens or at the end, so a word that merely
    // starts with "pro", as in "-prompt", is not caught.
    if (contains_any(m, {"claude", "gemini", "grok", "deepseek", "qwen", "mistral", "llama", "-pro-", "deep-research",
                         "realtime", "audio", "image", "embed"}) ||
        m.ends_with("-pro")) {
        return false;
    }
    return starts_with_any(m, {"gpt-", "codex", "o1", "o3", "o4"});
}

namespace {

// Whether a preferred fallback belongs to the model families the provider serves.
bool preferred_fallback_fits_provider(std::string_view p, std::string_view provider_id, std::string_view preferred) {
    const std::string c = plumbing::ascii_lower(preferred);
    // Aggregators serve every vendor's models.
    if (is_one_of(p, {"edenai", "zenmux", "bedrock", "zevovadi", "openrouter", "orcarouter", "cline-pass", "azure"})) {
        return true;
    }
    // For four vendors the name must contain the vendor's own family. For `openai` it is enough
    // that no other listed family appears, so an unfamiliar name is accepted.
    const std::string_view vendor = ModelPricingCatalog::canonical_vendor_prefix(provider_id);
    if (vendor == "x-ai") return contains(c, "grok");
    if (vendor == "google") return contains(c, "gemini");
    if (vendor == "deepseek") return contains(c, "deepseek");
    if (vendor == "anthropic") return contains(c, "claude");
    if (vendor == "openai") return !contains_any(c, {"claude", "gemini", "grok", "deepseek"});
    // Any other vendor refuses the big hosted families but accepts DeepSeek names. The OpenAI
    // names are tested as prefixes only, so "gpt-4o" is refused while a name with "gpt-" further
    // in passes.
    return !contains_any(c, {"claude", "gemini", "grok"}) && !starts_with_any(c, {"gpt-", "o1", "o3", "o4"});
}

// A local server other than Ollama serves only what its operator loaded, so the catalog's
// tiers (which name models of the `openai` namespace for it) would switch it to a model it
// does not have.
bool catalog_tiers_unusable_on(std::string_view provider_id) {
    const auto* route = types::provider_catalog_data::lookup_provider_descriptor(provider_id);
    // A provider without a descriptor is not treated as local, so the catalog tiers stay available
    // to it.
    return route != nullptr && route->billing_class == BillingClass::Local && route->slug != "ollama";
}

} // namespace

// Tries the preferred model first and the catalog's tiers second, with separate rules for Codex
// and scripted providers. The result always differs from `failing_model` by exact, case-sensitive
// comparison, so a caller is not sent back to the same spelling; no value means there is nothing
// to switch to.
std::optional<std::string> resolve_compatible_fallback_model_with_catalog(
    std::string_view provider_id, std::string_view failing_model, std::optional<std::string_view> preferred_fallback,
    const ModelPricingCatalog& catalog) {
    const std::string p = normalized(provider_id);
    const auto& preferred = preferred_fallback;

    if (is_one_of(p, {"codex", "openai-codex", "chatgpt-codex"})) {
        // ChatGPT-account routes never fall back to catalog tiers.
        if (!preferred) return std::nullopt;
        // Comparison, compatibility test and result all use the trimmed name, so padding around
        // the failing model's name does not make it look like a different one.
        const std::string_view trimmed = plumbing::utf8::trim(*preferred);
        if (!trimmed.empty() && trimmed != failing_model && is_codex_oauth_compatible_model(trimmed)) {
            return std::string(trimmed);
        }
        return std::nullopt;
    }
    if (p == "scripted") {
        // No family check applies here: any preferred name other than the failing one is taken.
        if (preferred && *preferred != failing_model) return std::string(*preferred);
        return std::nullopt;
    }
    // Ollama skips the family check. A preferred model that does not fit is passed over without an
    // error, and the choice moves on to the tiers.
    if (preferred && *preferred != failing_model &&
        (p == "ollama" || preferred_fallback_fits_provider(p, provider_id, *preferred))) {
        return std::string(*preferred);
    }

    // Placed after the preferred model, so such a server can still switch to a fallback that was
    // named explicitly.
    if (catalog_tiers_unusable_on(provider_id)) return std::nullopt;
    auto tiers = catalog.recommend_tiers(provider_id);
    // The fast tier is offered first and the strong one only if the fast one is what failed; when
    // both are the failing model there is no fallback. `tiers` is not const so that its strings
    // can be moved out.
    if (tiers.fast != failing_model) return std::move(tiers.fast);
    if (tiers.strong != failing_model) return std::move(tiers.strong);
    return std::nullopt;
}

// ---------------------------------------------------------------- automatic routing

RoutingDecision select_auto_routed_model_with_catalog(std::string_view provider_id, std::string_view configured_model,
                                                      std::string_view instruction,
                                                      const ModelPricingCatalog& catalog) {
    // "auto" in any letter case turns routing on; any other name is returned unchanged, without
    // consulting the catalog.
    if (!plumbing::equals_ignore_ascii_case(configured_model, "auto")) {
        return {std::string(configured_model), "declared", "Explicitly configured model"};
    }
    const std::string t = plumbing::ascii_lower(instruction);
    auto tiers = catalog.recommend_tiers(provider_id);
    // The limit is exclusive: 600 bytes are still judged by keywords, 601 are strong at once.
    // Keywords match inside words, so "debug" counts through "bug" and "implementation" through
    // "implement".
    const bool strong = t.size() > kAutoRouteStrongLengthBytes ||
                        contains_any(t, {"architect", "refactor", "audit", "bug", "security", "implement"});
    if (strong) {
        return {std::move(tiers.strong), "strong",
                fmt::format("Multi-step engineering/audit complexity routed via {}", catalog.source)};
    }
    // The reason names the catalog's source, so the decision shows which price data chose the
    // model.
    return {std::move(tiers.fast), "fast", fmt::format("Direct lightweight query routed to fast tier via {}", catalog.source)};
}

} // namespace dz::domain
