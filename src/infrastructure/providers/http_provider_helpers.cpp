#include "infrastructure/providers/http_provider_helpers.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/providers/sse_and_response_parsers.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/result.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::http_provider_helpers {

std::expected<nlohmann::json, domain::types::ProviderError> invalid_provider_json_error(
    std::expected<nlohmann::json, plumbing::json::JsonError> outcome) {
    if (outcome) return std::move(*outcome);
    return std::unexpected(domain::types::ProviderError{
        domain::types::ProviderError::Transport{fmt::format("Invalid JSON from provider: {}", outcome.error().what())}});
}

domain::types::ProviderError transport_error(std::string_view message) {
    return domain::types::ProviderError{domain::types::ProviderError::Transport{std::string(message)}};
}

} // namespace dz::infrastructure::http_provider_helpers

namespace dz::infrastructure {

namespace {

using domain::types::ProviderError;
using domain::types::ProviderTokenUsage;
using domain::types::ToolCall;
using Json = nlohmann::json;
using plumbing::json::member;
using plumbing::json::non_empty_string_of;
using plumbing::json::non_negative_integer;
using plumbing::json::string_of;

constexpr std::string_view kMissingChoices = "Missing choices[0] in OpenAI response";
constexpr std::string_view kMissingAnthropicContent = "Missing content array in Anthropic response";
constexpr std::string_view kMissingGeminiParts = "Missing candidates[0].content.parts in Gemini response";


std::uint64_t count_or_zero(const Json& object, std::string_view key) {
    return non_negative_integer(member(object, key)).value_or(0);
}

// Arguments that arrive as a JSON value: its compact text, "{}" when absent.
std::string compact_or_empty_object(const Json* value) {
    return value != nullptr ? plumbing::json::to_compact(*value) : std::string("{}");
}

std::string join_lines(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '\n';
        out += parts[i];
    }
    return out;
}

ProviderStatus check_for_error_report(const Json& body) {
    return classify_error_payload(body, "", plumbing::json::to_compact(body));
}

} // namespace

std::optional<ProviderTokenUsage> extract_openai_usage(const Json& value) {
    const Json* usage = member(value, "usage");
    if (usage == nullptr || !usage->is_object()) return std::nullopt;
    auto prompt = non_negative_integer(member(*usage, "prompt_tokens"));
    if (!prompt) return std::nullopt;

    ProviderTokenUsage out;
    out.prompt_tokens = *prompt;
    out.completion_tokens = count_or_zero(*usage, "completion_tokens");
    if (const Json* details = member(*usage, "prompt_tokens_details");
        details != nullptr && details->is_object() && details->contains("cached_tokens")) {
        out.cached_prompt_tokens = count_or_zero(*details, "cached_tokens");
    } else if (usage->contains("prompt_cache_hit_tokens")) {
        out.cached_prompt_tokens = count_or_zero(*usage, "prompt_cache_hit_tokens");
    }
    out.is_exact = true;
    return out;
}

