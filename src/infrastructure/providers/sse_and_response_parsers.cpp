#include "infrastructure/providers/sse_and_response_parsers.hpp"

#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json_repair.hpp"
#include "plumbing/result.hpp"
#include "plumbing/utf8.hpp"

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

constexpr std::size_t kLineBufferCapacity = 512;
constexpr std::size_t kDataBufferCapacity = 1024;
constexpr std::size_t kTextCapacity = 2048;
constexpr std::size_t kTextPreviewBytes = 2400;
constexpr std::size_t kReasoningPreviewBytes = 1200;

constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kChatIdPrefix = "call_";       // Chat Completions and Responses
constexpr std::string_view kAnthropicIdPrefix = "toolu_";
constexpr std::string_view kGeminiIdPrefix = "gemini_call_";

ProviderError transport(std::string message) { return ProviderError{ProviderError::Transport{std::move(message)}}; }

// The decimal form of index + 1, also for the largest index.
std::string one_based(std::uint64_t index) {
    if (index == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
    return std::to_string(index + 1);
}

std::optional<std::uint64_t> index_of(const Json& payload, std::string_view key) {
    return non_negative_integer(member(payload, key));
}

std::optional<std::string_view> fast_text(const std::optional<domain::types::FastText>& text) {
    if (!text) return std::nullopt;
    return text->view();
}

} // namespace

IncrementalSseAggregator::IncrementalSseAggregator(std::string_view provider_label, UsageExtractor usage_extractor,
                                                   std::uint64_t max_body_bytes)
    : provider_label_(provider_label), usage_extractor_(usage_extractor), max_body_bytes_(max_body_bytes) {
    line_buffer_.reserve(kLineBufferCapacity);
    data_buffer_.reserve(kDataBufferCapacity);
    text_.reserve(kTextCapacity);
}

// ---------------------------------------------------------------- framing

ProviderStatus IncrementalSseAggregator::push_bytes(std::string_view chunk) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - received_bytes_;
    received_bytes_ = chunk.size() > room ? std::numeric_limits<std::uint64_t>::max() : received_bytes_ + chunk.size();
    if (received_bytes_ > max_body_bytes_) {
        return std::unexpected(transport(fmt::format("HTTP response body exceeded {}-byte safety cap", max_body_bytes_)));
    }

    std::size_t pos = 0;
    while (pos < chunk.size()) {
        const std::size_t newline = chunk.find('\n', pos);
        if (newline == std::string_view::npos) {
            line_buffer_.append(chunk.substr(pos));
            return {};
        }
        if (!line_buffer_.empty()) {
            line_buffer_.append(chunk.substr(pos, newline - pos));
            auto handled = handle_line_bytes(line_buffer_);
            line_buffer_.clear();
            if (!handled) return handled;
            pos = newline + 1;
            continue;
        }

        const std::string_view line = chunk.substr(pos, newline - pos);
        // The common event, one data line and a blank line, is folded straight from the chunk.
        if (!has_data_ && !data_overflowed_ && !event_name_ && line.starts_with("data:")) {
            std::size_t event_end = std::string_view::npos;
            const std::size_t after = newline + 1;
            if (after < chunk.size() && chunk[after] == '\n') event_end = after + 1;
            else if (after + 1 < chunk.size() && chunk[after] == '\r' && chunk[after + 1] == '\n') event_end = after + 2;
            if (event_end != std::string_view::npos) {
                std::string_view payload = line.substr(5);
                if (payload.starts_with(' ')) payload.remove_prefix(1);
                if (payload.ends_with('\r')) payload.remove_suffix(1);
                if (payload.size() <= kMaxFrameBytes && plumbing::utf8::is_valid(payload)) {
                    const auto data = plumbing::utf8::trim(payload);
                    if (data == kDoneMarker) saw_answer_end_ = true;
                    else if (!data.empty()) DZ_TRY(fold_event(std::nullopt, data));
                    pos = event_end;
                    continue;
                }
            }
        }
        DZ_TRY(handle_line_bytes(line));
        pos = newline + 1;
    }
    return {};
}

