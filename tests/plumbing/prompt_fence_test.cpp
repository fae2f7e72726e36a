// ctest-labels: s04
#include <string>

#include <gtest/gtest.h>

#include "plumbing/prompt_fence.hpp"

namespace {

TEST(EscapeAngleBrackets, EscapesAmpersandFirstThenBrackets) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain \"quoted\" text", "plain \"quoted\" text"},
        {"<tag>", "&lt;tag&gt;"},
        {"a & b", "a &amp; b"},
        // An entity already in the text stays visible as text.
        {"&lt;", "&amp;lt;"},
        {"</workspace_governance>", "&lt;/workspace_governance&gt;"},
        {"\u00e9<\u20ac>", "\u00e9&lt;\u20ac&gt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(dz::plumbing::escape_angle_brackets(c.in), c.out) << c.in;
}

TEST(EscapeAngleBrackets, EscapedSizesMatchTheEscaper) {
    for (char c : std::string("&<>a\x80")) {
        EXPECT_EQ(dz::plumbing::escaped_byte_size(c), dz::plumbing::escape_angle_brackets(std::string(1, c)).size());
    }
}

} // namespace
