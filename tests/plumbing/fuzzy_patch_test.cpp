// ctest-labels: s07
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plumbing/fuzzy_patch.hpp"

namespace {

using dz::plumbing::DeterministicPatchEngine;
using dz::plumbing::EscapeDriftCorrection;
using dz::plumbing::FilePatch;
using dz::plumbing::Hunk;
using dz::plumbing::HunkLine;
using dz::plumbing::PatchOp;
namespace fp = dz::plumbing::fuzzy_patch;

// ---------------------------------------------------------------------------------------
// Escape primitives

TEST(FuzzyPatchEscapes, StripQuoteEscapesUnescapesDoubleThenSingleQuotes) {
    // Both kinds of quote lose their backslash in a single call.
    EXPECT_EQ(fp::strip_quote_escapes(R"(say \"hi\" and \'bye\')"), R"(say "hi" and 'bye')");
    // The input is two backslashes and a quote. The first backslash is followed by a backslash and
    // stays; the second is followed by the quote and goes. The backslash and quote left over form
    // a new escape, which must not be stripped again.
    EXPECT_EQ(fp::strip_quote_escapes(R"(\\")"), R"(\")");  // left to right, non-overlapping
    EXPECT_EQ(fp::strip_quote_escapes("plain"), "plain");
}

// A run is judged by its whole length: two backslashes become one and four become two, while runs
// of one or three stay as they are. Collapsing pairs wherever they occur would wrongly turn three
// into two.
TEST(FuzzyPatchEscapes, HalvesOnlyEvenBackslashRuns) {
    EXPECT_EQ(fp::halve_even_backslash_runs(R"(a\\b)"), R"(a\b)");
    EXPECT_EQ(fp::halve_even_backslash_runs(R"(a\\\\b)"), R"(a\\b)");
    EXPECT_EQ(fp::halve_even_backslash_runs(R"(a\b\\\c)"), R"(a\b\\\c)");
    EXPECT_TRUE(fp::has_even_backslash_run(R"(x\\y)"));
    EXPECT_FALSE(fp::has_even_backslash_run(R"(x\y\\\z)"));
}

// One row of the drift table. A row holds either the expected correction or, when expected is
// empty, the exact error message.
struct DriftCase {
    const char* name;
    std::string old_string;
    std::string new_string;
    std::string file;
    std::optional<EscapeDriftCorrection> expected;  // none: an error
    std::string error = {};
};

class FuzzyPatchEscapeDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P(FuzzyPatchEscapeDrift, CorrectsOrRefuses) {
    const DriftCase& c = GetParam();
    auto result = fp::maybe_correct_escape_drift(c.old_string, c.new_string, c.file);
    // The whole correction is compared: both strings and the name of the step that made them
    // match. That name is empty when the strings come back unchanged.
    if (c.expected) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, *c.expected);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
    }
}

// The two refusals differ in the step that made old_string match, so a row also proves which step
// was reached.
const std::string kQuoteBackslashError =
    "AmbiguousEscapeDriftError: old_string matches after quote+backslash unescape, but new_string contains "
    "backslashes that cannot be safely disambiguated";
const std::string kHalvingError =
    "AmbiguousEscapeDriftError: old_string matches after backslash-run halving, but new_string contains backslashes "
    "that cannot be safely disambiguated";

