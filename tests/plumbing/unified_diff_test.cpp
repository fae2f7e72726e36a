// ctest-labels: s08
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/unified_diff.hpp"
#include "support/test_text.hpp"

using dz::testing::lines_of;

namespace {

TEST(UnifiedDiff, RendersChangedLineWithContext) {
    auto d = dz::plumbing::render_unified_diff_with_stats("x.txt", "a\nb\nc\n", "a\nB\nc\n");
    EXPECT_EQ(d.diff, "--- a/x.txt\n+++ b/x.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
    EXPECT_EQ(d.lines_added, 1u);
    EXPECT_EQ(d.lines_removed, 1u);
}

// A count of 1 is written out, and an empty side reads 0,0. A missing final line break or CRLF
// against LF is no change, but a lone carriage return is part of its line: "a\rb" is one line,
// replaced by two. In the last row the deleted line and three lines of context give 4 old and 3
// new lines.
TEST(UnifiedDiff, HunkHeadersAlwaysCarryBothCounts) {
    struct Case {
        std::string old_text;
        std::string new_text;
        std::string body;
        std::size_t added;
        std::size_t removed;
    };
    const Case cases[] = {
        {"", "x", "@@ -0,0 +1,1 @@\n+x\n", 1, 0},
        {"x\n", "", "@@ -1,1 +0,0 @@\n-x\n", 0, 1},
        {"x", "x\n", "", 0, 0},
        {"a\r\nb\r\n", "a\nb\n", "", 0, 0},
        {"a\rb\n", "a\nb\n", "@@ -1,1 +1,2 @@\n-a\rb\n+a\n+b\n", 2, 1},
        {"a\nb\n", "a\nb\nc\n", "@@ -1,2 +1,3 @@\n a\n b\n+c\n", 1, 0},
        {"a\nb\nc\nd\ne\nf\n", "b\nc\nd\ne\nf\n", "@@ -1,4 +1,3 @@\n-a\n b\n c\n d\n", 0, 1},
    };
    for (const auto& c : cases) {
        auto d = dz::plumbing::render_unified_diff_with_stats("f", c.old_text, c.new_text);
        EXPECT_EQ(d.diff, "--- a/f\n+++ b/f\n" + c.body) << c.old_text << " -> " << c.new_text;
        EXPECT_EQ(d.lines_added, c.added);
        EXPECT_EQ(d.lines_removed, c.removed);
    }
}

// Both ends are included: numbered_lines(6, 8) gives l6, l7 and l8, each with its line break.
std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
}

TEST(UnifiedDiff, ChangesUpToSixLinesApartShareOneHunk) {
    // Lines 1..20; change line 5 and line 5 + gap + 1.
    for (int gap : {6, 7}) {
        std::string old_text = numbered_lines(1, 20);
        std::string new_text = old_text;
        auto replace_line = [&](int n) {
            // The line break belongs to the search text, so that a short number can't match the
            // start of a longer one, as l1 would in l10.
            const std::string from = "l" + std::to_string(n) + "\n";
            new_text.replace(new_text.find(from), from.size(), "L" + std::to_string(n) + "\n");
        };
        replace_line(5);
        replace_line(5 + gap + 1);
        auto d = dz::plumbing::render_unified_diff_with_stats("f", old_text, new_text);
        std::size_t hunks = 0;
        for (const auto& line : lines_of(d.diff)) hunks += line.starts_with("@@") ? 1u : 0u;
        EXPECT_EQ(hunks, gap == 6 ? 1u : 2u) << d.diff;
        EXPECT_EQ(d.lines_added, 2u);
        EXPECT_EQ(d.lines_removed, 2u);
    }
    auto d = dz::plumbing::render_unified_diff_with_stats("f", numbered_lines(1, 20),
                                                "l1\nl2\nl3\nl4\nL5\n" + numbered_lines(6, 12) + "L13\n" +
                                                    numbered_lines(14, 20));
    EXPECT_NE(d.diff.find("@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+L5\n l6\n l7\n l8\n@@ -10,7 +10,7 @@\n l10\n"),
              std::string::npos)
        << d.diff;
}

// No line is common to both texts, so comparing each with each would take 3000 * 3000 = 9 million
// pairs. The result must still be complete, with all deletions ahead of the insertions.
TEST(UnifiedDiff, LargeMiddleFallsBackToDeletesThenInserts) {
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < 3000; ++i) {
        old_text += "old" + std::to_string(i) + "\n";
        new_text += "new" + std::to_string(i) + "\n";
    }
    auto d = dz::plumbing::render_unified_diff_with_stats("big", old_text, new_text);
    EXPECT_EQ(d.lines_added, 3000u);
    EXPECT_EQ(d.lines_removed, 3000u);
    auto lines = lines_of(d.diff);
    // Two file header lines and one hunk header come before the 6000 changed lines, so deletions
    // start at index 3 and insertions at 3003. This must be an ASSERT because the fixed indexes
    // below would otherwise read past a shorter list.
    ASSERT_EQ(lines.size(), 3u + 6000u);
    EXPECT_EQ(lines[2], "@@ -1,3000 +1,3000 @@");
    EXPECT_EQ(lines[3], "-old0");
    EXPECT_EQ(lines[3002], "-old2999");
    EXPECT_EQ(lines[3003], "+new0");
    EXPECT_EQ(lines.back(), "+new2999");
}

TEST(UnifiedDiff, LcsPrefersDeleteBeforeInsertOnTie) {
    auto d = dz::plumbing::render_unified_diff_with_stats("f", "a\nx\nb\n", "a\ny\nb\n");
    EXPECT_EQ(d.diff, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-x\n+y\n b\n");
    // The longest common part is q and r, so the moved p shows as a deletion before them and an
    // insertion after them.
    auto moved = dz::plumbing::render_unified_diff_with_stats("f", "p\nq\nr\n", "q\nr\np\n");
    EXPECT_EQ(moved.diff, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n-p\n q\n r\n+p\n");
}

// Equal texts still give both file header lines, so an empty diff string is no test for "no
// change"; the two counts are. Blanks in the path are not quoted.
TEST(UnifiedDiff, EqualTextsGiveHeaderOnly) {
    auto d = dz::plumbing::render_unified_diff_with_stats("dir/name with space.txt", "same\n", "same\n");
    EXPECT_EQ(d.diff, "--- a/dir/name with space.txt\n+++ b/dir/name with space.txt\n");
    EXPECT_EQ(d.lines_added + d.lines_removed, 0u);
}

} // namespace
