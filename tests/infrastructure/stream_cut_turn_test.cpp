// ctest-labels: s04
// Whole turns whose answers arrive as event streams that break off before their dialect's
// end: the real HTTP provider reads them from a loopback server, the engine's round call
// retries them, and the tool scheduler is a recording fake, so it shows whether anything of a
// cut answer was run.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/turn_support.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "support/fake_provider_server.hpp"

namespace {

using namespace dz::domain::types;
using dz::infrastructure::HttpProvider;
using dz::testing::EventLog;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::TurnHarness;

// Runs the same two scenarios for four wire dialects, with the event streams for each held in one
// table row. A fake server replays a row's bodies, run_turn sends one fixed request through a
// newly made provider and engine, and the tests then read the turn's output, the server's request
// count and what the harness and log recorded. One test cuts every attempt and expects failure;
// the other completes the third and expects its text alone. A server's answers have to be set
// before run_turn, which returns only when the turn is over. The text below ties both tests to the
// cut itself, so a failure of another kind does not pass for it.
constexpr std::string_view kCutMessage = "Provider stream ended before the answer was complete";

// The arguments of a write_file call as they stand in a JSON string, stopped mid-content.
const std::string kCutWriteArguments = R"({\"path\": \"notes.txt\", \"content\": \"line 1 important\\nline 2 impor)";

// Rows are filled by position, and the last three members are all strings, so swapping two of them
// would still compile and feed a test the wrong stream.
struct DialectStreams {
    const char* name;
    WireDialect dialect;
    std::string cut_tool_call;  // a write_file call that stops without the answer's end
    std::string cut_text;       // text that stops without the answer's end
    // What marks the end differs by row: a finish_reason and [DONE] for Chat, response.completed
    // for Responses, message_stop for Anthropic, finishReason for Gemini. The cut bodies carry
    // none of these.
    std::string whole_text;     // the complete answer "Done."
};

std::vector<DialectStreams> dialect_streams() {
    return {
        {"Chat", WireDialect::ChatCompletions,
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":"
         "\"function\",\"function\":{\"name\":\"write_file\",\"arguments\":\"" + kCutWriteArguments + "\"}}]}}]}\n\n",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"The file now rea\"}}]}\n\n",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Done.\"},\"finish_reason\":\"stop\"}]}\n\n"
         "data: [DONE]\n\n"},
        {"Responses", WireDialect::OpenaiResponses,
         "data: {\"type\":\"response.output_item.added\",\"output_index\":0,\"item\":{\"type\":\"function_call\","
         "\"id\":\"fc_1\",\"call_id\":\"call_1\",\"name\":\"write_file\",\"arguments\":\"\"}}\n\n"
         "data: {\"type\":\"response.function_call_arguments.delta\",\"item_id\":\"fc_1\",\"delta\":\"" +
             kCutWriteArguments + "\"}\n\n",
         "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m1\",\"delta\":\"The file now rea\"}\n\n",
         "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m1\",\"delta\":\"Done.\"}\n\n"
         "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"r1\",\"output\":[]}}\n\n"},
        {"Anthropic", WireDialect::AnthropicMessages,
         "event: content_block_start\n"
         "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\","
         "\"id\":\"toolu_1\",\"name\":\"write_file\",\"input\":{}}}\n\n"
         "event: content_block_delta\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\","
         "\"partial_json\":\"" + kCutWriteArguments + "\"}}\n\n",
         "event: content_block_delta\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
         "\"text\":\"The file now rea\"}}\n\n",
         "event: content_block_delta\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Done.\"}}"
         "\n\n"
         "event: message_stop\n"
         "data: {\"type\":\"message_stop\"}\n\n"},
        // Gemini sends each call whole; what can be missing is the candidate's finish reason.
        {"Gemini", WireDialect::GoogleGemini,
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"write_file\",\"args\":"
         "{\"path\":\"notes.txt\",\"content\":\"line 1 important\"}}}]}}]}\n\n",
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"The file now rea\"}]}}]}\n\n",
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Done.\"}]},\"finishReason\":\"STOP\"}]}\n\n"},
    };
}

// An event stream in two pieces (so that it arrives as a stream), after which the server ends
// the response.
FakeAnswer streamed(const std::string& body) {
    // Halving goes by bytes, not by events, so a piece can end inside a data line. With an odd
    // length the second piece takes the extra byte: 101 splits into 50 and 51.
    const auto half = body.size() / 2;
    return FakeAnswer::sse({body.substr(0, half), body.substr(half)});
}

// GoogleTest builds a new fixture for each test and parameter, so harness and log start fresh
// there, but they accumulate over several run_turn calls within one test.
class StreamCutTurn : public ::testing::TestWithParam<DialectStreams> {
protected:
    TurnHarness harness;
    EventLog log;

