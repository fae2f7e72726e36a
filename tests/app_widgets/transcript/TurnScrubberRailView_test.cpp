// ctest-labels: s19
// The turn rail on screen (dots, hover, click) and the transcript's warning before it resizes.
#include <QApplication>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "VavevivCode/transcript/TranscriptScrollView.hpp"
#include "VavevivCode/transcript/TurnScrubberRailView.hpp"

namespace {

namespace app = vaveviv::app;
using Item = app::TurnScrubberRailView::TurnItem;

// A turn's rowIndex is ten times its index, so a test can tell which of the two the rail hands
// out: turn 1 carries row 10.
std::vector<Item> turns(int n) {
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) {
        Item item;
        item.index = i;
        item.rowIndex = 10 * i;
        item.preview = "turn " + std::to_string(i);
        items.push_back(item);
    }
    return items;
}

// sendEvent delivers before it returns, so the next expectation already sees the effect. A move
// reports no held buttons and therefore counts as hovering, not dragging.
void send(QWidget& w, QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

TEST(TurnScrubberRailView, DotsHoverAndClick) {
    app::TurnScrubberRailView rail;
    rail.resize(18, 600);
    // A single turn leaves nothing to move between, so the rail hides; three turns bring it back.
    rail.setTurns(turns(1));
    EXPECT_TRUE(rail.isHidden());
    rail.setTurns(turns(3));
    EXPECT_FALSE(rail.isHidden());
    EXPECT_EQ(rail.width(), 18);
    const auto dots = rail.dotCenters();
    // The first centre sits 12 from the top and the others follow 24 apart: 12, 36, 60.
    EXPECT_EQ(dots[0].y, 12);
    EXPECT_EQ(dots[1].y, 36);
    EXPECT_EQ(dots[2].y, 60);
    rail.resize(18, 300);
    // At 24 apart the last of forty dots would sit at 12 + 39 * 24 = 948. In 300 pixels the gap
    // shrinks instead, so the last dot lands 12 above the bottom, at 288.
    rail.setTurns(turns(40));
    EXPECT_EQ(rail.dotCenters().front().y, 12);
    EXPECT_DOUBLE_EQ(rail.dotCenters().back().y, 288);

    rail.resize(18, 600);
    rail.setTurns(turns(3));
    std::vector<std::int64_t> selected;
    rail.onSelectTurn = [&](std::int64_t row) { selected.push_back(row); };
    send(rail, QEvent::MouseMove, {9, 45}); // 9 from the second dot
    EXPECT_FALSE(rail.hoveredIndex());
    EXPECT_TRUE(rail.toolTip().isEmpty());
    // No press is sent, so the release alone selects. It takes the nearest dot even outside the
    // hover circle: 45 is 9 from the dot at 36 and 15 from the one at 60.
    send(rail, QEvent::MouseButtonRelease, {9, 45});
    EXPECT_EQ(selected, std::vector<std::int64_t>{10}) << "a click 9 away selects";
    // Now 4 from the centre at 36, which is inside the hover circle.
    send(rail, QEvent::MouseMove, {9, 40});
    EXPECT_EQ(rail.hoveredIndex(), 1U);
    EXPECT_TRUE(rail.toolTip().contains("turn 1"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&rail, &leave);
    EXPECT_FALSE(rail.hoveredIndex());

    // Dots 10 apart (squeezed): where the hover circles overlap the earlier dot wins.
    rail.resize(18, 44);
    // At height 44 the centres are 12, 22 and 32, so 17 lies 5 from both the first and the second.
    send(rail, QEvent::MouseMove, {9, 17});
    EXPECT_EQ(rail.hoveredIndex(), 0U);
}

TEST(TranscriptScrollView, WarnsWithTheStateBeforeTheResize) {
    QStandardItemModel rows;
    for (int i = 0; i < 100; ++i) {
        auto* item = new QStandardItem(QString::number(i));
        // A hundred rows of 20 pixels make the content far taller than the view, which gives the
        // scroll bar a range.
        item->setSizeHint(QSize(100, 20));
        rows.appendRow(item);
    }
    app::TranscriptScrollView view;
    view.setModel(&rows);
    // Per-pixel scrolling makes the bar's values pixels, so the 100 expected below is a distance
    // and not a row number.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(300, 300);
    view.show();
    // The first show and layout finish before the callback is set, so their resizes are not
    // counted.
    QApplication::processEvents();
    std::vector<std::tuple<bool, double, double>> warnings;
    view.beforeResize = [&](bool bottom, double x, double y) { warnings.emplace_back(bottom, x, y); };
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    // Read before the resize: a shorter view raises the maximum, and this value would then no
    // longer be the bottom.
    const double bottom = view.verticalScrollBar()->value();
    view.resize(300, 200);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], std::make_tuple(true, 0.0, bottom));
    view.verticalScrollBar()->setValue(100);
    view.resize(300, 250);
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_EQ(warnings[1], std::make_tuple(false, 0.0, 100.0));
    // Qt sends no resize event when the size stays the same.
    view.resize(300, 250);
    EXPECT_EQ(warnings.size(), 2U) << "no change, no warning";
}

} // namespace
