// ctest-labels: s20
// The keyboard list: which keys reach the owner and what a context click selects.
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>
#include <gtest/gtest.h>

#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace {

using vaveviv::app::KeyboardListView;

// GoogleTest builds a new fixture for each test, so the counters start at zero every time. The
// model is declared before the list and so is destroyed after it; the view never outlives its
// data.
struct ListFixture : ::testing::Test {
    QStandardItemModel model{4, 1};
    KeyboardListView list;
    int activated = 0, cancelled = 0, entered = 0, parent = 0;
    void SetUp() override {
        list.setModel(&model);
        list.setSelectionBehavior(QAbstractItemView::SelectRows);
        // Several rows have to be selectable at once, because the context click test starts from
        // two selected rows and expects one.
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        list.resize(300, 400);
        list.show();
        list.setFocus();
        list.onActivate = [this] { ++activated; };
        list.onCancel = [this] { ++cancelled; };
        list.onEnterFolder = [this] { ++entered; };
        list.onParent = [this] { ++parent; };
    }
};

// Enter is sent with the keypad modifier, so a handler that accepted only unmodified keys would
// miss it. The first three presses bring the count to 3, and the Control, Alt and Meta presses
// must leave it there.
TEST_F(ListFixture, ReturnEnterAndShiftReturnActivateButCommandModifiersDoNot) {
    QTest::keyClick(&list, Qt::Key_Return);
    QTest::keyClick(&list, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(&list, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(activated, 3);
    for (auto modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        QTest::keyClick(&list, Qt::Key_Return, modifier);
    }
    EXPECT_EQ(activated, 3);
    QTest::keyClick(&list, Qt::Key_Escape);
    QTest::keyClick(&list, Qt::Key_Right);
    QTest::keyClick(&list, Qt::Key_Left);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(parent, 1);
}

TEST_F(ListFixture, DisabledListRaisesNothing) {
    list.setEnabled(false);
    for (auto key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Right}) {
        QTest::keyClick(&list, key);
    }
    // The counters only go up, so a sum of zero means that each of them is zero.
    EXPECT_EQ(activated + cancelled + entered + parent, 0);
}

TEST_F(ListFixture, ArrowsWithoutCallbacksMoveAsInAPlainTable) {
    list.onEnterFolder = nullptr;
    list.selectRow(1);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.currentIndex().row(), 2);
    // Right is pressed here with no callback set to take it.
    QTest::keyClick(&list, Qt::Key_Right);
    EXPECT_EQ(entered, 0);
}

TEST_F(ListFixture, ContextClickSelectsExactlyTheRowAndAsksForItsMenu) {
    std::vector<int> asked;
    // Row 2 gets no menu and any other row gets one. The list is the menu's parent and deletes it
    // with itself.
    list.contextMenuForRow = [&](int row) -> QMenu* {
        asked.push_back(row);
        return row == 2 ? nullptr : new QMenu(&list);
    };
    list.selectRow(0);
    // Select without Clear adds row 1 to row 0, so two rows are selected before the click on row 2
    // has to replace them both.
    list.selectionModel()->select(model.index(1, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto rowTwo = list.visualRect(model.index(2, 0)).center();
    EXPECT_EQ(list.menuAt(rowTwo), nullptr);
    EXPECT_EQ(asked, std::vector<int>{2});
    const auto rows = list.selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().row(), 2);
    // Four rows do not fill a list 400 pixels high, so a point 2 pixels above the viewport's lower
    // edge lies on no row. The owner is not asked again and row 2 stays selected.
    const auto below = QPoint(10, list.viewport()->height() - 2);
    EXPECT_EQ(list.menuAt(below), nullptr);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(list.selectionModel()->selectedRows().front().row(), 2);
    EXPECT_NE(list.menuAt(list.visualRect(model.index(3, 0)).center()), nullptr);
}

} // namespace