    dz::core::TurnOutput run_turn(const FakeProviderServer& server) {
        auto provider = HttpProvider::make("my-proxy", server.url("/v1"), "test-key", 120000);
        // The bodies are written for one dialect, so the provider has to read them as that one.
        provider->pin_wire_dialect(GetParam().dialect);
        auto engine = harness.turn_engine(provider);
        dz::core::TurnRequest request;
        request.input = "append a line to notes.txt";
        request.progress = log.listener();
        return engine->run_turn(request);
    }
};

TEST_P(StreamCutTurn, EveryAttemptCutFailsTheTurnAndRunsNothing) {
    for (const std::string* cut : {&GetParam().cut_tool_call, &GetParam().cut_text}) {
        SCOPED_TRACE(*cut == GetParam().cut_tool_call ? "tool call" : "text");
        FakeProviderServer server;
        // The harness outlives each pass of the loop, so sleeps are counted as a difference: the
        // second pass starts at 2 and ends at 4. The server is new in each pass, so its request
        // count needs no such base.
        const auto before = harness.sleeps().size();
        server.set_default(streamed(*cut));
        const auto out = run_turn(server);

        EXPECT_EQ(out.outcome, ExecutionOutcome::Failed);
        EXPECT_EQ(server.request_count(), 3u);
        // Three attempts have two waits between them; none follows the last.
        EXPECT_EQ(harness.sleeps().size() - before, 2u);
        // This matters most for Gemini, whose cut call has complete arguments and could be run.
        // The missing finish reason alone has to hold it back.
        EXPECT_TRUE(harness.tools->batches().empty());
        EXPECT_TRUE(out.tool_results.empty());
        EXPECT_NE(out.response.find(kCutMessage), std::string::npos) << out.response;
        // Text received before the cut must not reach the user as if it were an answer.
        EXPECT_EQ(out.response.find("The file now rea"), std::string::npos) << out.response;
        EXPECT_TRUE(out.response.ends_with("Gave up after 3 attempts.")) << out.response;
    }
}

// The answers are queued in the order the attempts take them: cut call, cut text, whole text.
// Success comes on the third attempt, the last one before the turn would give up.
TEST_P(StreamCutTurn, CutAnswerIsRetriedAndTheCompleteOneIsTheAnswer) {
    FakeProviderServer fake;
    fake.enqueue(streamed(GetParam().cut_tool_call));
    fake.enqueue(streamed(GetParam().cut_text));
    fake.enqueue(streamed(GetParam().whole_text));
    const auto out = run_turn(fake);

    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    // Exact equality also shows that the second attempt's partial text was not kept in front of
    // the final answer.
    EXPECT_EQ(out.response, "Done.");
    EXPECT_EQ(fake.request_count(), 3u);
    EXPECT_TRUE(harness.tools->batches().empty());

    std::vector<std::string> failures;
    for (const auto& event : log.events()) {
        // Each cut attempt reports one failed event, so two are expected although the turn as a
        // whole completes.
        if (event.status == ProgressStatus::Failed) failures.push_back(event.message);
    }
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& failure : failures) EXPECT_NE(failure.find(kCutMessage), std::string::npos) << failure;
}

// The row's name becomes the test's suffix, as in
// CutAnswerIsRetriedAndTheCompleteOneIsTheAnswer/Gemini, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Dialects, StreamCutTurn, ::testing::ValuesIn(dialect_streams()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

} // namespace
