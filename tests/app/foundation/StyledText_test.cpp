// ctest-labels: s25
// The styled-text value, the UTF-16 helpers and pattern search it is built with.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "foundation/StyledTextTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using namespace vaveviv::core::testing;

// Attributes from this helper differ in the colour role alone, so whether two runs may merge
// depends only on the role passed in.
TextAttributes attributesWith(ColorRole role) {
    TextAttributes attributes;
    attributes.foreground = {role, 1.0};
    return attributes;
}

std::vector<StyledRun> runsOf(const StyledText& text) { return text.runs(); }

// Neighbours with equal attributes must join whether they come from a string or from another
// styled text, and a style used twice must be stored once.
TEST(StyledTextValue, AppendMergesEqualNeighboursAndSharesStyles) {
    StyledText text(u"ab", attributesWith(ColorRole::label));
    text.append(u"cd", attributesWith(ColorRole::label));
    // Empty text must add neither a run nor a break between its neighbours.
    text.append(u"", attributesWith(ColorRole::link));
    text.append(u"ef", attributesWith(ColorRole::link));
    StyledText tail(u"gh", attributesWith(ColorRole::link));
    tail.append(u"ij", attributesWith(ColorRole::label));
    text.append(tail);
    EXPECT_EQ(text.text(), u"abcdefghij");
    // Each run is location, length and index into the styles. "ab" and "cd" join to 0..4; "ef"
    // joins "gh" across the appended text to 4..8. "ij" had the second style in its own text but
    // must be renumbered to style 0 here.
    EXPECT_EQ(runsOf(text), (std::vector<StyledRun>{{0, 4, 0}, {4, 4, 1}, {8, 2, 0}}));
    EXPECT_EQ(text.styles().size(), 2u);
}

TEST(StyledTextValue, UpdateSplitsRunsAndMergesThemBack) {
    StyledText text(u"abcdef", attributesWith(ColorRole::label));
    // Cuts the single run 0..6 into 0..2, 2..4 and 4..6, with only the middle one underlined.
    text.update(2, 2, [](TextAttributes& a) { a.underline = true; });
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_TRUE(spanMatches(text, {.location = 2, .length = 2, .underline = true}));
    EXPECT_TRUE(spanMatches(text, {.location = 4, .length = 2, .underline = false}));
    // Clamped to the text; nothing outside it changes.
    text.update(5, 10, [](TextAttributes& a) { a.underline = true; });
    // This range starts past the end of the six units, so it must be a no-op, whereas the update
    // before it still reaches unit 5.
    text.update(10, 2, [](TextAttributes& a) { a.underline = true; });
    EXPECT_TRUE(spanMatches(text, {.location = 5, .length = 1, .underline = true}));
    // Clearing the underline makes all runs equal again, so they must fold into one run and the
    // underlined style must leave the style list.
    text.update(0, 6, [](TextAttributes& a) { a.underline = false; });
    EXPECT_EQ(runsOf(text), (std::vector<StyledRun>{{0, 6, 0}}));
    EXPECT_EQ(text.styles().size(), 1u);
}

TEST(StyledTextValue, UpdateAllFoldsStylesThatBecomeEqual) {
    StyledText text(u"ab", attributesWith(ColorRole::label));
    text.append(u"cd", attributesWith(ColorRole::link));
    // Two different styles turn into the same red one, so both the runs and the style list must
    // shrink from two to one.
    text.updateAll([](TextAttributes& a) { a.foreground = {ColorRole::systemRed, 1.0}; });
    EXPECT_EQ(runsOf(text), (std::vector<StyledRun>{{0, 4, 0}}));
    EXPECT_EQ(text.styles().size(), 1u);
}

