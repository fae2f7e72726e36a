// ctest-labels: s01
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "domain/types/sse_fast_frame.hpp"

namespace {

using dz::domain::types::FastText;
using dz::domain::types::read_sse_fast_frame;
using dz::domain::types::SseFastFrame;

// On failure this records the payload with the reader's message and returns an empty frame, so the
// test can go on. The error is touched only when there is one, because the assertion evaluates its
// message just on failure. Borrowed texts in the frame point into the payload, which must outlive
// it; the string literals used here do.
SseFastFrame read_ok(std::string_view payload) {
    auto frame = read_sse_fast_frame(payload);
    EXPECT_TRUE(frame.has_value()) << payload << ": " << frame.error().what();
    return frame ? std::move(*frame) : SseFastFrame{};
}

// The counterpart for payloads that must fail. If one is read after all, the empty string returned
// cannot match an expected message, so the caller's comparison fails as well.
std::string frame_error(std::string_view payload) {
    auto frame = read_sse_fast_frame(payload);
    EXPECT_FALSE(frame.has_value()) << payload;
    return frame ? std::string() : frame.error().what();
}

// True when the text lies wholly within the payload's own bytes, which shows that it was not
// copied. Equal content at another address does not pass.
bool points_into(std::string_view text, std::string_view payload) {
    return text.data() >= payload.data() && text.data() + text.size() <= payload.data() + payload.size();
}

// ---------------------------------------------------------------- the three dialects

TEST(SseFastFrameDialects, ChatCompletionsChunkKeepsFirstChoiceContentInPlace) {
    // The members the reader has no use for, such as id, created and logprobs, are passed over
    // without an error.
    std::string_view payload =
        R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1733912845,"model":"gpt-4o",)"
        R"("choices":[{"index":0,"delta":{"content":" the"},"logprobs":null,"finish_reason":null}]})";
    auto frame = read_ok(payload);
    EXPECT_FALSE(frame.type);
    ASSERT_TRUE(frame.choices);
    ASSERT_TRUE(frame.choices->delta);
    ASSERT_TRUE(frame.choices->delta->content);
    EXPECT_EQ(frame.choices->delta->content->view(), " the");
    // The content holds no escapes, so it can be a view of the payload. The next check confirms by
    // address that it really is one.
    EXPECT_TRUE(frame.choices->delta->content->is_borrowed());
    EXPECT_TRUE(points_into(frame.choices->delta->content->view(), payload));
    EXPECT_FALSE(frame.choices->delta->tool_calls);
    EXPECT_FALSE(frame.choices->message);
    EXPECT_FALSE(frame.usage || frame.error || frame.candidates);
}

TEST(SseFastFrameDialects, ResponsesEventReadsTextDeltaItemAndOutputIndex) {
    auto frame = read_ok(
        R"({"type":"response.function_call_arguments.delta","sequence_number":17,"item_id":"fc_1",)"
        R"("output_index":1,"delta":"{\"command\":\"ls"})");
    ASSERT_TRUE(frame.type);
    EXPECT_EQ(frame.type->view(), "response.function_call_arguments.delta");
    ASSERT_NE(frame.delta_text(), nullptr);
    // The escaped quotes are decoded once. What remains is an unfinished piece of JSON, kept as
    // plain text and not parsed further.
    EXPECT_EQ(frame.delta_text()->view(), R"({"command":"ls)");
    EXPECT_FALSE(frame.delta_text()->is_borrowed());  // it held escapes
    // The top-level delta is either a text or an object, and the accessor for the other form gives
    // a null pointer.
    EXPECT_EQ(frame.delta_object(), nullptr);
    ASSERT_TRUE(frame.item_id);
    EXPECT_EQ(frame.item_id->view(), "fc_1");
    // output_index and index are separate members: setting one leaves the other absent. Comparing
    // the optional directly also fails when it is empty.
    EXPECT_EQ(frame.output_index, 1u);
    EXPECT_FALSE(frame.index);
}

