// ctest-labels: s03 s04
#include <gtest/gtest.h>

#include "plumbing/prompt_fence.hpp"

namespace {

TEST(PromptFenceEscape, AmpersandFirstThenBrackets) {
    EXPECT_EQ(dz::plumbing::escape_angle_brackets("a < b && c > \"d\" &lt;"),
              "a &lt; b &amp;&amp; c &gt; \"d\" &amp;lt;");
    EXPECT_EQ(dz::plumbing::escape_angle_brackets(""), "");
}

TEST(PromptFenceEscape, AttributeValueAlsoEscapesQuotes) {
    EXPECT_EQ(dz::plumbing::escape_fence_attribute("x\" onload=\"<y>&"), "x&quot; onload=&quot;&lt;y&gt;&amp;");
}

} // namespace