// The painter must give the same result as updating a styled text directly, including overlaps,
// where the later paint wins, and a range that runs past the end.
TEST(StyledTextValue, PainterMatchesStepwiseUpdates) {
    const std::u16string chars = u"0123456789";
    StyledTextPainter painter(chars, attributesWith(ColorRole::label));
    StyledText stepwise(chars, attributesWith(ColorRole::label));
    // Worked through, units 0..3 end as label, 3 as red, 4 as blue, 5..7 as red, 7 as label and
    // 8..10 as link, the last paint being clamped from 17 to 10.
    const struct {
        std::size_t location, length;
        ColorRole role;
    } paints[] = {{2, 5, ColorRole::systemRed}, {4, 1, ColorRole::systemBlue},
                  {0, 3, ColorRole::label}, {8, 9, ColorRole::link}};
    for (const auto& p : paints) {
        const auto paint = [&](TextAttributes& a) { a.foreground = {p.role, 1.0}; };
        painter.update(p.location, p.length, paint);
        stepwise.update(p.location, p.length, paint);
    }
    // Finishing needs an rvalue and uses the painter up, so it comes after the last paint.
    const StyledText painted = std::move(painter).finish();
    EXPECT_EQ(painted, stepwise);
    // Compared apart from the values, so the cuts and the style numbering must agree as well.
    EXPECT_EQ(runsOf(painted), runsOf(stepwise));
    // Shows that equality does look at attributes; without it, a comparison of characters alone
    // would pass above.
    EXPECT_FALSE(painted == StyledText(chars, attributesWith(ColorRole::label)));
}

TEST(StyledTextValue, NamedStylesAreShorthands) {
    const auto added = namedTextStyle("diff.added", 11);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->foreground, (StyledColor{ColorRole::systemGreen, 1.0}));
    EXPECT_EQ(added->background, (StyledColor{ColorRole::systemGreen, 0.09}));
    EXPECT_EQ(added->font.family, FontFamily::monospaced);
    EXPECT_EQ(namedTextStyle("muted", 12)->foreground.role, ColorRole::secondaryLabel);
    EXPECT_EQ(namedTextStyle("muted", 12)->font.family, FontFamily::system);
    // An unknown name yields no style at all, not a default one.
    EXPECT_FALSE(namedTextStyle("diff.unknown", 12));
}

TEST(Utf16Text, RoundTripAndReplacement) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(utf16(text), u"a\u00E9\U0001F600");
    EXPECT_EQ(utf8(utf16(text)), text);
    // Input that cannot be converted becomes U+FFFD in both directions: here a stray byte, and
    // below an unpaired surrogate, whose replacement is the three bytes EF BF BD.
    EXPECT_EQ(utf16("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(utf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

// Boundaries are UTF-16 offsets and include both 0 and the end, so empty text still has one. CR
// LF, a letter with its combining accent, and an emoji with its skin tone (two surrogate pairs,
// hence 4) have no boundary inside.
TEST(Utf16Text, CharacterBoundaries) {
    const struct {
        std::u16string text;
        std::vector<std::size_t> boundaries;
    } cases[] = {
        {u"", {0}},
        {u"ab", {0, 1, 2}},
        {u"a\r\nb", {0, 1, 3, 4}},
        {u"e\u0301x", {0, 2, 3}},
        {u"\U0001F600!", {0, 2, 3}},
        {u"\U0001F44D\U0001F3FD", {0, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(characterBoundaries(c.text), c.boundaries) << utf8(c.text);
}

TEST(RegexUtf16, RangesCountUnitsAndNamesAreEscaped) {
    const Regex words(R"(\w+)");
    // The emoji takes two units and the space one, so the first word starts at 3 and ends before
    // 6. Counted in UTF-8 bytes it would be 5 to 9.
    const auto found = words.findAll(std::u16string_view(u"\U0001F600 ab\u00E9 c"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].begin, 3u);
    EXPECT_EQ(found[0].end, 6u);
    EXPECT_EQ(words.countMatches("a b c"), 3u);
    EXPECT_TRUE(words.findAll(std::u16string_view()).empty());

    // Escaping must take away each character's special meaning: an unescaped dot would also match
    // "OuterXInner" and give 2. The last row checks that bytes outside ASCII come through escaping
    // intact.
    const struct {
        const char* literal;
        const char* text;
        std::size_t count;
    } cases[] = {
        {"Outer.Inner", "Outer.Inner OuterXInner", 1},
        {"$el", "$el x$el", 2},
        {"a+b(c)[d]{e}^|?*\\", "a+b(c)[d]{e}^|?*\\", 1},
        {"caf\xC3\xA9", "caf\xC3\xA9 cafe", 1},
    };
    for (const auto& c : cases) {
        const Regex literal(Regex::escaped(c.literal));
        // Stops at a pattern that does not compile, so that a count is not taken from it.
        ASSERT_TRUE(literal.compiled()) << c.literal;
        EXPECT_EQ(literal.countMatches(c.text), c.count) << c.literal;
    }
}

} // namespace