TEST(SseFastFrameDialects, AnthropicDeltaObjectIgnoresFurtherMembers) {
    // The unknown member holds a nested array and object, so skipping it takes more than jumping
    // to the next comma or brace.
    auto frame = read_ok(
        R"({"type":"content_block_delta","index":1,)"
        R"("delta":{"type":"text_delta","text":"Hi","extra":{"nested":[1,{"a":null}]}}})");
    EXPECT_EQ(frame.index, 1u);
    const auto* delta = frame.delta_object();
    ASSERT_NE(delta, nullptr);
    ASSERT_TRUE(delta->type && delta->text);
    EXPECT_EQ(delta->type->view(), "text_delta");
    EXPECT_EQ(delta->text->view(), "Hi");
    EXPECT_FALSE(delta->partial_json);

    // Here the object carries partial_json instead of text. Its value is a fragment that is not
    // valid JSON by itself, so it has to stay a string.
    auto json_delta = read_ok(
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"pa"}})");
    ASSERT_NE(json_delta.delta_object(), nullptr);
    ASSERT_TRUE(json_delta.delta_object()->partial_json);
    EXPECT_EQ(json_delta.delta_object()->partial_json->view(), R"({"pa)");
}

TEST(SseFastFrameDialects, GeminiChunkIsOnlyRecognised) {
    // For this dialect the frame records just that candidates was there; the parts inside are not
    // offered as text.
    auto frame = read_ok(R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"}}],"usageMetadata":{}})");
    EXPECT_TRUE(frame.candidates);
    EXPECT_FALSE(frame.usage);  // "usageMetadata" is another member
    EXPECT_FALSE(frame.choices);
}

// ---------------------------------------------------------------- choices

TEST(SseFastFrameChoices, EmptyOrNullGiveNoChoiceAndOnlyTheFirstOfSeveralIsRead) {
    // An empty array and null both read as no choice at all, so callers need a single check for
    // either.
    EXPECT_FALSE(read_ok(R"({"choices":[]})").choices);
    EXPECT_FALSE(read_ok(R"({"choices":null})").choices);

    // Elements after the first are skipped whatever their type, even 5 and "x". In first place a
    // number is an error, as the failure table shows, and skipped elements must still be
    // well-formed JSON.
    auto frame = read_ok(R"({"choices":[{"delta":{"content":"a"}},5,"x",[null,{"b":true}]]})");
    ASSERT_TRUE(frame.choices && frame.choices->delta && frame.choices->delta->content);
    EXPECT_EQ(frame.choices->delta->content->view(), "a");
}

TEST(SseFastFrameChoices, ToolCallsAndMessageFlagsAndNulls) {
    // tool_calls is kept as a mere flag, without its contents. A null content is absent, so a
    // delta with tool calls need not carry any text.
    auto calls = read_ok(R"({"choices":[{"delta":{"tool_calls":[{"index":0}],"content":null}}]})");
    ASSERT_TRUE(calls.choices && calls.choices->delta);
    EXPECT_TRUE(calls.choices->delta->tool_calls);
    EXPECT_FALSE(calls.choices->delta->content);

    auto message = read_ok(R"({"choices":[{"message":{"role":"assistant","content":"done"}}]})");
    ASSERT_TRUE(message.choices);
    EXPECT_TRUE(message.choices->message);
    EXPECT_FALSE(message.choices->delta);

    // Null members leave the choice itself present but with nothing in it, which differs from
    // having no choice.
    auto null_delta = read_ok(R"({"choices":[{"delta":null,"message":null}]})");
    ASSERT_TRUE(null_delta.choices);
    EXPECT_FALSE(null_delta.choices->delta);
    EXPECT_FALSE(null_delta.choices->message);
}

// ---------------------------------------------------------------- presence flags

TEST(SseFastFrameFlags, NullLeavesAFlagUnsetAndAnyOtherValueSetsIt) {
    // The flags tell presence and not truth: 0, false and an empty object all set them, and null
    // does not.
    EXPECT_FALSE(read_ok(R"({"error":null})").error);
    EXPECT_TRUE(read_ok(R"({"error":{}})").error);
    EXPECT_TRUE(read_ok(R"({"usage":0})").usage);
    EXPECT_TRUE(read_ok(R"({"candidates":false})").candidates);
}