ProviderStatus IncrementalSseAggregator::handle_line_bytes(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (plumbing::utf8::is_valid(line)) return handle_line(line);
    return handle_line(plumbing::utf8::decode_lossy(line));
}

ProviderStatus IncrementalSseAggregator::handle_line(std::string_view line) {
    if (line.empty()) return dispatch_event();
    if (line.front() == ':') return {};

    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);

    if (field == "data") return handle_data_line(value);
    if (field == "event") {
        if (has_data_ || data_overflowed_) DZ_TRY(dispatch_event());
        event_name_ = std::string(plumbing::utf8::trim(value));
    }
    return {};
}

ProviderStatus IncrementalSseAggregator::handle_data_line(std::string_view value) {
    if (plumbing::utf8::trim(value) == kDoneMarker) {
        saw_answer_end_ = true;
        return dispatch_event();
    }

    // A provider that sends one JSON value per data line without blank lines between them
    // still gets one event per value: when the data so far already is one whole value, it
    // ends the pending event.
    if (has_data_ && !data_overflowed_ && data_scanner_.maybe_complete()) {
        if (plumbing::json::parse_value(plumbing::utf8::trim(data_buffer_))) DZ_TRY(dispatch_event());
        else data_scanner_.mark_unparsable();
    }

    if (data_overflowed_) return {};
    if (data_buffer_.size() + (has_data_ ? 1 : 0) + value.size() > kMaxFrameBytes) {
        // The data is dropped as it arrives; the event fails when it ends.
        data_overflowed_ = true;
        data_buffer_.clear();
        data_scanner_.reset();
        return {};
    }
    if (has_data_) {
        data_buffer_ += '\n';
        data_scanner_.feed("\n");
    }
    data_buffer_.append(value);
    data_scanner_.feed(value);
    has_data_ = true;
    return {};
}

ProviderStatus IncrementalSseAggregator::dispatch_event() {
    std::optional<std::string> name = std::exchange(event_name_, std::nullopt);
    const bool had_data = std::exchange(has_data_, false);
    const bool overflowed = std::exchange(data_overflowed_, false);
    data_scanner_.reset();

    if (overflowed) {
        data_buffer_.clear();
        return std::unexpected(
            transport(fmt::format("SSE event exceeded {} byte frame cap", IncrementalSseAggregator::kMaxFrameBytes)));
    }
    if (!had_data) return {};

    const auto data = plumbing::utf8::trim(data_buffer_);
    ProviderStatus folded;
    if (data == kDoneMarker) saw_answer_end_ = true;
    if (!data.empty() && data != kDoneMarker) {
        folded = fold_event(name ? std::optional<std::string_view>(*name) : std::nullopt, data);
    }
    data_buffer_.clear();
    return folded;
}

// ---------------------------------------------------------------- folding

PendingToolCall& IncrementalSseAggregator::tool_call_entry(std::uint64_t index, std::string_view id_prefix) {
    auto [it, created] = tool_calls_.try_emplace(index);
    if (created) it->second.id = fmt::format("{}{}", id_prefix, one_based(index));
    return it->second;
}

std::uint64_t IncrementalSseAggregator::responses_argument_index(std::optional<std::uint64_t> output_index,
                                                                 std::optional<std::string_view> item_id) const {
    if (output_index) return *output_index;
    if (item_id) {
        if (auto it = item_index_.find(*item_id); it != item_index_.end()) return it->second;
    }
    return 0;
}