// In QuoteAndBackslash, unescaping quotes turns old_string into p("a\\n"), which the file lacks;
// halving the run then gives p("a\n"), which it has. The new string p("b") has no backslash left,
// so the correction stands. The ambiguous twin still has \\t in its new string, where one or two
// backslashes could be meant, so it is refused. The halving pair differs in the same way: [0-9]+
// passes and \\w+ does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FuzzyPatchEscapeDrift,
    ::testing::Values(
        DriftCase{"VerbatimIsUnchanged", R"(a "b")", R"(x\y)", R"(1 a "b" 2)",
                  EscapeDriftCorrection{R"(a "b")", R"(x\y)", std::nullopt}},
        DriftCase{"EmptyOldIsUnchanged", "", R"(\")", "anything", EscapeDriftCorrection{"", R"(\")", std::nullopt}},
        DriftCase{"QuoteUnescape", R"(say(\"hi\"))", R"(say(\"bye\"))", R"(say("hi");)",
                  EscapeDriftCorrection{R"(say("hi"))", R"(say("bye"))", "quote_unescape"}},
        DriftCase{"QuoteAndBackslash", R"(p(\"a\\n\"))", R"(p(\"b\"))", R"(p("a\n");)",
                  EscapeDriftCorrection{R"(p("a\n"))", R"(p("b"))", "quote_and_backslash_unescape"}},
        DriftCase{"QuoteAndBackslashAmbiguous", R"(p(\"a\\n\"))", R"(p(\"b\\t\"))", R"(p("a\n");)", std::nullopt,
                  kQuoteBackslashError},
        DriftCase{"BackslashHalving", R"(re = "\\d+")", R"(re = "[0-9]+")", R"(re = "\d+";)",
                  EscapeDriftCorrection{R"(re = "\d+")", R"(re = "[0-9]+")", "backslash_halving"}},
        DriftCase{"BackslashHalvingAmbiguous", R"(re = "\\d+")", R"(re = "\\w+")", R"(re = "\d+";)", std::nullopt,
                  kHalvingError},
        DriftCase{"NothingMatchesIsUnchanged", R"(\"zzz\")", "n", "abc",
                  EscapeDriftCorrection{R"(\"zzz\")", "n", std::nullopt}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------------------
// Healing ladder

struct HealCase {
    // Also becomes the test's name suffix, so it must be unique in the table and hold just
    // letters, digits or underscores.
    const char* name;
    std::string file;
    std::string old_text;
    std::optional<std::string> text;  // none: no match
    double confidence = 0.0;
};

class FuzzyPatchHealing : public ::testing::TestWithParam<HealCase> {};

TEST_P(FuzzyPatchHealing, FindsTheFileTextWithItsConfidence) {
    const HealCase& c = GetParam();
    auto healed = fp::heal_fuzzy_patch(c.file, c.old_text);
    // For a row without text, a healed result is itself the failure, and the message prints what
    // was wrongly matched.
    if (!c.text) {
        EXPECT_FALSE(healed) << healed->text;
        return;
    }
    ASSERT_TRUE(healed);
    EXPECT_EQ(healed->text, *c.text);
    EXPECT_DOUBLE_EQ(healed->confidence, c.confidence);
    // The result has to be the file's own text, with its indentation and line endings, so that it
    // can be located and replaced exactly. Returning the caller's old text would pass for some
    // rows but fail here for the reindented ones.
    EXPECT_NE(c.file.find(healed->text), std::string::npos);
}

// The confidence tells which rung matched: 1.0 exact, 0.98 after quote unescaping, 0.97 after
// backslash halving, 0.9 for a window of lines compared without outer whitespace, 0.95 for such a
// window once blank edge lines are dropped. In BlankEdgeLinesDropped the old text wants a blank
// line above b, but the file has a there, so the full window fails and the shorter b, c matches.
// Whitespace inside a line is still compared, and old text made of blank lines alone is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FuzzyPatchHealing,
    ::testing::Values(
        HealCase{"ExactEvenWhenTrimmedMatchesEarlier", "  x\nx\n", "x", "x", 1.0},
        HealCase{"QuoteUnescaped", "print(\"hi\")\n", R"(print(\"hi\"))", "print(\"hi\")", 0.98},
        HealCase{"BackslashHalved", "path = C:\\dir\n", R"(C:\\dir)", R"(C:\dir)", 0.97},
        HealCase{"Reindented", "fn a() {\n    let x = 1;\n    let y = 2;\n}\n", "let x = 1;\n  let y = 2;",
                 "    let x = 1;\n    let y = 2;", 0.9},
        HealCase{"TrailingSpacesForgiven", "a = 1   \nb = 2\n", "a = 1\nb = 2", "a = 1   \nb = 2", 0.9},
        HealCase{"CrLfFile", "one\r\ntwo\r\nthree\r\n", "one\ntwo", "one\r\ntwo", 0.9},
        HealCase{"BlankEdgeLinesDropped", "a\nb\nc\n", "\nb\nc\n\n", "b\nc", 0.95},
        HealCase{"BlankEdgeLinesInCrLfFile", "a\r\nb\r\nc\r\n", "\n b\nc", "b\r\nc", 0.95},
        HealCase{"UpperPlaceWins", "x\n  dup\n  line\ny\n dup\n line\n", "dup\nline", "  dup\n  line", 0.9},
        HealCase{"InnerWhitespaceMustMatch", "a  b\n", "a b", std::nullopt},
        HealCase{"OnlyBlankLinesNeverHeal", "a\n\n\nb\n", " \n \n \n", std::nullopt},
        HealCase{"EmptyFile", "", "x", std::nullopt},
        HealCase{"EmptyOldText", "abc", "", std::nullopt},
        HealCase{"OldLongerThanFile", "a\n", "a\nb\nc", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FuzzyPatchHealingLadder, TriesTheWholeWindowBeforeDroppingBlankEdges) {
    // Rung 4 accepts the window with its blank line before rung 5 (higher confidence) is tried.
    const std::string file = "top\n\nmid\nend\nmid\n";
    auto healed = fp::heal_fuzzy_patch(file, "\n  mid");
    ASSERT_TRUE(healed);
    // The window is the file's second and third lines, so the text starts with the newline that
    // ends the empty line. Dropping the blank edge first would have given plain "mid" at 0.95.
    EXPECT_EQ(healed->text, "\nmid");
    EXPECT_DOUBLE_EQ(healed->confidence, 0.9);
}

TEST(FuzzyPatchHealingLadder, RepeatedLinesDoNotConfuseTheWindowSearch) {
    std::string file;
    for (int i = 0; i < 50; ++i) file += "  same\n";
    file += "  same\n  other\n";
    auto healed = fp::heal_fuzzy_patch(file, "same\nsame\nother");
    ASSERT_TRUE(healed);
    EXPECT_EQ(healed->text, "  same\n  same\n  other");
}

TEST(FuzzyPatchHealingLadder, ManyCandidateWindowsStillFindTheFirstMatch) {
    // Every file line equals the old text's first lines, so windows fail only at their last
    // line; the search must still find the one at the end, and only there.
    std::string file;
    for (int i = 0; i < 40000; ++i) file += "x\n";
    file += "y\n";
    auto healed = fp::heal_fuzzy_patch(file, " x\n x\n x\n y");
    ASSERT_TRUE(healed);
    EXPECT_EQ(healed->text, "x\nx\nx\ny");
    EXPECT_DOUBLE_EQ(healed->confidence, 0.9);
    // No line equals z, so the same crowd of near matches must end in a refusal.
    EXPECT_FALSE(fp::heal_fuzzy_patch(file, " x\n x\n z"));
}

TEST(FuzzyPatchHealingLadder, AnchorLinesInsideLongerLinesAreNotWindows) {
    // The longest old line occurs inside other lines first; only its whole-line occurrence
    // counts, and the window is built around it.
    const std::string file = "call(long_name_here);\nx\nlong_name_here\ny\n";
    // The indentation keeps the old text from matching exactly, so the window search has to do the
    // work. The name also appears inside the call on the first line, which is not a whole-line
    // match.
    auto healed = fp::heal_fuzzy_patch(file, "  x\n  long_name_here\n  y");
    ASSERT_TRUE(healed);
    EXPECT_EQ(healed->text, "x\nlong_name_here\ny");
}

TEST(FuzzyPatchHealingLadder, WindowsAtTheVeryStartAndEndOfTheFile) {
    auto first = fp::heal_fuzzy_patch("  a\n  b\nc", "a\nb");
    ASSERT_TRUE(first);
    // The newline after the last matched line is not part of the healed text.
    EXPECT_EQ(first->text, "  a\n  b");
    auto last = fp::heal_fuzzy_patch("a\r\n  b\r\n  c", "b\nc");
    ASSERT_TRUE(last);
    // The last line has no line ending and still matches. The join between the two lines is the
    // file's CRLF, not the old text's LF.
    EXPECT_EQ(last->text, "  b\r\n  c");
    // The old text would need a line before the file's first.
    EXPECT_FALSE(fp::heal_fuzzy_patch("  a\n  b\n", "z\na\nb"));
}

// ---------------------------------------------------------------------------------------
// Envelopes

Hunk hunk(std::initializer_list<std::pair<char, const char*>> lines) {
    Hunk h;
    // The pairs put the kind first, as a diff line does, whereas HunkLine takes the text first.
    for (auto [kind, text] : lines) h.push_back(HunkLine{text, kind});
    return h;
}

TEST(FuzzyPatchParse, ChoosesV4aByItsMarkersAnywhere) {
    auto files = DeterministicPatchEngine::parse("*** Add File: new.txt\n+a\nb\n");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].op, PatchOp::Add);
    EXPECT_EQ(files[0].path, "new.txt");
    // The line b has no plus sign and is still taken as content of the added file.
    EXPECT_EQ(files[0].content, "a\nb\n");

    // Only delete headers, none of the three markers: read as unified, which finds nothing.
    EXPECT_TRUE(DeterministicPatchEngine::parse("*** Delete File: old.txt\n").empty());
}

TEST(FuzzyPatchParse, V4aSectionsHunksAndAdds) {
    const std::string patch =
        "*** Begin Patch\n"
        "*** Update File: src/a.rs\n"
        "@@ fn main\n"
        " keep\n"
        "-old\n"
        "+new\n"
        "@@\n"
        " second\n"
        "*** End of File\n"
        "\n"
        "*** Add File: empty.txt\n"
        "*** Delete File: gone.txt\n"
        "*** File: plain.txt\n"
        "*** End Patch\n";
    auto files = DeterministicPatchEngine::parse_v4a(patch);
    // The Begin Patch and End Patch lines produce no entries; the four file headers do.
    ASSERT_EQ(files.size(), 4u);
    // A line starting with @@ opens a new hunk, and the words after it are not stored. The End of
    // File marker and the blank line below it add nothing to the second hunk.
    EXPECT_EQ(files[0], (FilePatch{"src/a.rs", PatchOp::Update,
                                   {hunk({{' ', "keep"}, {'-', "old"}, {'+', "new"}}), hunk({{' ', "second"}})},
                                   std::nullopt}));
    // An added file without lines has empty content, which differs from the absent content of an
    // update or a delete.
    EXPECT_EQ(files[1], (FilePatch{"empty.txt", PatchOp::Add, {}, std::string()}));
    EXPECT_EQ(files[2], (FilePatch{"gone.txt", PatchOp::Delete, {}, std::nullopt}));
    // An update without content lines is still returned.
    EXPECT_EQ(files[3], (FilePatch{"plain.txt", PatchOp::Update, {}, std::nullopt}));
}

TEST(FuzzyPatchParse, V4aAddKeepsEmptyLinesAndDropsOnePlus) {
    auto files = DeterministicPatchEngine::parse_v4a("*** Add File: x\n++a\n\nb\n*** End Patch");
    ASSERT_EQ(files.size(), 1u);
    // One plus sign is the marker, so ++a keeps its second. The empty line survives without a
    // plus, and the content ends in a newline.
    EXPECT_EQ(files[0].content, "+a\n\nb\n");
}

TEST(FuzzyPatchParse, UnifiedAddDeleteAndTimestamps) {
    const std::string patch =
        "diff --git a/x b/x\n"
        "--- /dev/null\n"
        "+++ b/x\n"
        "@@ -0,0 +1,2 @@\n"
        "+one\n"
        "+two\n"
        "--- a/y\t2024-01-01 10:00:00\n"
        "+++ /dev/null\n"
        "@@ -1 +0,0 @@\n"
        "-gone\n"
        "--- a/z\n"
        "+++ b/z\n";
    auto files = DeterministicPatchEngine::parse_unified(patch);
    // The patch names three files, but z has headers and no hunk, so it is left out of the result.
    ASSERT_EQ(files.size(), 2u);
    // An addition carries its lines twice: as a hunk and joined into the content. The b/ prefix is
    // cut from the path.
    EXPECT_EQ(files[0], (FilePatch{"x", PatchOp::Add, {hunk({{'+', "one"}, {'+', "two"}})}, "one\ntwo\n"}));
    // The new side is /dev/null, so the path comes from the old side, without its a/ prefix and
    // without the timestamp after the tab.
    EXPECT_EQ(files[1], (FilePatch{"y", PatchOp::Delete, {hunk({{'-', "gone"}})}, std::nullopt}));
}

TEST(FuzzyPatchParse, UnifiedDeleteWithoutHunksIsKept) {
    auto files = DeterministicPatchEngine::parse_unified("--- a/old\n+++ /dev/null\n");
    // An update without hunks is dropped, but here the /dev/null header alone states the deletion,
    // so the entry has to stay.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].op, PatchOp::Delete);
    EXPECT_EQ(files[0].path, "old");
}

TEST(FuzzyPatchParse, UnifiedCountsTellContentFromHeaders) {
    const std::string patch =
        "--- a/f\n"
        "+++ b/f\n"
        "@@ -1,2 +1,2 @@\n"
        "--- not a header\n"
        "+++ not a header either\n"
        " ctx\n"
        "--- a/g\n"
        "+++ b/g\n"
        "@@ -5 +5 @@\n"
        "-x\n"
        "+y\n";
    // The header -1,2 +1,2 promises two old and two new lines. The line starting with three dashes
    // uses one old, the one with three pluses one new, and the context line one of both. Both
    // counts are then spent, so the next three-dash line is read as a header. In -5 +5 the missing
    // counts stand for one.
    auto files = DeterministicPatchEngine::parse_unified(patch);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (FilePatch{"f", PatchOp::Update,
                                   {hunk({{'-', "-- not a header"}, {'+', "++ not a header either"}, {' ', "ctx"}})},
                                   std::nullopt}));
    EXPECT_EQ(files[1], (FilePatch{"g", PatchOp::Update, {hunk({{'-', "x"}, {'+', "y"}})}, std::nullopt}));
}

