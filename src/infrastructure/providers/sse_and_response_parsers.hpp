#pragma once
// Folding a server-sent-event answer into one provider response.
//
// One aggregator serves one answer of any of the four dialects. It is fed the body chunk by
// chunk as it arrives (or whole), splits it into lines and events, and folds each complete
// event into the text, reasoning, tool calls and usage collected so far. The dialect is not
// given: each event's type and shape tell which rules apply.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/sse_fast_frame.hpp"
#include "domain/types/tick_result.hpp"
#include "infrastructure/providers/response_json_parsers.hpp"
#include "plumbing/schema_and_sse.hpp"

namespace dz::infrastructure {

// One tool call while its pieces arrive.
struct PendingToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    std::optional<std::string> thought_signature;

    bool operator==(const PendingToolCall&) const = default;
};

// What progress reports show of an answer still arriving.
struct StreamSnapshot {
    std::optional<std::string> preview;         // the text so far (else the reasoning), cut short
    std::optional<std::string> last_tool_name;  // the tool call being written, if any
    std::uint64_t last_tool_argument_bytes = 0;

    bool operator==(const StreamSnapshot&) const = default;
};

// Reads an OpenAI-style usage object out of one event's JSON value.
using UsageExtractor = std::optional<domain::types::ProviderTokenUsage> (*)(const nlohmann::json&);

class IncrementalSseAggregator {
public:
    // Data of one event is limited to 8 MiB; exactly that much is still accepted.
    static constexpr std::size_t kMaxFrameBytes = 8388608;

    // `max_body_bytes` caps the whole body; exactly that many bytes are still accepted.
    IncrementalSseAggregator(std::string_view provider_label, UsageExtractor usage_extractor,
                             std::uint64_t max_body_bytes);

    // Consumes one chunk; every event it completes is folded before this returns. After an
    // error the answer is abandoned and `finish` is not called.
    ProviderStatus push_bytes(std::string_view chunk);

    // A read-only view for progress reports, valid between any two chunks.
    StreamSnapshot stream_snapshot() const;

    // The tool call assembled last (highest index), for the live edit preview; none before
    // the first call starts. Valid until the next chunk.
    const PendingToolCall* last_pending_tool_call() const;

    // Folds what is still pending (a body need not end with a newline or a blank line) and
    // returns the response. An answer whose dialect's end never arrived (a Chat Completions
    // choice with a finish reason or "[DONE]", a Responses completion, an Anthropic
    // message_stop, a Gemini candidate with a finish reason) was cut off on the way: it fails
    // as a transport error (`kStreamCutMessage`), so that none of its half-written tool calls
    // runs and its text is never taken for the answer.
    ProviderResult finish() &&;

    static constexpr std::string_view kStreamCutMessage = "Provider stream ended before the answer was complete";

    // Whether the dialect's end of the answer has arrived.
    bool saw_answer_end() const { return saw_answer_end_; }

    // Text and argument increments are normally read through the narrow fast frame; turning
    // that off makes every event take the general rules (benchmarks compare the two).
    void set_fast_frames_enabled(bool enabled) { fast_frames_enabled_ = enabled; }

private:
    ProviderStatus handle_line_bytes(std::string_view line);
    ProviderStatus handle_line(std::string_view line);
    ProviderStatus handle_data_line(std::string_view value);
    ProviderStatus dispatch_event();
    ProviderStatus fold_event(std::optional<std::string_view> event_name, std::string_view data);

    bool fold_fast_frame(std::optional<std::string_view> event_name, std::string_view data);
    void fold_anthropic_event(std::string_view type, const nlohmann::json& payload);
    ProviderStatus fold_responses_event(std::string_view type, const nlohmann::json& payload);
    ProviderStatus fold_gemini_chunk(const nlohmann::json& payload, const nlohmann::json& candidate);
    void fold_chat_chunk(const nlohmann::json& payload);

    // The entry for a tool-call index, created with the made-up id "<prefix><index + 1>".
    PendingToolCall& tool_call_entry(std::uint64_t index, std::string_view id_prefix);
    // The Responses index an argument event addresses: its output_index, else the index
    // recorded for its item id, else 0.
    std::uint64_t responses_argument_index(std::optional<std::uint64_t> output_index,
                                           std::optional<std::string_view> item_id) const;

    std::string provider_label_;
    std::string line_buffer_;
    std::string data_buffer_;
    bool has_data_ = false;
    bool data_overflowed_ = false;
    std::optional<std::string> event_name_;
    // Follows `data_buffer_` so that a complete JSON value on its own data lines can be
    // recognised without parsing the buffer again for every line.
    plumbing::JsonValueBoundaryScanner data_scanner_;

    std::string text_;
    std::string reasoning_;
    std::map<std::uint64_t, PendingToolCall> tool_calls_;
    std::map<std::string, std::uint64_t, std::less<>> item_index_;
    std::optional<domain::types::ProviderTokenUsage> usage_;
    std::uint64_t pending_prompt_tokens_ = 0;
    std::uint64_t pending_cached_tokens_ = 0;
    std::uint64_t pending_completion_tokens_ = 0;
    bool pending_usage_set_ = false;
    std::optional<domain::types::ProviderResponse> completed_response_;
    bool saw_answer_end_ = false;

    UsageExtractor usage_extractor_;
    std::uint64_t max_body_bytes_;
    std::uint64_t received_bytes_ = 0;
    bool fast_frames_enabled_ = true;
};

} // namespace dz::infrastructure