// ---------------------------------------------------------------- reading rules

TEST(SseFastFrameRules, TopLevelDeltaObjectKeepsLastValueOfRepeatedMember) {
    // The delta object allows repeated members and the last one wins, even if it is null, which
    // clears the earlier text. The frame, the choice and the chat delta are stricter and refuse a
    // repeat.
    auto last = read_ok(R"({"delta":{"text":"a","text":"b"}})");
    ASSERT_NE(last.delta_object(), nullptr);
    ASSERT_TRUE(last.delta_object()->text);
    EXPECT_EQ(last.delta_object()->text->view(), "b");

    auto nulled = read_ok(R"({"delta":{"text":"a","text":null}})");
    ASSERT_NE(nulled.delta_object(), nullptr);
    EXPECT_FALSE(nulled.delta_object()->text);
}

TEST(SseFastFrameRules, EscapedKeysMatchTheirDecodedNames) {
    auto frame = read_ok(R"({"\u0074ype":"ping","delta":{"t\u0065xt":"x"}})");
    ASSERT_TRUE(frame.type);
    EXPECT_EQ(frame.type->view(), "ping");
    ASSERT_NE(frame.delta_object(), nullptr);
    ASSERT_TRUE(frame.delta_object()->text);
    EXPECT_EQ(frame.delta_object()->text->view(), "x");
}

TEST(SseFastFrameRules, AllMembersNullReadAsAbsentExceptTheTopLevelDelta) {
    // Eight of the nine members are given as null. The delta is left out on purpose, since a null
    // there is an error.
    auto frame = read_ok(
        R"({"type":null,"index":null,"item_id":null,"output_index":null,"choices":null,)"
        R"("candidates":null,"error":null,"usage":null})");
    EXPECT_FALSE(frame.type || frame.index || frame.item_id || frame.output_index || frame.choices);
    EXPECT_FALSE(frame.candidates || frame.error || frame.usage);
}

TEST(SseFastFrameRules, ArrayFormsOfTheThreeRecords) {
    // A record may also be an array with its members by position. For the frame that takes nine
    // elements, starting with type, delta and index.
    auto frame = read_ok(R"(["content_block_delta",{"type":"text_delta","text":"hi"},2,null,null,null,null,null,null])");
    ASSERT_TRUE(frame.type);
    EXPECT_EQ(frame.type->view(), "content_block_delta");
    EXPECT_EQ(frame.index, 2u);
    ASSERT_NE(frame.delta_object(), nullptr);

    // A choice in array form is delta, message, finish_reason, and its delta is content,
    // tool_calls. The empty object in second place is enough to set the message flag.
    auto choice = read_ok(R"({"choices":[[["x",[1]],{},"stop"]]})");
    ASSERT_TRUE(choice.choices && choice.choices->delta && choice.choices->delta->content);
    EXPECT_EQ(choice.choices->delta->content->view(), "x");
    EXPECT_TRUE(choice.choices->delta->tool_calls);
    EXPECT_TRUE(choice.choices->message);
    EXPECT_TRUE(choice.choices->finish_reason);
}

TEST(SseFastFrameRules, OnlyAFinishReasonWithAValueEndsTheAnswer) {
    // The reason's text is not compared, just its presence. A null reason and a missing one both
    // mean that the answer goes on.
    EXPECT_TRUE(read_ok(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})").choices->finish_reason);
    EXPECT_FALSE(read_ok(R"({"choices":[{"delta":{"content":"a"},"finish_reason":null}]})").choices->finish_reason);
    EXPECT_FALSE(read_ok(R"({"choices":[{"delta":{"content":"a"}}]})").choices->finish_reason);
}

// Both views refer to string literals, which last for the whole run, so the table can hold them
// without copying.
struct FailureCase {
    std::string_view payload;
    std::string_view error;
};

// Lets the test framework print a case by its payload. It has to be in the same namespace as
// FailureCase to be found.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.payload; }

class SseFastFrameFailures : public ::testing::TestWithParam<FailureCase> {};