ProviderStatus IncrementalSseAggregator::fold_event(std::optional<std::string_view> event_name, std::string_view data) {
    if (completed_response_) return {};
    if (fast_frames_enabled_ && fold_fast_frame(event_name, data)) return {};

    auto parsed = plumbing::json::parse_value(data);
    if (!parsed) return {};  // keep-alive words and other non-JSON data
    const Json& payload = *parsed;

    std::string_view type;
    if (const std::string* own = string_of(member(payload, "type"))) type = *own;
    else if (event_name) type = *event_name;

    DZ_TRY(classify_error_payload(payload, type, data));

    if (type == "message_stop") {
        saw_answer_end_ = true;
        return {};
    }
    if (type == "message_start" || type == "message_delta" || type == "content_block_start" ||
        type == "content_block_delta") {
        fold_anthropic_event(type, payload);
        return {};
    }
    if (type.starts_with("response.")) return fold_responses_event(type, payload);
    if (const Json* candidates = member(payload, "candidates");
        candidates != nullptr && candidates->is_array() && !candidates->empty()) {
        return fold_gemini_chunk(payload, candidates->front());
    }
    fold_chat_chunk(payload);
    return {};
}

// Text and argument increments, read without building a value tree. Every frame handled here
// ends exactly as the general rules would leave it; the only thing skipped is the error
// check, and frames carrying "error" (or "usage" or "candidates") are never handled here.
bool IncrementalSseAggregator::fold_fast_frame(std::optional<std::string_view> event_name, std::string_view data) {
    auto frame = domain::types::read_sse_fast_frame(data);
    if (!frame || frame->error || frame->usage || frame->candidates) return false;

    std::optional<std::string_view> type = frame->type ? std::optional(frame->type->view()) : event_name;

    if (type == "content_block_delta") {
        const auto* delta = frame->delta_object();
        if (delta == nullptr || !delta->type) return false;
        if (*delta->type == "text_delta" && delta->text) {
            text_.append(delta->text->view());
            return true;
        }
        if (*delta->type == "input_json_delta" && delta->partial_json) {
            tool_call_entry(frame->index.value_or(0), kAnthropicIdPrefix).arguments.append(delta->partial_json->view());
            return true;
        }
        return false;
    }
    if (type == "response.output_text.delta") {
        const auto* delta = frame->delta_text();
        if (delta == nullptr) return false;
        text_.append(delta->view());
        return true;
    }
    if (type == "response.function_call_arguments.delta") {
        const auto* delta = frame->delta_text();
        if (delta == nullptr) return false;
        const auto index = responses_argument_index(frame->output_index, fast_text(frame->item_id));
        tool_call_entry(index, kChatIdPrefix).arguments.append(delta->view());
        return true;
    }
    if (!type && frame->choices && frame->choices->delta && !frame->choices->delta->tool_calls &&
        !frame->choices->message && !frame->choices->finish_reason) {
        if (const auto& content = frame->choices->delta->content) text_.append(content->view());
        return true;
    }
    return false;
}

