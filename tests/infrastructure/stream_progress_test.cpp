// ctest-labels: s03
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/chat_stream_support.hpp"

using namespace std::chrono_literals;
using dz::domain::interfaces::HttpHeaders;
using dz::domain::types::ProgressEvent;
using dz::infrastructure::EventStreamFold;
using dz::infrastructure::StreamClocks;
using Json = nlohmann::json;
using dz::testing::chat_delta;

namespace {

// Feeds hand-built server-sent events into an EventStreamFold and checks the progress events it
// reports, then checks the small HTTP helpers for sizes, retry delays, stream sniffing and
// retryable statuses. A test opens the fold, pushes chunks, and may finish it to get the joined
// answer. Reported events land in the harness through its listener, and time comes from a counter
// the test moves by hand, so throttling is tested without sleeping. The listener holds a plain
// pointer to the harness, so the harness must stay in place and outlive the fold; the tests
// declare it first for that reason.
struct Harness {
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::vector<ProgressEvent> events;

    StreamClocks clocks() const {
        // The clock copies the shared pointer and not the harness, so it keeps the counter alive
        // by itself while still seeing each change a test makes to it.
        auto at = ms;
        return {[at] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at->load())); },
                [] { return std::uint64_t{42}; }};
    }
    dz::domain::types::ProgressListener listener() {
        return dz::domain::types::make_progress_listener([this](ProgressEvent e) { events.push_back(std::move(e)); });
    }
    std::vector<std::uint64_t> sequences() const {
        std::vector<std::uint64_t> out;
        for (const auto& e : events) out.push_back(e.sequence);
        return out;
    }
};

// Builds one tool-call chunk as a complete event, closed by the blank line. A name brings the call
// id with it; with no name the chunk has just the index and an argument fragment.
std::string tool_delta(std::optional<std::string> name, const std::string& arguments) {
    Json function = {{"arguments", arguments}};
    if (name) function["name"] = *name;
    Json call = {{"index", 0}, {"function", function}};
    if (name) call["id"] = "call_a";
    // The depth of the braces decides the JSON shape: the library reads a list made up of
    // string-keyed pairs as an object and other lists as an array. Here "choices" and "tool_calls"
    // each become an array of one object.
    return "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}}.dump() + "\n\n";
}

TEST(StreamFold, FirstTextIsReportedAtOnceThenUpdatesAreThrottled) {
    Harness h;
    EventStreamFold fold("openai", dz::infrastructure::kResponseBodyCap, h.listener(), h.clocks());
    fold.open();
    ASSERT_TRUE(fold.push(chat_delta("Hel")));
    // The clock still reads 0 here, so the first text was reported without waiting for an interval
    // to pass. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(h.sequences(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(h.events[1].detail, "Hel");
    EXPECT_EQ(h.events[1].metadata->preview_kind, "message");
    EXPECT_EQ(h.events[1].metadata->preview_text, "Hel");

    // Chunks 10 ms apart over 600 ms: at most one update per 120 ms.
    for (int i = 0; i < 60; ++i) {
        *h.ms += 10;
        ASSERT_TRUE(fold.push(chat_delta("x")));
    }
    // Leaves out the two events checked above. The clock runs from 0 to 600 ms, so with 120 ms
    // between updates the latest possible count is 600 / 120 = 5, at 120, 240, 360, 480 and 600.
    const std::size_t updates = h.events.size() - 2;
    EXPECT_GE(updates, 4u);
    EXPECT_LE(updates, 5u);
    for (std::size_t i = 1; i < h.events.size(); ++i) EXPECT_EQ(h.events[i].activity_id, "llm-stream-responding");

    ASSERT_TRUE(fold.push("data: [DONE]\n\n"));
    // finish() is called on an rvalue, so the fold is used up here and must not be pushed to
    // afterwards.
    auto result = std::move(fold).finish();
    ASSERT_TRUE(result);
    // Throttling thins out the events but not the answer: all 63 characters arrive, 3 from the
    // first chunk and 60 from the loop.
    EXPECT_EQ(result->content, "Hel" + std::string(60, 'x'));
}

