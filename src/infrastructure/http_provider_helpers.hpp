#pragma once
// Helpers of the provider client's requests and answers: reading a reply as JSON, the Chat
// Completions, Anthropic Messages and Gemini answer bodies, the OpenAI-style usage object, and
// an event stream that arrived as one body.

#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/tick_result.hpp"
#include "infrastructure/response_json_parsers.hpp"
#include "plumbing/json/error.hpp"

namespace dz::infrastructure::http_provider_helpers {

// A provider reply read as JSON passes through; a reading error becomes a transport error
// "Invalid JSON from provider: <reader's text>".
std::expected<nlohmann::json, domain::types::ProviderError> invalid_provider_json_error(
    std::expected<nlohmann::json, plumbing::json::JsonError> outcome);

// Whether sending a credential to an endpoint would cross the network unencrypted: a
// plain-http URL whose host (after any user information up to the last '@', without the
// port, inside the brackets of an IPv6 form) is not "localhost", "127.0.0.1" or "::1".
// False for every other URL, https included.
bool is_non_loopback_cleartext_http(std::string_view endpoint);

} // namespace dz::infrastructure::http_provider_helpers

namespace dz::infrastructure {

// Each parser first checks the body for an error report (`classify_error_payload`), then
// reads text, tool calls and usage. Missing structure fails with a transport error naming
// what was missing; mistyped fields inside a well-formed body are skipped. Made-up call ids
// carry the call's 1-based position in its array.
ProviderResult parse_chat_completions_response(const nlohmann::json& body);
ProviderResult parse_anthropic_messages_response(const nlohmann::json& body);
ProviderResult parse_gemini_response(const nlohmann::json& body);

// The "usage" object of an OpenAI-style answer or stream chunk; none without a usable
// "prompt_tokens".
std::optional<domain::types::ProviderTokenUsage> extract_openai_usage(const nlohmann::json& value);

// Folds a whole buffered event-stream body, with no size cap.
ProviderResult parse_sse_stream(std::string_view body, std::string_view provider_label);

} // namespace dz::infrastructure
