// ctest-labels: s08
#include <string>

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

} // namespace
