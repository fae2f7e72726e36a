// ctest-labels: s08
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/text_tokens.hpp"
#include "plumbing/text_tokens_tool_aliases.hpp"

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

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

TEST(TextTokensUnifiedDiff, RendersChangedLineWithContext) {
    auto d = tt::render_unified_diff_with_stats("x.txt", "a\nb\nc\n", "a\nB\nc\n");
    EXPECT_EQ(d.diff, "--- a/x.txt\n+++ b/x.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
    EXPECT_EQ(d.lines_added, 1u);
    EXPECT_EQ(d.lines_removed, 1u);
}

TEST(TextTokensUnifiedDiff, HunkHeadersAlwaysCarryBothCounts) {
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
        auto d = tt::render_unified_diff_with_stats("f", c.old_text, c.new_text);
        EXPECT_EQ(d.diff, "--- a/f\n+++ b/f\n" + c.body) << c.old_text << " -> " << c.new_text;
        EXPECT_EQ(d.lines_added, c.added);
        EXPECT_EQ(d.lines_removed, c.removed);
    }
}

std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
}

TEST(TextTokensUnifiedDiff, ChangesUpToSixLinesApartShareOneHunk) {
    // Lines 1..20; change line 5 and line 5 + gap + 1.
    for (int gap : {6, 7}) {
        std::string old_text = numbered_lines(1, 20);
        std::string new_text = old_text;
        auto replace_line = [&](int n) {
            const std::string from = "l" + std::to_string(n) + "\n";
            new_text.replace(new_text.find(from), from.size(), "L" + std::to_string(n) + "\n");
        };
        replace_line(5);
        replace_line(5 + gap + 1);
        auto d = tt::render_unified_diff_with_stats("f", old_text, new_text);
        std::size_t hunks = 0;
        for (const auto& line : lines_of(d.diff)) hunks += line.starts_with("@@") ? 1u : 0u;
        EXPECT_EQ(hunks, gap == 6 ? 1u : 2u) << d.diff;
        EXPECT_EQ(d.lines_added, 2u);
        EXPECT_EQ(d.lines_removed, 2u);
    }
    auto d = tt::render_unified_diff_with_stats("f", numbered_lines(1, 20),
                                                "l1\nl2\nl3\nl4\nL5\n" + numbered_lines(6, 12) + "L13\n" +
                                                    numbered_lines(14, 20));
    EXPECT_NE(d.diff.find("@@ -2,7 +2,7 @@\n l2\n l3\n l4\n-l5\n+L5\n l6\n l7\n l8\n@@ -10,7 +10,7 @@\n l10\n"),
              std::string::npos)
        << d.diff;
}

TEST(TextTokensUnifiedDiff, LargeMiddleFallsBackToDeletesThenInserts) {
    std::string old_text;
    std::string new_text;
    for (int i = 0; i < 3000; ++i) {
        old_text += "old" + std::to_string(i) + "\n";
        new_text += "new" + std::to_string(i) + "\n";
    }
    auto d = tt::render_unified_diff_with_stats("big", old_text, new_text);
    EXPECT_EQ(d.lines_added, 3000u);
    EXPECT_EQ(d.lines_removed, 3000u);
    auto lines = lines_of(d.diff);
    ASSERT_EQ(lines.size(), 3u + 6000u);
    EXPECT_EQ(lines[2], "@@ -1,3000 +1,3000 @@");
    EXPECT_EQ(lines[3], "-old0");
    EXPECT_EQ(lines[3002], "-old2999");
    EXPECT_EQ(lines[3003], "+new0");
    EXPECT_EQ(lines.back(), "+new2999");
}

TEST(TextTokensUnifiedDiff, LcsPrefersDeleteBeforeInsertOnTie) {
    auto d = tt::render_unified_diff_with_stats("f", "a\nx\nb\n", "a\ny\nb\n");
    EXPECT_EQ(d.diff, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-x\n+y\n b\n");
    auto moved = tt::render_unified_diff_with_stats("f", "p\nq\nr\n", "q\nr\np\n");
    EXPECT_EQ(moved.diff, "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n-p\n q\n r\n+p\n");
}

TEST(TextTokensUnifiedDiff, EqualTextsGiveHeaderOnly) {
    auto d = tt::render_unified_diff_with_stats("dir/name with space.txt", "same\n", "same\n");
    EXPECT_EQ(d.diff, "--- a/dir/name with space.txt\n+++ b/dir/name with space.txt\n");
    EXPECT_EQ(d.lines_added + d.lines_removed, 0u);
}

TEST(TextTokensBase64, PadsByInputLength) {
    EXPECT_EQ(tt::encode_base64("abc"), "YWJj");
    EXPECT_EQ(tt::encode_base64("a"), "YQ==");
    EXPECT_EQ(tt::encode_base64("ab"), "YWI=");
    EXPECT_EQ(tt::encode_base64(""), "");
}

TEST(TextTokensCanonicalToolName, MapsAliasesAfterTrimming) {
    const std::pair<std::string, std::string> cases[] = {
        {" read_file ", "view_file"},
        {"read_file\n", "view_file"},
        {"\u00a0readFile\t", "view_file"},
        {"copy_file", "move_file"},
        {"rm", "delete_file"},
        {"undo", "rollback_last_mutation"},
        {"agent", "engage_swarm"},
        {"computer_double_click", "computer_use"},
        {"rename_symbol_across_codebase", "batch_replace_regex"},
        {"Bash", "Bash"},
        {"READFILE", "READFILE"},
        {"readfile", "readfile"},
        {"  my_custom_tool ", "my_custom_tool"},
        {"", ""},
        {"   ", ""},
        {std::string(200, 'z'), std::string(200, 'z')},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(tt::canonical_tool_name(name), expected) << name;
}

TEST(TextTokensCanonicalToolName, EveryTableNameMapsToItsRowAndIdentifiersToThemselves) {
    std::size_t aliases = 0;
    for (const auto& row : tt::kToolAliasRows) {
        EXPECT_EQ(tt::canonical_tool_name(row.canonical), row.canonical);
        std::string_view rest = row.aliases;
        while (!rest.empty()) {
            std::size_t space = rest.find(' ');
            std::string_view alias = rest.substr(0, space);
            EXPECT_EQ(tt::canonical_tool_name(alias), row.canonical) << alias;
            EXPECT_EQ(tt::canonical_tool_name(tt::canonical_tool_name(alias)), row.canonical);
            ++aliases;
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
    EXPECT_EQ(std::size(tt::kToolAliasRows), 28u);
    EXPECT_EQ(aliases, 148u);
}

TEST(TextTokensCanonicalToolName, UnknownNameIsViewOfArgument) {
    const std::string name = " custom ";
    std::string_view out = tt::canonical_tool_name(name);
    EXPECT_EQ(out.data(), name.data() + 1);
    EXPECT_EQ(out.size(), 6u);
}

} // namespace
