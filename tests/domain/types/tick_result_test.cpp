// ctest-labels: s01
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/tick_result.hpp"
#include "plumbing/json/codec.hpp"

namespace {

using dz::domain::types::finalize_provider_response;
using dz::domain::types::ProviderError;
using dz::domain::types::ProviderTokenUsage;
using dz::domain::types::ToolCall;
namespace dz_json = dz::plumbing::json;

// ---------------------------------------------------------------- token usage

TEST(ProviderTokenUsageJson, WritesTheFourKeysInOrder) {
    // Records written straight to text keep the order in which their fields are declared, unlike
    // JSON values, whose keys are sorted.
    EXPECT_EQ(dz_json::to_compact(ProviderTokenUsage{10, 20, 5, true}),
              R"({"promptTokens":10,"completionTokens":20,"cachedPromptTokens":5,"isExact":true})");
}

// A missing field can be known only once the object ends, so the error points at the closing
// brace, which is the 62nd character when counting from one.
TEST(ProviderTokenUsageJson, MissingIsExactIsNamedAtTheClosingBrace) {
    auto read = dz_json::read_record<ProviderTokenUsage>(R"({"promptTokens":1,"completionTokens":2,"cachedPromptTokens":0})");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().what(), "missing field `isExact` at line 1 column 62");
}

// Reading does not depend on key order, and an unknown key is skipped together with its whole
// nested value. Writing back restores the declared order and loses "x".
TEST(ProviderTokenUsageJson, SkipsUnknownNestedKeysAndWritesBackInDeclarationOrder) {
    auto read = dz_json::read_record<ProviderTokenUsage>(
        R"({"isExact":true,"completionTokens":2,"x":{"y":[1]},"promptTokens":1,"cachedPromptTokens":0})");
    ASSERT_TRUE(read.has_value()) << read.error().what();
    EXPECT_EQ(dz_json::to_compact(*read), R"({"promptTokens":1,"completionTokens":2,"cachedPromptTokens":0,"isExact":true})");
}

// A repeated key is an error even when both values agree, as the two 1s do here; the later one
// does not silently win.
TEST(ProviderTokenUsageJson, RefusesRepeatedKeysAndNegativeCounts) {
    auto repeated = dz_json::read_record<ProviderTokenUsage>(
        R"({"promptTokens":1,"promptTokens":1,"completionTokens":2,"cachedPromptTokens":0,"isExact":true})");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message, "duplicate field `promptTokens`");

    // The text stops right after the number, yet the error is about the sign and not about the
    // missing brace: the value is checked as soon as it is read. Column 18 is the last digit of
    // -1.
    auto negative = dz_json::read_record<ProviderTokenUsage>(R"({"promptTokens":-1)");
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(negative.error().what(), "invalid value: integer `-1`, expected u64 at line 1 column 18");
}

// ---------------------------------------------------------------- provider errors

TEST(ProviderErrorText, EachVariantHasItsUserText) {
    // The text is built from the status and the message; the 1500 and the flag do not show up in
    // it. The extra parentheses are needed because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ((ProviderError{ProviderError::Http{429, "slow down", 1500, true}}.text()), "HTTP 429: slow down");
    EXPECT_EQ(ProviderError{ProviderError::Cancelled{}}.text(), "Provider request cancelled by user");
    EXPECT_EQ(ProviderError{ProviderError::Timeout{}}.text(), "Provider request timed out");
    EXPECT_EQ(ProviderError{ProviderError::Transport{"connection reset"}}.text(), "Transport error: connection reset");
}

TEST(ProviderErrorText, ExposesTheVariantData) {
    ProviderError e{ProviderError::Http{503, "busy", std::nullopt, true}};
    // as() gives a null pointer when another variant is held, so this has to be an ASSERT: the
    // next line dereferences the result.
    ASSERT_NE(e.as<ProviderError::Http>(), nullptr);
    EXPECT_EQ(e.as<ProviderError::Http>()->status, 503);
    EXPECT_EQ(e.as<ProviderError::Timeout>(), nullptr);
}

// ---------------------------------------------------------------- finalising a response

ToolCall call(std::string id, std::string name, std::string arguments) {
    // Builds a native call without a thought signature; a test that needs one sets the field
    // afterwards.
    return ToolCall{std::move(id), "function", std::move(name), std::move(arguments), std::nullopt};
}

TEST(FinalizeProviderResponse, KeepsPlainTextAndHasNoCallsOrUsage) {
    auto r = finalize_provider_response(std::string("All done."), {}, "openai");
    EXPECT_EQ(r.content, "All done.");
    EXPECT_TRUE(r.tool_calls.empty());
    EXPECT_FALSE(r.usage.has_value());
}

