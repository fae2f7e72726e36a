// ctest-labels: s23
// The walkthrough panel's widgets: row heights, a streaming output preview that follows its end
// until the reader scrolls up or selects, copying the held text, the keys of the list and the
// search, a list that keeps the reader's place, and outside text shown as the characters it is.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTextEdit>

#include "TextFitCheck.hpp"
#include "VavevivCode/walkthrough/ActivityCell.hpp"
#include "VavevivCode/walkthrough/ActivityTable.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"
#include "WidgetTestSupport.hpp"
#include "walkthrough/WalkthroughTestSupport.hpp"

namespace {

using vaveviv::app::ActivityCell;
using vaveviv::app::WalkthroughPanel;
using vaveviv::core::Json;
using vaveviv::testing::activity;
using vaveviv::testing::ActivitySpec;
using vaveviv::testing::walkthroughRunRecord;

std::string lines(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// The id stays the same on every call, so configuring a cell again with longer text counts as news
// about one running command.
ActivitySpec command(const std::string& text) {
    return {.id = "cmd",
            .sequence = 2,
            .status = "in_progress",
            .message = "Running tests",
            .itemType = "run_command",
            .previewKind = "output",
            .previewText = text};
}

// Ids and sequence numbers count from 1, so row 0 shows "a1". many(21) is many(20) with one more
// at the end, which is how the tests add a single activity.
std::vector<ActivitySpec> many(int count) {
    std::vector<ActivitySpec> out;
    for (int i = 1; i <= count; ++i)
        out.push_back({.id = "a" + std::to_string(i),
                       .sequence = i,
                       .message = "Read file " + std::to_string(i)});
    return out;
}

// The cell is really shown at a fixed size, because scroll ranges and isVisible() mean little for
// a widget that was never laid out.
struct ShownCell {
    ActivityCell cell;
    ShownCell() {
        cell.resize(520, 400);
        cell.show();
    }
    // The flags are the same on every call, so between two calls only the activity differs.
    void configure(const ActivitySpec& spec) {
        cell.configure(activity(spec), true, true, false, true, {}, {});
    }
    QScrollBar* bar() { return cell.previewText()->verticalScrollBar(); }
    // Also true when there is nothing to scroll, as both values are then 0. A test must first make
    // sure that the bar has a range.
    bool atEnd() { return bar()->value() == bar()->maximum(); }
};

// The cell is either following or holding. The reader's scrolling switches between the two, and
// new text is shown at once only while following.
TEST(ActivityCell, OutputFollowsUntilTheReaderScrollsUpThenHoldsAndFollowsAgainAtTheEnd) {
    ShownCell shown;
    int inspected = 0;
    shown.cell.onInspect = [&] { ++inspected; };
    shown.configure(command(lines(0, 60)));
    // The range must be well above the few pixels that decide between holding and following, or
    // the steps below would prove nothing.
    ASSERT_GT(shown.bar()->maximum(), 40);
    EXPECT_TRUE(shown.atEnd());
    shown.configure(command(lines(0, 80)));
    EXPECT_TRUE(shown.atEnd()) << shown.bar()->value() << " " << shown.bar()->maximum();
    EXPECT_EQ(shown.cell.previewText()->toPlainText().toStdString(), lines(0, 80));

    // The limit is 8 pixels from the end: at 9 the reader counts as reading earlier output, and
    // the cell reports it once through onInspect.
    shown.bar()->setValue(shown.bar()->maximum() - 9);
    EXPECT_EQ(inspected, 1);
    EXPECT_EQ(shown.cell.previewLabel()->text(), "Reading earlier output");
    EXPECT_TRUE(shown.cell.followButton()->isVisible());
    EXPECT_TRUE(shown.cell.copyButton()->text().isEmpty()); // an icon only
    const int held = shown.bar()->value();

    shown.configure(command(lines(0, 90)));
    EXPECT_EQ(shown.cell.previewText()->toPlainText().toStdString(), lines(0, 80));
    EXPECT_TRUE(shown.cell.copyButton()->accessibleName().startsWith("Copy excerpt for "));
    EXPECT_EQ(shown.bar()->value(), held);

    // At 8 pixels the cell follows again. The held-back text is applied without another configure
    // call, and the bar goes to the new end.
    shown.bar()->setValue(shown.bar()->maximum() - 8);
    EXPECT_EQ(shown.cell.previewText()->toPlainText().toStdString(), lines(0, 90));
    EXPECT_TRUE(shown.atEnd());
    EXPECT_FALSE(shown.cell.followButton()->isVisible());
    shown.configure(command(lines(0, 95)));
    EXPECT_TRUE(shown.atEnd());
}

// Replacing the text would destroy the reader's selection, so a selection holds the preview even
// when all of it fits on screen.
TEST(ActivityCell, ASelectionHoldsTheTextAndCopyCopiesWhatIsShown) {
    ShownCell shown;
    shown.configure(command(lines(0, 5)));
    auto cursor = shown.cell.previewText()->textCursor();
    cursor.select(QTextCursor::Document);
    shown.cell.previewText()->setTextCursor(cursor);
    shown.configure(command(lines(0, 9)));
    EXPECT_EQ(shown.cell.previewLabel()->text(), "Selection held");
    // Copying takes the five lines on screen, not the nine already received, so the clipboard
    // matches what the reader sees.
    shown.cell.copyExcerpt();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), lines(0, 5));
    // Clearing the selection applies the newest text.
    cursor.clearSelection();
    // textCursor() returns a copy, so clearing its selection changes nothing in the preview until
    // the cursor is set again.
    shown.cell.previewText()->setTextCursor(cursor);
    EXPECT_EQ(shown.cell.previewText()->toPlainText().toStdString(), lines(0, 9));
}

