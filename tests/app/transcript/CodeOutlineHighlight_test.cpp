// ctest-labels: s25
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "foundation/StyledTextTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using namespace vaveviv::core::testing;

using R = ColorRole;
// Pins the colours, weights and tints that CodeOutline::highlight gives to code and to diffs, and
// one property of its declaration scan. A table of cases runs through one parameterized test,
// which highlights the text and compares chosen ranges with the result. Separate tests cover what
// a table of ranges can't show well: UTF-16 positions, empty input, the shape of the runs, rules
// that start after blank lines, and very long input. Where rules overlap, the expectations also
// fix which one wins, so reordering the rules can break cases that seem unrelated.
constexpr auto kRegular = FontWeight::regular;
constexpr auto kStrong = FontWeight::semibold;

// The UTF-16 position of the `nth` occurrence of `needle` in `text` (both ASCII here).
std::size_t at(const std::string& text, const std::string& needle, int nth = 0) {
    // Counting starts at 0, so at(kKeywordInString, "let", 1) is 9, the word inside the quotes.
    // The needle must occur at least nth + 1 times.
    std::size_t position = text.find(needle);
    while (nth-- > 0) position = text.find(needle, position + 1);
    return position;
}

struct HighlightCase {
    const char* name;
    std::string text;
    bool diff;
    // Ranges may overlap: a case can check the colour of a whole line in one entry and the weight
    // of its first character in another. An entry names just the attributes it is about, and an
    // explicit empty background states that there is none.
    std::vector<SpanExpectation> spans;

    // The case's name in a failing test's output.
    friend void PrintTo(const HighlightCase& c, std::ostream* out) { *out << c.name; }
};

class Highlight : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(Highlight, StylesRanges) {
    const HighlightCase& c = GetParam();
    const StyledText styled = CodeOutline::highlight(std::string_view(c.text), c.diff, 11);
    // Highlighting may add style but must not change a character; the ranges below would mean
    // nothing if the text had shifted.
    EXPECT_EQ(utf8(styled.text()), c.text);
    for (const auto& span : c.spans) EXPECT_TRUE(spanMatches(styled, span)) << c.name;
}

// Lines from number 10 on are one character longer, so callers take the start of a following block
// from size() instead of multiplying. Seventeen lines come to 10 * 8 + 7 * 9 = 143 characters with
// a one-character prefix.
std::string repeatedLines(const std::string& prefix, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += prefix + "line " + std::to_string(i) + "\n";
    return out;
}

// The quoted "let" shows two rules meeting: the string's red replaces the keyword's purple, but
// the keyword's semibold stays, while "go" beside it is regular. The comment goes further and
// resets the weight too, so its own "let" is regular, grey and italic.
const std::string kKeywordInString = "let s = \"let go\" // let\n";
// Self, Some, None, Ok and Err share the keyword purple; Point, another capitalized name, gets the
// teal of a type at regular weight.
const std::string kTypes = "Self.x = Some(None); Ok(Err); Point()";
// A "#" line reads as a directive or as a comment depending on what follows. #include and
// #[derive] turn pink; "#elif Y", "#! shell" and "# note" turn grey and italic to the end of the
// line. #ifdef falls in neither group and keeps the label colour, though the X after it is teal.
const std::string kDirectives = "#ifdef X\n#elif Y\n#! shell\n  #include <a>\n# note\n#[derive]\n";
// The "//" in the quoted address begins a comment although it is inside a string. Red therefore
// covers only the six characters from the quote at 8 to the colon at 13, and the comment style
// runs from 14 to the line end, over the second "let" and the 2.
const std::string kUrl = "let u = \"http://x.y\"; let v = 2\n";
// Digits joined to letters, as in 1e10 and x1, stay plain, while a 0x prefix, underscores and a
// decimal point are part of a number.
const std::string kNumbers = "1e10 x1 0xFF_FF 1_000.5 42";
// The block comment takes the purple and the semibold from the "let" inside it, and its style
// stops right after the closing mark, so " b " is plain again.
const std::string kComment = "a /* let */ b // x\n";

