// ctest-labels: s10
// The worker's line writer: whole lines under concurrency, event numbering in output order,
// and text made valid UTF-8 before it is written.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/json/value.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace {

using namespace dz::ui::worker;
using nlohmann::json;

// Collects in memory what a `WorkerStdout` writes. `mutex` guards `text` between the sink and the
// readers. The sink captures `this`, so the object has to outlive every write; `mutex` and `text`
// are declared before `out` and so exist before the sink is made.
struct Captured {
    std::mutex mutex;
    std::string text;
    std::shared_ptr<WorkerStdout> out = WorkerStdout::with_sink([this](std::string_view line) {
        // Written in two pieces on purpose: only the writer's lock keeps a line whole.
        const auto half = line.size() / 2;
        std::lock_guard lock(mutex);
        text.append(line.substr(0, half));
        std::this_thread::yield();
        text.append(line.substr(half));
        return true;
    });

    // Splits the captured text at its newlines and parses each piece, so two lines that ran into
    // each other would show up as a parse failure.
    std::vector<json> lines() {
        std::vector<json> out_lines;
        std::lock_guard lock(mutex);
        for (std::size_t at = 0; at < text.size();) {
            const auto feed = text.find('\n', at);
            EXPECT_NE(feed, std::string::npos);
            auto value = dz::plumbing::json::parse_value(std::string_view(text).substr(at, feed - at));
            EXPECT_TRUE(value.has_value()) << text.substr(at, feed - at);
            // A piece that does not parse is kept as null, so the count still equals the number of
            // lines written.
            out_lines.push_back(value ? *value : json());
            at = feed + 1;
        }
        return out_lines;
    }
};

TEST(WorkerStdout, ConcurrentLinesAndEventsNeverMix) {
    Captured captured;
    auto counter = make_event_seq_counter();
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it while the threads run. The rest is taken by
        // reference, which holds because the threads are joined before those locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Even steps write a response and odd steps an event, so numbered and unnumbered
                // lines compete for the same output.
                if (i % 2 == 0) emit_jsonl_line(*captured.out, response_result(std::to_string(t), json{{"i", i}}));
                else emit_seq_event(*captured.out, *counter, event_frame("tick", "w", "s", json{{"t", t}}));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    std::uint64_t last_seq = 0;
    for (const auto& line : lines) {
        // Responses carry no `seq` and take no number, so they leave no gap in the event count.
        if (!line.contains("seq")) continue;
        // Numbers must rise by one in output order, not merely be unique. This needs drawing the
        // number and writing the line to be one step; otherwise a thread holding 5 could write
        // before the thread holding 4.
        EXPECT_EQ(line.at("seq").get<std::uint64_t>(), last_seq + 1);
        last_seq = line.at("seq").get<std::uint64_t>();
    }
    // 8 threads with 200 lines each give 1600 lines, half of them events, so the last number is
    // 800.
    EXPECT_EQ(last_seq, static_cast<std::uint64_t>(kThreads * kEach / 2));
}

// The counter is shared with other users: one number is drawn beforehand, so the events get 2 and
// 3. The 99 given in the frame is overwritten.
TEST(WorkerStdout, EventSeqReplacesAnyGivenAndFollowsNumbersDrawnElsewhere) {
    Captured captured;
    auto counter = make_event_seq_counter();
    counter->fetch_add(1);  // a run identifier drew 1
    emit_seq_event(*captured.out, *counter, json{{"type", "x"}, {"seq", 99}});
    emit_seq_event(*captured.out, *counter, json{{"type", "y"}});
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("seq"), 2);
    EXPECT_EQ(lines[1].at("seq"), 3);
}

// A stray byte and a sequence cut short each become one U+FFFD, written `ef bf bd`. The cut
// sequence `e2 82` gives a single replacement, not one per byte.
TEST(WorkerStdout, InvalidUtf8InKeysAndValuesIsReplacedSoTheLineIsWritten) {
    Captured captured;
    emit_jsonl_line(*captured.out, json{{"a\xff", std::string("b\xc3")}, {"list", {std::string("\xe2\x82")}}});
    // Reads the raw text instead of using `lines()`, because the exact bytes and the closing
    // newline are what is compared.
    std::lock_guard lock(captured.mutex);
    EXPECT_EQ(captured.text, "{\"a\xef\xbf\xbd\":\"b\xef\xbf\xbd\",\"list\":[\"\xef\xbf\xbd\"]}\n");
}

// Rendered lines have their keys in alphabetical order and carry no newline; that is added when a
// line is emitted. `response_error` nests code and message under `error`, while `legacy_error`
// puts them at the top level.
TEST(WorkerFrames, LineShapesAndKeyOrder) {
    EXPECT_EQ(render_jsonl_line(ready_line(42)),
              R"({"runtime":"dovozad-udiza","timestamp":42,"type":"ready","v":1,"version":"1.1.0"})");
    EXPECT_EQ(render_jsonl_line(input_error_line("INVALID_JSON", "m")),
              R"({"code":"INVALID_JSON","kind":"protocol.error","message":"m","type":"error","v":1})");
    EXPECT_EQ(render_jsonl_line(response_error("i", -32602, "m")),
              R"({"error":{"code":-32602,"message":"m"},"id":"i","kind":"response","v":1})");
    EXPECT_EQ(render_jsonl_line(legacy_result("i", json{{"a", 1}})), R"({"id":"i","result":{"a":1},"type":"result","v":1})");
    EXPECT_EQ(render_jsonl_line(legacy_error("i", "C", "m")), R"({"code":"C","id":"i","message":"m","type":"error","v":1})");
    EXPECT_EQ(render_jsonl_line(event_frame("t", "w", "s", json::object())),
              R"({"kind":"event","payload":{},"runtime":"dovozad-udiza","session":"s","type":"t","v":1,"workspace":"w"})");
}

// The number must be an integer: `1.0`, `"1"` and `true` do not count as version 1. The kind
// "request" is enough by itself, even beside `"v":2`, and a frame that is not an object gives
// false.
TEST(WorkerFrames, ShapeRuleReadsTheIntegerOneOrTheRequestKind) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"v":1})", true},           {R"({"kind":"request"})", true}, {R"({"v":1.0})", false},
        {R"({"v":"1"})", false},        {R"({"v":true})", false},        {R"({"kind":"response"})", false},
        {R"({"v":2,"kind":"request"})", true}, {R"([1])", false},         {R"("hi")", false},
    };
    for (const auto& [text, current] : cases) {
        const auto frame = dz::plumbing::json::parse_value(text);
        ASSERT_TRUE(frame) << text;
        EXPECT_EQ(is_current_shape(*frame), current) << text;
    }
}

} // namespace
