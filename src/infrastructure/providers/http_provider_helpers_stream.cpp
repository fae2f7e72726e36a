// The sender's small checks of an answer (retry delay, content type, event-stream sniffing)
// and the fold of a streamed answer with its progress reports.

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/providers/sse_and_response_parsers.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/saturating.hpp"

namespace dz::infrastructure {

namespace {

using domain::types::ActivityMetadata;
using domain::types::ProgressEvent;
using domain::types::ProgressPhase;
using domain::types::ProgressStatus;

constexpr std::string_view kActivityConnecting = "llm-stream-connecting";
constexpr std::string_view kActivityThinking = "llm-stream-thinking";
constexpr std::string_view kActivityResponding = "llm-stream-responding";
constexpr std::string_view kActivityDiff = "llm-stream-diff";
constexpr std::string_view kUnnamedEdit = "Workspace edit";

bool is_visible_ascii(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return false;
    }
    return true;
}

std::optional<std::string_view> visible_header(const domain::interfaces::HttpHeaders& headers, std::string_view name) {
    auto value = domain::interfaces::find_header(headers, name);
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    return value;
}

using plumbing::saturating_add;

// Decimal seconds, fractions allowed, as a finite non-negative number.
std::optional<double> parse_seconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!plumbing::is_ascii_digit(c) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') {
            return std::nullopt;  // an HTTP date, or anything else that is no number
        }
    }
    double value = 0;
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

StreamClocks default_stream_clocks() {
    return StreamClocks{[] { return std::chrono::steady_clock::now(); }, plumbing::now_epoch_ms};
}

void emit_stream_progress(const domain::types::ProgressListener& listener, std::uint8_t stage,
                          std::string_view message, std::optional<std::string> detail, std::uint64_t sequence,
                          const plumbing::EpochClock& wall) {
    if (!listener || !*listener) return;
    ProgressEvent event;
    event.activity_id = std::string(stage == kStageConnecting  ? kActivityConnecting
                                    : stage == kStageThinking ? kActivityThinking
                                                              : kActivityResponding);
    event.message = std::string(message);
    ActivityMetadata metadata;
    metadata.source = "provider";
    metadata.scope = "turn";
    metadata.item_type = "llm";
    if (detail) {
        metadata.preview_kind = "message";
        metadata.preview_text = *detail;
    }
    event.metadata = std::move(metadata);
    event.detail = std::move(detail);
    event.timestamp = wall ? wall() : plumbing::now_epoch_ms();
    event.sequence = sequence;
    event.status = ProgressStatus::InProgress;
    event.phase = static_cast<ProgressPhase>(stage);
    (*listener)(std::move(event));
}

void emit_stream_diff_progress(const domain::types::ProgressListener& listener, const plumbing::LiveDiff& diff,
                               std::uint64_t sequence, const plumbing::EpochClock& wall) {
    if (!listener || !*listener) return;
    const std::string_view file = diff.path ? std::string_view(*diff.path) : kUnnamedEdit;
    ProgressEvent event;
    event.activity_id = std::string(kActivityDiff);
    event.message = fmt::format("Streaming diff \u00b7 {}", file);
    event.detail = fmt::format("Live edit in progress for {}", file);
    ActivityMetadata metadata;
    metadata.source = "provider";
    metadata.scope = "turn";
    metadata.item_type = "tool";
    if (diff.path) metadata.files = std::vector<std::string>{*diff.path};
    metadata.preview_kind = "diff";
    metadata.preview_text = diff.diff;
    event.metadata = std::move(metadata);
    event.timestamp = wall ? wall() : plumbing::now_epoch_ms();
    event.sequence = sequence;
    event.status = ProgressStatus::InProgress;
    event.phase = ProgressPhase::Responding;
    (*listener)(std::move(event));
}

std::string format_stream_size(std::uint64_t bytes) {
    if (bytes > 1023) return fmt::format("{} KB", saturating_add(bytes, 512) / 1024);
    return fmt::format("{} B", bytes);
}