// Text from outside may contain markup or an ampersand. Labels must show it as it is, and links
// must open the unchanged path.
TEST(ActivityCell, OutsideTextShowsLiterallyAndLinksCarryTheirPaths) {
    ShownCell shown;
    std::vector<std::string> opened;
    shown.cell.configure(activity({.id = "x",
                                   .status = "failed",
                                   .message = "<b>x</b>",
                                   .detail = "<i>d</i> & more",
                                   .files = {"src/a&b.ts"}}),
                         true, false, false, true,
                         [&](const std::string& path) { opened.push_back(path); }, {});
    EXPECT_EQ(shown.cell.titleLabel()->text(), "<b>x</b>");
    // By default a QLabel guesses the format and would draw this title in bold; plain text turns
    // the guessing off.
    EXPECT_EQ(shown.cell.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown.cell.detailLabel()->text(), "<i>d</i> & more");
    // One link for the file, then one for the run's details, which comes last.
    ASSERT_EQ(shown.cell.links().size(), 2U);
    // A button reads a single ampersand as a shortcut mark, so the shown name doubles it. The
    // callback still gets the path with one, and with its folder.
    EXPECT_EQ(shown.cell.links()[0]->text(), "a&&b.ts");
    shown.cell.links()[0]->click();
    EXPECT_EQ(opened, std::vector<std::string>{"src/a&b.ts"});
    EXPECT_EQ(shown.cell.links()[1]->text(), "Inspect run details");
}

// Being shown and having a visible surface are set separately, and both are set here. Tests that
// need a scrolling list pass a smaller height.
struct ShownPanel {
    WalkthroughPanel panel;
    explicit ShownPanel(int height = 900) {
        panel.resize(480, height);
        panel.show();
        panel.setSurfaceVisible(true);
    }
    // The run is "r1" every time, so repeated calls are news about the same run. The final true
    // says the connection is up; the banner test passes false and gets "Connection lost".
    void update(const std::vector<ActivitySpec>& activities, const std::string& state = "running") {
        panel.update({walkthroughRunRecord("r1", state, activities)}, true);
    }
    QScrollBar* bar() { return panel.scrollArea()->verticalScrollBar(); }
};