// In "pairedLines" the removed line fills 0 to 9 and the added one 11 to 20. Only the last
// characters differ, so 9 and 20 get the strong tints 0.32 and 0.35, while the rest of each line
// keeps 0.09. Removed and added lines pair by position: with three removed and one added, only the
// first removed line gets emphasis. Equal pairs get none, and neither does a block of seventeen
// pairs. "----" and a bare "+++" count as neither headers nor changes and stay plain.
INSTANTIATE_TEST_SUITE_P(
    CodeAndDiff, Highlight,
    ::testing::Values(
        HighlightCase{"pairedLines",
             "-let a = 1\n+let a = 2\n",
             true,
             {{.location = 0, .length = 10, .foreground = color(R::systemRed)},
              {.location = 0, .length = 9, .background = color(R::systemRed, 0.09)},
              {.location = 0, .length = 1, .weight = kStrong},
              {.location = 1, .length = 8, .weight = kRegular},
              {.location = 9, .length = 1, .background = color(R::systemRed, 0.32),
               .weight = kStrong},
              {.location = 10, .length = 1, .foreground = color(R::label),
               .background = std::optional<StyledColor>{}},
              {.location = 11, .length = 10, .foreground = color(R::systemGreen)},
              {.location = 11, .length = 9, .background = color(R::systemGreen, 0.09)},
              {.location = 11, .length = 1, .weight = kStrong},
              {.location = 12, .length = 8, .weight = kRegular},
              {.location = 20, .length = 1, .background = color(R::systemGreen, 0.35),
               .weight = kStrong},
              {.location = 0, .length = 22, .size = 11.0, .family = FontFamily::monospaced,
               .paragraph = ParagraphStyle{.lineSpacing = 2.5, .headIndent = 14}}}},
        HighlightCase{"seventeenPairsHaveNoEmphasis",
             repeatedLines("-", 17) + repeatedLines("+", 17),
             true,
             {{.location = 1, .length = 6, .background = color(R::systemRed, 0.09),
               .weight = kRegular},
              {.location = repeatedLines("-", 17).size() + 1, .length = 5,
               .background = color(R::systemGreen, 0.09), .weight = kRegular}}},
        HighlightCase{"threeRemovedOneAddedPairsOnlyTheFirst",
             "-a1\n-b2\n-c3\n+a9\n",
             true,
             {{.location = 2, .length = 1, .background = color(R::systemRed, 0.32)},
              {.location = 6, .length = 1, .background = color(R::systemRed, 0.09),
               .weight = kRegular},
              {.location = 10, .length = 1, .background = color(R::systemRed, 0.09)},
              {.location = 14, .length = 1, .background = color(R::systemGreen, 0.35)}}},
        HighlightCase{"samePairHasNoEmphasis",
             "-same\n+same\n",
             true,
             {{.location = 1, .length = 4, .background = color(R::systemRed, 0.09),
               .weight = kRegular},
              {.location = 7, .length = 4, .background = color(R::systemGreen, 0.09),
               .weight = kRegular}}},
        HighlightCase{"headersAgainstLookalikes",
             "--- a/x\n+++ b/x\n----\n+++\ndiff --git a b\nindex 1..2\n",
             true,
             {{.location = 0, .length = 7, .foreground = color(R::secondaryLabel),
               .background = color(R::label, 0.05), .weight = kStrong},
              {.location = 8, .length = 7, .foreground = color(R::secondaryLabel),
               .background = color(R::label, 0.05), .weight = kStrong},
              {.location = 16, .length = 8, .foreground = color(R::label),
               .background = std::optional<StyledColor>{}, .weight = kRegular},
              {.location = 25, .length = 14, .foreground = color(R::secondaryLabel)},
              {.location = 40, .length = 10, .background = color(R::label, 0.05)}}},
        HighlightCase{"markerHunkAndNote",
             "@@ \xE2\x80\xA6 3 more changed lines \xE2\x80\x94 click to expand full diff @@\n"
             "@@ -1,2 +1,2 @@ fn x\n\\ No newline at end of file\n",
             true,
             {{.location = 0, .length = 56, .foreground = color(R::secondaryLabel),
               .background = color(R::label, 0.04), .weight = FontWeight::medium,
               .size = 10.5},
              {.location = 57, .length = 20, .foreground = color(R::systemBlue),
               .background = color(R::systemBlue, 0.1), .weight = kStrong, .size = 11.0},
              {.location = 78, .length = 27, .foreground = color(R::tertiaryLabel),
               .background = std::optional<StyledColor>{}, .weight = kRegular}}},
        HighlightCase{"keywordInsideStringKeepsItsFace",
             kKeywordInString,
             false,
             {{.location = 0, .length = 3, .foreground = color(R::systemPurple),
               .weight = kStrong},
              {.location = at(kKeywordInString, "\""), .length = 8,
               .foreground = color(R::systemRed)},
              {.location = at(kKeywordInString, "let", 1), .length = 3,
               .foreground = color(R::systemRed), .weight = kStrong},
              {.location = at(kKeywordInString, "go"), .length = 2, .weight = kRegular},
              {.location = at(kKeywordInString, "//"), .length = 6,
               .foreground = color(R::secondaryLabel), .weight = kRegular, .italic = true},
              {.location = 0, .length = 1,
               .paragraph = ParagraphStyle{.lineSpacing = 3}}}},
        HighlightCase{"selfAndSomeArePurple",
             kTypes,
             false,
             {{.location = 0, .length = 4, .foreground = color(R::systemPurple),
               .weight = kStrong},
              {.location = at(kTypes, "Some"), .length = 4, .foreground = color(R::systemPurple),
               .weight = kStrong},
              {.location = at(kTypes, "None"), .length = 4, .foreground = color(R::systemPurple)},
              {.location = at(kTypes, "Ok"), .length = 2, .foreground = color(R::systemPurple)},
              {.location = at(kTypes, "Err"), .length = 3, .foreground = color(R::systemPurple)},
              {.location = at(kTypes, "Point"), .length = 5, .foreground = color(R::systemTeal),
               .weight = kRegular}}},
        HighlightCase{"directives",
             kDirectives,
             false,
             {{.location = 0, .length = 6, .foreground = color(R::label), .italic = false},
              {.location = 7, .length = 1, .foreground = color(R::systemTeal)},
              {.location = at(kDirectives, "#elif"), .length = 7,
               .foreground = color(R::secondaryLabel), .italic = true},
              {.location = at(kDirectives, "#!"), .length = 8,
               .foreground = color(R::secondaryLabel), .italic = true},
              {.location = at(kDirectives, "#include"), .length = 8,
               .foreground = color(R::systemPink), .italic = false},
              {.location = at(kDirectives, " <a>"), .length = 4, .foreground = color(R::label)},
              {.location = at(kDirectives, "# note"), .length = 6,
               .foreground = color(R::secondaryLabel), .italic = true},
              {.location = at(kDirectives, "#[derive]"), .length = 9,
               .foreground = color(R::systemPink), .italic = false}}},
        HighlightCase{"addressInsideStringComments",
             kUrl,
             false,
             {{.location = at(kUrl, "\""), .length = 6, .foreground = color(R::systemRed)},
              {.location = at(kUrl, "//"), .length = kUrl.size() - 1 - at(kUrl, "//"),
               .foreground = color(R::secondaryLabel), .weight = kRegular, .italic = true}}},
        HighlightCase{"numbers",
             kNumbers,
             false,
             {{.location = 0, .length = 4, .foreground = color(R::label)},
              {.location = at(kNumbers, "x1"), .length = 2, .foreground = color(R::label)},
              {.location = at(kNumbers, "0xFF_FF"), .length = 7,
               .foreground = color(R::systemOrange)},
              {.location = at(kNumbers, "1_000.5"), .length = 7,
               .foreground = color(R::systemOrange)},
              {.location = at(kNumbers, "42"), .length = 2,
               .foreground = color(R::systemOrange)}}},
        HighlightCase{"blockCommentOnOneLine",
             kComment,
             false,
             {{.location = at(kComment, "/*"), .length = 9,
               .foreground = color(R::secondaryLabel), .weight = kRegular, .italic = true},
              {.location = at(kComment, " b"), .length = 3, .foreground = color(R::label)},
              {.location = at(kComment, "//"), .length = 4, .italic = true}}}),
    [](const ::testing::TestParamInfo<HighlightCase>& param) { return std::string(param.param.name); });

