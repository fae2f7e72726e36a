// ctest-labels: s08
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/text_tokens.hpp"

namespace tt = dz::plumbing::text_tokens;

namespace {

TEST(TextTokensMaskSecretPreview, FollowsCharacterCountRules) {
    struct Case {
        std::string secret;
        std::string expected;
    };
    const Case cases[] = {
        {"", "(empty)"},
        {"a", "****"},
        {"abcdefgh", "****"},
        {"abcdefghi", "abcd...fghi"},
        {"sk-or-1234567890", "sk-o...7890"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tt::mask_secret_preview(c.secret), c.expected) << c.secret;
    }
}

TEST(TextTokensMaskSecretPreview, CutsMultiByteTextByCharacters) {
    // Nine two-byte characters: the fifth is hidden, no character is split.
    const std::string secret = "\u00e1\u00e9\u00ed\u00f3\u00fa\u00f1\u00e7\u00e4\u00f6";
    EXPECT_EQ(tt::mask_secret_preview(secret),
              "\u00e1\u00e9\u00ed\u00f3...\u00f1\u00e7\u00e4\u00f6");
    // Eight four-byte characters are still short.
    EXPECT_EQ(tt::mask_secret_preview("\U0001F600\U0001F600\U0001F600\U0001F600"
                                      "\U0001F600\U0001F600\U0001F600\U0001F600"),
              "****");
}

TEST(TextTokensSlice, KeepsCharactersWhole) {
    const std::string text = "a\u00e9";  // 3 bytes: a, then a two-byte character
    struct Case {
        std::size_t start;
        std::size_t end;
        std::string expected;
    };
    const Case cases[] = {
        {2, 3, ""},       // start moves forward to 3
        {1, 2, ""},       // end moves back to 1
        {5, 1, ""},       // end before start
        {0, 2, "a"},
        {0, 3, text},
        {1, 99, "\u00e9"},
        {99, 99, ""},
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tt::slice_at_char_boundaries(text, c.start, c.end), c.expected) << c.start << ".." << c.end;
    }
}

TEST(TextTokensTruncate, CutsToTokenBudget) {
    const std::string hundred(100, 'x');
    EXPECT_EQ(tt::truncate_text_to_token_budget(hundred, 5), "xxxxx...[truncated]");
    EXPECT_EQ(tt::truncate_text_to_token_budget(hundred, 4), std::string(16, 'x'));
    EXPECT_EQ(tt::truncate_text_to_token_budget(hundred, 25), hundred);
    EXPECT_EQ(tt::truncate_text_to_token_budget(hundred, 0), "");
    EXPECT_EQ(tt::truncate_text_to_token_budget(hundred, UINT64_MAX), hundred);
    // The cut backs off to a character boundary: 5 bytes would split the third "é".
    std::string e11;
    for (int i = 0; i < 11; ++i) e11 += "\u00e9";
    EXPECT_EQ(tt::truncate_text_to_token_budget(e11, 5), "\u00e9\u00e9...[truncated]");
    // Small budgets count characters, not bytes.
    std::string y20(20, 'y');
    y20 += "\u00e9";
    EXPECT_EQ(tt::truncate_text_to_token_budget(y20, 1), "yyyy");
    EXPECT_EQ(tt::truncate_text_to_token_budget(e11 + e11, 4), (e11 + e11).substr(0, 32));
}

} // namespace