// Checks the table's computed row height against the height its cell really gets, closed and open.
// If the two drifted apart, rows would overlap or leave gaps.
TEST(WalkthroughPanel, RowHeightsFollowTheCellLayout) {
    ShownPanel shown;
    const ActivitySpec spec{.id = "a",
                            .status = "completed",
                            .files = {"a.ts", "b/c.ts", "d.ts"},
                            .previewKind = "diff",
                            .previewText = "+x"};
    // In a finished run the preview does not open by itself, so the row starts at its closed
    // height of 58.
    shown.update({spec}, "completed");
    auto* table = shown.panel.table();
    ASSERT_EQ(table->rowCount(), 1U);
    EXPECT_EQ(table->rowRect(0).second, 58);
    EXPECT_EQ(table->cell(0)->height(), 58);
    shown.panel.selectActivity("a", true);
    const auto detail = activity(spec).presentedDetail(false, true, false);
    // The detail text gets the table's width less 36, but at least 90, and its height is capped at
    // 64. The layout must use the same limits, or the sum below will not match.
    const double h = std::min(
        std::ceil(ActivityCell::measureDetail(detail, std::max(table->width() - 36.0, 90.0))),
        64.0);
    // Four links of 27 each: three files and the run's details. With a detail height of 64 the row
    // would be 64 + 78 + 108 + 147 = 397.
    EXPECT_EQ(table->rowRect(0).second, h + 78 + 4 * 27 + 147);
    // The table counts in fractions and a widget in whole pixels. The detail height was rounded
    // up, so the cast loses nothing.
    EXPECT_EQ(table->cell(0)->height(), static_cast<int>(h + 78 + 4 * 27 + 147));
    EXPECT_EQ(table->cell(0)->links().size(), 4U);
}

// Both keys toggle, so the second one closes what the first opened. Row 1 is "a2", as the ids
// count from 1.
TEST(WalkthroughPanel, ReturnAndSpaceToggleTheSelectedRow) {
    ShownPanel shown;
    shown.update(many(2), "completed");
    auto* table = shown.panel.table();
    table->selectRow(1);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(shown.panel.model().isExpanded("a2"));
    EXPECT_GT(table->rowRect(1).second, 58);
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_FALSE(shown.panel.model().isExpanded("a2"));
    // The arrow moves the selection from row 1 to row 0.
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(table->selectedRow(), std::optional<std::size_t>(0));
}

TEST(WalkthroughPanel, EscapeInTheSearchResetsANarrowingFilter) {
    ShownPanel shown;
    shown.update(many(3), "completed");
    auto* popup = shown.panel.filterPopup();
    popup->setCurrentIndex(popup->findText("Issues"));
    // Setting the index from code does not emit activated, so the test sends the signal that a
    // user's choice would.
    Q_EMIT popup->activated(popup->currentIndex());
    // None of the three activities is an issue, so the list is empty because of the filter, and
    // the message has to say so.
    EXPECT_TRUE(shown.panel.model().visibleActivities().empty());
    EXPECT_EQ(shown.panel.emptyLabel()->text(),
              "No matching activities. Clear the filter to see all recorded work.");
    EXPECT_TRUE(shown.panel.clearFiltersButton()->isVisible());
    shown.panel.searchField()->setFocus();
    // The search is empty at this point, yet Escape still has work to do: it puts the kind filter
    // back to "All activity".
    QTest::keyClick(shown.panel.searchField(), Qt::Key_Escape);
    EXPECT_EQ(popup->currentText(), "All activity");
    EXPECT_EQ(shown.panel.table()->rowCount(), 3U);
    EXPECT_EQ(shown.panel.coverageLabel()->text(), "3 recorded activities");
    // Of the three messages only "Read file 2" contains this text, and the count changes its
    // wording to show that the list is narrowed.
    QTest::keyClicks(shown.panel.searchField(), "file 2");
    EXPECT_EQ(shown.panel.table()->rowCount(), 1U);
    EXPECT_EQ(shown.panel.coverageLabel()->text(), "1 of 3 activities");
}

TEST(WalkthroughPanel, ANewActivityKeepsTheReadersPlaceUnlessTheListIsAtItsEnd) {
    // Twenty closed rows of 58 need 1160 pixels, far more than this height, so the list must
    // scroll.
    ShownPanel shown(420);
    shown.update(many(20));
    ASSERT_GT(shown.bar()->maximum(), 0);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum()); // a new run starts at the newest
    EXPECT_FALSE(shown.panel.latestButton()->isVisible());
    shown.bar()->setValue(0);
    EXPECT_TRUE(shown.panel.latestButton()->isVisible());
    // The cell's address is kept to show later that the same widget is still in use after the
    // update.
    auto* first = shown.panel.table()->cell(0);
    // The reader is at the top, so the new row must not move the list. The button to the latest
    // activity stays as the hint that there is more below.
    shown.update(many(21));
    EXPECT_EQ(shown.bar()->value(), 0);
    EXPECT_EQ(shown.panel.table()->cell(0), first); // inserted, not reloaded
    EXPECT_EQ(shown.panel.table()->rowCount(), 21U);
    EXPECT_TRUE(shown.panel.latestButton()->isVisible());
    shown.panel.latestButton()->click();
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
    EXPECT_FALSE(shown.panel.latestButton()->isVisible());
    // The click left the list at its end, so from here it follows new rows again.
    shown.update(many(22));
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum());
}