TEST(HighlightText, KeepsCharactersAndRangesCountUtf16Units) {
    // "é" is one unit and the emoji two: the added line's emphasis must land on "2".
    const std::string diff = "-\xC3\xA9\xF0\x9F\x98\x80 1\n+\xC3\xA9\xF0\x9F\x98\x80 2";
    const StyledText styled = CodeOutline::highlight(std::string_view(diff), true, 12);
    EXPECT_EQ(utf8(styled.text()), diff);
    // Each line has six units: sign, one for the accented letter, two for the emoji, a space and a
    // digit. With the break that makes 6 + 1 + 6 = 13, against 19 bytes in UTF-8, so byte offsets
    // used as positions would miss the digits.
    ASSERT_EQ(styled.size(), 13u);
    EXPECT_EQ(styled.text()[5], u'1');
    EXPECT_TRUE(spanMatches(styled, {.location = 5, .length = 1,
                                     .background = color(R::systemRed, 0.32)}));
    EXPECT_TRUE(spanMatches(styled, {.location = 12, .length = 1,
                                     .background = color(R::systemGreen, 0.35)}));
    // Units 8 to 11 are the part shared with the removed line, which keeps the light tint right up
    // to the changed digit.
    EXPECT_TRUE(spanMatches(styled, {.location = 8, .length = 4,
                                     .background = color(R::systemGreen, 0.09),
                                     .weight = kRegular}));
}

