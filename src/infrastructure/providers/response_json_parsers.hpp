#pragma once
// Errors reported inside successful answers, and the OpenAI Responses answer body.
//
// Providers sometimes report a failure inside an HTTP 200: an error event in a stream, an
// event whose status is "failed", or a body that carries an error object. Such a payload is
// turned into the HTTP error it stands for, so that retries and fallbacks treat it like one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/tick_result.hpp"

namespace dz::infrastructure {

using ProviderResult = std::expected<domain::types::ProviderResponse, domain::types::ProviderError>;
using ProviderStatus = std::expected<void, domain::types::ProviderError>;

// Decides whether one parsed payload reports a failure. `event_type` is the stream event's
// type (empty for whole bodies); `raw_text` becomes the error's message. A failure comes back
// as `ProviderError::Http` whose status is the payload's own 4xx/5xx status, else one guessed
// from the error's kind ("overloaded" 529, "rate_limit" 429, "billing" 402, ...), else 502.
// A normal answer ("choices" or "candidates") that also carries an error field is no failure
// unless the event itself is an error event.
ProviderStatus classify_error_payload(const nlohmann::json& payload, std::string_view event_type,
                                      std::string_view raw_text);

// Reads a Responses answer body (or the "response" object of a completion event): message
// texts concatenated, "output_text" when there are none, function calls and usage. Fails
// only when the body reports an error; missing structure gives an empty response.
ProviderResult parse_responses_response(const nlohmann::json& body, std::string_view provider_label);

// The usage of a Responses body; none when it has no prompt token count.
std::optional<domain::types::ProviderTokenUsage> extract_responses_usage(const nlohmann::json& body);

// Pieces shared by the whole-body parsers and the stream fold.

// The signature a Gemini reply attached to a function call: the first present of the part's
// "thoughtSignature" and "thought_signature", then the call's; only a non-empty string counts.
std::optional<std::string> gemini_call_thought_signature(const nlohmann::json& part, const nlohmann::json& function_call);

// The Gemini signature carried by a Chat Completions tool call under "extra_content".
std::optional<std::string> chat_call_thought_signature(const nlohmann::json& tool_call);

// A Gemini candidate that stopped for any reason other than "STOP" or "MAX_TOKENS" (a safety
// block, for one) fails as "HTTP 200: Gemini candidate blocked: finishReason = <reason>".
ProviderStatus check_gemini_finish_reason(const nlohmann::json& candidate);

} // namespace dz::infrastructure
