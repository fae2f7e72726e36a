#pragma once
// Helpers of the provider client's requests and answers: reading a reply as JSON, the Chat
// Completions, Anthropic Messages and Gemini answer bodies, the OpenAI-style usage object, an
// event stream that arrived as one body, the small header and body checks of the sender, and
// the fold of a streamed answer with its progress reports.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/interfaces/http_client.hpp"
#include "domain/types/progress.hpp"
#include "domain/types/tick_result.hpp"
#include "infrastructure/providers/response_json_parsers.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/error.hpp"
#include "plumbing/json_repair.hpp"

namespace dz::infrastructure::http_provider_helpers {

// A provider reply read as JSON passes through; a reading error becomes a transport error
// "Invalid JSON from provider: <reader's text>".
std::expected<nlohmann::json, domain::types::ProviderError> invalid_provider_json_error(
    std::expected<nlohmann::json, plumbing::json::JsonError> outcome);

// Whether sending a credential to an endpoint would cross the network unencrypted: a URL
// that the HTTP client would fetch over plain http (a text without a scheme included) from a
// host that is not loopback (`plumbing::url::is_loopback_host`; user information does not
// change the host). A text the client refuses counts when it starts with "http:". False for
// every other URL, https included.
bool is_non_loopback_cleartext_http(std::string_view endpoint);

// A transport error with that message.
domain::types::ProviderError transport_error(std::string_view message);

} // namespace dz::infrastructure::http_provider_helpers

namespace dz::infrastructure {

// The largest answer accepted, whole or streamed; exactly this many bytes still are.
inline constexpr std::size_t kResponseBodyCap = 16777216;
// The longest wait for the next piece of an answer.
inline constexpr std::chrono::milliseconds kStreamIdleTimeout{60000};
// At most one responding update per this interval, except the first after the stream opens.
inline constexpr std::chrono::milliseconds kProgressThrottle{120};

// The clocks of stream progress: monotonic for the throttle, wall for event times.
struct StreamClocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    plumbing::EpochClock wall;
};
StreamClocks default_stream_clocks();

// Progress stages of a stream, in the progress phases' numbering.
inline constexpr std::uint8_t kStageConnecting = 0;
inline constexpr std::uint8_t kStageThinking = 1;
inline constexpr std::uint8_t kStageResponding = 6;

// One stream event ("llm-stream-connecting", "llm-stream-thinking" or
// "llm-stream-responding" by stage), delivered synchronously; nothing without a listener.
void emit_stream_progress(const domain::types::ProgressListener& listener, std::uint8_t stage,
                          std::string_view message, std::optional<std::string> detail, std::uint64_t sequence,
                          const plumbing::EpochClock& wall = plumbing::now_epoch_ms);

// The "llm-stream-diff" event of a live edit preview; nothing without a listener.
void emit_stream_diff_progress(const domain::types::ProgressListener& listener, const plumbing::LiveDiff& diff,
                               std::uint64_t sequence, const plumbing::EpochClock& wall = plumbing::now_epoch_ms);

// "1023 B", "1 KB" (1024 bytes), "2 KB" (1536 bytes): kilobytes rounded to the nearest.
std::string format_stream_size(std::uint64_t bytes);

// The provider's requested delay: "retry-after-ms" (whole milliseconds, one leading "+"
// allowed), else "retry-after" in seconds (fractions allowed; an HTTP date gives none).
std::optional<std::uint64_t> retry_after_ms(const domain::interfaces::HttpHeaders& headers);

// Whether a content type (lower-cased) holds "text/event-stream".
bool is_event_stream_content_type(std::optional<std::string_view> content_type);

// Whether a body is an event stream whatever its content type says: it starts (after white
// space) with "data:" or "event:", or with a comment line followed by a field line.
bool body_looks_like_sse(std::string_view body, std::optional<std::string_view> content_type);

// 408, 409, 425, 429, 500, 502, 503, 504 and 529.
bool is_retryable_http_status(std::uint16_t status);

// The "content-type" header when it is visible ASCII text.
std::optional<std::string> visible_content_type(const domain::interfaces::HttpHeaders& headers);

// Folds one streamed answer chunk by chunk and, with a listener, reports throttled progress:
// "Thinking…" when the stream opens, "Receiving model response (…)…" or "Drafting …" as
// bytes arrive, and a live diff while an edit's arguments stream. Sequence numbers are the
// call's own, from 1.
class EventStreamFold {
public:
    EventStreamFold(std::string_view label, std::uint64_t cap, domain::types::ProgressListener listener,
                    StreamClocks clocks = default_stream_clocks());
    ~EventStreamFold();
    EventStreamFold(const EventStreamFold&) = delete;
    EventStreamFold& operator=(const EventStreamFold&) = delete;

    // Reports that the stream opened (once, before the first chunk).
    void open();
    // Folds one chunk, then runs the progress step. An error abandons the answer.
    ProviderStatus push(std::string_view chunk);
    // The answer once the stream ended.
    ProviderResult finish() &&;

    std::uint64_t sequence() const { return sequence_; }

private:
    void progress_step();

    struct State;
    std::unique_ptr<State> state_;
    domain::types::ProgressListener listener_;
    StreamClocks clocks_;
    std::uint64_t sequence_ = 1;
    std::uint64_t bytes_received_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_progress_;
};

} // namespace dz::infrastructure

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
