// ctest-labels: s25
// Summaries of unified diffs, and the posture words the engine and the application use.
#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace {

using vaveviv::core::CodeOutline;
using vaveviv::core::ExecutionPostureStop;

// Pins two small text readers. The first turns a unified diff into added and removed line counts
// plus the files it touches, taken from the "+++" lines; the second turns posture words into
// stops, where parse is lenient about spelling and fromRawValue is not.
TEST(CodeOutlineDiffSummary, CountsChangedLinesAndListsFilesFromNewSideHeaders) {
    struct Case {
        std::string diff;
        CodeOutline::DiffSummary expected;
    };
    // Expected values are added, removed, files. A deleted file adds to the counts but not to the
    // list, a repeated path is listed once, and an empty path is skipped. Lines starting "+++" or
    // "---" are never counted as changes, while a lone "+" or "-" is.
    const std::vector<Case> cases = {
        {"", {0, 0, {}}},
        {"diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n ctx\n",
         {1, 1, {"x"}}},
        {"--- a/gone\n+++ /dev/null\n-a\n-b\n--- a/kept\n+++ b/kept\n+c\n", {1, 2, {"kept"}}},
        {"+++ b/same\n+1\n+++ b/same\n+2\n", {2, 0, {"same"}}},
        {"+++ b/\n+++ \t b/spaced.txt \t\n", {0, 0, {"spaced.txt"}}},
        {"+++x\n+++ \n---y\n+\n-\n", {1, 1, {}}},
        {"+a\n-b\n", {1, 1, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeOutline::diffSummary(c.diff), c.expected) << c.diff;
}

TEST(ExecutionPostureStop, ParsesHyphenatedAndUnderscoredWords) {
    EXPECT_EQ(ExecutionPostureStop::parse("accept_edits")->value, ExecutionPostureStop::acceptEdits);
    EXPECT_EQ(ExecutionPostureStop::parse("accept-edits")->value, ExecutionPostureStop::acceptEdits);
    EXPECT_EQ(ExecutionPostureStop::parse("full_access")->value, ExecutionPostureStop::fullAccess);
    EXPECT_EQ(ExecutionPostureStop::parse("ask")->value, ExecutionPostureStop::ask);
    // Read as a person would write it: any case, spaces for hyphens.
    EXPECT_EQ(ExecutionPostureStop::parse("Ask")->value, ExecutionPostureStop::ask);
    EXPECT_EQ(ExecutionPostureStop::parse("accept edits")->value, ExecutionPostureStop::acceptEdits);
    // The exact reader refuses the capital letter that parse accepts above.
    EXPECT_FALSE(ExecutionPostureStop::fromRawValue("Ask"));
    EXPECT_FALSE(ExecutionPostureStop::parse("accept edits now"));
    EXPECT_FALSE(ExecutionPostureStop::parse(""));
    EXPECT_EQ(ExecutionPostureStop{ExecutionPostureStop::autoReview}.rawValue(), "auto-review");
}

} // namespace