// A list at its end normally follows new activities. A reader who has selected text in a preview
// must keep it in view, so the selection overrules the following.
TEST(WalkthroughPanel, AReaderSelectingPreviewTextIsNotScrolledAway) {
    ShownPanel shown(420);
    auto activities = many(20);
    activities.push_back(command(lines(0, 30)));
    shown.update(activities);
    ASSERT_TRUE(shown.panel.model().isExpanded("cmd")); // a live preview opens by itself
    // Row 20 is the command, which was added after the twenty others.
    auto* cell = shown.panel.table()->cell(20);
    auto* preview = cell->previewText();
    preview->setFocus();
    auto cursor = preview->textCursor();
    cursor.movePosition(QTextCursor::Start);
    // KeepAnchor leaves the start of the selection in place, so this selects the whole first line.
    cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    preview->setTextCursor(cursor);
    ASSERT_TRUE(preview->textCursor().hasSelection());
    // The list is put at its end on purpose. An update would now scroll it, and only the selection
    // can prevent that.
    shown.bar()->setValue(shown.bar()->maximum());
    const int before = shown.bar()->value();
    activities.push_back({.id = "late", .sequence = 40});
    // Focus may arrive with a delay. Updating earlier would test a reader who is not in the
    // preview yet.
    ASSERT_TRUE(vaveviv::testing::waitFor([&] { return QApplication::focusWidget() == preview; }));
    shown.update(activities);
    EXPECT_EQ(shown.panel.table()->rowCount(), 22U);
    // The position stays while the new row makes the list longer, so it is no longer at the end
    // and the button appears.
    EXPECT_EQ(shown.bar()->value(), before);
    EXPECT_TRUE(shown.panel.latestButton()->isVisible());
}

// The header's spinner costs a repaint every 80 ms: it turns only while it can be seen.
TEST(WalkthroughPanel, TheSpinnerTurnsOnlyWhileThePanelIsShown) {
    ShownPanel shown;
    // The same activity is sent each time with a higher sequence number, so these are updates and
    // not new rows.
    shown.update({{.id = "m", .sequence = 3, .status = "in_progress", .message = "Working"}});
    ASSERT_TRUE(shown.panel.spinnerRunning());
    shown.panel.hide();
    EXPECT_FALSE(shown.panel.spinnerRunning()) << "hidden, the spinner's timer stops";
    shown.update({{.id = "m", .sequence = 4, .status = "in_progress", .message = "Still working"}});
    EXPECT_FALSE(shown.panel.spinnerRunning()) << "news while hidden does not start it";
    // No news arrives between hiding and showing, so showing itself must look at the run's state
    // and start the spinner.
    shown.panel.show();
    EXPECT_TRUE(shown.panel.spinnerRunning()) << "shown again while the run works, it turns";
    shown.panel.hide();
    // The last news came while hidden. Showing must not simply restart what hiding stopped, since
    // the run is done by then.
    shown.update({{.id = "m", .sequence = 5, .status = "completed", .message = "Done"}}, "completed");
    shown.panel.show();
    EXPECT_FALSE(shown.panel.spinnerRunning()) << "a run that finished while hidden stays still";
}

