// ctest-labels: s03
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/providers/http_provider_helpers.hpp"
#include "infrastructure/providers/sse_and_response_parsers.hpp"

namespace {

using dz::domain::types::ProviderError;
using dz::domain::types::ProviderResponse;
using dz::domain::types::ProviderTokenUsage;
using dz::domain::types::ToolCall;
using namespace dz::infrastructure;

// The largest 64-bit value, so the cap on the body never takes effect except in the test that
// passes its own.
constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

// With fast frames off, each event goes through the general folding rules. Tests run both ways to
// show that the shortcut does not change a result.
IncrementalSseAggregator make_aggregator(bool fast_frames = true, std::uint64_t cap = kNoCap) {
    IncrementalSseAggregator aggregator("openai", extract_openai_usage, cap);
    aggregator.set_fast_frames_enabled(fast_frames);
    return aggregator;
}

// Feeds the chunks in order and finishes; the first error ends it.
ProviderResult fold_chunks(const std::vector<std::string_view>& chunks, bool fast_frames = true) {
    auto aggregator = make_aggregator(fast_frames);
    for (auto chunk : chunks) {
        auto pushed = aggregator.push_bytes(chunk);
        // Returns the first failure as the result; the aggregator is dropped without calling
        // finish.
        if (!pushed) return std::unexpected(pushed.error());
    }
    // finish may only be called on an rvalue, so the aggregator is used up here.
    return std::move(aggregator).finish();
}

// Adds no end marker, so the body must bring its own end or be refused as cut off.
ProviderResult fold(std::string_view body) { return fold_chunks({body}); }

// The folding rules are shown on pieces of answers; an answer ends with its end marker, or
// it is refused as cut off.
constexpr std::string_view kEndOfAnswer = "data: [DONE]\n\n";

// The marker arrives as a second chunk. A body should close its last event with a blank line, or
// the marker's data line follows directly on that event's data.
ProviderResult fold_answer(std::string_view body) { return fold_chunks({body, kEndOfAnswer}); }

// Builds an expected call. The type keeps its default, and leaving out the signature means that
// none was sent.
ToolCall tool_call(std::string id, std::string name, std::string arguments,
                   std::optional<std::string> signature = std::nullopt) {
    ToolCall call;
    call.id = std::move(id);
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    call.thought_signature = std::move(signature);
    return call;
}

// One Chat delta with its closing blank line. The text is pasted into the JSON without escaping,
// so a quote or backslash in it would have to be escaped by the caller.
std::string chat_text_event(std::string_view text) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(text) + "\"}}]}\n\n";
}

// ---------------------------------------------------------------- recorded streams

struct RecordedStream {
    // Used as the test's name suffix, so letters and digits only.
    const char* name;
    std::string body;
    ProviderResponse expected;
};

