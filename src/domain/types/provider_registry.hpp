#pragma once
// Canonical provider identifiers, the dialect taken from an endpoint or an override,
// reasoning effort, model identifier checks and fallback chains.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/types/provider_catalog_data.hpp"
#include "plumbing/result.hpp"

namespace dz::domain::types {

namespace provider_registry {

// The route's slug exactly as stored, "scripted" for the scripted test provider, or the
// normal form of an identifier the table does not know. Never fails.
std::string canonicalize_provider_id(std::string_view identifier);

// The dialect an endpoint URL implies; chat_completions when nothing marks another.
WireDialect infer_wire_dialect_from_endpoint(std::string_view endpoint);

// The dialect override that applies to the active provider: an explicit one always, the
// configured one only when it was saved for the same provider. Trimmed text or none.
std::optional<std::string> resolve_effective_wire_override(std::optional<std::string_view> explicit_override,
                                                           std::optional<std::string_view> configured_override,
                                                           std::optional<std::string_view> configured_provider,
                                                           std::string_view active_provider);

} // namespace provider_registry

// How hard the model should think. "default" (no level) is kept apart as an empty optional.
class ReasoningEffortLevel {
public:
    enum Value : std::uint8_t { None, Low, Medium, High, XHigh };

    constexpr ReasoningEffortLevel(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // "none", "low", "medium", "high", "xhigh".
    std::string_view label() const;

    // Reads many spellings ("X-High", "off", "balanced", ...); an empty optional means
    // "default". Unknown words fail with the invalid-effort message.
    static Result<std::optional<ReasoningEffortLevel>> parse_flexible(std::string_view text);

private:
    Value value_;
};

// "default" for no level, else the level's label.
std::string_view reasoning_effort_label(std::optional<ReasoningEffortLevel> level);

// One of "default", "none", "low", "medium", "high", "xhigh" for a user's text; a narrower
// mapping than parse_flexible that never fails.
std::string_view canonical_reasoning_label(std::string_view text);

// Whether a text is a well-formed model identifier (1 to 200 bytes, an optional leading
// '~', then an ASCII letter or digit, then letters, digits and + - . / : @ [ ] _).
bool is_valid_model_id(std::string_view text);

// The routes a turn may fall back through: canonical entries, each optionally followed by
// ':' and a model, the primary first, one entry per provider, never empty.
struct ProviderChain {
    std::vector<std::string> providers;
    std::size_t position = 0;

    static ProviderChain create(std::string_view primary, std::span<const std::string> fallbacks);
};

} // namespace dz::domain::types
