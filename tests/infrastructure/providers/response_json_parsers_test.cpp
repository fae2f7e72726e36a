// ctest-labels: s03
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/providers/response_json_parsers.hpp"
#include "plumbing/json/value.hpp"
#include "support/test_text.hpp"

namespace {

using dz::domain::types::ProviderError;
using dz::domain::types::ProviderTokenUsage;
using namespace dz::infrastructure;
using dz::testing::json_of;

// ---------------------------------------------------------------- classification

struct ClassifyCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    // Used both as the JSON to classify and as the raw text expected back in the error message.
    const char* payload;
    // Name of the stream event that carried the payload, or empty if there was none. "error" makes
    // a failure even of a payload that has choices or lacks an error object.
    const char* event_type;
    int status;  // 0: not an error
    bool retryable;
};

// Adds nothing to the gtest base; it only ties the table of rows to the test body below.
class ErrorPayloadClassifier : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ErrorPayloadClassifier, Classifies) {
    const auto& c = GetParam();
    // The payload goes in twice, parsed for the decision and raw for the message, so the reported
    // text is not a reserialised copy.
    auto result = classify_error_payload(json_of(c.payload), c.event_type, c.payload);
    // Status 0 rows expect success and stop here, since there is no error to inspect. The streamed
    // error text is evaluated only if the check fails, which is when an error exists.
    if (c.status == 0) {
        EXPECT_TRUE(result.has_value()) << result.error().text();
        return;
    }
    // ASSERT rather than EXPECT: the lines below read the error, which exists only if the result
    // has no value.
    ASSERT_FALSE(result.has_value());
    const auto* http = result.error().as<ProviderError::Http>();
    // The typed access gives a null pointer for another kind of error, so this has to stop the
    // test before the members are read.
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, c.status);
    EXPECT_EQ(http->retryable, c.retryable);
    // The message is the whole payload, not the inner "message" text of the error object.
    EXPECT_EQ(http->message, c.payload);
    // A payload alone yields no waiting time, even when it is retryable.
    EXPECT_FALSE(http->retry_after_ms);
}