TEST(HighlightText, EmptyTextGivesEmptyResultInBothModes) {
    for (const bool diff : {false, true}) {
        const StyledText styled = CodeOutline::highlight(std::string_view(), diff, 11);
        EXPECT_TRUE(styled.empty());
        // Not even a zero-length run is allowed, so code that walks the runs needs no special case
        // for empty text.
        EXPECT_TRUE(styled.runs().empty());
    }
}

// The sample mixes keywords, a number, a comment, an attribute and a type name, so the style
// changes many times and any gap or overlap between runs would show.
TEST(HighlightText, RunsCoverTheTextWithoutRepeatingAStyle) {
    const StyledText styled =
        CodeOutline::highlight(std::string_view("let x = 1 // y\n@main struct A {}\n"), false, 11);
    // Holds where the next run has to begin. Starting from 0 and adding each length proves that
    // the runs are in order and touch one another.
    std::size_t next = 0;
    for (std::size_t i = 0; i < styled.runs().size(); ++i) {
        const auto& run = styled.runs()[i];
        EXPECT_EQ(run.location, next);
        EXPECT_GT(run.length, 0u);
        // Neighbours with equal attributes must have been merged into one run. Styles may still
        // recur further on, so only adjacent runs are compared.
        if (i > 0) { EXPECT_NE(styled.attributes(run), styled.attributes(styled.runs()[i - 1])); }
        next += run.length;
    }
    // Without this, runs that stop short of the end of the text would pass the loop.
    EXPECT_EQ(next, styled.size());
}

} // namespace

namespace {

TEST(HighlightText, LineRulesStartAtTheLineThatHoldsTheirContent) {
    // Blank lines above a directive or a "#" comment are not part of its match.
    const std::string text = "\n\n  #elif X\n\n#if Y\n";
    // The two breaks at 0 and 1 stay plain. The match starts at 2, with the two spaces of
    // indentation, and takes 9 characters up to the X at 10; "#if" then begins at 13, after two
    // more breaks.
    const StyledText styled = CodeOutline::highlight(std::string_view(text), false, 11);
    EXPECT_TRUE(spanMatches(styled, {.location = 0, .length = 2, .foreground = color(R::label),
                                     .italic = false}));
    EXPECT_TRUE(spanMatches(styled, {.location = 2, .length = 9,
                                     .foreground = color(R::secondaryLabel), .italic = true}));
    EXPECT_TRUE(spanMatches(styled, {.location = 11, .length = 2,
                                     .foreground = color(R::label)}));
    EXPECT_TRUE(spanMatches(styled, {.location = 13, .length = 3,
                                     .foreground = color(R::systemPink)}));
}

TEST(HighlightText, BacktrackingInputEndsItsRuleAndLeavesTheOthers) {
    // A long line of escaped quotes with no closing quote makes the string rule backtrack at
    // every quote; its search gives up, the text stays whole and the other rules still apply.
    std::string text;
    // Gives 400,000 characters on one line. "let" then starts at 400,001 and the digit is at
    // 400,009, well past the part where the string rule gives up.
    for (int i = 0; i < 200000; ++i) text += "\\\"";
    text += "\nlet x = 1\n";
    const StyledText styled = CodeOutline::highlight(std::string_view(text), false, 11);
    // The text is plain ASCII, so its byte count equals its UTF-16 length and the find() results
    // below can be used as positions.
    ASSERT_EQ(styled.size(), text.size());
    EXPECT_TRUE(spanMatches(styled, {.location = text.find("let"), .length = 3,
                                     .foreground = color(R::systemPurple)}));
    EXPECT_TRUE(spanMatches(styled, {.location = text.find('1'), .length = 1,
                                     .foreground = color(R::systemOrange)}));
}

TEST(DeclarationListScale, LongBlankRunsCostOnePass) {
    const std::string source = std::string(100000, '\n') + "x\n  fn late() {}\n";
    const auto found = CodeOutline::declarations(source, "a.rs");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "late");
    EXPECT_EQ(found[0].line, 100002);
}

} // namespace