TEST(FuzzyPatchParse, UnifiedSplitsHunksAndIgnoresNoteLines) {
    const std::string patch =
        "--- a/f\n"
        "+++ b/f\n"
        "@@ -1,1 +1,1 @@ fn one\n"
        "-a\n"
        "+b\n"
        "\\ No newline at end of file\n"
        "@@ -9,1 +9,1 @@\n"
        "-c\n"
        "+d\n";
    auto files = DeterministicPatchEngine::parse_unified(patch);
    ASSERT_EQ(files.size(), 1u);
    // The note line after the first hunk must neither end the file's section nor keep the second
    // @@ line from opening its own hunk.
    ASSERT_EQ(files[0].hunks.size(), 2u);
    EXPECT_EQ(files[0].hunks[1], hunk({{'-', "c"}, {'+', "d"}}));
}

// ---------------------------------------------------------------------------------------
// Applying hunks

TEST(FuzzyPatchApply, EachHunkSeesTheResultOfThePreviousOne) {
    // The second hunk is anchored on B, which does not exist until the first has replaced b.
    // Matching both against the starting text would fail.
    std::vector<Hunk> hunks = {hunk({{' ', "a"}, {'-', "b"}, {'+', "B"}}), hunk({{' ', "B"}, {'+', "c"}})};
    auto result = DeterministicPatchEngine::apply_hunks("a\nb\nz\n", hunks);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "a\nB\nc\nz\n");
}

