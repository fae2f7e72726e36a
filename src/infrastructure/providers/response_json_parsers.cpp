#include "infrastructure/providers/response_json_parsers.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/result.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::ProviderError;
using domain::types::ProviderTokenUsage;
using domain::types::ToolCall;
using Json = nlohmann::json;
using plumbing::json::member;
using plumbing::json::non_negative_integer;
using plumbing::json::string_of;

struct StatusMarker {
    std::array<std::string_view, 3> words;
    std::uint16_t status;
};

// Tried in this order on the lower-cased kind; the first hit wins.
constexpr std::array kStatusMarkers = {
    StatusMarker{{"overloaded"}, 529},
    StatusMarker{{"rate_limit", "too_many_requests"}, 429},
    StatusMarker{{"insufficient_quota", "billing", "credit_balance"}, 402},
    StatusMarker{{"authentication", "invalid_api_key"}, 401},
    StatusMarker{{"permission", "forbidden"}, 403},
    StatusMarker{{"invalid_request", "bad_request"}, 400},
};
constexpr std::uint16_t kUnknownFailureStatus = 502;

// A status written in the payload counts when it is an HTTP error status: an integer, or a
// string of decimal digits with an optional "+".
std::optional<std::uint16_t> payload_status(const Json& value) {
    std::optional<std::uint64_t> number = non_negative_integer(&value);
    if (const std::string* text = string_of(&value)) {
        std::string_view digits = *text;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint64_t parsed = 0;
        const auto* end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, parsed);
        if (!digits.empty() && digits.front() != '-' && ec == std::errc() && ptr == end) number = parsed;
    }
    if (number && *number >= 400 && *number <= 599) return static_cast<std::uint16_t>(*number);
    return std::nullopt;
}

std::uint16_t status_from_kind(std::string_view kind) {
    for (const auto& marker : kStatusMarkers) {
        for (auto word : marker.words) {
            if (!word.empty() && kind.find(word) != std::string_view::npos) return marker.status;
        }
    }
    return kUnknownFailureStatus;
}

std::string error_kind(const Json& error) {
    if (const std::string* text = string_of(&error)) return plumbing::ascii_lower(*text);
    if (!error.is_object()) return {};
    if (const Json* type = member(error, "type")) {
        const std::string* text = string_of(type);
        return text != nullptr ? plumbing::ascii_lower(*text) : std::string();
    }
    if (const std::string* code = string_of(member(error, "code"))) return plumbing::ascii_lower(*code);
    return {};
}

const Json* error_object(const Json& payload) {
    if (const Json* error = member(payload, "error"); error != nullptr && !error->is_null()) return error;
    if (const Json* response = member(payload, "response"); response != nullptr && response->is_object()) {
        if (const Json* error = member(*response, "error"); error != nullptr && !error->is_null()) return error;
    }
    return nullptr;
}

ProviderError http_failure(std::uint16_t status, std::string_view raw_text) {
    return ProviderError{ProviderError::Http{.status = status,
                                             .message = std::string(raw_text),
                                             .retry_after_ms = std::nullopt,
                                             .retryable = domain::types::is_retryable_provider_status(status)}};
}

// "arguments" of a Responses function call: the text as sent, "{}" when absent or null,
// any other value as its compact JSON text.
std::string responses_arguments(const Json* arguments) {
    if (arguments == nullptr || arguments->is_null()) return "{}";
    if (const std::string* text = string_of(arguments)) return *text;
    return plumbing::json::to_compact(*arguments);
}

} // namespace

std::optional<std::string> gemini_call_thought_signature(const Json& part, const Json& function_call) {
    const Json* signature = member(part, "thoughtSignature");
    if (signature == nullptr) signature = member(part, "thought_signature");
    if (signature == nullptr) signature = member(function_call, "thoughtSignature");
    if (signature == nullptr) signature = member(function_call, "thought_signature");
    if (const std::string* text = plumbing::json::non_empty_string_of(signature)) return *text;
    return std::nullopt;
}

std::optional<std::string> chat_call_thought_signature(const Json& tool_call) {
    for (auto key : {"thought_signature", "thoughtSignature"}) {
        const Json* value = plumbing::json::member_path(tool_call, {"extra_content", "google", key});
        if (const std::string* text = plumbing::json::non_empty_string_of(value)) return *text;
    }
    return std::nullopt;
}

