// ctest-labels: s04
#include <limits>

#include <gtest/gtest.h>

#include "core/turn_usage.hpp"

namespace {

using dz::core::accumulate_round_usage;
using namespace dz::domain::types;

// Checks how per-round token usage is folded into a running total for one turn. Each test starts
// from a ProviderTokenUsage and passes it through accumulate_round_usage, so the result depends on
// the order of the rounds. A response that carries usage is added as reported, while one without
// usage is estimated from the bytes of the request and the answer. Expected estimates are byte
// counts divided by four and rounded up.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

ProviderResponse reported(std::uint64_t prompt, std::uint64_t completion, std::uint64_t cached,
                          bool exact) {
    ProviderResponse r;
    r.usage = ProviderTokenUsage{prompt, completion, cached, exact};
    return r;
}

TEST(RoundUsage, ExactRoundThenUnreportedRoundTurnsExactOff) {
    ProviderTokenUsage total;
    accumulate_round_usage(total, {}, reported(1000, 200, 0, true));
    EXPECT_EQ(total, (ProviderTokenUsage{1000, 200, 0, true}));

    // No usage is set, so this round is estimated: 5 bytes give 2 completion tokens, taking 200 to
    // 202, and the total loses its exact flag.
    ProviderResponse silent;
    silent.content = "abcde";  // 5 bytes: 2 tokens
    accumulate_round_usage(total, {}, silent);
    // An empty request is two empty arrays of 2 bytes: one token each.
    EXPECT_EQ(total, (ProviderTokenUsage{1002, 202, 0, false}));

    accumulate_round_usage(total, {}, reported(1, 1, 1, true));
    EXPECT_FALSE(total.is_exact) << "once estimated, the turn stays estimated";
    EXPECT_EQ(total.cached_prompt_tokens, 1u);
}

TEST(RoundUsage, ExactnessFollowsTheReportedFlags) {
    struct Case {
        const char* name;
        std::vector<bool> rounds;
        bool exact;
    };
    const Case cases[] = {
        {"first round inexact starts inexact", {false}, false},
        {"inexact after exact turns off", {true, false}, false},
        {"all exact stays exact", {true, true, true}, true},
    };
    for (const auto& c : cases) {
        ProviderTokenUsage total;
        for (bool exact : c.rounds) accumulate_round_usage(total, {}, reported(10, 5, 0, exact));
        EXPECT_EQ(total.is_exact, c.exact) << c.name;
    }
}

TEST(RoundUsage, ReportedZeroUsageKeepsTakingTheNextFlag) {
    // Nothing counted yet: the next report decides exactness afresh.
    ProviderTokenUsage total;
    // The exact flag turns off for good only once tokens have been counted; after an all-zero
    // report the total can still become exact.
    accumulate_round_usage(total, {}, reported(0, 0, 0, false));
    accumulate_round_usage(total, {}, reported(5, 5, 0, true));
    EXPECT_TRUE(total.is_exact);
}

TEST(RoundUsage, EstimatesToolCallsFromNameAndArguments) {
    ProviderResponse response;
    response.tool_calls.push_back(
        ToolCall{"c1", "function", "read_file", std::string(20, 'x'), std::nullopt});
    ProviderTokenUsage total;
    accumulate_round_usage(total, {}, response);
    // The 9 bytes of "read_file" round up to 3 and the 20 argument bytes give 5; a further 8 are
    // counted on top of those two texts.
    EXPECT_EQ(total.completion_tokens, 3u + 5u + 8u);
    EXPECT_EQ(total.prompt_tokens, 2u);

    ProviderTokenUsage empty_answer;
    accumulate_round_usage(empty_answer, {}, ProviderResponse{});
    // An answer with no text and no tool calls costs nothing, although its empty request still
    // counts as prompt.
    EXPECT_EQ(empty_answer.completion_tokens, 0u);
}

TEST(RoundUsage, EstimatesThePromptFromTheSerialisedMessagesAndSchemas) {
    ProviderRequest request;
    ChatMessage m;
    m.role = ChatRole::User;
    m.content = "hi";
    m.timestamp = 7;
    request.messages.push_back(m);
    request.tools.push_back(nlohmann::json{{"type", "function"}});
    // [{"role":"user","content":"hi","timestamp":7}] is 46 bytes -> 12 tokens;
    // [{"type":"function"}] is 21 bytes -> 6 tokens.
    ProviderTokenUsage total;
    accumulate_round_usage(total, request, ProviderResponse{});
    EXPECT_EQ(total.prompt_tokens, 12u + 6u);
}

TEST(RoundUsage, TotalsSaturateInsteadOfWrapping) {
    // Each counter starts within 10 of the maximum or at it, so plain unsigned addition would wrap
    // to a small number.
    ProviderTokenUsage total{kMax - 1, kMax, kMax - 2, true};
    accumulate_round_usage(total, {}, reported(10, 10, 10, true));
    EXPECT_EQ(total, (ProviderTokenUsage{kMax, kMax, kMax, true}));
    // The estimated path has to saturate too: the empty request would add 2 tokens to a full
    // counter.
    accumulate_round_usage(total, {}, ProviderResponse{});
    EXPECT_EQ(total.prompt_tokens, kMax);
}

} // namespace