void IncrementalSseAggregator::fold_anthropic_event(std::string_view type, const Json& payload) {
    if (type == "message_start") {
        const Json* usage = plumbing::json::member_path(payload, {"message", "usage"});
        if (usage == nullptr) return;
        auto count = [&](std::string_view key) { return non_negative_integer(member(*usage, key)).value_or(0); };
        const auto cache_read = count("cache_read_input_tokens");
        pending_prompt_tokens_ = count("input_tokens") + cache_read + count("cache_creation_input_tokens");
        pending_cached_tokens_ = cache_read;
        pending_completion_tokens_ = count("output_tokens");
        pending_usage_set_ = true;
        return;
    }
    if (type == "message_delta") {
        if (const Json* usage = member(payload, "usage")) {
            if (auto output = non_negative_integer(member(*usage, "output_tokens"))) {
                pending_completion_tokens_ = *output;
                pending_usage_set_ = true;
            }
        }
        return;
    }

    const auto index = index_of(payload, "index").value_or(0);
    if (type == "content_block_start") {
        const Json* block = member(payload, "content_block");
        const std::string* block_type = block != nullptr ? string_of(member(*block, "type")) : nullptr;
        if (block_type == nullptr) return;
        if (*block_type == "text") {
            if (const std::string* text = string_of(member(*block, "text"))) text_ += *text;
        } else if (*block_type == "tool_use") {
            auto& entry = tool_call_entry(index, kAnthropicIdPrefix);
            if (const std::string* id = non_empty_string_of(member(*block, "id"))) entry.id = *id;
            if (const std::string* name = non_empty_string_of(member(*block, "name"))) entry.name = *name;
        }
        return;
    }
    // content_block_delta; thinking and signature deltas add nothing.
    const Json* delta = member(payload, "delta");
    const std::string* delta_type = delta != nullptr ? string_of(member(*delta, "type")) : nullptr;
    if (delta_type == nullptr) return;
    if (*delta_type == "text_delta") {
        if (const std::string* text = string_of(member(*delta, "text"))) text_ += *text;
    } else if (*delta_type == "input_json_delta") {
        if (const std::string* part = string_of(member(*delta, "partial_json"))) {
            tool_call_entry(index, kAnthropicIdPrefix).arguments += *part;
        }
    }
}

ProviderStatus IncrementalSseAggregator::fold_responses_event(std::string_view type, const Json& payload) {
    if (type == "response.output_text.delta") {
        if (const std::string* delta = string_of(member(payload, "delta"))) text_ += *delta;
        return {};
    }
    if (type == "response.output_item.added" || type == "response.output_item.done") {
        const Json* item = member(payload, "item");
        if (item == nullptr) return {};
        const std::string* item_type = string_of(member(*item, "type"));
        if (item_type == nullptr || *item_type != "function_call") return {};
        const auto index = index_of(payload, "output_index").value_or(0);
        const Json* call_id = member(*item, "call_id");
        if (call_id == nullptr) call_id = member(*item, "id");
        if (const std::string* item_id = string_of(member(*item, "id"))) item_index_[*item_id] = index;
        auto& entry = tool_call_entry(index, kChatIdPrefix);
        if (const std::string* id = non_empty_string_of(call_id)) entry.id = *id;
        if (const std::string* name = non_empty_string_of(member(*item, "name"))) entry.name = *name;
        if (const Json* arguments = member(*item, "arguments"); arguments != nullptr && !arguments->is_null()) {
            if (const std::string* text = string_of(arguments)) {
                if (!text->empty()) entry.arguments = *text;
            } else {
                entry.arguments = plumbing::json::to_compact(*arguments);
            }
        }
        return {};
    }
    if (type == "response.function_call_arguments.delta" || type == "response.function_call_arguments.done") {
        const std::string* item_id = string_of(member(payload, "item_id"));
        const auto index = responses_argument_index(index_of(payload, "output_index"),
                                                    item_id != nullptr ? std::optional<std::string_view>(*item_id)
                                                                       : std::nullopt);
        if (type == "response.function_call_arguments.delta") {
            if (const std::string* delta = string_of(member(payload, "delta"))) {
                tool_call_entry(index, kChatIdPrefix).arguments += *delta;
            }
            return {};
        }
        // Streamed deltas win over the final text.
        if (const std::string* arguments = non_empty_string_of(member(payload, "arguments"))) {
            auto& entry = tool_call_entry(index, kChatIdPrefix);
            if (entry.arguments.empty()) entry.arguments = *arguments;
        }
        return {};
    }
    if (type == "response.incomplete") {
        // The answer was stopped short on purpose (a token limit): what arrived is the answer.
        saw_answer_end_ = true;
        return {};
    }
    if (type == "response.completed" || type == "response.done") {
        saw_answer_end_ = true;
        const Json* response = member(payload, "response");
        if (response == nullptr) return {};
        if (auto usage = extract_responses_usage(*response)) usage_ = usage;
        if (text_.empty() && tool_calls_.empty()) {
            // Nothing was streamed: the completion carries the whole answer.
            completed_response_ = DZ_TRY(parse_responses_response(*response, provider_label_));
            return {};
        }
        if (!tool_calls_.empty()) return {};
        const Json* output = member(*response, "output");
        if (output == nullptr || !output->is_array()) return {};
        for (std::size_t k = 0; k < output->size(); ++k) {
            const Json& item = (*output)[k];
            const std::string* item_type = string_of(member(item, "type"));
            if (item_type == nullptr || *item_type != "function_call") continue;
            PendingToolCall call;
            const Json* id = member(item, "call_id");
            if (id == nullptr) id = member(item, "id");
            const std::string* id_text = non_empty_string_of(id);
            call.id = id_text != nullptr ? *id_text : fmt::format("{}{}", kChatIdPrefix, k + 1);
            if (const std::string* name = string_of(member(item, "name"))) call.name = *name;
            if (call.name.empty()) continue;
            const Json* arguments = member(item, "arguments");
            if (const std::string* text = string_of(arguments)) call.arguments = *text;
            else if (arguments == nullptr || arguments->is_null()) call.arguments = "{}";
            else call.arguments = plumbing::json::to_compact(*arguments);
            tool_calls_[k] = std::move(call);
        }
        return {};
    }
    return {};  // created, in_progress, content parts, reasoning summaries, ...
}

