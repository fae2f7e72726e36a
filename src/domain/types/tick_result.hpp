#pragma once
// What one provider call gives back (text, tool calls, token usage) or why it failed, and
// the normalisation every provider adapter applies to a finished response.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "domain/types/messages.hpp"
#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

struct ProviderTokenUsage {
    std::uint64_t prompt_tokens = 0;
    std::uint64_t completion_tokens = 0;
    std::uint64_t cached_prompt_tokens = 0;  // served from the provider's prompt cache
    bool is_exact = false;                   // reported by the provider, not estimated

    bool operator==(const ProviderTokenUsage&) const = default;
};

struct ProviderResponse {
    std::vector<ToolCall> tool_calls;
    std::optional<std::string> content;      // absent rather than empty
    std::optional<ProviderTokenUsage> usage;

    bool operator==(const ProviderResponse&) const = default;
};

// Why a provider call failed.
struct ProviderError {
    struct Http {
        std::uint16_t status = 0;
        std::string message;                        // the response body
        std::optional<std::uint64_t> retry_after_ms;
        bool retryable = false;
        bool operator==(const Http&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };
    struct Timeout {
        bool operator==(const Timeout&) const = default;
    };
    struct Transport {
        std::string message;
        bool operator==(const Transport&) const = default;
    };
    // This program would not send the request (a key bound for plain http off loopback):
    // nothing went out, so there is no status to report and nothing to retry.
    struct Refused {
        std::string message;
        bool operator==(const Refused&) const = default;
    };

    std::variant<Http, Cancelled, Timeout, Transport, Refused> kind;

    template <class V>
    const V* as() const {
        return std::get_if<V>(&kind);
    }
    // The text shown or logged wherever a provider failure surfaces.
    std::string text() const;

    bool operator==(const ProviderError&) const = default;
};

// Statuses worth another attempt: 408, 409, 425, 429, 500, 502, 503, 504 and 529.
bool is_retryable_provider_status(std::uint16_t status);

// The last step of every provider adapter: normalises each call's arguments (keeping the
// raw text when they cannot be normalised, so dispatch reports them), recovers tagged-text
// calls when there are no native ones, and drops empty content. Usage is left for the
// caller to fill in. `source` ("openai", "anthropic", "gemini", "scripted") only appears
// in the normaliser's error texts, which are discarded here.
ProviderResponse finalize_provider_response(std::optional<std::string> content, std::vector<ToolCall> tool_calls,
                                            std::string_view source);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct RecordTraits<domain::types::ProviderTokenUsage> {
    using U = domain::types::ProviderTokenUsage;
    static constexpr std::string_view name = "ProviderTokenUsage";
    static constexpr auto fields = std::make_tuple(
        field("promptTokens", &U::prompt_tokens),
        field("completionTokens", &U::completion_tokens),
        field("cachedPromptTokens", &U::cached_prompt_tokens),
        field("isExact", &U::is_exact));
};

} // namespace dz::plumbing::json