// Empty and absent text both end up as no content, so callers have one case to test for and never
// see an empty string.
TEST(FinalizeProviderResponse, EmptyTextBecomesAbsent) {
    EXPECT_FALSE(finalize_provider_response(std::string(), {}, "openai").content.has_value());
    EXPECT_FALSE(finalize_provider_response(std::nullopt, {}, "openai").content.has_value());
}

// One row of the table below: the arguments as a provider sent them, and the text that must come
// out.
struct ArgumentsCase {
    std::string given;
    std::string expected;
};

class FinalizeToolArguments : public ::testing::TestWithParam<ArgumentsCase> {};

// Each row goes in as a native call. Whatever happens to the arguments, the call itself survives
// and keeps its id.
TEST_P(FinalizeToolArguments, NormalisesOrKeepsTheArgumentsAsTheyCame) {
    auto r = finalize_provider_response(std::nullopt, {call("call_1", "view_file", GetParam().given)}, "gemini");
    ASSERT_EQ(r.tool_calls.size(), 1u);
    EXPECT_EQ(r.tool_calls[0].arguments, GetParam().expected);
    EXPECT_EQ(r.tool_calls[0].id, "call_1");
}

// Blank input becomes an empty object, and an object loses the blanks around it but keeps those
// inside, so it is not written anew. Two objects in a row shrink to the first when they are equal
// as JSON, even if spaced differently; {"a":1}{"a":2} differ, so that text stays whole. An array
// is valid JSON but not an object, and keeps even its outer blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalizeToolArguments,
    ::testing::Values(
        ArgumentsCase{"", "{}"},
        ArgumentsCase{" \n\t", "{}"},
        ArgumentsCase{" {\"path\": \"a\"} ", "{\"path\": \"a\"}"},
        ArgumentsCase{"{\"path\":\"a\"}{\"path\": \"a\"}", "{\"path\":\"a\"}"},
        // Not repairable here: the raw text stays, untrimmed, so dispatch reports it.
        ArgumentsCase{" {\"path\": ", " {\"path\": "},
        ArgumentsCase{" [1] ", " [1] "},
        ArgumentsCase{"{\"a\":1}{\"a\":2}", "{\"a\":1}{\"a\":2}"}));

// With no native calls, the text is searched for tagged ones. Such a call has no id from the
// provider, so one is made up, here txt_call_1. The content still holds the tags, so whoever
// displays it has to expect them.
TEST(FinalizeProviderResponse, RecoversTaggedCallsAndKeepsTheTextWithItsTags) {
    const std::string text = "Let me look.\n<tool_call>{\"name\":\"view_file\",\"arguments\":{\"path\":\"a\"}}</tool_call>";
    auto r = finalize_provider_response(text, {}, "scripted");
    ASSERT_EQ(r.tool_calls.size(), 1u);
    EXPECT_EQ(r.tool_calls[0].id, "txt_call_1");
    EXPECT_EQ(r.tool_calls[0].name, "view_file");
    EXPECT_EQ(r.tool_calls[0].arguments, R"({"path":"a"})");
    EXPECT_EQ(r.content, text);
}

// One native call is enough to switch the text search off: the tagged delete_file must not turn
// into a call. The native call's empty arguments are still normalised to {}.
TEST(FinalizeProviderResponse, NeverScansTextWhenNativeCallsArePresent) {
    const std::string text = "<tool_call>{\"name\":\"delete_file\"}</tool_call>";
    auto r = finalize_provider_response(text, {call("call_7", "list_dir", "")}, "openai");
    ASSERT_EQ(r.tool_calls.size(), 1u);
    EXPECT_EQ(r.tool_calls[0].name, "list_dir");
    EXPECT_EQ(r.tool_calls[0].arguments, "{}");
    EXPECT_EQ(r.content, text);
}

// The tagged object has arguments but no name, so no call can be made from it. That is not
// reported as an error; the text simply stays as content.
TEST(FinalizeProviderResponse, TextWithOnlyMalformedTagsKeepsNoCalls) {
    const std::string text = "<tool_call>{\"arguments\":{}}</tool_call>";
    auto r = finalize_provider_response(text, {}, "anthropic");
    EXPECT_TRUE(r.tool_calls.empty());
    EXPECT_EQ(r.content, text);
}

// The signature is an opaque string that has to come through unchanged on the call it arrived
// with. The first call has one and the second does not, so a mix-up in order would show.
TEST(FinalizeProviderResponse, KeepsThoughtSignaturesAndCallOrder) {
    auto first = call("g1", "a", "{}");
    first.thought_signature = "opaque";
    auto r = finalize_provider_response(std::nullopt, {first, call("g2", "b", "{\"x\":1}")}, "gemini");
    ASSERT_EQ(r.tool_calls.size(), 2u);
    EXPECT_EQ(r.tool_calls[0].thought_signature, "opaque");
    EXPECT_EQ(r.tool_calls[1].id, "g2");
}

} // namespace