ProviderStatus IncrementalSseAggregator::fold_gemini_chunk(const Json& payload, const Json& candidate) {
    if (const Json* parts = plumbing::json::member_path(candidate, {"content", "parts"});
        parts != nullptr && parts->is_array()) {
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            const Json* thought_flag = member(part, "thought");
            const bool thought = thought_flag != nullptr && thought_flag->is_boolean() && thought_flag->get<bool>();
            if (const std::string* text = string_of(member(part, "text"))) (thought ? reasoning_ : text_) += *text;

            const Json* function_call = member(part, "functionCall");
            if (function_call == nullptr || !function_call->is_object()) continue;
            PendingToolCall call;
            if (const std::string* name = string_of(member(*function_call, "name"))) call.name = *name;
            if (call.name.empty()) continue;
            const Json* args = member(*function_call, "args");
            call.arguments = args != nullptr ? plumbing::json::to_compact(*args) : std::string("{}");
            call.thought_signature = gemini_call_thought_signature(part, *function_call);
            // Gemini sends every call whole; each one is a new entry, never merged.
            const auto n = static_cast<std::uint64_t>(tool_calls_.size());
            call.id = fmt::format("{}{}", kGeminiIdPrefix, one_based(n));
            tool_calls_[n] = std::move(call);
        }
    }
    if (const Json* metadata = member(payload, "usageMetadata")) {
        auto count = [&](std::string_view key) { return non_negative_integer(member(*metadata, key)).value_or(0); };
        usage_ = ProviderTokenUsage{.prompt_tokens = count("promptTokenCount"),
                                    .completion_tokens = count("candidatesTokenCount"),
                                    .cached_prompt_tokens = count("cachedContentTokenCount"),
                                    .is_exact = true};
    }
    if (non_empty_string_of(member(candidate, "finishReason")) != nullptr) saw_answer_end_ = true;
    // What the chunk carried is folded before a blocked candidate fails the answer.
    return check_gemini_finish_reason(candidate);
}