// One full stream for each of four dialects. They contain multi-byte characters, and most use CRLF
// line ends, so that splitting them into chunks also cuts inside characters and between CR and LF.
std::vector<RecordedStream> recorded_streams() {
    std::vector<RecordedStream> streams;

    // A comment, a data line that is not JSON and an empty first content must leave no trace. The
    // first call's arguments arrive in three pieces, the first of them empty. Literals such as
    // "\x9F" "e" are split because a hex escape would otherwise take the following e as another
    // digit.
    streams.push_back(
        {"Chat",
         ": OPENROUTER PROCESSING\r\n\r\n"
         "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Gr\xC3\xBC\xC3\x9F" "e, \"}}]}\r\n\r\n"
         "data: keep-alive\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8C\x8D\"}}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_abc\",\"type\":\"function\",\"function\":{\"name\":\"read_file\",\"arguments\":\"\"}}]}}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"path\\\":\"}}]}}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"\\\"src/\xC3\xA4.rs\\\"}\"}}]}}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_def\",\"function\":{\"name\":\"grep\",\"arguments\":\"{}\"}}]}}]}\r\n\r\n"
         "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":17,\"completion_tokens\":40,\"prompt_tokens_details\":{\"cached_tokens\":5}}}\r\n\r\n"
         "data: [DONE]\r\n\r\n",
         ProviderResponse{{tool_call("call_abc", "read_file", "{\"path\":\"src/\xC3\xA4.rs\"}"),
                           tool_call("call_def", "grep", "{}")},
                          "Gr\xC3\xBC\xC3\x9F" "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x8C\x8D",
                          ProviderTokenUsage{17, 40, 5, true}}});

    // LF and CRLF line ends are mixed on purpose. The argument deltas find their call through
    // item_id fc_1, while the resulting id is the call_id, call_9. The later "done" arguments with
    // "other" are ignored because deltas already filled the call. The completion has an empty
    // output, which does not erase what was streamed; it only adds the usage.
    streams.push_back(
        {"Responses",
         "event: response.created\n"
         "data: {\"type\":\"response.created\",\"response\":{\"id\":\"r1\",\"status\":\"in_progress\"}}\n\n"
         "event: response.output_item.added\r\n"
         "data: {\"type\":\"response.output_item.added\",\"output_index\":0,\"item\":{\"type\":\"message\",\"id\":\"m1\"}}\r\n\r\n"
         "event: response.output_text.delta\n"
         "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m1\",\"output_index\":0,\"delta\":\"Caf\xC3\xA9 \"}\n\n"
         "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m1\",\"output_index\":0,\"delta\":\"ok \xE2\x9C\x93\"}\r\n\r\n"
         "data: {\"type\":\"response.output_item.added\",\"output_index\":1,\"item\":{\"type\":\"function_call\",\"id\":\"fc_1\",\"call_id\":\"call_9\",\"name\":\"grep\",\"arguments\":\"\"}}\n\n"
         "data: {\"type\":\"response.function_call_arguments.delta\",\"item_id\":\"fc_1\",\"delta\":\"{\\\"q\\\":\"}\n\n"
         "data: {\"type\":\"response.function_call_arguments.delta\",\"item_id\":\"fc_1\",\"delta\":\"\\\"\xC3\x9F\\\"}\"}\n\n"
         "data: {\"type\":\"response.function_call_arguments.done\",\"item_id\":\"fc_1\",\"arguments\":\"{\\\"q\\\":\\\"other\\\"}\"}\n\n"
         "event: response.completed\n"
         "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"r1\",\"output\":[],\"usage\":{\"input_tokens\":30,\"output_tokens\":9,\"input_tokens_details\":{\"cached_tokens\":10}}}}\n\n",
         ProviderResponse{{tool_call("call_9", "grep", "{\"q\":\"\xC3\x9F\"}")},
                          "Caf\xC3\xA9 ok \xE2\x9C\x93",
                          ProviderTokenUsage{30, 9, 10, true}}});

    // The input count is the sum 10 + 5 + 2 = 17, with the 5 read from the cache also reported as
    // cached. Output 40 from message_delta replaces the earlier 1. The tool block has an empty id,
    // so it gets toolu_2 from its index 1 plus one. Thinking text does not reach the content.
    streams.push_back(
        {"Anthropic",
         "event: message_start\r\n"
         "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"usage\":{\"input_tokens\":10,\"cache_read_input_tokens\":5,\"cache_creation_input_tokens\":2,\"output_tokens\":1}}}\r\n\r\n"
         "event: content_block_start\r\n"
         "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\r\n\r\n"
         "event: ping\r\n"
         "data: {\"type\": \"ping\"}\r\n\r\n"
         "event: content_block_delta\r\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Voil\xC3\xA0 \xE2\x80\x94 \"}}\r\n\r\n"
         // Two complete objects on consecutive data lines, no blank line between them.
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hidden\"}}\r\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\xE6\x97\xA5\xE6\x9C\xAC\"}}\r\n\r\n"
         "event: content_block_start\r\n"
         "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"\",\"name\":\"read_file\",\"input\":{}}}\r\n\r\n"
         "event: content_block_delta\r\n"
         "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"pa\"}}\r\n\r\n"
         "event: content_block_delta\r\n"
         "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"th\\\":1}\"}}\r\n\r\n"
         "event: content_block_stop\r\n"
         "data: {\"type\":\"content_block_stop\",\"index\":1}\r\n\r\n"
         "event: message_delta\r\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":40}}\r\n\r\n"
         "event: message_stop\r\n"
         "data: {\"type\":\"message_stop\"}\r\n\r\n",
         ProviderResponse{{tool_call("toolu_2", "read_file", "{\"path\":1}")},
                          "Voil\xC3\xA0 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC",
                          ProviderTokenUsage{17, 40, 5, true}}});

    // Calls come whole and without ids, so they are numbered from 1 in order of arrival. The
    // signature sits beside functionCall in the same part and stays with that call. The text
    // marked as thought is left out because real text follows. The stream ends by finishReason,
    // with no [DONE].
    streams.push_back(
        {"Gemini",
         "data: {\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"Pens\xC3\xA9" "e\",\"thought\":true}]}}]}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hola \xF0\x9F\x91\x8B\"}]}}]}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"list_dir\",\"args\":{\"path\":\".\"}},\"thoughtSignature\":\"c2ln\"}]}}]}\r\n\r\n"
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"read_file\",\"args\":{\"path\":\"\xC3\xA4\"}}}]},\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":12,\"candidatesTokenCount\":6}}\r\n\r\n",
         ProviderResponse{{tool_call("gemini_call_1", "list_dir", "{\"path\":\".\"}", "c2ln"),
                           tool_call("gemini_call_2", "read_file", "{\"path\":\"\xC3\xA4\"}")},
                          "Hola \xF0\x9F\x91\x8B",
                          ProviderTokenUsage{12, 6, 0, true}}});
    return streams;
}

class RecordedSseStream : public ::testing::TestWithParam<RecordedStream> {};

// Checks the whole-body reader against the expected response, then the general rules against that
// reader, so both routes are tied to the same value.
TEST_P(RecordedSseStream, WholeBodyGivesTheResponse) {
    auto whole = parse_sse_stream(GetParam().body, "openai");
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(*whole, GetParam().expected);

    auto general = fold_chunks({GetParam().body}, /*fast_frames=*/false);
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(*general, *whole);
}

// Cuts the body at each byte offset, which covers line ends, field names, JSON escapes and the
// inside of multi-byte characters.
TEST_P(RecordedSseStream, EveryTwoChunkSplitGivesTheSameResponse) {
    const std::string_view body = GetParam().body;
    auto whole = parse_sse_stream(body, "openai");
    ASSERT_TRUE(whole.has_value());
    // The bound is inclusive: the cuts at 0 and at the full size feed an empty first or last
    // chunk.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        for (bool fast_frames : {true, false}) {
            auto split = fold_chunks({body.substr(0, cut), body.substr(cut)}, fast_frames);
            ASSERT_TRUE(split.has_value()) << "cut at " << cut;
            // ASSERT stops at the first bad offset and names it; otherwise one defect would be
            // reported for thousands of cuts.
            ASSERT_EQ(*split, *whole) << "cut at " << cut << (fast_frames ? "" : " without fast frames");
        }
    }
}