// Follows one panel from a live run through a lost connection and a failed load to its disposal.
TEST(WalkthroughPanel, BannerCallbacksAndOutsideText) {
    ShownPanel shown;
    std::vector<std::string> outputs;
    vaveviv::core::WalkthroughCallbacks callbacks;
    // The callback writes to a local list and gets the id of the run whose output was asked for.
    callbacks.onOutput = [&](const std::string& run) { outputs.push_back(run); };
    shown.panel.setCallbacks(std::move(callbacks));
    shown.update({{.id = "m", .sequence = 3, .status = "in_progress", .message = "<b>x</b>"}});
    EXPECT_EQ(shown.panel.stageDetailLabel()->text(), "<b>x</b>");
    EXPECT_EQ(shown.panel.stageDetailLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown.panel.table()->cell(0)->titleLabel()->text(), "<b>x</b>");
    EXPECT_TRUE(shown.panel.spinnerRunning());
    shown.panel.outputButton()->click();
    EXPECT_EQ(outputs, std::vector<std::string>{"r1"});
    // The record still says "running", but without a connection that cannot be known, so the
    // spinner stops and the output button is disabled.
    shown.panel.update({walkthroughRunRecord("r1", "running", {})}, false);
    EXPECT_EQ(shown.panel.stageTitleLabel()->text(), "Connection lost");
    EXPECT_FALSE(shown.panel.spinnerRunning());
    EXPECT_FALSE(shown.panel.outputButton()->isEnabled());
    // The message takes the place of the activity count and comes with a button to try again.
    shown.panel.setLoadMessage(
        std::string("Activity could not be loaded. Recorded work is unchanged."));
    EXPECT_TRUE(shown.panel.retryButton()->isVisible());
    EXPECT_EQ(shown.panel.coverageLabel()->text(),
              "Activity could not be loaded. Recorded work is unchanged.");
    shown.panel.dispose();
    // This update would bring the connection back and enable the button again. After dispose it
    // must do nothing, so the click adds no second output.
    shown.panel.update({walkthroughRunRecord("r1", "running", {})}, true);
    shown.panel.outputButton()->click();
    EXPECT_EQ(outputs.size(), 1U);
}

} // namespace

// At a narrow width, in the room its column gives it, a long row title and caption end in "…"
// with the whole text in their tooltips, and the kind box keeps room for its longest choice.
TEST(WalkthroughPanel, ANarrowPanelElidesRowTextsAndKeepsTheKindBoxWhole) {
    // The last words of this title are cut off at every width tried below, so finding them in a
    // tooltip proves that the full text is kept there.
    const std::string title = "Waiting for your review: python3 -m pytest tests/integration "
                              "--maxfail=1 --durations=20";
    for (const int width : {220, 260, 320, 480}) {
        SCOPED_TRACE(width);
        QWidget column;
        column.resize(width, 900);
        // The column owns the panel, so both go away at the end of each pass and the next width
        // starts fresh.
        auto* panel = new WalkthroughPanel(&column);
        panel->setGeometry(0, 0, width, 900);
        column.show();
        panel->setSurfaceVisible(true);
        panel->update({walkthroughRunRecord("r1", "running",
                                            {{.id = "a",
                                              .status = "in_progress",
                                              .message = title,
                                              .itemType = "run_command"}})},
                      true);
        // The layout has to run before texts and rectangles are measured.
        QApplication::processEvents();
        auto* table = panel->table();
        ASSERT_EQ(table->rowCount(), 1U);
        EXPECT_EQ(vaveviv::testing::unfittedTexts(&column), std::vector<std::string>{});
        bool titled = false;
        // A cell has several labels, and one of them must meet both conditions: a shortened text
        // and a tooltip with the title's end.
        for (auto* label : table->cell(0)->findChildren<QLabel*>())
            if (label->text().endsWith(QStringLiteral("…")) &&
                label->toolTip().contains(QStringLiteral("--durations=20")))
                titled = true;
        EXPECT_TRUE(titled);

        auto* box = panel->filterPopup();
        QStyleOptionComboBox option;
        option.initFrom(box);
        // initFrom copies only the general widget state, so the one combo box setting the style
        // needs here is filled in by hand.
        option.editable = box->isEditable();
        // This is the part of the box that holds the text, without the frame and the arrow.
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        // The box may reach past the room its column gives it, so only the shown part counts. For
        // example, a box 120 wide with a field of 90 spends 30 on frame and arrow; if 100 are
        // shown, 70 are left for the text.
        const QRect shown = vaveviv::testing::shownRect(box);
        // Every choice is measured, not just the current one, so picking a longer one later cannot
        // cut it off.
        for (int i = 0; i < box->count(); ++i)
            EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)),
                      std::min(field.width(), shown.width() - (box->width() - field.width())))
                << box->itemText(i).toStdString();
    }
}