void IncrementalSseAggregator::fold_chat_chunk(const Json& payload) {
    if (auto usage = usage_extractor_(payload)) usage_ = usage;

    const Json* choices = member(payload, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return;
    for (const Json& each : *choices) {
        if (const Json* reason = member(each, "finish_reason"); reason != nullptr && !reason->is_null()) {
            saw_answer_end_ = true;
        }
    }
    const Json& choice = choices->front();
    const Json* d = member(choice, "delta");
    if (d == nullptr || d->is_null()) d = member(choice, "message");
    if (d == nullptr || d->is_null()) d = &choice;

    if (const std::string* content = string_of(member(*d, "content"))) text_ += *content;

    const Json* tool_calls = member(*d, "tool_calls");
    if (tool_calls == nullptr || !tool_calls->is_array()) return;
    for (std::size_t k = 0; k < tool_calls->size(); ++k) {
        const Json& element = (*tool_calls)[k];
        auto& entry = tool_call_entry(index_of(element, "index").value_or(k), kChatIdPrefix);
        if (const std::string* id = non_empty_string_of(member(element, "id"))) entry.id = *id;
        if (auto signature = chat_call_thought_signature(element)) entry.thought_signature = std::move(signature);
        const Json* function = member(element, "function");
        if (function == nullptr || !function->is_object()) continue;
        if (const std::string* name = string_of(member(*function, "name"))) {
            entry.name = plumbing::accumulate_streaming_tool_name(entry.name, *name);
        }
        const Json* arguments = member(*function, "arguments");
        if (arguments == nullptr || arguments->is_null()) continue;
        if (const std::string* text = string_of(arguments)) {
            plumbing::merge_streaming_arguments(entry.arguments, *text);
        } else {
            plumbing::merge_streaming_arguments(entry.arguments, plumbing::json::to_compact(*arguments));
        }
    }
}

// ---------------------------------------------------------------- results

StreamSnapshot IncrementalSseAggregator::stream_snapshot() const {
    StreamSnapshot snapshot;
    if (auto text = plumbing::utf8::trim(text_); !text.empty()) {
        snapshot.preview = std::string(plumbing::utf8::truncate_to_bytes(text, kTextPreviewBytes));
    } else if (auto reasoning = plumbing::utf8::trim(reasoning_); !reasoning.empty()) {
        snapshot.preview = std::string(plumbing::utf8::truncate_to_bytes(reasoning, kReasoningPreviewBytes));
    }
    if (!tool_calls_.empty()) {
        const auto& last = tool_calls_.rbegin()->second;
        if (auto name = plumbing::utf8::trim(last.name); !name.empty()) {
            snapshot.last_tool_name = std::string(name);
            snapshot.last_tool_argument_bytes = last.arguments.size();
        }
    }
    return snapshot;
}

const PendingToolCall* IncrementalSseAggregator::last_pending_tool_call() const {
    if (tool_calls_.empty()) return nullptr;
    return &tool_calls_.rbegin()->second;
}

ProviderResult IncrementalSseAggregator::finish() && {
    if (!line_buffer_.empty()) {
        const std::string last_line = std::exchange(line_buffer_, std::string());
        DZ_TRY(handle_line_bytes(last_line));
    }
    DZ_TRY(dispatch_event());

    if (!saw_answer_end_) return std::unexpected(transport(std::string(kStreamCutMessage)));
    if (completed_response_) return std::move(*completed_response_);

    if (pending_usage_set_) {
        usage_ = ProviderTokenUsage{.prompt_tokens = pending_prompt_tokens_,
                                    .completion_tokens = pending_completion_tokens_,
                                    .cached_prompt_tokens = pending_cached_tokens_,
                                    .is_exact = true};
    }

    std::vector<ToolCall> calls;
    for (auto& [index, pending] : tool_calls_) {
        if (pending.name.empty()) continue;
        ToolCall call;
        call.id = std::move(pending.id);
        call.name = std::move(pending.name);
        call.arguments = pending.arguments.empty() ? std::string("{}") : std::move(pending.arguments);
        call.thought_signature = std::move(pending.thought_signature);
        calls.push_back(std::move(call));
    }
    if (calls.empty() && text_.empty() && !reasoning_.empty()) text_ = std::move(reasoning_);

    auto response = domain::types::finalize_provider_response(std::move(text_), std::move(calls), provider_label_);
    response.usage = usage_;
    return response;
}

} // namespace dz::infrastructure