// The extreme split: no chunk holds a whole line, a CRLF pair or a multi-byte character, so
// everything has to be assembled from carried-over bytes.
TEST_P(RecordedSseStream, OneByteAtATimeGivesTheSameResponse) {
    const std::string_view body = GetParam().body;
    std::vector<std::string_view> bytes;
    // The views point into the parameter's string, which outlives the test body, so nothing is
    // copied.
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    auto split = fold_chunks(bytes);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(*split, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RecordedSseStream, ::testing::ValuesIn(recorded_streams()),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- answers cut off

// An answer in one dialect, its events up to where a connection might drop, and the event
// that ends it.
struct CutStream {
    const char* name;
    // Whole events only, each closed by a blank line, so what is absent is the end of the answer
    // and not part of a frame.
    std::string before_end;
    // The one event whose arrival turns the refused stream into an accepted one. It may also carry
    // the last piece of text.
    std::string end;
};

// The write_file call of a user's report: the arguments stop in the middle of the content.
constexpr std::string_view kCutArguments =
    R"({\"path\": \"notes.txt\", \"content\": \"line 1 important\\nline 2 impor)";

// The ends differ by dialect: a finish_reason or [DONE] for Chat, response.completed or
// response.incomplete for Responses, message_stop for Anthropic and finishReason for Gemini. An
// answer that stopped at a limit, as with "incomplete" or MAX_TOKENS, has still ended and is
// accepted.
std::vector<CutStream> cut_streams() {
    // Copied into a string because a literal and a string_view cannot be joined with +. The text
    // is already escaped for use inside a JSON string.
    const std::string arguments(kCutArguments);
    return {
        {"ChatToolCall",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":"
         "\"function\",\"function\":{\"name\":\"write_file\",\"arguments\":\"" + arguments + "\"}}]}}]}\n\n",
         "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"},
        {"ChatToolCallEndedByDone",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"function\":"
         "{\"name\":\"write_file\",\"arguments\":\"" + arguments + "\"}}]}}]}\n\n",
         "data: [DONE]\n\n"},
        {"ChatText",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"The answer is\"},\"finish_reason\":null}]}\n\n",
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\" 42.\"},\"finish_reason\":\"stop\"}]}\n\n"},
        {"ResponsesToolCall",
         "data: {\"type\":\"response.output_item.added\",\"output_index\":0,\"item\":{\"type\":\"function_call\","
         "\"id\":\"fc_1\",\"call_id\":\"call_1\",\"name\":\"write_file\",\"arguments\":\"\"}}\n\n"
         "data: {\"type\":\"response.function_call_arguments.delta\",\"item_id\":\"fc_1\",\"delta\":\"" +
             arguments + "\"}\n\n",
         "event: response.completed\n"
         "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"r1\",\"output\":[]}}\n\n"},
        {"ResponsesText",
         "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m1\",\"delta\":\"The answer is\"}\n\n",
         "data: {\"type\":\"response.incomplete\",\"response\":{\"id\":\"r1\",\"status\":\"incomplete\"}}\n\n"},
        {"AnthropicToolCall",
         "event: message_start\n"
         "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"usage\":{\"input_tokens\":3}}}\n\n"
         "event: content_block_start\n"
         "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"tool_use\","
         "\"id\":\"toolu_1\",\"name\":\"write_file\",\"input\":{}}}\n\n"
         "event: content_block_delta\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"input_json_delta\","
         "\"partial_json\":\"" + arguments + "\"}}\n\n",
         "event: message_stop\n"
         "data: {\"type\":\"message_stop\"}\n\n"},
        // Everything but the last event: the block and the message delta do not end the answer.
        {"AnthropicTextWithoutMessageStop",
         "event: content_block_start\n"
         "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
         "event: content_block_delta\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"The "
         "answer is\"}}\n\n"
         "event: content_block_stop\n"
         "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
         "event: message_delta\n"
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":4}}"
         "\n\n",
         "event: message_stop\n"
         "data: {\"type\":\"message_stop\"}\n\n"},
        {"GeminiToolCall",
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"write_file\",\"args\":"
         "{\"path\":\"notes.txt\",\"content\":\"line 1\"}}}]}}]}\n\n",
         "data: {\"candidates\":[{\"content\":{\"parts\":[]},\"finishReason\":\"STOP\"}]}\n\n"},
        {"GeminiText",
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"The answer is\"}]}}]}\n\n",
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" 42.\"}]},\"finishReason\":\"MAX_TOKENS\"}]}\n\n"},
    };
}

class CutSseStream : public ::testing::TestWithParam<CutStream> {};

// Without its end event an answer must fail, even if its text or tool call looks usable. Otherwise
// a half-written file content could be passed on as a finished call.
TEST_P(CutSseStream, AnswerWithoutItsEndIsATransportFailure) {
    for (bool fast_frames : {true, false}) {
        auto cut = fold_chunks({GetParam().before_end}, fast_frames);
        ASSERT_FALSE(cut.has_value()) << (fast_frames ? "fast" : "general") << " frames";
        // The kind of error matters: this is a Transport error, not an Http error with a status.
        const auto* transport = cut.error().as<ProviderError::Transport>();
        ASSERT_NE(transport, nullptr) << cut.error().text();
        EXPECT_EQ(transport->message, "Provider stream ended before the answer was complete");
        // The whole-body reader applies the same rule.
        EXPECT_FALSE(parse_sse_stream(GetParam().before_end, "openai").has_value());
    }
}

// The end event alone makes the difference. In the cases built on kCutArguments the arguments are
// still unterminated JSON, and the fold succeeds all the same: it does not check that they parse.
TEST_P(CutSseStream, TheSameAnswerWithItsEndIsFolded) {
    for (bool fast_frames : {true, false}) {
        auto whole = fold_chunks({GetParam().before_end, GetParam().end}, fast_frames);
        ASSERT_TRUE(whole.has_value()) << whole.error().text();
        // The table mixes text answers and tool calls, so the test asks only that one of the two
        // is present.
        EXPECT_TRUE(whole->content || !whole->tool_calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, CutSseStream, ::testing::ValuesIn(cut_streams()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// A connection that delivers nothing is a failure, not an empty answer.
TEST(CutSseStream, EmptyStreamIsCutToo) {
    auto empty = fold("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_NE(empty.error().as<ProviderError::Transport>(), nullptr);
}

// ---------------------------------------------------------------- framing

TEST(SseFraming, LastEventWithoutNewlineIsFoldedAtFinish) {
    // finish must handle a line that never got its newline. The finish_reason is needed too,
    // because fold adds no marker and the answer would be refused without it.
    auto response = fold(R"(data: {"choices":[{"delta":{"content":"tail"},"finish_reason":"stop"}]})");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "tail");
}

// Plain SSE joins consecutive data lines into one event, and these joined would not be valid JSON.
// A line that is a complete object is therefore folded by itself. The array in the middle is
// complete JSON as well but adds no text.
TEST(SseFraming, CompleteObjectsOnConsecutiveDataLinesAreSeparateEvents) {
    auto response = fold_answer("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                         "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
                         "data: [{\"x\":1}]\n"
                         "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "abc");
}

// No single line here is a complete object, so the lines are held and joined at the blank line.
// The extra spaces after the third "data:" are harmless between JSON tokens.
TEST(SseFraming, ObjectSpreadOverDataLinesIsFoldedOnce) {
    auto response = fold_answer("data: {\"choices\":\n"
                         "data: [{\"delta\":\n"
                         "data:    {\"content\":\"joined\"}}]}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "joined");
}

// [DONE] closes the pending two-line object although no blank line stands between them. If it were
// joined to that data, the JSON would not parse and "x" would be lost. A data line with only white
// space is skipped.
TEST(SseFraming, DoneMarkerEndsTheEventAndWhiteSpaceIsNotFolded) {
    auto response = fold_answer("data: {\"choices\":\n"
                         "data: [{\"delta\":{\"content\":\"x\"}}]}\n"
                         "data: [DONE]\n"
                         "data:  \t \n\n"
                         "data: [DONE]\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "x");
}

// The id and retry fields have no effect on the fold, and an event name with no data produces no
// event.
TEST(SseFraming, CommentsIgnoredAndEventNameForgottenAtBlankLine) {
    // Had the "error" name stayed, the next event would be read as an error event.
    auto response = fold_answer(": comment\n"
                         "event: error\n"
                         "id: 7\n"
                         "retry: 100\n"
                         "\n" +
                         chat_text_event("kept"));
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response->content, "kept");
}

// The first two data lines form one object, the second supplying its last brace. The event line
// then closes it without a blank line, so "a" is folded before the Chat chunk adds "b".
TEST(SseFraming, EventLineAfterDataEndsThePendingEvent) {
    auto response = fold_answer("data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}\n"
                         "data: }\n"
                         "event: x\n"
                         "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "ab");
}

// A lone 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, instead of failing the
// stream. The literals are split because b is a hex digit.
TEST(SseFraming, InvalidUtf8IsReplaced) {
    auto response = fold_answer("data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "a\xEF\xBF\xBD" "b");
}

// Data that does not parse is passed over, whether it is plain text or starts like an object, and
// the event after it is still folded.
TEST(SseFraming, KeepAliveAndNonJsonDataAreIgnored) {
    auto response = fold_answer("data: keep-alive\n\ndata: {not json}\n\n" + chat_text_event("x"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "x");
}

TEST(SseFraming, BodyCapAcceptsExactlyTheCap) {
    // The cap is 10 bytes and counts the raw body: "data: " is 6, "{}" is 2 and the two line feeds
    // are 2, which is exactly 10.
    auto aggregator = make_aggregator(true, 10);
    EXPECT_TRUE(aggregator.push_bytes("data: {}\n\n").has_value());
    // The eleventh byte is refused even though it is just an empty line; framing bytes count like
    // any others.
    auto over = aggregator.push_bytes("\n");
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().text(), "Transport error: HTTP response body exceeded 10-byte safety cap");
}

// A Chat chunk of exactly `size` bytes whose text is all "a".
std::string chat_payload_of_size(std::size_t size) {
    const std::string head = "{\"choices\":[{\"delta\":{\"content\":\"";
    const std::string tail = "\"}}]}";
    // The frame around the text takes 33 + 5 = 38 bytes. The size must be at least that, since the
    // unsigned subtraction would wrap below it.
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// The cap applies to the data of one event, without the "data: " prefix or the line ends. It is
// checked on three routes: a whole event in one chunk, an event whose blank line arrives later,
// and data spread over two lines.
TEST(SseFraming, FrameCapAcceptsExactlyEightMebibytes) {
    constexpr std::size_t cap = IncrementalSseAggregator::kMaxFrameBytes;
    const std::string at_cap = chat_payload_of_size(cap);
    const std::string over_cap = chat_payload_of_size(cap + 1);
    // 38 is the length of the JSON around the text, the head and tail in chat_payload_of_size.
    const std::string expected_text(at_cap.size() - 38, 'a');
    const std::string frame_error = "Transport error: SSE event exceeded 8388608 byte frame cap";

    // One data line followed by its blank line in the same chunk.
    auto folded = fold_answer("data: " + at_cap + "\n\n");
    ASSERT_TRUE(folded.has_value());
    ASSERT_TRUE(folded->content);
    // Comparing sizes keeps a failure message to two numbers instead of two texts of eight
    // mebibytes.
    EXPECT_EQ(folded->content->size(), expected_text.size());
    auto refused = fold_answer("data: " + over_cap + "\n\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), frame_error);

    // The same through the buffered route: the blank line arrives later.
    auto buffered = fold_chunks({"data: " + at_cap + "\n", "\n", kEndOfAnswer});
    ASSERT_TRUE(buffered.has_value());
    ASSERT_TRUE(buffered->content);
    EXPECT_EQ(buffered->content->size(), expected_text.size());
    auto buffered_over = fold_chunks({"data: " + over_cap + "\n", "\n"});
    ASSERT_FALSE(buffered_over.has_value());
    EXPECT_EQ(buffered_over.error().text(), frame_error);

    // Two data lines: their joining line feed counts too.
    const std::string first = "{\"choices\":";
    std::string second_at_cap = at_cap.substr(first.size());
    // Removes one text byte to make room for the joining line feed. With 11 bytes in the first
    // line, the sum is 11 + 1 + (cap - 12), exactly the cap. The search from the end finds a text
    // byte, as the tail has no "a".
    second_at_cap.erase(second_at_cap.rfind('a'), 1);
    auto joined = fold_answer("data: " + first + "\ndata: " + second_at_cap + "\n\n");
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->content);
    EXPECT_EQ(joined->content->size(), expected_text.size() - 1);
    // One more byte in the second line makes the joined data cap + 1. The extra "a" also breaks
    // the JSON, yet the size error is what is reported.
    auto joined_over = fold_answer("data: " + first + "\ndata: a" + second_at_cap + "\n\n");
    ASSERT_FALSE(joined_over.has_value());
    EXPECT_EQ(joined_over.error().text(), frame_error);
}

// Very deep nesting must neither exhaust the stack nor fail the stream. Such an event is dropped
// as a whole: the "x" is lost because its object also has the deep member "d".
TEST(SseFraming, DataNestedPastTheReaderLimitIsIgnored) {
    const std::string deep(100000, '[');
    // Well-formed JSON with 200 levels, so depth is the only ground for ignoring it, unlike the
    // unclosed text above.
    const std::string closed = std::string(200, '[') + std::string(200, ']');
    auto response = fold_answer("data: " + deep + "\n\n" +                                      // single-line event
                         "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"d\":" + closed + "}\n\n" +
                         "data: " + closed + "\n" + "data: " + closed + "\n\n" +      // spread over lines
                         "event: message_start\ndata: " + deep + "\n\n" + chat_text_event("ok"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "ok");
}

// ---------------------------------------------------------------- snapshot and finish

TEST(SseSnapshot, ReasoningPreviewUntilTextArrives) {
    auto aggregator = make_aggregator();
    // Before any event the snapshot equals a default one, with no preview and no tool name.
    EXPECT_EQ(aggregator.stream_snapshot(), StreamSnapshot{});
    ASSERT_TRUE(aggregator
                    .push_bytes("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"  thinking \",\"thought\":true}]}}]}\n\n")
                    .has_value());
    // Reasoning is shown, trimmed, while there is no text yet.
    EXPECT_EQ(aggregator.stream_snapshot().preview, "thinking");

    // 2398 single bytes and two characters of 3 bytes each make 2404 bytes.
    const std::string long_text = std::string(2398, 'x') + "\xE2\x82\xAC\xE2\x82\xAC";  // ends in 3-byte characters
    ASSERT_TRUE(aggregator.push_bytes(chat_text_event(long_text)).has_value());
    auto snapshot = aggregator.stream_snapshot();
    ASSERT_TRUE(snapshot.preview);
    // Text has replaced the reasoning. The first 3-byte character would end at byte 2401, past the
    // limit, so it is left out whole and the preview remains valid UTF-8.
    EXPECT_EQ(*snapshot.preview, std::string(2398, 'x'));
}

TEST(SseSnapshot, ReasoningPreviewIsCutAt1200Bytes) {
    auto aggregator = make_aggregator();
    // 1199 bytes and one 2-byte character make 1201, one too many. The cut falls inside the
    // character and moves back to 1199.
    const std::string thought = std::string(1199, 'r') + "\xC3\xA9";
    ASSERT_TRUE(aggregator
                    .push_bytes("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + thought +
                                "\",\"thought\":true}]}}]}\n\n")
                    .has_value());
    EXPECT_EQ(aggregator.stream_snapshot().preview, std::string(1199, 'r'));
}

// The last call is the one with the highest index, not the latest to arrive: index 3 is reported
// although index 0 comes after it. Its name is trimmed, and its arguments so far, {"p":, are 5
// bytes.
TEST(SseSnapshot, LastToolCallNameAndArgumentBytes) {
    auto aggregator = make_aggregator();
    ASSERT_TRUE(aggregator
                    .push_bytes("data: {\"choices\":[{\"delta\":{\"tool_calls\":["
                                "{\"index\":3,\"function\":{\"name\":\" edit_file \",\"arguments\":\"{\\\"p\\\":\"}},"
                                "{\"index\":0,\"function\":{\"name\":\"read\"}}]}}]}\n\n")
                    .has_value());
    auto snapshot = aggregator.stream_snapshot();
    EXPECT_EQ(snapshot.last_tool_name, "edit_file");
    EXPECT_EQ(snapshot.last_tool_argument_bytes, 5U);

    // Arguments that arrive before any call has a name are not reported: no tool name and a count
    // of 0.
    auto unnamed = make_aggregator();
    ASSERT_TRUE(unnamed.push_bytes("data: {\"type\":\"response.function_call_arguments.delta\",\"delta\":\"{}\"}\n\n").has_value());
    EXPECT_EQ(unnamed.stream_snapshot().last_tool_name, std::nullopt);
    EXPECT_EQ(unnamed.stream_snapshot().last_tool_argument_bytes, 0U);
}

// Reasoning serves as the answer only if there is neither text nor a tool call. With a call
// present the content stays absent. A Gemini call without args gets an empty object.
TEST(SseFinish, ReasoningOnlyBecomesTheText) {
    const std::string thought = "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"why\",\"thought\":true}]}}]}\n\n";
    auto alone = fold_answer(thought);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->content, "why");

    auto with_call = fold_answer(thought + "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\"}}]}}]}\n\n");
    ASSERT_TRUE(with_call.has_value());
    EXPECT_FALSE(with_call->content);
    ASSERT_EQ(with_call->tool_calls.size(), 1U);
    EXPECT_EQ(with_call->tool_calls[0].arguments, "{}");
}

// The entry at index 0 has an id but never a name, so it is dropped. The survivor keeps the number
// of its own index, 1 + 1 = 2, instead of being renumbered.
TEST(SseFinish, UnnamedEntriesDroppedAndEmptyArgumentsBecomeObject) {
    auto response = fold_answer("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"a\"},"
                         "{\"index\":1,\"function\":{\"name\":\"f\"}}]}}]}\n\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->tool_calls.size(), 1U);
    EXPECT_EQ(response->tool_calls[0], tool_call("call_2", "f", "{}"));
}

// ---------------------------------------------------------------- folding rules

TEST(SseFoldAnthropic, UsageFromStartAndDelta) {
    auto response = fold_answer(
        "data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10,\"cache_read_input_tokens\":5,"
        "\"cache_creation_input_tokens\":2,\"output_tokens\":1}}}\n\n"
        "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":40}}\n\n"
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":999}}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->usage, (ProviderTokenUsage{17, 40, 5, true}));
}

// The two fragments are useless alone and join to {"path":1}. The empty id is replaced by toolu_2,
// from index 1. Thinking and signature deltas leave the content absent.
TEST(SseFoldAnthropic, ToolUseWithSplitArguments) {
    auto response = fold_answer(
        "event: content_block_start\n"
        "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"\",\"name\":\"read_file\"}}\n\n"
        "event: content_block_delta\n"
        "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"pa\"}}\n\n"
        "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"th\\\":1}\"}}\n\n"
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"no\"}}\n\n"
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"signature_delta\",\"signature\":\"s\"}}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_FALSE(response->content);
    ASSERT_EQ(response->tool_calls.size(), 1U);
    EXPECT_EQ(response->tool_calls[0], tool_call("toolu_2", "read_file", "{\"path\":1}"));
}

// An error event fails the fold with the status derived from its type and the full payload as
// text, even though an end marker follows.
TEST(SseFoldAnthropic, OverloadedErrorEventFailsTheFold) {
    const std::string payload = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    auto response = fold_answer("event: error\ndata: " + payload + "\n\n");
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().as<ProviderError::Http>()->status, 529);
    EXPECT_TRUE(response.error().as<ProviderError::Http>()->retryable);
    EXPECT_EQ(response.error().text(), "HTTP 529: " + payload);

    // A chunk that has choices counts as an answer, so the error beside them is ignored. This is
    // the same rule the payload classifier applies.
    auto inside_chunk = fold_answer(R"(data: {"choices":[{"delta":{"content":"a"}}],"error":{"type":"overloaded_error"}})"
                             "\n\n");
    ASSERT_TRUE(inside_chunk.has_value());
    EXPECT_EQ(inside_chunk->content, "a");
}

// The deltas have no output_index, so fc_a must be found through the item that announced it at
// index 2. A delta for an unknown item leaves fc_a's arguments as they were. The last item has no
// index and takes place 0, so it comes first in the result although it arrived last.
TEST(SseFoldResponses, ArgumentDeltasFollowTheItemId) {
    auto response = fold_answer(
        "data: {\"type\":\"response.output_item.added\",\"output_index\":2,\"item\":{\"type\":\"function_call\",\"id\":\"fc_a\",\"name\":\"a\"}}\n\n"
        "data: {\"type\":\"response.function_call_arguments.delta\",\"item_id\":\"fc_a\",\"delta\":\"{\\\"x\\\":1}\"}\n\n"
        "data: {\"type\":\"response.function_call_arguments.delta\",\"item_id\":\"unknown\",\"delta\":\"{}\"}\n\n"
        "data: {\"type\":\"response.output_item.added\",\"item\":{\"type\":\"function_call\",\"name\":\"zero\"}}\n\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->tool_calls.size(), 2U);
    EXPECT_EQ(response->tool_calls[0], tool_call("call_1", "zero", "{}"));
    // Without a call_id the item's own id is the call id.
    EXPECT_EQ(response->tool_calls[1], tool_call("fc_a", "a", "{\"x\":1}"));
}

// Three sources compete for the arguments. At index 0 the delta sets {"s":1}, the "done" text
// {"s":2} is ignored because the call is not empty, and the finished item replaces it with {"s":4}
// while the name "a" stays. At index 1 the "done" text comes before the call is announced and must
// be kept until the name arrives.
TEST(SseFoldResponses, DoneArgumentsOnlyFillEmptyOnesAndItemDoneReplaces) {
    auto response = fold_answer(
        "data: {\"type\":\"response.output_item.added\",\"output_index\":0,\"item\":{\"type\":\"function_call\",\"id\":\"i0\",\"call_id\":\"c0\",\"name\":\"a\"}}\n\n"
        "data: {\"type\":\"response.function_call_arguments.delta\",\"output_index\":0,\"delta\":\"{\\\"s\\\":1}\"}\n\n"
        "data: {\"type\":\"response.function_call_arguments.done\",\"output_index\":0,\"arguments\":\"{\\\"s\\\":2}\"}\n\n"
        "data: {\"type\":\"response.function_call_arguments.done\",\"output_index\":1,\"arguments\":\"{\\\"t\\\":3}\"}\n\n"
        "data: {\"type\":\"response.output_item.added\",\"output_index\":1,\"item\":{\"type\":\"function_call\",\"call_id\":\"c1\",\"name\":\"b\"}}\n\n"
        "data: {\"type\":\"response.output_item.done\",\"output_index\":0,\"item\":{\"type\":\"function_call\",\"id\":\"i0\",\"call_id\":\"c0\",\"arguments\":{\"s\":4}}}\n\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->tool_calls.size(), 2U);
    EXPECT_EQ(response->tool_calls[0], tool_call("c0", "a", "{\"s\":4}"));
    EXPECT_EQ(response->tool_calls[1], tool_call("c1", "b", "{\"t\":3}"));
}

// With nothing streamed before it, the completion supplies text, calls and usage. It also closes
// the answer: neither the later text nor the later error event changes the result.
TEST(SseFoldResponses, OnlyTheCompletionGivesTheWholeResponse) {
    auto response = fold_answer(
        "event: response.completed\n"
        "data: {\"type\":\"response.completed\",\"response\":{\"output\":[{\"type\":\"message\",\"content\":[{\"text\":\"all\"}]},"
        "{\"type\":\"function_call\",\"name\":\"f\",\"arguments\":\"{}\"}],\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\n\n"
        + chat_text_event("ignored") +
        "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "all");
    ASSERT_EQ(response->tool_calls.size(), 1U);
    // The call is the second output item, after the message, and has no id of its own.
    EXPECT_EQ(response->tool_calls[0].id, "call_2");
    EXPECT_EQ(response->usage, (ProviderTokenUsage{3, 1, 0, true}));
}

// Text already streamed is kept, and only the missing calls are taken from the completion, here
// named response.done. Ids count positions in the output, so the calls get 2 and 3. An empty
// call_id is replaced by call_3 here, unlike in parse_responses_response, which keeps it empty.
// The nameless call is dropped.
TEST(SseFoldResponses, TextStreamTakesCallsFromTheCompletion) {
    auto response = fold_answer(
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"hi\"}\n\n"
        "data: {\"type\":\"response.done\",\"response\":{\"output\":[{\"type\":\"message\"},"
        "{\"type\":\"function_call\",\"name\":\"f\",\"arguments\":null},"
        "{\"type\":\"function_call\",\"call_id\":\"\",\"id\":\"x\",\"name\":\"g\",\"arguments\":{\"a\":1}},"
        "{\"type\":\"function_call\",\"name\":\"\"}],\"usage\":{\"prompt_tokens\":2}}}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "hi");
    ASSERT_EQ(response->tool_calls.size(), 2U);
    EXPECT_EQ(response->tool_calls[0], tool_call("call_2", "f", "{}"));
    EXPECT_EQ(response->tool_calls[1], tool_call("call_3", "g", "{\"a\":1}"));
    EXPECT_EQ(response->usage, (ProviderTokenUsage{2, 0, 0, true}));
}

// The status comes from the error code nested under "response": rate_limit_exceeded gives 429.
TEST(SseFoldResponses, FailedEventAndCompletionError) {
    auto failed = fold_answer("data: {\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"rate_limit_exceeded\"}}}\n\n");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().as<ProviderError::Http>()->status, 429);
}

// Gemini calls arrive whole, so two with the same name and arguments are two calls and not one
// sent again. The nameless one is dropped. The signature is also read under its snake_case name.
TEST(SseFoldGemini, CallsAreNeverMerged) {
    auto response = fold_answer(
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\",\"args\":{\"a\":1}}}]}}]}\n\n"
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\",\"args\":{\"a\":1}},"
        "\"thought_signature\":\"s\"},{\"functionCall\":{\"name\":\"\"}}]}}],\"usageMetadata\":{\"promptTokenCount\":3}}\n\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->tool_calls.size(), 2U);
    EXPECT_EQ(response->tool_calls[0], tool_call("gemini_call_1", "f", "{\"a\":1}"));
    EXPECT_EQ(response->tool_calls[1], tool_call("gemini_call_2", "f", "{\"a\":1}", "s"));
    EXPECT_EQ(response->usage, (ProviderTokenUsage{3, 0, 0, true}));
}

// The failure comes from push_bytes itself, without waiting for finish. It carries status 200
// because the request as such succeeded, and it is not retryable.
TEST(SseFoldGemini, BlockedCandidateFailsAfterItsTextIsFolded) {
    auto aggregator = make_aggregator();
    auto pushed = aggregator.push_bytes(
        "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"partial\"}]},\"finishReason\":\"SAFETY\"}]}\n\n");
    ASSERT_FALSE(pushed.has_value());
    EXPECT_EQ(pushed.error().text(), "HTTP 200: Gemini candidate blocked: finishReason = SAFETY");
    EXPECT_FALSE(pushed.error().as<ProviderError::Http>()->retryable);
    // The text was folded before the finish reason was examined, so a caller can still show what
    // had arrived.
    EXPECT_EQ(aggregator.stream_snapshot().preview, "partial");
}

// Only a non-empty candidates array selects the Gemini rules. An empty array or an object leaves
// the chunk to the Chat rules, where a full "message" is appended just like a delta.
TEST(SseFoldGemini, EmptyCandidatesGoToChatRules) {
    auto response = fold_answer(R"(data: {"candidates":[],"choices":[{"delta":{"content":"chat"}}]})"
                         "\n\n"
                         R"(data: {"candidates":{},"choices":[{"message":{"content":"!"}}]})"
                         "\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->content, "chat!");
}

struct ChatArgumentsCase {
    const char* name;
    std::vector<const char*> argument_chunks;  // JSON texts of "arguments"
    // The exact text, spacing included, not just equivalent JSON.
    const char* expected;
};

class SseFoldChatArguments : public ::testing::TestWithParam<ChatArgumentsCase> {};

TEST_P(SseFoldChatArguments, Merge) {
    // Opens the call with an id and a name but no arguments, so the chunks under test are the only
    // source of them.
    std::string body = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\"}}]}}]}\n\n";
    for (const char* chunk : GetParam().argument_chunks) {
        // The chunk is pasted in as raw JSON, so a row can send a string, an object or null.
        body += std::string("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":") +
                chunk + "}}]}}]}\n\n";
    }
    auto response = fold_answer(body);
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->tool_calls.size(), 1U);
    EXPECT_EQ(response->tool_calls[0].arguments, GetParam().expected);
}

// Plain pieces are appended, but a text that repeats what is already there replaces it: {"a":
// followed by {"a":1} gives {"a":1}, not the two joined. A placeholder {} gives way to a real
// object. Once an object is finished, an equal one is ignored and the first spelling kept, as the
// space in {"a": 1} shows. Null adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SseFoldChatArguments,
    ::testing::Values(ChatArgumentsCase{"Deltas", {R"("{\"a\":")", R"("1}")"}, R"({"a":1})"},
                      ChatArgumentsCase{"ResentWhole", {R"("{\"a\":")", R"("{\"a\":1}")"}, R"({"a":1})"},
                      ChatArgumentsCase{"PlaceholderThenObject", {R"("{}")", R"("{\"a\":1}")"}, R"({"a":1})"},
                      ChatArgumentsCase{"FinishedObjectRepeated", {R"("{\"a\": 1}")", R"("{\"a\":1}")"}, R"({"a": 1})"},
                      ChatArgumentsCase{"ObjectValue", {R"({"a":1})"}, R"({"a":1})"},
                      ChatArgumentsCase{"NullChangesNothing", {R"("{\"a\":1}")", "null"}, R"({"a":1})"}),
    [](const auto& row) { return std::string(row.param.name); });

// Calls without an index are placed by their position in the array, so the later piece with index
// 1 finds the second call. Name pieces are appended, "b" and "_more" giving "b_more". Missing and
// empty ids are numbered from the position, and the signature is read from the nested
// extra_content.
TEST(SseFoldChat, ToolCallsWithoutIndexUseTheirPositions) {
    auto response = fold_answer(
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"a\",\"arguments\":\"{}\"}},"
        "{\"id\":\"\",\"function\":{\"name\":\"b\"},\"extra_content\":{\"google\":{\"thought_signature\":\"sg\"}}}]}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"name\":\"_more\"}}]}}]}\n\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->tool_calls.size(), 2U);
    EXPECT_EQ(response->tool_calls[0], tool_call("call_1", "a", "{}"));
    EXPECT_EQ(response->tool_calls[1], tool_call("call_2", "b_more", "{}", "sg"));
}

// Later counts replace earlier ones instead of being added. The 2.5 is not a whole number, so that
// report is ignored and the pair 2 and 3 stays.
TEST(SseFoldChat, LastReportedUsageWins) {
    auto response = fold_answer("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":1}}\n\n"
                         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":2,\"completion_tokens\":3}}\n\n"
                         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":2.5}}\n\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->usage, (ProviderTokenUsage{2, 3, 0, true}));
}

// Frames the fast path takes must end exactly as the general rules leave them; these are
// the borderline shapes next to the ones it handles.
class SseFastPathAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(SseFastPathAgreement, SameAsGeneralRules) {
    // Announces a call with item id "it" at output index 4, so the frames that name this item
    // refer to a known one.
    const std::string body = std::string("event: response.output_item.added\n"
                                         "data: {\"type\":\"response.output_item.added\",\"output_index\":4,"
                                         "\"item\":{\"type\":\"function_call\",\"id\":\"it\",\"name\":\"n\"}}\n\n") +
                             GetParam() + "\n\n";
    auto fast = fold_chunks({body}, true);
    auto general = fold_chunks({body}, false);
    ASSERT_EQ(fast.has_value(), general.has_value()) << GetParam();
    if (fast) {
        EXPECT_EQ(*fast, *general) << GetParam();
    }
}

// The shapes vary one thing at a time: a missing text, an index that is negative or a fraction, a
// duplicate key, a delta of another type, a null where an object is usual, or the type given only
// by the event line.
INSTANTIATE_TEST_SUITE_P(
    Frames, SseFastPathAgreement,
    ::testing::Values(
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"t"}})",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta"}})",
        R"(data: {"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{"}})",
        R"(data: {"type":"content_block_delta","index":-1,"delta":{"type":"input_json_delta","partial_json":"{"}})",
        R"(data: {"type":"content_block_delta","index":1.0,"delta":{"type":"input_json_delta","partial_json":"{"}})",
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"a","text":"b"}})",
        R"(data: {"type":"content_block_delta","delta":"plain"})",
        R"(data: {"type":null,"choices":[{"delta":{"content":"x"}}]})",
        "event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"named\"}}",
        R"(data: {"type":"response.output_text.delta","delta":"d"})",
        R"(data: {"type":"response.output_text.delta","delta":{"text":"d"}})",
        R"(data: {"type":"response.function_call_arguments.delta","item_id":"it","delta":"{}"})",
        R"(data: {"type":"response.function_call_arguments.delta","item_id":"it","output_index":0,"delta":"{}"})",
        R"(data: {"type":"response.function_call_arguments.delta","item_id":7,"delta":"{}"})",
        R"(data: {"choices":[{"delta":{"content":"c"}}]})",
        R"(data: {"choices":[{"delta":{"content":null}}]})",
        R"(data: {"choices":[{"delta":{"content":"c"},"message":{"content":"m"}}]})",
        R"(data: {"choices":[{"delta":{"content":"c","tool_calls":[{"function":{"name":"x"}}]}}]})",
        R"(data: {"choices":[{"delta":null,"message":{"content":"m"}}]})",
        R"(data: {"choices":[{"delta":{"content":"c"}}],"usage":null})",
        R"(data: {"choices":[{"delta":{"content":"c"}}],"usage":{"prompt_tokens":4}})",
        R"(data: {"choices":[{"delta":{"content":"c"}}],"choices":[{"delta":{"content":"d"}}]})",
        R"(data: {"choices":[],"candidates":null})"));

} // namespace