ProviderStatus check_gemini_finish_reason(const Json& candidate) {
    const std::string* reason = string_of(member(candidate, "finishReason"));
    if (reason == nullptr || *reason == "STOP" || *reason == "MAX_TOKENS") return {};
    return std::unexpected(ProviderError{ProviderError::Http{
        .status = 200,
        .message = fmt::format("Gemini candidate blocked: finishReason = {}", *reason),
        .retry_after_ms = std::nullopt,
        .retryable = false}});
}

ProviderStatus classify_error_payload(const Json& payload, std::string_view event_type, std::string_view raw_text) {
    const bool explicit_failure = event_type == "error" || event_type == "response.failed" ||
                                  [&] {
                                      const std::string* status = string_of(member(payload, "status"));
                                      return status != nullptr && *status == "failed";
                                  }();
    const Json* error = error_object(payload);
    if (error == nullptr) {
        if (!explicit_failure) return {};
        return std::unexpected(http_failure(kUnknownFailureStatus, raw_text));
    }
    if (!explicit_failure && (payload.contains("choices") || payload.contains("candidates"))) return {};

    std::optional<std::uint16_t> status;
    if (error->is_object()) {
        // The first of "status" and "code" that is present decides, even when it is unusable.
        const Json* written = member(*error, "status");
        if (written == nullptr) written = member(*error, "code");
        if (written != nullptr) status = payload_status(*written);
    }
    if (!status) status = status_from_kind(error_kind(*error));
    return std::unexpected(http_failure(*status, raw_text));
}

std::optional<ProviderTokenUsage> extract_responses_usage(const Json& body) {
    const Json* usage = member(body, "usage");
    if (usage == nullptr || !usage->is_object()) return std::nullopt;

    auto first_present = [&](std::string_view preferred, std::string_view alternative) {
        const Json* value = member(*usage, preferred);
        return value != nullptr ? value : member(*usage, alternative);
    };
    const Json* prompt_value = first_present("input_tokens", "prompt_tokens");
    auto prompt = non_negative_integer(prompt_value);
    if (!prompt) return std::nullopt;

    ProviderTokenUsage out;
    out.prompt_tokens = *prompt;
    out.completion_tokens = non_negative_integer(first_present("output_tokens", "completion_tokens")).value_or(0);
    const Json* details = member(*usage, "input_tokens_details");
    if (details == nullptr || !details->is_object() || !details->contains("cached_tokens")) {
        details = member(*usage, "prompt_tokens_details");
    }
    if (details != nullptr) out.cached_prompt_tokens = non_negative_integer(member(*details, "cached_tokens")).value_or(0);
    out.is_exact = true;
    return out;
}

ProviderResult parse_responses_response(const Json& body, std::string_view provider_label) {
    const Json* inner = member(body, "response");
    const Json& b = inner != nullptr ? *inner : body;
    DZ_TRY(classify_error_payload(b, "", plumbing::json::to_compact(b)));

    std::string text;
    std::vector<ToolCall> calls;
    if (const Json* output = member(b, "output"); output != nullptr && output->is_array()) {
        std::size_t position = 0;
        for (const auto& item : *output) {
            ++position;
            const std::string* type = string_of(member(item, "type"));
            if (type == nullptr) continue;
            if (*type == "message") {
                const Json* content = member(item, "content");
                if (content == nullptr || !content->is_array()) continue;
                for (const auto& part : *content) {
                    if (const std::string* piece = plumbing::json::non_empty_string_of(member(part, "text"))) text += *piece;
                }
            } else if (*type == "function_call") {
                ToolCall call;
                const Json* id = member(item, "call_id");
                if (id == nullptr) id = member(item, "id");
                const std::string* id_text = string_of(id);
                call.id = id_text != nullptr ? *id_text : fmt::format("call_{}", position);
                const std::string* name = string_of(member(item, "name"));
                call.name = name != nullptr ? std::string(plumbing::utf8::trim(*name)) : std::string();
                if (call.name.empty()) continue;
                call.arguments = responses_arguments(member(item, "arguments"));
                calls.push_back(std::move(call));
            }
        }
    }
    if (text.empty()) {
        if (const std::string* output_text = plumbing::json::non_empty_string_of(member(b, "output_text"))) {
            text = *output_text;
        }
    }

    auto response = domain::types::finalize_provider_response(std::move(text), std::move(calls), provider_label);
    response.usage = extract_responses_usage(b);
    return response;
}

} // namespace dz::infrastructure