// A usable number in status or code wins, then marker words in the type or a textual code, and
// otherwise 502. A member that is present but unusable can hide the next: status
// "RESOURCE_EXHAUSTED" with code 429 gives 502, not 429. A status of 200 is outside the error
// range, so the type rate_limit_error decides and gives 429. In these rows 429, 502, 503 and 529
// are retryable, while 400 to 404 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorPayloadClassifier,
    ::testing::Values(
        ClassifyCase{"AnthropicOverloaded", R"({"type":"error","error":{"type":"overloaded_error","message":"x"}})", "error", 529, true},
        ClassifyCase{"CodeAfterInvalidRequest", R"({"error":{"type":"invalid_request_error","code":400}})", "", 400, false},
        ClassifyCase{"OnlyCode", R"({"error":{"code":429}})", "", 429, true},
        ClassifyCase{"WordStatusHidesCode", R"({"error":{"status":"RESOURCE_EXHAUSTED","code":429}})", "", 502, true},
        ClassifyCase{"StatusAsDigits", R"({"error":{"status":"503"}})", "", 503, true},
        ClassifyCase{"StatusWithPlus", R"({"error":{"status":"+404"}})", "", 404, false},
        ClassifyCase{"StatusOutOfRangeFallsToMarkers", R"({"error":{"status":200,"type":"rate_limit_error"}})", "", 429, true},
        ClassifyCase{"StatusTooBigForDigits", R"({"error":{"status":"99999999999999999999","type":"permission_denied"}})", "", 403, false},
        ClassifyCase{"FractionIsNoStatus", R"({"error":{"code":429.0}})", "", 502, true},
        ClassifyCase{"ResponsesFailedRateLimit", R"({"type":"response.failed","response":{"error":{"code":"rate_limit_exceeded"}}})", "response.failed", 429, true},
        ClassifyCase{"ResponsesFailedWithoutError", R"({"type":"response.failed","response":{"id":"r"}})", "response.failed", 502, true},
        ClassifyCase{"StatusFailedWithoutError", R"({"status":"failed","id":"x"})", "", 502, true},
        ClassifyCase{"ChoicesWithErrorIsAnAnswer", R"({"choices":[],"error":{"type":"overloaded_error"}})", "", 0, false},
        ClassifyCase{"CandidatesWithErrorIsAnAnswer", R"({"candidates":[],"error":"billing"})", "", 0, false},
        ClassifyCase{"ChoicesWithErrorEvent", R"({"choices":[],"error":{"type":"overloaded_error"}})", "error", 529, true},
        ClassifyCase{"BareStringQuota", R"({"error":"insufficient_quota"})", "", 402, false},
        ClassifyCase{"NullErrorIsNone", R"({"error":null,"id":"x"})", "", 0, false},
        ClassifyCase{"UpperCaseMarker", R"({"error":{"type":"Rate_Limit_Error"}})", "", 429, true},
        ClassifyCase{"KindFromStringCode", R"({"error":{"code":"invalid_api_key"}})", "", 401, false},
        ClassifyCase{"TypeThatIsNotTextHidesCode", R"({"error":{"type":5,"code":"rate_limit"}})", "", 502, true},
        ClassifyCase{"BillingMarker", R"({"error":{"type":"billing_error"}})", "", 402, false},
        ClassifyCase{"ForbiddenMarker", R"({"error":{"type":"forbidden"}})", "", 403, false},
        ClassifyCase{"BadRequestMarker", R"({"error":{"type":"bad_request"}})", "", 400, false},
        ClassifyCase{"ErrorEventWithoutObject", R"({"message":"boom"})", "error", 502, true},
        ClassifyCase{"ArrayPayload", R"([1,2])", "", 0, false},
        ClassifyCase{"PlainAnswer", R"({"id":"x","output":[]})", "", 0, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Fixes the displayed form: the status derived from the marker, then the untouched payload.
TEST(ErrorPayloadClassifierText, DisplaysStatusAndPayload) {
    const std::string raw = R"({"type":"error","error":{"type":"overloaded_error"}})";
    auto result = classify_error_payload(json_of(raw), "error", raw);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "HTTP 529: " + raw);
}

// ---------------------------------------------------------------- Responses bodies

TEST(ResponsesAnswer, WrappedBodyReadsLikeTheInnerObject) {
    // Holds a typed text part, one without a type, an empty one, a reasoning item to pass over,
    // and a function call whose name has outer spaces.
    const std::string inner =
        R"({"output":[{"type":"message","content":[{"type":"output_text","text":"a"},{"text":"b"},{"text":""}]},)"
        R"({"type":"reasoning","summary":[]},)"
        R"({"type":"function_call","call_id":"c1","name":" read_file ","arguments":"{\"p\":1}"}],)"
        R"("usage":{"input_tokens":10,"output_tokens":3,"input_tokens_details":{"cached_tokens":4}}})";
    auto direct = parse_responses_response(json_of(inner), "openai");
    // The same object one level down, under "response". The reader must unwrap it before looking
    // for output or usage.
    auto wrapped = parse_responses_response(json_of(R"({"response":)" + inner + "}"), "openai");
    ASSERT_TRUE(direct.has_value());
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(*direct, *wrapped);
    // "a" and "b" are joined without a separator. The part that lacks a type counts, and the empty
    // one adds nothing.
    EXPECT_EQ(direct->content, "ab");
    ASSERT_EQ(direct->tool_calls.size(), 1U);
    EXPECT_EQ(direct->tool_calls[0].id, "c1");
    // The name is trimmed, while the arguments below keep the text held in the JSON string.
    EXPECT_EQ(direct->tool_calls[0].name, "read_file");
    EXPECT_EQ(direct->tool_calls[0].arguments, R"({"p":1})");
    // Input 10, output 3 and cached 4, the last taken from the nested details object.
    EXPECT_EQ(direct->usage, (ProviderTokenUsage{10, 3, 4, true}));
}