TEST(StreamFold, ClockGoingBackwardsEmitsNothing) {
    Harness h;
    *h.ms = 1000;
    EventStreamFold fold("openai", dz::infrastructure::kResponseBodyCap, h.listener(), h.clocks());
    fold.open();
    ASSERT_TRUE(fold.push(chat_delta("a")));
    *h.ms = 500;
    // The clock has gone from 1000 back to 500. The elapsed time must not wrap round to a huge
    // unsigned number, which would look like a long-past interval and add a third event.
    ASSERT_TRUE(fold.push(chat_delta("b")));
    EXPECT_EQ(h.events.size(), 2u);
}

TEST(StreamFold, ToolCallsAreDraftedAndEditsGetALiveDiff) {
    Harness h;
    EventStreamFold fold("openai", dz::infrastructure::kResponseBodyCap, h.listener(), h.clocks());
    fold.open();
    // A raw string, so \n stays as a backslash and an n, the JSON escape. The text stops inside
    // the content string, which means the path and the content have to be read from unfinished
    // JSON.
    const std::string arguments = R"({"path":"src/main.rs","content":"fn main() {\n)";
    ASSERT_TRUE(fold.push(tool_delta("write_file", arguments)));
    ASSERT_GE(h.events.size(), 3u);
    EXPECT_EQ(h.events[1].sequence, 2u);
    // The size counts the raw argument bytes as they came, escapes included: 46 here, giving "(46
    // B)". The trailing bytes are a UTF-8 ellipsis.
    EXPECT_EQ(h.events[1].message, "Drafting write_file (" + std::to_string(arguments.size()) + " B)\xE2\x80\xA6");
    EXPECT_EQ(h.events[1].detail, "Streaming arguments for write_file\xE2\x80\xA6");
    EXPECT_EQ(h.events[2].sequence, 3u);
    EXPECT_EQ(h.events[2].activity_id, "llm-stream-diff");
    EXPECT_EQ(h.events[2].message, "Streaming diff \xC2\xB7 src/main.rs");
    EXPECT_EQ(h.events[2].detail, "Live edit in progress for src/main.rs");
    EXPECT_EQ(h.events[2].metadata->item_type, "tool");
    EXPECT_EQ(h.events[2].metadata->files, std::vector<std::string>{"src/main.rs"});
    EXPECT_EQ(h.events[2].metadata->preview_kind, "diff");
    // The escaped line break is decoded before the diff is made, and the nothing after it does not
    // add an empty "+" line.
    EXPECT_EQ(h.events[2].metadata->preview_text, "--- a/src/main.rs\n+++ b/src/main.rs\n@@ live streaming edit @@\n+fn main() {");
    EXPECT_EQ(h.events[2].phase, dz::domain::types::ProgressPhase::Responding);

    Harness unnamed;
    EventStreamFold other("openai", dz::infrastructure::kResponseBodyCap, unnamed.listener(), unnamed.clocks());
    other.open();
    // No path has arrived in these arguments, so the title falls back to a general label and the
    // file list is left unset, not filled with an empty name.
    ASSERT_TRUE(other.push(tool_delta("write_file", R"({"content":"x)")));
    ASSERT_EQ(unnamed.events.size(), 3u);
    EXPECT_EQ(unnamed.events[2].message, "Streaming diff \xC2\xB7 Workspace edit");
    EXPECT_EQ(unnamed.events[2].metadata->files, std::nullopt);
}

TEST(StreamFold, WithoutAListenerNothingIsEmittedAndTheAnswerIsTheSame) {
    EventStreamFold quiet("openai", dz::infrastructure::kResponseBodyCap, nullptr);
    quiet.open();
    ASSERT_TRUE(quiet.push(chat_delta("same")));
    ASSERT_TRUE(quiet.push("data: [DONE]\n\n"));
    // The counter still reads 1 after text and [DONE], while a fold with a listener gives its
    // first text number 2. It has to be read before finish() uses up the fold.
    EXPECT_EQ(quiet.sequence(), 1u);
    auto result = std::move(quiet).finish();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, "same");
}

TEST(StreamSizes, BytesAndRoundedKilobytes) {
    EXPECT_EQ(dz::infrastructure::format_stream_size(0), "0 B");
    EXPECT_EQ(dz::infrastructure::format_stream_size(1023), "1023 B");
    EXPECT_EQ(dz::infrastructure::format_stream_size(1024), "1 KB");
    // 1535 / 1024 is just under 1.5 and rounds down; 1536 / 1024 is exactly 1.5 and rounds up.
    EXPECT_EQ(dz::infrastructure::format_stream_size(1535), "1 KB");
    EXPECT_EQ(dz::infrastructure::format_stream_size(1536), "2 KB");
}

TEST(RetryAfter, MillisecondsWinThenSecondsThenNothing) {
    struct Case {
        HttpHeaders headers;
        std::optional<std::uint64_t> expected;
    };
    // The millisecond header wins whatever the header order, and one that does not parse or is
    // negative gives way to the seconds header. Seconds may be fractional: 2.5 becomes 2500.
    // Negative values, dates and 1e400, which is too large for a double, give nothing. 1e30 is a
    // finite double but 1e33 ms does not fit in 64 bits, so it is capped at the maximum.
    const std::vector<Case> cases = {
        {{{"retry-after-ms", "1500"}}, 1500},
        {{{"Retry-After-Ms", " +20 "}}, 20},
        {{{"retry-after", "2.5"}}, 2500},
        {{{"retry-after", "0"}}, 0},
        {{{"retry-after", "-1"}}, std::nullopt},
        {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
        {{{"retry-after", "3"}, {"retry-after-ms", "40"}}, 40},
        {{{"retry-after-ms", "soon"}, {"retry-after", "1"}}, 1000},
        {{{"retry-after-ms", "-5"}, {"retry-after", "1e400"}}, std::nullopt},
        {{{"retry-after", "1e30"}}, std::numeric_limits<std::uint64_t>::max()},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The last row has no headers, so the failure label must check for that before it takes
        // the first value.
        EXPECT_EQ(dz::infrastructure::retry_after_ms(c.headers), c.expected)
            << (c.headers.empty() ? "" : c.headers[0].value);
    }
}

TEST(EventStreamSniffing, ContentTypeAndBodyShapes) {
    using dz::infrastructure::body_looks_like_sse;
    using dz::infrastructure::is_event_stream_content_type;
    EXPECT_TRUE(is_event_stream_content_type("Text/Event-Stream; charset=utf-8"));
    EXPECT_FALSE(is_event_stream_content_type("application/json"));
    EXPECT_FALSE(is_event_stream_content_type(std::nullopt));
    // The body can overrule a JSON content type, and leading blanks and line breaks are skipped
    // before the first field name is looked for.
    EXPECT_TRUE(body_looks_like_sse("  \n data: {}", "application/json"));
    EXPECT_TRUE(body_looks_like_sse("event: x\n", std::nullopt));
    // A line starting with a colon is a comment in an event stream, so it settles nothing: the
    // line after it decides, here and in the next check.
    EXPECT_TRUE(body_looks_like_sse(": hi\ndata: {}", std::nullopt));
    EXPECT_FALSE(body_looks_like_sse(": hi\n{}", std::nullopt));
    // "data:" counts at the start of a line, not inside a JSON key.
    EXPECT_FALSE(body_looks_like_sse("{\"data:\":1}", std::nullopt));
    EXPECT_TRUE(body_looks_like_sse("{}", "text/event-stream"));
}

TEST(RetryableStatuses, TheListedOnesOnly) {
    const std::vector<std::uint16_t> retryable{408, 409, 425, 429, 500, 502, 503, 504, 529};
    // 501, 505 and 530 show that the server errors are picked one by one and not taken as a range;
    // 530 sits right after the retryable 529.
    const std::vector<std::uint16_t> final_statuses{200, 400, 401, 403, 404, 501, 505, 530};
    for (const std::uint16_t status : retryable) {
        EXPECT_TRUE(dz::infrastructure::is_retryable_http_status(status)) << status;
    }
    for (const std::uint16_t status : final_statuses) {
        EXPECT_FALSE(dz::infrastructure::is_retryable_http_status(status)) << status;
    }
}

} // namespace