TEST(FuzzyPatchApply, KeepsTheFilesCrLfAndIndentation) {
    // The removed line has two spaces of indentation where the file has four, so the hunk matches
    // by healing and not exactly. Its lines carry no line endings; the added line still has to end
    // in the file's CRLF.
    std::vector<Hunk> hunks = {hunk({{' ', "if x:"}, {'-', "  go()"}, {'+', "    stop()"}})};
    auto result = DeterministicPatchEngine::apply_hunks("if x:\r\n    go()\r\n", hunks);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "if x:\r\n    stop()\r\n");
}

TEST(FuzzyPatchApply, FailsWithTheHunkNumberAndChangesNothing) {
    // The first hunk would apply by itself. The failure of the second makes the whole result an
    // error, so no half-patched text is handed back.
    std::vector<Hunk> hunks = {hunk({{'-', "a"}, {'+', "A"}}), hunk({{'-', "missing"}})};
    auto result = DeterministicPatchEngine::apply_hunks("a\n", hunks);
    ASSERT_FALSE(result);
    // Hunks are numbered from one in the message.
    EXPECT_EQ(result.error().message, "Hunk #2 failed to match in target file");
}

TEST(FuzzyPatchApply, PureAdditionsOnlyIntoEmptyContent) {
    std::vector<Hunk> hunks = {hunk({{'+', "one"}, {'+', "two"}})};
    auto result = DeterministicPatchEngine::apply_hunks("", hunks);
    ASSERT_TRUE(result);
    // Lines are joined with newlines between them and none is added at the end.
    EXPECT_EQ(*result, "one\ntwo");

    // A hunk of additions has no old text to search for, so it needs empty content. After the
    // first hunk the content is "one\ntwo", which leaves the second without a place to go.
    hunks.push_back(hunk({{'+', "three"}}));
    result = DeterministicPatchEngine::apply_hunks("", hunks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Hunk #2 contains pure additions without context anchors");
}

TEST(FuzzyPatchApply, ReplacesOnlyTheFirstOccurrence) {
    std::vector<Hunk> hunks = {hunk({{'-', "x"}, {'+', "y"}})};
    // Both lines match equally well; the upper one is replaced and the lower one stays.
    auto result = DeterministicPatchEngine::apply_hunks("x\nx\n", hunks);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "y\nx\n");
}

} // namespace
