// ctest-labels: s25
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/ChatMarkdownFormatter.hpp"
#include "foundation/StyledTextTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using namespace vaveviv::core::testing;

using R = ColorRole;
// The base size handed to the formatter. Heading sizes are expected relative to it: 13 + 3 * 1.1 =
// 16.3 for one hash, 15.2 for two, 14.1 for three and 13.5 for four. Code and table text is
// expected at 11.5.
constexpr double kBase = 13;

// Also the style of lines that resemble markup but miss its rules: five hashes, a rule of four
// dashes, a number of four digits before the dot. A carriage return counts as text too, so "---\r"
// is no rule and ">\r" no quote.
constexpr ParagraphStyle kBody{.lineSpacing = 3.5, .spacingAfter = 5};
// The outermost list level. Each deeper level adds 18 to both indents, giving 36 and 24, then 54
// and 42. Depth follows the leading columns relative to the items above, so stepping back from
// four spaces to two returns to the second level, and a paragraph in between starts over at the
// first. Bullets alternate between filled and hollow by level, whatever character the source used.
constexpr ParagraphStyle kList{
    .lineSpacing = 3, .spacingAfter = 3.5, .headIndent = 18, .firstLineHeadIndent = 6};
constexpr ParagraphStyle kQuote{
    .lineSpacing = 3, .spacingAfter = 4, .headIndent = 18, .firstLineHeadIndent = 10};
// Equal indents, so a wrapped code line starts where its first line does. It applies to the lines
// inside a fence; the label line above them has its own style and shows the language in capitals.
// A fence without a language gets no label line, and one that is never closed still shows its
// code.
constexpr ParagraphStyle kCode{
    .lineSpacing = 2.5, .spacingAfter = 2, .headIndent = 10, .firstLineHeadIndent = 10};

// Counts from zero and in UTF-16 units, the units styled spans use. For example, the line end with
// `nth` 1 in "DIFF\n-a\n+b" is at offset 7, the first being at 4. Text that does not occur at all
// gives npos.
std::size_t utf16OffsetOf(const std::u16string& text, std::u16string_view needle, int nth = 0) {
    std::size_t position = text.find(needle);
    while (nth-- > 0) position = text.find(needle, position + 1);
    return position;
}

// One row of the table: the source, the text it must turn into, and spot checks on the styling.
// Styling that no span names goes unchecked, so a new rule needs a span of its own and not just
// the right text.
struct MarkdownCase {
    // Becomes part of the generated test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string markdown;
    // The complete visible text, with markers already replaced and blank lines gone. The block
    // after the last line end counts too: a closed fence at the end leaves no line end behind,
    // while an unclosed one keeps it.
    std::u16string shown;
    // True asks for the muted look: body, heading, list and quote text takes the secondary label
    // colour. Links, list markers, rules and code keep their own colours.
    bool secondary = false;
    // Spans are found by text: the `nth` occurrence of `find`, with its length.
    struct Span {
        // Searched for in the shown text, not in the Markdown, so it must be written as rendered:
        // inline code `x` is found as " x " with a space on both sides.
        std::u16string find;
        // The test fills in location and length, so a row gives attributes alone. A background set
        // to an empty optional states that there must be none, as for the line end inside a diff
        // fence.
        SpanExpectation expected;
        // Needed when the same text occurs earlier with another style, such as the bullet of the
        // third list level, which is the second filled bullet in its case.
        int nth = 0;
    };
    // Empty by default, for rows where the text says enough, such as an empty link label that
    // disappears altogether.
    std::vector<Span> spans{};

    // The case's name in a failing test's output.
    friend void PrintTo(const MarkdownCase& c, std::ostream* out) { *out << c.name; }
};

// Holds no state; it ties the test below to the table, so each row runs as its own test and a
// failing row does not hide the others.
class Markdown : public ::testing::TestWithParam<MarkdownCase> {};

