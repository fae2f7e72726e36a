// ctest-labels: s03
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/providers/http_provider_helpers.hpp"
#include "plumbing/json/value.hpp"
#include "support/test_text.hpp"

namespace {

using dz::domain::types::ProviderError;
using dz::domain::types::ProviderResponse;
using dz::domain::types::ProviderTokenUsage;
using namespace dz::infrastructure;
using dz::testing::json_of;

struct UsageCase {
    const char* value;
    std::optional<ProviderTokenUsage> expected;
};

class OpenAiUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(OpenAiUsage, Reads) { EXPECT_EQ(extract_openai_usage(json_of(GetParam().value)), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAiUsage,
    ::testing::Values(
        UsageCase{R"({"usage":{"prompt_tokens":10}})", ProviderTokenUsage{10, 0, 0, true}},
        UsageCase{R"({"usage":{"prompt_tokens":-1}})", std::nullopt},
        UsageCase{R"({"usage":{"prompt_tokens":10.0}})", std::nullopt},
        UsageCase{R"({"usage":null})", std::nullopt},
        UsageCase{R"([1])", std::nullopt},
        UsageCase{R"({"usage":{"prompt_tokens":10,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":4},"prompt_cache_hit_tokens":8}})",
                  ProviderTokenUsage{10, 3, 4, true}},
        UsageCase{R"({"usage":{"prompt_tokens":10,"prompt_tokens_details":{},"prompt_cache_hit_tokens":8}})",
                  ProviderTokenUsage{10, 0, 8, true}},
        UsageCase{R"({"usage":{"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":"4"}}})",
                  ProviderTokenUsage{10, 0, 0, true}}));

// ---------------------------------------------------------------- Chat Completions

TEST(ChatCompletionsAnswer, MessageToolCallsAndUsage) {
    auto parsed = parse_chat_completions_response(json_of(
        R"({"choices":[{"message":{"content":"hi","tool_calls":[)"
        R"({"id":"","function":{"name":" read ","arguments":"{\"a\":1}"}},)"
        R"({"function":{"name":"grep","arguments":null}},)"
        R"({"id":"x","function":{"name":"   "}},)"
        R"(3,)"
        R"({"id":"y","function":{"name":"list"},"extra_content":{"google":{"thought_signature":"","thoughtSignature":"sig"}}},)"
        R"({"id":"z","function":{"name":"obj","arguments":{"k":true}}}]}}],)"
        R"("usage":{"prompt_tokens":5,"completion_tokens":1}})"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->content, "hi");
    ASSERT_EQ(parsed->tool_calls.size(), 4U);
    EXPECT_EQ(parsed->tool_calls[0].id, "");
    EXPECT_EQ(parsed->tool_calls[0].name, "read");
    EXPECT_EQ(parsed->tool_calls[1].id, "call_2");
    EXPECT_EQ(parsed->tool_calls[1].arguments, "null");
    EXPECT_EQ(parsed->tool_calls[2].id, "y");
    EXPECT_EQ(parsed->tool_calls[2].arguments, "{}");
    EXPECT_EQ(parsed->tool_calls[2].thought_signature, "sig");
    EXPECT_EQ(parsed->tool_calls[3].arguments, R"({"k":true})");
    EXPECT_EQ(parsed->usage, (ProviderTokenUsage{5, 1, 0, true}));
}

TEST(ChatCompletionsAnswer, ContentDirectlyOnTheChoice) {
    auto parsed = parse_chat_completions_response(json_of(R"({"choices":[{"content":"direct"}]})"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->content, "direct");
    EXPECT_FALSE(parsed->usage);
}

TEST(ChatCompletionsAnswer, ErrorsAndMissingStructure) {
    auto with_both = parse_chat_completions_response(
        json_of(R"({"choices":[{"message":{"content":"ok"}}],"error":{"type":"overloaded_error"}})"));
    ASSERT_TRUE(with_both.has_value());
    EXPECT_EQ(with_both->content, "ok");

    auto error = parse_chat_completions_response(json_of(R"({"error":{"type":"overloaded_error"},"usage":{}})"));
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().text(), R"(HTTP 529: {"error":{"type":"overloaded_error"},"usage":{}})");

    for (const char* body : {R"({})", R"({"choices":[]})", R"({"choices":{}})"}) {
        auto missing = parse_chat_completions_response(json_of(body));
        ASSERT_FALSE(missing.has_value()) << body;
        EXPECT_EQ(missing.error().text(), "Transport error: Missing choices[0] in OpenAI response");
    }
}

// ---------------------------------------------------------------- Anthropic Messages