std::optional<std::uint64_t> retry_after_ms(const domain::interfaces::HttpHeaders& headers) {
    if (auto raw = visible_header(headers, "retry-after-ms")) {
        std::string_view text = plumbing::utf8::trim(*raw);
        if (text.starts_with('+')) text.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && plumbing::is_ascii_digit(text.front()) && ec == std::errc() &&
            end == text.data() + text.size()) {
            return value;
        }
    }
    if (auto raw = visible_header(headers, "retry-after")) {
        if (auto seconds = parse_seconds(plumbing::utf8::trim(*raw))) {
            const double ms = *seconds * 1000.0;
            // Saturate: a delay past the 64-bit range is as good as forever.
            if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(ms);
        }
    }
    return std::nullopt;
}

bool is_event_stream_content_type(std::optional<std::string_view> content_type) {
    return content_type && plumbing::ascii_lower(*content_type).find("text/event-stream") != std::string::npos;
}

bool body_looks_like_sse(std::string_view body, std::optional<std::string_view> content_type) {
    if (is_event_stream_content_type(content_type)) return true;
    const std::string_view text = plumbing::utf8::trim_start(body);
    if (text.starts_with("data:") || text.starts_with("event:")) return true;
    return text.starts_with(':') &&
           (text.find("\ndata:") != std::string_view::npos || text.find("\nevent:") != std::string_view::npos);
}

bool is_retryable_http_status(std::uint16_t status) { return domain::types::is_retryable_provider_status(status); }

std::optional<std::string> visible_content_type(const domain::interfaces::HttpHeaders& headers) {
    if (auto value = visible_header(headers, "content-type")) return std::string(*value);
    return std::nullopt;
}

// ---------------------------------------------------------------- stream fold

struct EventStreamFold::State {
    IncrementalSseAggregator aggregator;
};

EventStreamFold::EventStreamFold(std::string_view label, std::uint64_t cap, domain::types::ProgressListener listener,
                                 StreamClocks clocks)
    : state_(std::make_unique<State>(State{IncrementalSseAggregator(label, &extract_openai_usage, cap)})),
      listener_(std::move(listener)),
      clocks_(std::move(clocks)) {
    if (listener_ && !*listener_) listener_.reset();
}

EventStreamFold::~EventStreamFold() = default;

void EventStreamFold::open() {
    if (!listener_) return;
    last_progress_ = clocks_.monotonic();
    emit_stream_progress(listener_, kStageThinking, "Thinking\u2026", std::string("Model stream opened"), sequence_,
                         clocks_.wall);
}

ProviderStatus EventStreamFold::push(std::string_view chunk) {
    bytes_received_ = saturating_add(bytes_received_, chunk.size());
    if (auto status = state_->aggregator.push_bytes(chunk); !status) return status;
    if (listener_) progress_step();
    return {};
}

ProviderResult EventStreamFold::finish() && { return std::move(state_->aggregator).finish(); }

void EventStreamFold::progress_step() {
    const auto& aggregator = state_->aggregator;
    StreamSnapshot snapshot = aggregator.stream_snapshot();
    const auto now = clocks_.monotonic();
    bool raised = false;
    if (sequence_ == 1 && snapshot.preview) {
        // The first update after the stream opened goes out at once.
    } else if (sequence_ == 1 && snapshot.last_tool_name) {
        sequence_ = 2;
        raised = true;
    } else if (!last_progress_ || now < *last_progress_ || now - *last_progress_ < kProgressThrottle) {
        return;
    }
    if (!raised) sequence_ = saturating_add(sequence_, 1);

    std::string message;
    std::optional<std::string> detail = std::move(snapshot.preview);
    if (snapshot.last_tool_name) {
        message = fmt::format("Drafting {} ({})\u2026", *snapshot.last_tool_name,
                              format_stream_size(snapshot.last_tool_argument_bytes));
        if (!detail) detail = fmt::format("Streaming arguments for {}\u2026", *snapshot.last_tool_name);
    } else {
        message = fmt::format("Receiving model response ({})\u2026", format_stream_size(bytes_received_));
    }
    emit_stream_progress(listener_, kStageResponding, message, std::move(detail), sequence_, clocks_.wall);

    if (const PendingToolCall* call = aggregator.last_pending_tool_call()) {
        if (auto diff = plumbing::synthesize_streaming_tool_diff(call->name, call->arguments)) {
            sequence_ = saturating_add(sequence_, 1);
            emit_stream_diff_progress(listener_, *diff, sequence_, clocks_.wall);
        }
    }
    last_progress_ = now;
}

} // namespace dz::infrastructure
