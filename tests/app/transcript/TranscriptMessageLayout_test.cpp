// ctest-labels: s19
// The transcript card's arithmetic over a measurer that answers in known heights, and what a
// card shows: buttons, titles, labels, the diff header and the probe's fit check.
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/TranscriptMessageLayout.hpp"
#include "transcript/TranscriptTestSupport.hpp"

namespace {

using vaveviv::testing::makeRow;

using vaveviv::core::ColorRole;
using vaveviv::core::FontFamily;
using vaveviv::core::Json;
using vaveviv::core::LayoutRect;
using vaveviv::core::StyledText;
using vaveviv::core::TranscriptCellGeometry;
using vaveviv::core::TranscriptMessageContent;
using vaveviv::core::TranscriptMessageLayout;
using vaveviv::core::TranscriptRow;
using vaveviv::core::TranscriptTextMeasurer;
using vaveviv::core::TranscriptTextSlot;
using ButtonKind = TranscriptMessageContent::ButtonKind;

// Lines of 6-wide characters at a per-slot line height, with fractions to test the rounding.
class FakeMeasurer : public TranscriptTextMeasurer {
public:
    // Height is the line count times the slot's line height. A body of 100 characters at width 382
    // needs 600 / 382 = 1.57, so 2 lines and a height of 33. Empty text still takes one line.
    double height(TranscriptTextSlot slot, const StyledText& text, double width) override {
        // Keeps the last width asked for a slot, which lets a test check the width the layout
        // measured with as well as the frame it produced. A second request for the same slot
        // overwrites the first.
        asked[slot] = width;
        const double lines = std::max(1.0, std::ceil(static_cast<double>(text.size()) * 6 / width));
        return lines * lineHeight(slot);
    }
    static double lineHeight(TranscriptTextSlot slot) {
        switch (slot) {
        case TranscriptTextSlot::title: return 14.4;
        case TranscriptTextSlot::evidence: return 14.2;
        case TranscriptTextSlot::body: return 16.5;
        case TranscriptTextSlot::diff: return 13.1;
        }
        return 0;
    }
    std::map<TranscriptTextSlot, double> asked;
};

const std::string kDiff = "@@ -1,3 +1,3 @@ fn main\n-a\n+b\n context\n-c\n+d\n";

// The tests pick rows by position, for example 3 for the bare agent, 6 for the full diff, 8 for
// "View Diff" alone and 9 for the two buttons. A row inserted before the end shifts those indexes,
// so new ones belong at the end.
std::vector<std::pair<std::string, TranscriptRow>> tableRows() {
    // The three flags passed to makeRow are activity, user and automatic, in that order; the
    // accessibility cases further down tell them apart one by one.
    auto user = makeRow("u", "You", "Please fix the parser.", false, true, false);
    TranscriptRow userCheckpoint = user;
    userCheckpoint.checkpoint = "cp0";
    auto agent = makeRow("a", "ZIVI · Completed", "Done. **All** good.", false, false, false);
    agent.evidence = "Verified · gpt-5";
    auto bare = makeRow("b", "T", "", false, false, false);
    auto activity = makeRow("s", "Activity · 3 · Reading files", "", true, false, false);
    activity.evidence = "Reading";
    TranscriptRow expanded = activity;
    expanded.text = "Details below · code, commands and results are in Walkthrough";
    expanded.actionTitle = "Open in Walkthrough";
    auto diff = makeRow("d", "Diff · a.rs · (+2 / -2)", "", true, false, false);
    diff.diffText = kDiff;
    diff.diffFile = "a.rs";
    diff.diffStats = "(+2 / -2)";
    diff.actionTitle = "Open in Walkthrough";
    // Without a file there is no "View Diff" slot, but the diff box and its row of buttons remain.
    // The row after this one is the reverse: a file with no diff text.
    TranscriptRow diffOnly = diff;
    diffOnly.diffFile.reset();
    diffOnly.actionTitle.reset();
    auto viewOnly = makeRow("v", "Diff · a.rs", "", true, false, false);
    viewOnly.diffFile = "a.rs";
    auto buttons = makeRow("w", "ZIVI · Completed", "ok", false, false, false);
    buttons.actionTitle = "Open in Walkthrough";
    buttons.checkpoint = "cp1";
    return {{"user", user},       {"user with checkpoint", userCheckpoint},
            {"agent", agent},     {"bare agent", bare},
            {"activity", activity}, {"expanded activity", expanded},
            {"diff", diff},       {"diff without file", diffOnly},
            {"View Diff alone", viewOnly}, {"walkthrough and checkpoint", buttons}};
}

// The card's arithmetic written out block by block.
TranscriptMessageLayout expectedLayout(const TranscriptRow& row, double w, bool expanded) {
    // A second, independent computation of the layout, kept beside the real one for comparison. It
    // has a measurer of its own, so its requests do not show up in the widths recorded for the
    // measured layout.
    FakeMeasurer m;
    TranscriptMessageLayout l;
    // The narrowest of 760, the cell less 24 and, for a user row, 86 % of the cell wins, but the
    // card stays at least 120 wide. At 430 a user card is 369.8 wide and another card 406; at 100
    // the 76 left over is raised to 120.
    l.surfaceWidth =
        std::max(120.0, std::min({760.0, w - 24, row.user ? 0.86 * w : w}));
    const double inner = l.surfaceWidth - 24;
    // The title starts 22 to the right of the other blocks, at 34 instead of 12, and is narrower
    // by the same 22. That leaves room for the role mark in front of it.
    l.titleFrame = {34, 12, inner - 22,
                    std::max(std::ceil(m.height(TranscriptTextSlot::title,
                                                TranscriptMessageContent::title(row),
                                                std::max(inner - 22, 1.0))) + 2,
                             20.0)};
    // From here b is the bottom edge of the last block placed. A block sets its top from b and
    // then moves b down, so the order of these steps is the order on the card, and an absent block
    // leaves no gap.
    double b = l.titleFrame.maxY();
    if (row.evidence) {
        l.evidenceFrame = LayoutRect{
            12, b + 5, inner,
            std::ceil(m.height(TranscriptTextSlot::evidence,
                               *TranscriptMessageContent::evidence(row), inner)) + 2};
        b = l.evidenceFrame->maxY();
    }
    if (!row.text.empty()) {
        l.bodyFrame = LayoutRect{12, b + 6, inner,
                                 std::ceil(m.height(TranscriptTextSlot::body,
                                                    *TranscriptMessageContent::body(row),
                                                    inner)) + 4};
        b = l.bodyFrame->maxY();
    }
    if (row.diffText) {
        // The diff text is 20 narrower than its box. The floor of 40 is not reached here, since
        // the smallest card, 120, has 96 inside and 76 for the text.
        const double f = std::max(inner - 20, 40.0);
        const auto shown = *TranscriptMessageContent::diff(row, expanded);
        const double h = std::ceil(m.height(TranscriptTextSlot::diff,
                                            TranscriptMessageContent::diffText(shown), f)) + 4;
        // This frame is relative to the box, unlike its neighbours, which are relative to the
        // card. The box is h + 34 high: 26 above the text for the header and 8 below it.
        l.diffFieldFrame = LayoutRect{12, 26, f, h};
        l.diffBoxFrame = LayoutRect{12, b + 6, inner, h + 34};
        b = l.diffBoxFrame->maxY();
        l.diffButtonsFrame = LayoutRect{12, b + 5, inner, 24};
        // The open button shares the row with the other diff buttons instead of adding one. The
        // row is reserved whether or not a file is named, so b grows by 29, a gap of 5 and a
        // height of 24, in both cases.
        if (row.diffFile) l.openDiffFrame = l.diffButtonsFrame;
        b += 29;
    } else if (row.diffFile) {
        l.openDiffFrame = LayoutRect{12, b + 5, inner, 24};
        b += 29;
    }
    if (row.actionTitle) {
        l.actionFrame = LayoutRect{12, b + 5, inner, 24};
        b += 29;
    }
    if (row.checkpoint) {
        l.checkpointFrame = LayoutRect{12, b + 5, inner, 24};
        b += 29;
    }
    // The 16 below the last block is added before rounding up, so fractions gathered on the way
    // are rounded once. The bare card ends its title at 32 and becomes 48 high.
    l.height = std::ceil(b + 16);
    return l;
}

// Ten rows, three widths and both expansion states make 60 comparisons of whole layouts. The
// widths reach the minimum of 120, a middle value and the cap of 760.
TEST(TranscriptMessageLayout, FramesStackInOrderForEveryRowAndWidth) {
    for (const auto& [name, row] : tableRows())
        for (const double width : {100.0, 430.0, 1000.0})
            for (const bool expanded : {false, true}) {
                FakeMeasurer measurer;
                const auto layout =
                    TranscriptMessageLayout::measure(row, width, expanded, measurer);
                EXPECT_EQ(layout, expectedLayout(row, width, expanded))
                    << name << " at " << width << (expanded ? " expanded" : "");
            }
}

TEST(TranscriptMessageLayout, KnownCards) {
    const auto rows = tableRows();
    const auto& bare = rows[3].second;
    FakeMeasurer m;
    auto layout = TranscriptMessageLayout::measure(bare, 430, false, m);
    // 430 less 24 is 406. Taking 12 from both sides leaves 382, and the title's indent of 22
    // leaves the 360 expected below.
    EXPECT_EQ(layout.surfaceWidth, 406);
    EXPECT_EQ(layout.titleFrame, (LayoutRect{34, 12, 360, 20})) << "17 high, raised to 20";
    EXPECT_EQ(layout.height, 48);
    EXPECT_EQ(m.asked[TranscriptTextSlot::title], 360);

    // Every card is 120 wide at width 100, wider than the room beside it.
    for (const auto& [name, row] : rows)
        EXPECT_EQ(TranscriptMessageLayout::measure(row, 100, false, m).surfaceWidth, 120) << name;

    const auto& user = rows[0].second;
    layout = TranscriptMessageLayout::measure(user, 1000, false, m);
    // At 1000 the user limit of 860 and the cell limit of 976 are both above the cap, so 760
    // applies. The user card is set to the right, 1000 - 12 - 760 = 228, and the agent's starts at
    // 12.
    EXPECT_EQ(layout.surfaceWidth, 760);
    EXPECT_EQ(layout.surfaceFrame(user, 1000).x, 228);
    const auto& agent = rows[2].second;
    layout = TranscriptMessageLayout::measure(agent, 1000, false, m);
    EXPECT_EQ(layout.surfaceWidth, 760);
    EXPECT_EQ(layout.surfaceFrame(agent, 1000).x, 12);
    // The surface sits 2 below the top of the cell and ends 2 above its bottom, which is why it is
    // 4 lower than the layout's height.
    EXPECT_EQ(layout.surfaceFrame(agent, 1000).y, 2);
    EXPECT_EQ(layout.surfaceFrame(agent, 1000).height, layout.height - 4);

    // The walkthrough button comes first, 5 below the body; the checkpoint 5 below it.
    const auto& buttons = rows[9].second;
    layout = TranscriptMessageLayout::measure(buttons, 430, false, m);
    // These frames are optional, and a block that is missing has none. Checking them first keeps
    // the comparisons below from reading an empty optional.
    ASSERT_TRUE(layout.actionFrame && layout.checkpointFrame && layout.bodyFrame);
    EXPECT_EQ(layout.actionFrame->y, layout.bodyFrame->maxY() + 5);
    EXPECT_EQ(layout.checkpointFrame->y, layout.actionFrame->maxY() + 5);

    // "View Diff" alone: its slot and no box.
    layout = TranscriptMessageLayout::measure(rows[8].second, 430, false, m);
    EXPECT_TRUE(layout.openDiffFrame);
    EXPECT_FALSE(layout.diffBoxFrame);
    EXPECT_FALSE(layout.diffButtonsFrame);
}

TEST(TranscriptMessageContent, ButtonsInPlacementOrderWithTheirTitles) {
    const auto rows = tableRows();
    // Reduces the buttons to kind and title so a whole list can be compared at once, order
    // included. Tooltips and symbols are checked separately at the end.
    const auto kinds = [](const TranscriptRow& row, bool expanded) {
        std::vector<std::pair<ButtonKind, std::string>> out;
        for (const auto& b : TranscriptMessageContent::buttons(row, expanded))
            out.emplace_back(b.kind, b.title);
        return out;
    };
    using List = std::vector<std::pair<ButtonKind, std::string>>;
    EXPECT_EQ(kinds(rows[6].second, false),
              (List{{ButtonKind::viewDiff, "View Diff"},
                    {ButtonKind::copyDiff, "Copy Diff"},
                    {ButtonKind::walkthrough, "Open in Walkthrough"}}))
        << "four changed lines leave nothing out: no expand button";
    // An expanded diff offers "Compress" even when the brief form would leave nothing out, so a
    // reader who expanded it can go back. When collapsed, the button depends on lines being left
    // out.
    EXPECT_EQ(kinds(rows[6].second, true),
              (List{{ButtonKind::viewDiff, "View Diff"},
                    {ButtonKind::copyDiff, "Copy Diff"},
                    {ButtonKind::expandDiff, "Compress"},
                    {ButtonKind::walkthrough, "Open in Walkthrough"}}));
    EXPECT_EQ(kinds(rows[9].second, false),
              (List{{ButtonKind::walkthrough, "Open in Walkthrough"},
                    {ButtonKind::checkpoint, "Checkpoint after reply"}}));
    EXPECT_EQ(kinds(rows[1].second, false),
              (List{{ButtonKind::checkpoint, "Checkpoint before message"}}));
    // The same checkpoint field gets its title from the kind of row: "after reply" for an agent,
    // "before message" for a user and "before repair" for an automatic row.
    auto repair = makeRow("r", "ZIVI · Automatic repair", "", false, false, true);
    repair.checkpoint = "cp";
    EXPECT_EQ(kinds(repair, false), (List{{ButtonKind::checkpoint, "Checkpoint before repair"}}));

    // Fifty added lines are more than the brief form shows, so the expand button appears. With no
    // file and no action title, the copy button moves to the front, which is why index 0 is read
    // below.
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "+line " + std::to_string(i) + "\n";
    auto big = makeRow("g", "Diff", "", true, false, false);
    big.diffText = fifty;
    EXPECT_EQ(kinds(big, false), (List{{ButtonKind::copyDiff, "Copy Diff"},
                                       {ButtonKind::expandDiff, "Expand Full Diff"}}));
    const auto copy = TranscriptMessageContent::buttons(big, false)[0];
    EXPECT_EQ(copy.toolTip, "Copy full unified diff to clipboard");
    const auto view = TranscriptMessageContent::buttons(rows[8].second, false)[0];
    EXPECT_EQ(view.toolTip, "Inspect highlighted working-tree diff for a.rs");
    EXPECT_EQ(view.symbol, "arrow.left.arrow.right.square");
}

TEST(TranscriptMessageContent, AccessibilityLabelsAndRoleMarks) {
    struct Case {
        TranscriptRow row;
        std::string_view label;
    };
    // The diff row also carries the activity flag and differs from the plain activity row by its
    // diff text alone. Its label shows that the diff is considered before the activity.
    auto diff = makeRow("d", "", "", true, false, false);
    diff.diffText = "+x";
    const Case cases[] = {
        {makeRow("r", "", "", false, false, true), "Automatic app repair"},
        {makeRow("u", "", "", false, true, false), "Your message"},
        {diff, "Live highlighted diff"},
        {makeRow("a", "", "", true, false, false), "ZIVI activity"},
        {makeRow("z", "", "", false, false, false), "ZIVI response"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptMessageContent::accessibilityLabel(c.row), c.label) << c.row.id;

    auto activity = makeRow("s", "Activity · 2", "", true, false, false);
    // The chevron points right when collapsed and down when expanded, while the label names what a
    // click will do, followed by the row's title.
    EXPECT_EQ(TranscriptMessageContent::mark(activity, false),
              (TranscriptMessageContent::Mark{true, "chevron.right", "Expand Activity · 2"}));
    EXPECT_EQ(TranscriptMessageContent::mark(activity, true),
              (TranscriptMessageContent::Mark{true, "chevron.down", "Collapse Activity · 2"}));
    // A user row with the activity flag: chevron, secondary title, user alignment.
    auto both = makeRow("x", "You", "", true, true, false);
    EXPECT_TRUE(TranscriptMessageContent::mark(both, false).chevron);
    EXPECT_EQ(TranscriptMessageContent::title(both).attributesAt(0)->foreground.role,
              ColorRole::secondaryLabel);
    EXPECT_EQ(TranscriptMessageContent::mark(makeRow("", "", "", false, true, false), false).symbol,
              "person.crop.circle.fill");
    EXPECT_EQ(TranscriptMessageContent::mark(TranscriptRow(), false).symbol, "sparkles");
}

TEST(TranscriptMessageContent, DiffHeaderSpansAndForms) {
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "+line " + std::to_string(i) + "\n";
    auto row = makeRow("d", "", "", true, false, false);
    row.diffText = fifty;
    row.diffStats = "(+12 / -3)";
    auto brief = *TranscriptMessageContent::diff(row, false);
    // 50 lines less the 8 that the brief form shows.
    EXPECT_EQ(brief.omittedLines, 42);
    auto header = TranscriptMessageContent::diffHeader(row, brief);
    const std::u16string expected = u"BRIEF DIFF \u00B7 +12 -3 \u00B7 Click to expand";
    ASSERT_EQ(header.text(), expected);
    EXPECT_EQ(header.attributesAt(0)->foreground.role, ColorRole::secondaryLabel);
    EXPECT_EQ(header.attributesAt(0)->font.size, 10);
    // The positions follow from the expected string: "+12" covers 13 to 15, the space is 16, "-3"
    // covers 17 and 18, and the hint starts at 22.
    const auto plus = *header.attributesAt(13);
    EXPECT_EQ(plus.foreground.role, ColorRole::systemGreen);
    EXPECT_EQ(plus.font.family, FontFamily::monospaced);
    EXPECT_EQ(header.attributesAt(16)->font.family, FontFamily::system) << "the space";
    EXPECT_EQ(header.attributesAt(17)->foreground.role, ColorRole::systemRed);
    EXPECT_EQ(header.attributesAt(22)->foreground.role, ColorRole::tertiaryLabel);

    auto full = *TranscriptMessageContent::diff(row, true);
    EXPECT_EQ(full.shownText, fifty);
    EXPECT_EQ(TranscriptMessageContent::diffHeader(row, full).text(),
              u"FULL DIFF \u00B7 +12 -3");
    // The live flag on the row decides the heading, not the diff passed in: the same full diff now
    // reads as streaming, and its heading turns teal.
    row.diffLive = true;
    header = TranscriptMessageContent::diffHeader(row, full);
    EXPECT_EQ(header.text(), u"LIVE STREAMING DIFF \u00B7 +12 -3");
    EXPECT_EQ(header.attributesAt(0)->foreground.role, ColorRole::systemTeal);

    // Stats are split into a green and a red part only in the form "(+a / -b)". Three parts, or no
    // parentheses, are shown as they stand in the secondary colour, which the last character
    // confirms.
    for (const std::string stats : {"(+1 / -2 / -3)", "+1 -2"}) {
        row.diffStats = stats;
        header = TranscriptMessageContent::diffHeader(row, full);
        EXPECT_EQ(header.text(), u"LIVE STREAMING DIFF \u00B7 " +
                                     std::u16string(stats.begin(), stats.end()));
        EXPECT_EQ(header.attributesAt(header.size() - 1)->foreground.role,
                  ColorRole::secondaryLabel)
            << stats;
    }
    EXPECT_EQ(TranscriptMessageContent::diffBoxToolTip(true), "Click to compress diff");
    EXPECT_EQ(TranscriptMessageContent::diffBoxToolTip(false), "Click to expand full diff");
}

TEST(TranscriptCellGeometry, FitCheckAndIssueReport) {
    EXPECT_EQ((LayoutRect{12, 2, 120.5, 44}).description(), "{{12, 2}, {120.5, 44}}");
    TranscriptCellGeometry g;
    g.cellBounds = {0, 0, 300, 60};
    g.surfaceFrame = {12, 2, 276, 56};
    g.labels = {{{34, 12, 230, 20}, "title"}, {{12, 38, 252, 10}, std::string(100, 'x')}};
    EXPECT_TRUE(g.contentFits());
    EXPECT_FALSE(g.layoutIssue("r"));
    // The right edge becomes 25.5 + 276 = 301.5, beyond the 301 that the tolerance allows.
    // layoutIssue then has a report to return, where it returned nothing for the fitting card.
    g.surfaceFrame.x = 25.5; // past the cell's edge grown by one
    ASSERT_FALSE(g.contentFits());
    const auto issue = *g.layoutIssue("r");
    EXPECT_EQ(issue["row"], "r");
    EXPECT_EQ(issue["cell"], "{{0, 0}, {300, 60}}");
    EXPECT_EQ(issue["surface"], "{{25.5, 2}, {276, 56}}");
    // A label's text is cut to 80 characters in the report, so a long message cannot swell it.
    EXPECT_EQ(issue["labels"][1]["text"], std::string(80, 'x'));
    EXPECT_EQ(issue["labels"][0]["frame"], "{{34, 12}, {230, 20}}");
    g.surfaceFrame.x = 12;
    // The field is relative to its box: 10 + 21 = 31 overruns the height of 30 by one. Lowered to
    // 20 it ends exactly on the edge, which still fits.
    g.diffBoxFrame = LayoutRect{12, 20, 252, 30};
    g.diffFieldFrame = LayoutRect{12, 10, 232, 21};
    EXPECT_FALSE(g.contentFits()) << "the text overruns its box";
    g.diffFieldFrame->height = 20;
    EXPECT_TRUE(g.contentFits());
}

} // namespace
