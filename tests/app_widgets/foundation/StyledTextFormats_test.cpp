// ctest-labels: s25
// The styled-text mapping: documents built from highlighted code and Markdown carry each run's
// font, colours and underline, and each line's paragraph spacing, in both appearances.
#include <QApplication>
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCodeCore/transcript/ChatMarkdownFormatter.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace {

using namespace vaveviv::app;
using namespace vaveviv::core;

// Highlighted code and Markdown are turned into text documents here, and the formats that arrive
// at chosen characters and lines are read back. Character checks go through formatAt, which sets
// the cursor one past the wanted character because charFormat() describes the character before the
// cursor: position 0 is read with the cursor at 1. The document tests run once per appearance and
// take their expected colours from StyledTextFormats::color, so they check which role and opacity
// a run carries. The last test checks that colour function itself, along with the choice of
// appearance from a palette.
QTextCharFormat formatAt(QTextDocument& document, int position) {
    QTextCursor cursor(&document);
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

class StyledTextDocument : public ::testing::TestWithParam<Appearance> {};

TEST_P(StyledTextDocument, DiffRunsAndLinesMatchTheirFormats) {
    const Appearance appearance = GetParam();
    // The 11 is the point size that each run is expected to have below.
    const StyledText styled =
        CodeOutline::highlight(std::string_view("-let a = 1\n+let a = 2\n"), true, 11);
    QTextDocument document;
    StyledTextFormats::fill(document, styled, appearance);
    EXPECT_EQ(document.toPlainText(), QString::fromUtf8("-let a = 1\n+let a = 2\n"));

    const QColor red = StyledTextFormats::color({ColorRole::systemRed, 1.0}, appearance);
    const QColor green = StyledTextFormats::color({ColorRole::systemGreen, 1.0}, appearance);
    // Positions count from 0 through both lines, the line break being 10. So 0 is the minus sign,
    // 3 the "t" of the first "let", 9 the digit 1, 12 the "l" of the second "let" and 20 the digit
    // 2.
    const struct {
        int position;
        QColor foreground;
        QColor background;
        int weight;
    } cases[] = {
        {0, red, StyledTextFormats::color({ColorRole::systemRed, 0.09}, appearance),
         QFont::DemiBold},
        {3, red, StyledTextFormats::color({ColorRole::systemRed, 0.09}, appearance),
         QFont::Normal},
        {9, red, StyledTextFormats::color({ColorRole::systemRed, 0.32}, appearance),
         QFont::DemiBold},
        {12, green, StyledTextFormats::color({ColorRole::systemGreen, 0.09}, appearance),
         QFont::Normal},
        {20, green, StyledTextFormats::color({ColorRole::systemGreen, 0.35}, appearance),
         QFont::DemiBold},
    };
    // The expected family is asked from the system, so the test does not depend on which fixed
    // font a machine has.
    const QString fixedFamily = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    for (const auto& c : cases) {
        const QTextCharFormat format = formatAt(document, c.position);
        EXPECT_EQ(format.foreground().color(), c.foreground) << c.position;
        EXPECT_EQ(format.background().color(), c.background) << c.position;
        EXPECT_EQ(format.fontWeight(), c.weight) << c.position;
        EXPECT_DOUBLE_EQ(format.font().pointSizeF(), 11.0) << c.position;
        EXPECT_EQ(format.font().family(), fixedFamily) << c.position;
    }
    // findBlock() takes a character position, not a line number; 12 lies in the second line, which
    // starts at 11.
    const QTextBlockFormat block = document.findBlock(12).blockFormat();
    EXPECT_DOUBLE_EQ(block.lineHeight(), 2.5);
    // With this type the 2.5 is extra space between lines, not the height of a line.
    EXPECT_EQ(block.lineHeightType(), QTextBlockFormat::LineDistanceHeight);
    // A margin of 14 with an indent of -14 starts the first line at 0 and wrapped lines at 14, so
    // a long line hangs clear of its plus or minus sign.
    EXPECT_DOUBLE_EQ(block.leftMargin(), 14.0);
    EXPECT_DOUBLE_EQ(block.textIndent(), -14.0);
}

TEST_P(StyledTextDocument, MarkdownBlocksAndInlineRuns) {
    const Appearance appearance = GetParam();
    const StyledText styled = ChatMarkdownFormatter::format(
        std::string_view("# Title\n- item [link](x)\n> quote"), 13, false);
    QTextDocument document;
    StyledTextFormats::fill(document, styled, appearance);
    const QString text = document.toPlainText();
    // The Markdown signs are gone from the text: the heading mark is dropped, the dash becomes a
    // bullet, the quote sign becomes a bar, and the link keeps its label but not its target.
    ASSERT_EQ(text, QString::fromUtf8("Title\n\u2022 item link\n\u258E quote"));

    const QTextCharFormat title = formatAt(document, 0);
    // The heading is larger than the base size of 13 by 3 * 1.1, which gives 16.3 points.
    EXPECT_DOUBLE_EQ(title.font().pointSizeF(), 13 + 3 * 1.1);
    EXPECT_EQ(title.fontWeight(), QFont::DemiBold);
    EXPECT_EQ(title.foreground().color(),
              StyledTextFormats::color({ColorRole::label, 1.0}, appearance));
    EXPECT_DOUBLE_EQ(document.findBlock(0).blockFormat().topMargin(), 0.0);
    EXPECT_DOUBLE_EQ(document.findBlock(0).blockFormat().bottomMargin(), 3.0);

    // The bullet is at position 6, after "Title" and its line break; it serves both to read the
    // bullet's colour and to find the list's block.
    const int bullet = static_cast<int>(text.indexOf(QChar(0x2022)));
    EXPECT_EQ(formatAt(document, bullet).foreground().color(),
              StyledTextFormats::color({ColorRole::controlAccent, 0.85}, appearance));
    const QTextBlockFormat list = document.findBlock(bullet).blockFormat();
    EXPECT_DOUBLE_EQ(list.leftMargin(), 18.0);
    // The indent is -12 from a margin of 18, so the bullet starts at 6 and wrapped lines at 18.
    EXPECT_DOUBLE_EQ(list.textIndent(), 6.0 - 18.0);
    EXPECT_DOUBLE_EQ(list.bottomMargin(), 3.5);

    const QTextCharFormat link = formatAt(document, static_cast<int>(text.indexOf("link")));
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(),
              StyledTextFormats::color({ColorRole::link, 1.0}, appearance));
    // The word just before the link must stay plain, which shows that the underline does not spill
    // out of the link's own run.
    EXPECT_FALSE(formatAt(document, static_cast<int>(text.indexOf("item"))).fontUnderline());

    const int quote = static_cast<int>(text.indexOf("quote"));
    EXPECT_EQ(formatAt(document, quote).foreground().color(),
              StyledTextFormats::color({ColorRole::secondaryLabel, 1.0}, appearance));
    // This is -8, a shallower hang than the -12 of the list item above.
    EXPECT_DOUBLE_EQ(document.findBlock(quote).blockFormat().textIndent(), 10.0 - 18.0);
}

// Each StyledTextDocument test runs twice, and the function at the end gives the runs readable
// names, "light" and "dark".
INSTANTIATE_TEST_SUITE_P(Appearances, StyledTextDocument,
                         ::testing::Values(Appearance::light, Appearance::dark),
                         [](const ::testing::TestParamInfo<Appearance>& param) {
                             return std::string(param.param == Appearance::light ? "light"
                                                                                 : "dark");
                         });

TEST(StyledTextColors, AppearancesDifferAndAlphaScalesTheRolesOwn) {
    const StyledColor label{ColorRole::label, 1.0};
    EXPECT_NE(StyledTextFormats::color(label, Appearance::light),
              StyledTextFormats::color(label, Appearance::dark));
    // The label role is itself 85 % opaque; a fraction of it is a fraction of that.
    const double labelAlpha = StyledTextFormats::color(label, Appearance::dark).alphaF();
    EXPECT_NEAR(labelAlpha, 217.0 / 255.0, 0.01);
    // About 0.851 * 0.05, or 0.043. The tolerance of 0.005 leaves room for rounding to one of 255
    // alpha steps, each about 0.004.
    EXPECT_NEAR(StyledTextFormats::color({ColorRole::label, 0.05}, Appearance::dark).alphaF(),
                labelAlpha * 0.05, 0.005);
    // A code span's box on a role that is already faint stays fainter than the role, so the
    // boxes of neighbouring tokens do not build up to a grey band.
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        const double role =
            StyledTextFormats::color({ColorRole::quaternaryLabel, 1.0}, appearance).alphaF();
        const double span =
            StyledTextFormats::color({ColorRole::quaternaryLabel, 0.45}, appearance).alphaF();
        EXPECT_NEAR(span, role * 0.45, 0.005);
        // For a role with an alpha below about 0.009 the tolerance above would accept a span as
        // strong as the role itself, so the order is checked on its own.
        EXPECT_LT(span, role);
    }
    // This role is fully opaque, so a fraction of it, such as the 0.09 in the diff test, is
    // directly the resulting alpha.
    EXPECT_EQ(StyledTextFormats::color({ColorRole::systemRed, 1.0}, Appearance::light).alpha(),
              255);
    // Only the window and its text colour are set: 30 behind 230 must count as dark, and 240
    // behind 10 as light.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    EXPECT_EQ(StyledTextFormats::appearanceOf(dark), Appearance::dark);
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    EXPECT_EQ(StyledTextFormats::appearanceOf(light), Appearance::light);
}

} // namespace