TEST(AnthropicAnswer, TextsCallsAndUsage) {
    auto parsed = parse_anthropic_messages_response(json_of(
        R"({"content":[{"type":"text","text":"a"},{"type":"thinking","thinking":"hm"},{"type":"text","text":""},)"
        R"({"type":"tool_use","name":" spaced ","input":{"p":1}},{"type":"tool_use","id":"t","name":""},)"
        R"({"type":"text","text":"b"},{"type":"tool_use","id":"","name":"x"}],)"
        R"("usage":{"input_tokens":10,"cache_creation_input_tokens":2,"cache_read_input_tokens":5,"output_tokens":7}})"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->content, "a\nb");
    ASSERT_EQ(parsed->tool_calls.size(), 2U);
    EXPECT_EQ(parsed->tool_calls[0].id, "toolu_4");
    EXPECT_EQ(parsed->tool_calls[0].name, " spaced ");  // not trimmed
    EXPECT_EQ(parsed->tool_calls[0].arguments, R"({"p":1})");
    EXPECT_EQ(parsed->tool_calls[1].id, "");
    EXPECT_EQ(parsed->tool_calls[1].arguments, "{}");
    EXPECT_EQ(parsed->usage, (ProviderTokenUsage{17, 7, 5, true}));
}

TEST(AnthropicAnswer, UsagePresence) {
    auto none = parse_anthropic_messages_response(json_of(R"({"content":[]})"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, ProviderResponse{});

    auto text_usage = parse_anthropic_messages_response(json_of(R"({"content":[],"usage":"x"})"));
    ASSERT_TRUE(text_usage.has_value());
    EXPECT_EQ(text_usage->usage, (ProviderTokenUsage{0, 0, 0, true}));

    auto missing = parse_anthropic_messages_response(json_of(R"({"content":"text"})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "Transport error: Missing content array in Anthropic response");
}

// ---------------------------------------------------------------- Gemini

TEST(GeminiAnswer, ThoughtsStandInOnlyWithoutAnswer) {
    auto thought_only = parse_gemini_response(
        json_of(R"({"candidates":[{"content":{"parts":[{"text":"pondering","thought":true}]}}]})"));
    ASSERT_TRUE(thought_only.has_value());
    EXPECT_EQ(thought_only->content, "pondering");

    auto with_call = parse_gemini_response(json_of(
        R"({"candidates":[{"content":{"parts":[{"text":"pondering","thought":true},)"
        R"({"functionCall":{"name":"f","args":{"a":1}},"thoughtSignature":"s1"}]}}],)"
        R"("usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2,"cachedContentTokenCount":1}})"));
    ASSERT_TRUE(with_call.has_value());
    EXPECT_FALSE(with_call->content);
    ASSERT_EQ(with_call->tool_calls.size(), 1U);
    EXPECT_EQ(with_call->tool_calls[0].id, "gemini_call_2");
    EXPECT_EQ(with_call->tool_calls[0].arguments, R"({"a":1})");
    EXPECT_EQ(with_call->tool_calls[0].thought_signature, "s1");
    EXPECT_EQ(with_call->usage, (ProviderTokenUsage{4, 2, 1, true}));
}

TEST(GeminiAnswer, CallIdIsThePartPosition) {
    auto parsed = parse_gemini_response(json_of(
        R"({"candidates":[{"content":{"parts":[{"text":"a"},"odd",{"functionCall":{"name":"g"}},)"
        R"({"functionCall":{"name":"","args":{}}},{"text":"b","functionCall":{"name":"h","thought_signature":"fs"},"thoughtSignature":""}]}}]})"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->content, "a\nb");
    ASSERT_EQ(parsed->tool_calls.size(), 2U);
    EXPECT_EQ(parsed->tool_calls[0].id, "gemini_call_3");
    EXPECT_EQ(parsed->tool_calls[0].arguments, "{}");
    EXPECT_EQ(parsed->tool_calls[1].id, "gemini_call_5");
    // The part's own (empty) signature is the first one present, so none is kept.
    EXPECT_FALSE(parsed->tool_calls[1].thought_signature);
}

TEST(GeminiAnswer, BlockedAndMissingCandidates) {
    auto blocked = parse_gemini_response(json_of(R"({"candidates":[{"finishReason":"SAFETY"}]})"));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().text(), "HTTP 200: Gemini candidate blocked: finishReason = SAFETY");
    EXPECT_FALSE(blocked.error().as<ProviderError::Http>()->retryable);

    auto with_parts = parse_gemini_response(
        json_of(R"({"candidates":[{"finishReason":"SAFETY","content":{"parts":[{"text":"ok"}]}}]})"));
    ASSERT_TRUE(with_parts.has_value());
    EXPECT_EQ(with_parts->content, "ok");

    auto empty_parts = parse_gemini_response(json_of(R"({"candidates":[{"content":{"parts":[]}}]})"));
    ASSERT_TRUE(empty_parts.has_value());
    EXPECT_EQ(*empty_parts, ProviderResponse{});

    for (const char* body : {R"({})", R"({"candidates":[]})", R"({"candidates":[1]})",
                             R"({"candidates":[{"finishReason":"STOP"}]})", R"({"candidates":[{"content":{}}]})"}) {
        auto missing = parse_gemini_response(json_of(body));
        ASSERT_FALSE(missing.has_value()) << body;
        EXPECT_EQ(missing.error().text(), "Transport error: Missing candidates[0].content.parts in Gemini response");
    }

    auto error = parse_gemini_response(json_of(R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})"));
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().as<ProviderError::Http>()->status, 502);
}

} // namespace