// The whole message is compared, including line and column, so a change in wording or in where an
// error is noticed fails too.
TEST_P(SseFastFrameFailures, FailWithTheReadersText) {
    EXPECT_EQ(frame_error(GetParam().payload), GetParam().error);
}

// Columns count from 1. A wrong scalar is reported at its last character, so null in
// {"delta":null} gives 13, and a wrong array or object at its opening bracket. A repeated member
// is refused at the end of its second key, before the value is read. 18446744073709551616 is one
// more than 64 bits can hold and is therefore reported as floating point.
INSTANTIATE_TEST_SUITE_P(
    Table, SseFastFrameFailures,
    ::testing::Values(
        // the top-level delta is a string or an object, never null
        FailureCase{R"({"delta":null})", "invalid type: null, expected string or anthropic delta object at line 1 column 13"},
        FailureCase{R"({"delta":7})", "invalid type: integer `7`, expected string or anthropic delta object at line 1 column 10"},
        FailureCase{R"({"delta":["a"]})", "invalid type: sequence, expected string or anthropic delta object at line 1 column 10"},
        FailureCase{R"({"delta":{"text":5}})", "invalid type: integer `5`, expected a string at line 1 column 18"},
        // numbers are non-negative 64-bit integers
        FailureCase{R"({"index":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
        FailureCase{R"({"output_index":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
        FailureCase{R"({"index":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
        // choices
        FailureCase{R"({"choices":{}})", "invalid type: map, expected choices array at line 1 column 12"},
        FailureCase{R"({"choices":"x"})", "invalid type: string \"x\", expected choices array at line 1 column 14"},
        FailureCase{R"({"choices":[5]})", "invalid type: integer `5`, expected struct FastChoice at line 1 column 13"},
        FailureCase{R"({"choices":[{"delta":7}]})", "invalid type: integer `7`, expected struct FastChatDelta at line 1 column 22"},
        FailureCase{R"({"choices":[{},{"a":}]})", "expected value at line 1 column 21"},
        // repeated members of the three records
        FailureCase{R"({"type":"a","type":"a"})", "duplicate field `type` at line 1 column 18"},
        FailureCase{R"({"choices":[{"message":{},"message":1}]})", "duplicate field `message` at line 1 column 35"},
        FailureCase{R"({"choices":[{"delta":{"content":"a","content":"a"}}]})", "duplicate field `content` at line 1 column 45"},
        // shapes and syntax
        FailureCase{R"("abc")", "invalid type: string \"abc\", expected struct SseFastFrame at line 1 column 5"},
        FailureCase{R"(["x"])", "invalid length 1, expected struct SseFastFrame with 9 elements at line 1 column 5"},
        FailureCase{R"({"item_id":3})", "invalid type: integer `3`, expected a string at line 1 column 12"},
        FailureCase{R"({"usage":{"a":}})", "expected value at line 1 column 15"},
        FailureCase{R"({"type":"a"} {})", "trailing characters at line 1 column 14"}));

// ---------------------------------------------------------------- texts

TEST(SseFastFrameTexts, OwnedTextSurvivesCopiesAndMoves) {
    // The escapes force the text to be decoded into storage of its own. It is short, so a string
    // may keep it inside the object itself, where a view left over from before a move would point
    // at the wrong place.
    auto frame = read_ok(R"({"delta":"a\nb \u00e9"})");
    ASSERT_NE(frame.delta_text(), nullptr);
    FastText copy = *frame.delta_text();
    SseFastFrame moved = std::move(frame);
    // Overwriting the source after the move exposes a copy or moved frame that still refers to it.
    frame = SseFastFrame{};
    EXPECT_EQ(copy.view(), "a\nb \xC3\xA9");
    ASSERT_NE(moved.delta_text(), nullptr);
    EXPECT_EQ(moved.delta_text()->view(), "a\nb \xC3\xA9");
    FastText assigned;
    // Assignment to an existing text is a separate path from copy construction, so it is checked
    // as well.
    assigned = copy;
    EXPECT_EQ(assigned, copy);
}

} // namespace