// Six output elements give four calls: the number 7 is no item, and the last call has only spaces
// for a name. The others show where an id comes from and how arguments become text.
TEST(ResponsesAnswer, FunctionCallArgumentsIdsAndNames) {
    auto parsed = parse_responses_response(
        json_of(R"({"output":[7,{"type":"function_call","name":"a"},)"
                R"({"type":"function_call","id":"fc","name":"b","arguments":null},)"
                R"({"type":"function_call","call_id":"","name":"c","arguments":{"x":[1]}},)"
                R"({"type":"function_call","call_id":5,"id":"ignored","name":"d","arguments":"{}"},)"
                R"({"type":"function_call","call_id":"e1","name":"  "}]})"),
        "label");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->tool_calls.size(), 4U);
    // The number 7 holds position 1, so the first call, which has no id of its own, is numbered 2.
    EXPECT_EQ(parsed->tool_calls[0].id, "call_2");  // positions count skipped elements
    EXPECT_EQ(parsed->tool_calls[0].arguments, "{}");
    // With no call_id present, the item's own id is used.
    EXPECT_EQ(parsed->tool_calls[1].id, "fc");
    EXPECT_EQ(parsed->tool_calls[1].arguments, "{}");  // null arguments
    EXPECT_EQ(parsed->tool_calls[2].id, "");            // an empty id is kept
    // Arguments sent as an object are written out as compact JSON text.
    EXPECT_EQ(parsed->tool_calls[2].arguments, R"({"x":[1]})");
    // A call_id that is not text blocks the fallback to "ignored"; the call stands fifth in the
    // output, hence call_5.
    EXPECT_EQ(parsed->tool_calls[3].id, "call_5");      // call_id present but not text
    // No message item leaves the content absent rather than an empty string.
    EXPECT_FALSE(parsed->content);
    EXPECT_FALSE(parsed->usage);
}

// The top-level output_text is read when the output items supply no text.
TEST(ResponsesAnswer, OutputTextWhenNoMessageText) {
    auto parsed = parse_responses_response(json_of(R"({"output":[],"output_text":"hello"})"), "openai");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->content, "hello");

    auto empty = parse_responses_response(json_of(R"({"id":"x"})"), "openai");
    ASSERT_TRUE(empty.has_value());
    // A body with neither output nor error is a successful, default response, not a failure.
    EXPECT_EQ(*empty, dz::domain::types::ProviderResponse{});
}

// The body is unwrapped before it is classified, so the error text shows the inner object without
// its "response" wrapper. The label "x" does not appear in it.
TEST(ResponsesAnswer, ErrorBodyFailsThroughTheClassifier) {
    auto parsed = parse_responses_response(json_of(R"({"response":{"error":{"code":"rate_limit_exceeded"}}})"), "x");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text(), R"(HTTP 429: {"error":{"code":"rate_limit_exceeded"}})");
}

// nullopt means that no usage was reported, which differs from a usage with zero counts.
struct ResponsesUsageCase {
    const char* body;
    std::optional<ProviderTokenUsage> expected;
};

class ResponsesUsage : public ::testing::TestWithParam<ResponsesUsageCase> {};

TEST_P(ResponsesUsage, Reads) { EXPECT_EQ(extract_responses_usage(json_of(GetParam().body)), GetParam().expected); }

// The prompt and completion names stand in only for absent members. An input of -1 therefore gives
// no usage although prompt_tokens is 5, and an output of "3" counts as 0 although
// completion_tokens is 4. Without a valid input count there is no usage at all. For cached tokens,
// an empty input_tokens_details lets prompt_tokens_details supply 6; when both have a count, the
// input one, 1, wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponsesUsage,
    ::testing::Values(
        ResponsesUsageCase{R"({"usage":{"prompt_tokens":7,"completion_tokens":2}})", ProviderTokenUsage{7, 2, 0, true}},
        ResponsesUsageCase{R"({"usage":{"output_tokens":2}})", std::nullopt},
        ResponsesUsageCase{R"({"usage":{"input_tokens":-1,"prompt_tokens":5}})", std::nullopt},
        ResponsesUsageCase{R"({"usage":{"input_tokens":10.0}})", std::nullopt},
        ResponsesUsageCase{R"({"usage":"x"})", std::nullopt},
        ResponsesUsageCase{R"({"usage":{"input_tokens":9,"output_tokens":"3","completion_tokens":4}})",
                           ProviderTokenUsage{9, 0, 0, true}},
        ResponsesUsageCase{R"({"usage":{"input_tokens":9,"input_tokens_details":{},"prompt_tokens_details":{"cached_tokens":6}}})",
                           ProviderTokenUsage{9, 0, 6, true}},
        ResponsesUsageCase{R"({"usage":{"input_tokens":9,"input_tokens_details":{"cached_tokens":1},"prompt_tokens_details":{"cached_tokens":6}}})",
                           ProviderTokenUsage{9, 0, 1, true}}));

} // namespace
