// ctest-labels: s08
#include <string>

#include <gtest/gtest.h>

#include "plumbing/unicode_case.hpp"

namespace uc = dz::plumbing::unicode_case;

namespace {

// The mapping can change the byte length and depends on context. U+0130 takes two bytes and
// becomes three, and the last sigma of a word differs from the first, so letters can't be mapped
// one by one in place.
TEST(UnicodeCaseLower, MapsFullUnicodeIndependentOfLocale) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"RM -RF /", "rm -rf /"},
        {"\u00c0B\u00c9", "\u00e0b\u00e9"},
        {"\u0130", "i\u0307"},              // dotted capital I: full mapping gives two code points
        {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},  // final sigma
        {"\u0414\u0410", "\u0434\u0430"},
        {"\u200bRM", "\u200brm"},
    };
    for (const auto& c : cases) EXPECT_EQ(uc::to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeCaseLower, ReplacesInvalidBytesWithReplacementCharacter) {
    // One invalid byte becomes the three bytes of U+FFFD, and the letters around it are still
    // lowered.
    EXPECT_EQ(uc::to_lower("A\xffZ\u00c9"), "a\uFFFDz\u00e9");
}

} // namespace