ProviderResult parse_chat_completions_response(const Json& body) {
    DZ_TRY(check_for_error_report(body));
    const Json* choices = member(body, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return std::unexpected(http_provider_helpers::transport_error(kMissingChoices));

    const Json& choice = choices->front();
    const Json* message = member(choice, "message");
    const Json& m = message != nullptr ? *message : choice;

    std::optional<std::string> text;
    std::vector<ToolCall> calls;
    if (m.is_object()) {
        if (const std::string* content = string_of(member(m, "content"))) text = *content;
        if (const Json* tool_calls = member(m, "tool_calls"); tool_calls != nullptr && tool_calls->is_array()) {
            std::size_t position = 0;
            for (const auto& element : *tool_calls) {
                ++position;
                if (!element.is_object()) continue;
                const Json* function = member(element, "function");
                if (function == nullptr || !function->is_object()) continue;
                const std::string* name = string_of(member(*function, "name"));
                ToolCall call;
                call.name = name != nullptr ? std::string(plumbing::utf8::trim(*name)) : std::string();
                if (call.name.empty()) continue;
                const std::string* id = string_of(member(element, "id"));
                call.id = id != nullptr ? *id : fmt::format("call_{}", position);
                const Json* arguments = member(*function, "arguments");
                if (const std::string* arguments_text = string_of(arguments)) call.arguments = *arguments_text;
                else call.arguments = compact_or_empty_object(arguments);
                call.thought_signature = chat_call_thought_signature(element);
                calls.push_back(std::move(call));
            }
        }
    }

    auto response = domain::types::finalize_provider_response(std::move(text), std::move(calls), "openai");
    response.usage = extract_openai_usage(body);
    return response;
}

ProviderResult parse_anthropic_messages_response(const Json& body) {
    DZ_TRY(check_for_error_report(body));
    const Json* content = member(body, "content");
    if (content == nullptr || !content->is_array()) return std::unexpected(http_provider_helpers::transport_error(kMissingAnthropicContent));

    std::vector<std::string> texts;
    std::vector<ToolCall> calls;
    std::size_t position = 0;
    for (const auto& block : *content) {
        ++position;
        const std::string* type = string_of(member(block, "type"));
        if (type == nullptr) continue;
        if (*type == "text") {
            if (const std::string* text = non_empty_string_of(member(block, "text"))) texts.push_back(*text);
        } else if (*type == "tool_use") {
            ToolCall call;
            const std::string* name = string_of(member(block, "name"));
            call.name = name != nullptr ? *name : std::string();
            if (call.name.empty()) continue;
            const std::string* id = string_of(member(block, "id"));
            call.id = id != nullptr ? *id : fmt::format("toolu_{}", position);
            call.arguments = compact_or_empty_object(member(block, "input"));
            calls.push_back(std::move(call));
        }
    }

    std::optional<ProviderTokenUsage> usage;
    if (const Json* reported = member(body, "usage")) {
        usage.emplace();
        usage->is_exact = true;
        if (reported->is_object()) {
            const auto cache_read = count_or_zero(*reported, "cache_read_input_tokens");
            usage->prompt_tokens =
                count_or_zero(*reported, "input_tokens") + cache_read + count_or_zero(*reported, "cache_creation_input_tokens");
            usage->completion_tokens = count_or_zero(*reported, "output_tokens");
            usage->cached_prompt_tokens = cache_read;
        }
    }

    auto response = domain::types::finalize_provider_response(join_lines(texts), std::move(calls), "anthropic");
    response.usage = usage;
    return response;
}

ProviderResult parse_gemini_response(const Json& body) {
    DZ_TRY(check_for_error_report(body));
    const Json* candidates = member(body, "candidates");
    if (candidates == nullptr || !candidates->is_array() || candidates->empty() || !candidates->front().is_object()) {
        return std::unexpected(http_provider_helpers::transport_error(kMissingGeminiParts));
    }
    const Json& candidate = candidates->front();
    const Json* parts = plumbing::json::member_path(candidate, {"content", "parts"});
    if (parts == nullptr || !parts->is_array()) {
        DZ_TRY(check_gemini_finish_reason(candidate));
        return std::unexpected(http_provider_helpers::transport_error(kMissingGeminiParts));
    }

    std::vector<std::string> answer;
    std::vector<std::string> thoughts;
    std::vector<ToolCall> calls;
    std::size_t position = 0;
    for (const auto& part : *parts) {
        ++position;
        if (!part.is_object()) continue;
        const Json* thought_flag = member(part, "thought");
        const bool thought = thought_flag != nullptr && thought_flag->is_boolean() && thought_flag->get<bool>();
        if (const std::string* text = non_empty_string_of(member(part, "text"))) {
            (thought ? thoughts : answer).push_back(*text);
        }
        if (const Json* function_call = member(part, "functionCall")) {
            ToolCall call;
            const std::string* name = string_of(member(*function_call, "name"));
            call.name = name != nullptr ? *name : std::string();
            if (call.name.empty()) continue;
            call.id = fmt::format("gemini_call_{}", position);
            call.arguments = compact_or_empty_object(member(*function_call, "args"));
            call.thought_signature = gemini_call_thought_signature(part, *function_call);
            calls.push_back(std::move(call));
        }
    }
    if (answer.empty() && calls.empty()) answer = std::move(thoughts);

    std::optional<ProviderTokenUsage> usage;
    if (const Json* metadata = member(body, "usageMetadata")) {
        usage.emplace();
        usage->is_exact = true;
        usage->prompt_tokens = count_or_zero(*metadata, "promptTokenCount");
        usage->completion_tokens = count_or_zero(*metadata, "candidatesTokenCount");
        usage->cached_prompt_tokens = count_or_zero(*metadata, "cachedContentTokenCount");
    }

    auto response = domain::types::finalize_provider_response(join_lines(answer), std::move(calls), "gemini");
    response.usage = usage;
    return response;
}

ProviderResult parse_sse_stream(std::string_view body, std::string_view provider_label) {
    IncrementalSseAggregator aggregator(provider_label, extract_openai_usage,
                                        std::numeric_limits<std::uint64_t>::max());
    DZ_TRY(aggregator.push_bytes(body));
    return std::move(aggregator).finish();
}

} // namespace dz::infrastructure
