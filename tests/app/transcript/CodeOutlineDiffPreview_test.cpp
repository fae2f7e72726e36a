// ctest-labels: s25
// The short forms of unified diffs in transcript cards, and the form of a diff still arriving.
#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace {

using vaveviv::core::CodeOutline;
using vaveviv::core::ColorRole;
using vaveviv::core::FontFamily;
using vaveviv::core::FontWeight;
using vaveviv::core::StyledColor;
using vaveviv::core::utf16;

// Checks how CodeOutline shortens a diff for a card and how it styles one that is still arriving.
// One group cuts by raw lines; another keeps changed lines under their hunk labels and falls back
// to the raw-line form when nothing changed. Cut previews close with a marker written like a hunk
// header. The streaming tests take ordinary diff highlighting as the base, then check the tint of
// the unfinished line and the cursor added after the text. This helper gives the raw-line group
// its ten lines, l0 to l9.
std::string tenLines() {
    std::string text;
    // The break goes before each line but the first, so there are nine breaks and no final one; a
    // trailing break would count as an eleventh line.
    for (int i = 0; i < 10; ++i) text += (i ? "\n" : "") + std::string("l") + std::to_string(i);
    return text;
}

TEST(CodeOutlineBoundedPreview, KeepsTheFirstLinesAndMarksTheRest) {
    const auto text = tenLines();
    EXPECT_EQ(CodeOutline::boundedDiffPreview(text, 10),
              (CodeOutline::BoundedDiffPreview{text, 0}));
    EXPECT_EQ(CodeOutline::boundedDiffPreview(text, 11),
              (CodeOutline::BoundedDiffPreview{text, 0}));
    // Four of ten lines stay, and 10 - 4 = 6 is reported both in the marker and in omittedLines.
    // The marker comes on top of the limit.
    EXPECT_EQ(CodeOutline::boundedDiffPreview(text, 4),
              (CodeOutline::BoundedDiffPreview{
                  "l0\nl1\nl2\nl3\n@@ \u2026 6 more line(s) \u2014 click to expand full diff @@",
                  6}));
    // Limit 0 gives a line end and the marker; a negative limit is taken as 0.
    const CodeOutline::BoundedDiffPreview none{
        "\n@@ \u2026 10 more line(s) \u2014 click to expand full diff @@", 10};
    EXPECT_EQ(CodeOutline::boundedDiffPreview(text, 0), none);
    EXPECT_EQ(CodeOutline::boundedDiffPreview(text, -3), none);
    // A final line end makes a last, empty line that counts.
    EXPECT_EQ(CodeOutline::boundedDiffPreview("a\nb\n", 2).omittedLines, 1);
}

TEST(CodeOutlineCompressedPreview, LabelsTheFirstShownChangeOfEachHunkAndMarksTheRest) {
    struct Case {
        const char* name;
        std::string diff;
        std::int64_t limit;
        CodeOutline::CompressedDiffPreview expected;
    };
    const std::string fiveChanges =
        "diff --git a/p.rs b/p.rs\nindex 1..2 100644\n--- a/p.rs\n+++ b/p.rs\n"
        "@@ -1,5 +1,5 @@ fn parse(input: &str)\n ctx\n-a\n+b\n-c\n+d\n+e\n\\ No newline at end of file\n";
    // The limit counts changed lines, not labels: with 3 of 5 shown, the numbers after the text
    // are 2 omitted and 5 in total. The fallback counts raw lines instead: four header lines plus
    // the empty piece after the last break make 5, less the 2 shown leaves 3, with 0 changes in
    // total.
    const std::vector<Case> cases = {
        {"limit 3 of five", fiveChanges, 3,
         {"@@ fn parse(input: &str) @@\n-a\n+b\n-c\n"
          "@@ \u2026 2 more changed line(s) \u2014 click to expand full diff @@",
          2, 5}},
        {"all shown, no marker", fiveChanges, 8,
         {"@@ fn parse(input: &str) @@\n-a\n+b\n-c\n+d\n+e", 0, 5}},
        {"a bare hunk header clears the previous label",
         "@@ -1 +1 @@ struct A\n ctx\n@@ -9 +9 @@\n+x\n", 8, {"+x", 0, 1}},
        {"a label whose hunk shows nothing is never output",
         "@@ -1 +1 @@ first\n+a\n@@ -5 +5 @@ second\n+b\n", 1,
         {"@@ first @@\n+a\n@@ \u2026 1 more changed line(s) \u2014 click to expand full diff @@",
          1, 2}},
        {"lines that look like headers inside a hunk are dropped",
         "@@ -1 +1 @@\n+++ added text\n--- removed text\n+++x\n---y\n+real\n", 8,
         {"+real", 0, 1}},
        {"no changed line falls back to the bounded preview",
         "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n", 2,
         {"diff --git a/x b/x\nindex 1..2\n"
          "@@ \u2026 3 more line(s) \u2014 click to expand full diff @@",
          3, 0}},
        {"an empty text", "", 8, {"", 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeOutline::compressedDiffPreview(c.diff, c.limit), c.expected) << c.name;
}

TEST(CodeOutlineStreamingDiff, MarksTheUnfinishedLineAndEndsWithTheCursor) {
    const double size = 11;
    const std::string text = "+done\n+wri";
    const auto finished = CodeOutline::streamingDiffAttributed(text, false, size);
    EXPECT_EQ(finished, CodeOutline::highlight(text, true, size));

    const auto live = CodeOutline::streamingDiffAttributed(text, true, size);
    ASSERT_EQ(live.text(), utf16(text) + u"\u258C");
    const StyledColor liveLine{ColorRole::systemTeal, 0.11};
    // The first line and its break fill units 0 to 5 and "+wri" fills 6 to 9, which puts the
    // cursor at 10.
    for (std::size_t i = 6; i < 10; ++i) EXPECT_EQ(live.attributesAt(i)->background, liveLine);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NE(live.attributesAt(i)->background, liveLine);
    const auto cursor = *live.attributesAt(10);
    EXPECT_EQ(cursor.font.family, FontFamily::monospaced);
    EXPECT_EQ(cursor.font.size, size + 0.5);
    EXPECT_EQ(cursor.font.weight, FontWeight::bold);
    EXPECT_EQ(cursor.foreground, (StyledColor{ColorRole::systemTeal, 1.0}));
    // The cursor must not pick up the live line's tint or the paragraph style of the text before
    // it.
    EXPECT_FALSE(cursor.background);
    EXPECT_FALSE(cursor.underline);
    EXPECT_FALSE(cursor.paragraph);
}

TEST(CodeOutlineStreamingDiff, EmptyAndLineEndTextsGetTheCursorWithoutALiveLine) {
    for (const std::string text : {"", "+a\n"}) {
        // With nothing after the last line end there is no unfinished line to tint, so the cursor
        // is the sole addition.
        const auto live = CodeOutline::streamingDiffAttributed(text, true, 11);
        ASSERT_EQ(live.text(), utf16(text) + u"\u258C") << text;
        for (std::size_t i = 0; i < live.size(); ++i)
            EXPECT_NE(live.attributesAt(i)->background,
                      (StyledColor{ColorRole::systemTeal, 0.11}))
                << text << " at " << i;
    }
}

} // namespace