TEST_P(Markdown, RendersSubset) {
    const MarkdownCase& c = GetParam();
    const StyledText styled = ChatMarkdownFormatter::format(std::string_view(c.markdown), kBase,
                                                            c.secondary);
    // Compared as UTF-8 so that a failure prints readable text. A mismatch does not end the test,
    // and the spans that can still be found are checked as well.
    EXPECT_EQ(utf8(styled.text()), utf8(c.shown)) << c.name;
    for (const auto& span : c.spans) {
        // A copy, because the row is const and its location and length are worked out from the
        // text actually rendered.
        SpanExpectation e = span.expected;
        e.location = utf16OffsetOf(styled.text(), span.find, span.nth);
        // Stops the row here, since a span at npos would give a meaningless style check.
        ASSERT_NE(e.location, std::u16string::npos) << c.name << ": " << utf8(span.find);
        // The size of a u16string, hence in the same UTF-16 units as the location.
        e.length = span.find.size();
        EXPECT_TRUE(spanMatches(styled, e)) << c.name << ": " << utf8(span.find);
    }
}

const StyledFont kBodyFont{FontFamily::system, kBase, FontWeight::regular, false};
const StyledFont kBoldFont{FontFamily::system, kBase, FontWeight::semibold, false};

// The least obvious rows are the tables. Columns are as wide as their widest rendered cell: 9 for
// "long name", then 4 and 4. The separator has a space on each side, so the line under the header
// has 9 + 1, 1 + 4 + 1 and 1 + 4 dashes. Centring "x" in 4 puts one space before it, and padding
// after the last cell is left out. The row that ends early gets an empty cell, centred with two
// spaces. An escaped pipe, or one inside inline code, does not split a cell.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Markdown,
    ::testing::Values(
        MarkdownCase{"blankLinesOnly", "\n  \n\t\n", u""},
        MarkdownCase{"paragraphsSeparatedByOneLineEnd",
             "first  line\n\n\nsecond",
             u"first  line\nsecond",
             false,
             {{u"first  line\n", {.foreground = color(R::label), .weight = FontWeight::regular,
                                  .size = kBase, .paragraph = kBody}}}},
        MarkdownCase{"headingSpacingAndSizes",
             "# Top\nText\n## Two\n### Three\n#### Four",
             u"Top\nText\nTwo\nThree\nFour",
             false,
             {{u"Top", {.weight = FontWeight::semibold, .size = kBase + 3 * 1.1,
                        .paragraph = ParagraphStyle{.lineSpacing = 2.5, .spacingAfter = 3}}},
              {u"Two", {.size = kBase + 2 * 1.1,
                        .paragraph = ParagraphStyle{.lineSpacing = 2.5, .spacingBefore = 7,
                                                    .spacingAfter = 3}}},
              {u"Three", {.size = kBase + 1.1}},
              {u"Four", {.size = kBase + 0.5}}}},
        MarkdownCase{"notHeadingsNorRules",
             "##### five\n#x\n----\n- - -",
             u"##### five\n#x\n----\n\u2022 - -",
             false,
             {{u"##### five", {.size = kBase, .paragraph = kBody}},
              {u"----", {.paragraph = kBody}},
              {u"- -", {.paragraph = kList}}}},
        MarkdownCase{"rule",
             "a\n***\nb",
             u"a\n" + std::u16string(24, u'\u2500') + u"\nb",
             false,
             {{std::u16string(24, u'\u2500'),
               {.foreground = color(R::tertiaryLabel), .size = 10.0,
                .paragraph = ParagraphStyle{.spacingBefore = 4, .spacingAfter = 4}}}}},
        MarkdownCase{"quotes",
             ">x\n>\n> said *so*",
             u">x\n\u258E \n\u258E said so",
             true,
             {{u"\u258E ", {.foreground = color(R::controlAccent, 0.75),
                             .weight = FontWeight::semibold, .paragraph = kQuote}},
              {u"said ", {.foreground = color(R::secondaryLabel), .weight = FontWeight::regular,
                          .paragraph = kQuote}},
              {u"so", {.italic = true}}}},
        MarkdownCase{"listItems",
             "- one\n  * two\n\u2022 three\n12. four\n1234. five\n3) six\n-seven",
             u"\u2022 one\n\u25E6 two\n\u2022 three\n12. four\n1234. five\n3) six\n-seven",
             false,
             {{u"\u2022 ", {.foreground = color(R::controlAccent, 0.85),
                             .weight = FontWeight::semibold, .paragraph = kList}},
              {u"12. ", {.foreground = color(R::controlAccent, 0.85), .paragraph = kList}},
              {u"one", {.foreground = color(R::label), .weight = FontWeight::regular,
                        .paragraph = kList}},
              {u"1234. five", {.foreground = color(R::label), .paragraph = kBody}}}},
        MarkdownCase{"nestedListsIndentByLevel",
             "- a\n  - b\n    - c\n  - d\n1. e\n   1. f\n\t- g\npara\n  - h",
             u"\u2022 a\n\u25E6 b\n\u2022 c\n\u25E6 d\n1. e\n1. f\n\u2022 g\npara\n\u2022 h",
             false,
             {{u"a", {.paragraph = kList}},
              {u"b", {.paragraph = ParagraphStyle{.lineSpacing = 3, .spacingAfter = 3.5,
                                                  .headIndent = 36, .firstLineHeadIndent = 24}}},
              {u"\u2022 ", {.paragraph = ParagraphStyle{.lineSpacing = 3, .spacingAfter = 3.5,
                                                       .headIndent = 54,
                                                       .firstLineHeadIndent = 42}}, 1},
              {u"d", {.paragraph = ParagraphStyle{.lineSpacing = 3, .spacingAfter = 3.5,
                                                  .headIndent = 36, .firstLineHeadIndent = 24}}},
              {u"e", {.paragraph = kList}},
              {u"f", {.paragraph = ParagraphStyle{.lineSpacing = 3, .spacingAfter = 3.5,
                                                  .headIndent = 36, .firstLineHeadIndent = 24}}},
              // A tab is four columns: deeper than the numbered item's three.
              {u"g", {.paragraph = ParagraphStyle{.lineSpacing = 3, .spacingAfter = 3.5,
                                                  .headIndent = 54, .firstLineHeadIndent = 42}}},
              // A paragraph closes the list: an indented item after it starts a new one.
              {u"h", {.paragraph = kList}}}},
        MarkdownCase{"tableColumnsAlignedAsTheDelimiterSays",
             "| Name | Size | Note |\n|:--|--:|:-:|\n| `a` | 1 | x |\n| long name | 200 |\nafter",
             u"Name      \u2502 Size \u2502 Note\n" + std::u16string(9, u'\u2500') + u"\u2500\u253C" +
                 std::u16string(6, u'\u2500') + u"\u253C" + std::u16string(5, u'\u2500') +
                 u"\n a        \u2502    1 \u2502  x\nlong name \u2502  200 \u2502   \nafter",
             false,
             {{u"Name", {.weight = FontWeight::semibold, .size = 11.5,
                         .family = FontFamily::monospaced,
                         .paragraph = ParagraphStyle{.lineSpacing = 2, .spacingAfter = 2}}},
              {u" \u2502 ", {.foreground = color(R::tertiaryLabel),
                             .family = FontFamily::monospaced}},
              {u"\u253C", {.foreground = color(R::tertiaryLabel)}},
              {u" a ", {.background = color(R::quaternaryLabel, 0.45),
                        .family = FontFamily::monospaced}},
              {u"200", {.foreground = color(R::label), .weight = FontWeight::regular,
                        .family = FontFamily::monospaced}},
              {u"after", {.family = FontFamily::system, .paragraph = kBody}}}},
        MarkdownCase{"tableWithoutOuterPipesAndAnEscapedPipe",
             "a|b\n-|-\nx\\|y|`p|q`",
             u"a   \u2502 b\n" + std::u16string(4, u'\u2500') + u"\u253C" +
                 std::u16string(6, u'\u2500') + u"\nx|y \u2502  p|q ",
             false,
             {{u"x|y", {.weight = FontWeight::regular, .family = FontFamily::monospaced}}}},
        MarkdownCase{"pipesWithoutADelimiterRowStayText",
             "a | b\n| c |\n|-x-|",
             u"a | b\n| c |\n|-x-|",
             false,
             {{u"a | b", {.family = FontFamily::system, .paragraph = kBody}}}},
        MarkdownCase{"inlineMarkup",
             "a `x` **b** *c* [label](http://h) [d] (e) **open `lone",
             u"a  x  b c label [d] (e) **open `lone",
             false,
             {{u" x ", {.foreground = color(R::label),
                        .background = color(R::quaternaryLabel, 0.45),
                        .size = 11.5, .family = FontFamily::monospaced}},
              {u"b", {.background = std::optional<StyledColor>{}, .weight = FontWeight::semibold}},
              {u"c", {.italic = true}},
              {u"label", {.foreground = color(R::link), .weight = FontWeight::semibold,
                          .underline = true}},
              {u"[d] (e) **open `lone", {.foreground = color(R::label),
                                         .weight = FontWeight::regular, .underline = false}}}},
        MarkdownCase{"emptyLinkLabelLeavesNothing", "x[](y)z", u"xz"},
        MarkdownCase{"codeFenceWithLabel",
             "Text\n```swift\nlet a = 1\n```\nafter",
             u"Text\nSWIFT\nlet a = 1\nafter",
             false,
             {{u"SWIFT\n", {.foreground = color(R::secondaryLabel),
                            .background = color(R::quaternaryLabel, 0.35),
                            .weight = FontWeight::semibold, .size = 9.5,
                            .family = FontFamily::monospaced,
                            .paragraph = ParagraphStyle{.spacingBefore = 4, .spacingAfter = 2,
                                                        .firstLineHeadIndent = 10}}},
              {u"let", {.foreground = color(R::systemPurple),
                        .background = color(R::quaternaryLabel, 0.32), .size = 11.5,
                        .paragraph = kCode}},
              {u"1", {.foreground = color(R::systemOrange)}}}},
        MarkdownCase{"diffFenceHasNoBlockBackground",
             "```Diff\n-a\n+b\n```",
             u"DIFF\n-a\n+b",
             false,
             {{u"-a", {.foreground = color(R::systemRed), .paragraph = kCode}},
              {u"\n", {.background = std::optional<StyledColor>{}}, 1},
              {u"+", {.foreground = color(R::systemGreen),
                      .background = color(R::systemGreen, 0.09)}},
              {u"b", {.background = color(R::systemGreen, 0.35)}}}},
        MarkdownCase{"patchFenceIsCode",
             "```patch\n-a\n```",
             u"PATCH\n-a",
             false,
             {{u"-a", {.foreground = color(R::label),
                       .background = color(R::quaternaryLabel, 0.32)}}}},
        MarkdownCase{"unterminatedFenceStillShows", "```\nlet x\n", u"let x\n",
             false,
             {{u"let", {.foreground = color(R::systemPurple), .paragraph = kCode}}}},
        MarkdownCase{"openingFenceOnLastLineShowsNothing", "hi\n```py", u"hi"},
        MarkdownCase{"crlfRuleAndQuoteArePlainParagraphs",
             "---\r\n>\r\n",
             u"---\r\n>\r",
             false,
             {{u"---\r", {.paragraph = kBody}}, {u">\r", {.paragraph = kBody}}}},
        MarkdownCase{"secondaryMutesTextButNotAccents",
             "# H\npara `c` [l](u)\n- item\n---\n```\nx\n```",
             u"H\npara  c  l\n\u2022 item\n" + std::u16string(24, u'\u2500') + u"\nx",
             true,
             {{u"H", {.foreground = color(R::secondaryLabel)}},
              {u"para", {.foreground = color(R::secondaryLabel)}},
              {u" c ", {.foreground = color(R::label)}},
              {u"l", {.foreground = color(R::link)}},
              {u"\u2022 ", {.foreground = color(R::controlAccent, 0.85)}},
              {u"item", {.foreground = color(R::secondaryLabel)}},
              {std::u16string(24, u'\u2500'), {.foreground = color(R::tertiaryLabel)}},
              {u"x", {.foreground = color(R::label),
                      .background = color(R::quaternaryLabel, 0.32)}}}}),
    [](const ::testing::TestParamInfo<MarkdownCase>& param) { return std::string(param.param.name); });

// Guards against walking the text by code unit, where the asterisk would be seen apart from its
// accent and could open emphasis up to the second asterisk.
TEST(MarkdownText, InlineWalkTreatsCombinedCharactersAsOne) {
    // "*" followed by a combining mark is one character, not an emphasis marker.
    const StyledText styled =
        ChatMarkdownFormatter::format(std::string_view("a *\xCC\x81 b* c"), kBase, false);
    // Both asterisks stay: the first is part of a combined character, which leaves the second
    // without a partner.
    EXPECT_EQ(utf8(styled.text()), "a *\xCC\x81 b* c");
    // Nine UTF-16 units are the whole text, the accent counting as one although it takes two
    // bytes. No part of it may be italic.
    EXPECT_TRUE(spanMatches(styled, {.location = 0, .length = 9, .italic = false}));
}

} // namespace
