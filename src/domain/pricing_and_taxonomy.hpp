#pragma once
// Decisions built on the provider table and the pricing catalog: what a turn cost and how
// to show it, what a failed provider exchange means and whether to retry, which other model
// of the same provider to fall back to, and which tier `/model auto` picks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/types/model_catalog.hpp"
#include "domain/types/tick_result.hpp"

namespace dz::domain {

// How a turn is billed. Only `Metered` carries a cost and the catalog's three rates.
struct BillingEstimate {
    enum class Kind : std::uint8_t { Metered, LocalNoBill, Subscription, Unknown };

    Kind kind = Kind::Unknown;
    double cost_usd = 0.0;
    double input_per_million = 0.0;
    double output_per_million = 0.0;
    double cached_per_million = 0.0;

    static BillingEstimate metered(double cost_usd, double input_per_million, double output_per_million,
                                   double cached_per_million);
    static BillingEstimate local_no_bill() { return {Kind::LocalNoBill}; }
    static BillingEstimate subscription() { return {Kind::Subscription}; }
    static BillingEstimate unknown() { return {Kind::Unknown}; }

    // The text turn receipts carry: "metered", "local_no_bill", "subscription", "unknown".
    std::string_view label() const;

    bool operator==(const BillingEstimate&) const = default;
};

struct BillingMetering {
    static BillingEstimate evaluate_with_catalog(std::string_view provider_id, std::string_view model,
                                                 std::string_view endpoint, const types::ProviderTokenUsage& usage,
                                                 const types::ModelPricingCatalog& catalog);

    // "$0.1320", "$0.0000 (local)", "subscription" or "unknown".
    static std::string format_honest(const BillingEstimate& estimate);
};

enum class ErrorClass : std::uint8_t {
    AuthRejected = 0,
    Forbidden = 1,
    SpentBalanceOrQuota = 2,
    RateLimited = 3,
    UpstreamTimeout = 4,
    Transport = 5,
    ContextWindowExceeded = 6,
    Http = 7,
    UpstreamTransient = 8,
};

// A classified provider failure: what happened, what the user can do, a stable code, and
// whether the request may be sent again.
struct ErrorEnvelope {
    std::string message;
    std::string remedy;
    std::string code;
    bool retryable = false;
    ErrorClass error_class = ErrorClass::Http;

    // Classifies an HTTP failure by status and body. `tool_calls_seen` tells whether an
    // earlier model call of the same turn already asked for tools, which separates a key
    // rejected before any tool ran from one rejected mid-turn.
    static ErrorEnvelope classify_http(std::uint16_t status, std::string_view body, bool tool_calls_seen);

    // Failures without an HTTP status, built by the provider call: no connection, and no
    // answer in time.
    static ErrorEnvelope transport_error(std::string message);
    static ErrorEnvelope provider_timeout(std::string message);

    bool operator==(const ErrorEnvelope&) const = default;
};

// Whether a ChatGPT-account (Codex) route can serve a model.
bool is_codex_oauth_compatible_model(std::string_view model);

// Another model of the same provider to try after repeated failures of `failing_model`,
// or none (the caller then keeps its model).
std::optional<std::string> resolve_compatible_fallback_model_with_catalog(
    std::string_view provider_id, std::string_view failing_model, std::optional<std::string_view> preferred_fallback,
    const types::ModelPricingCatalog& catalog);

// The outcome of `/model auto`: the model, its tier ("declared", "fast" or "strong") and why.
struct RoutingDecision {
    std::string model;
    std::string tier;
    std::string reason;
    bool operator==(const RoutingDecision&) const = default;
};

RoutingDecision select_auto_routed_model_with_catalog(std::string_view provider_id, std::string_view configured_model,
                                                      std::string_view instruction,
                                                      const types::ModelPricingCatalog& catalog);

} // namespace dz::domain
