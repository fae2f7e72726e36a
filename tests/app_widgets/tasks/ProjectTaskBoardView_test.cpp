// ctest-labels: s22
// The task board's widgets: a board page with its notice, paging, columns and cards; filters
// applied once after typing pauses and at once on a choice; a refresh that leaves the box being
// typed in alone; and the move menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include "VavevivCode/tasks/ProjectTaskBoardView.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "WidgetTestSupport.hpp"

namespace {

using vaveviv::app::ProjectTaskBoardView;
using vaveviv::core::ProjectTask;
using vaveviv::core::ProjectTaskFilter;
using vaveviv::core::ProjectTaskSnapshot;
using Field = ProjectTaskFilter::Field;

// One page of two tasks out of three, starting at offset 0 and continuing at 2. The first has no
// title and is blocked, the second is archived, so the tests meet the substitute title and two
// statuses without a column of their own. The values are matched to the fields by position.
ProjectTaskSnapshot scenario() {
    return {1,
            3,
            0,
            2,
            true,
            {{"b", "Main", "1", "", "blocked", "ana", {"ui"}},
             {"b", "Main", "2", "Ship", "archived", "", {}}}};
}

// Shows the board on construction, because isVisible() is true only when all parents are shown
// too.
struct ShownBoard {
    ProjectTaskBoardView board;
    ShownBoard() {
        board.resize(500, 600);
        board.show();
    }
    // Hands over a page as an update would: the snapshot goes first, since both rebuilds read it.
    void show(const ProjectTaskSnapshot& page) {
        board.snapshot = page;
        board.rebuildFilters();
        board.rebuild();
    }
    // Collects only the cards on display. Cards in a hidden parent are left out, so one kept from
    // another layout does not count.
    std::vector<QWidget*> cards() {
        std::vector<QWidget*> out;
        for (auto* card : board.document()->findChildren<QWidget*>("taskCard"))
            if (!card->parentWidget()->isHidden() && card->isVisibleTo(&board)) out.push_back(card);
        return out;
    }
};

TEST(ProjectTaskBoardView, StartsLoadingWithoutPaging) {
    ShownBoard shown;
    EXPECT_EQ(shown.board.notice()->text(), "Loading project tasks…");
    EXPECT_FALSE(shown.board.pageRow()->isVisible());
}

TEST(ProjectTaskBoardView, BoardPageShowsColumnsCardsAndPaging) {
    ShownBoard shown;
    // Set before the page is shown, so that the rebuild lays out columns.
    shown.board.mode = ProjectTaskBoardView::Mode::board;
    shown.show(scenario());
    EXPECT_EQ(shown.board.notice()->text(),
              "Tasks 1–2 of 3. · Scroll horizontally for all columns");
    EXPECT_TRUE(shown.board.pageRow()->isVisible());
    EXPECT_FALSE(shown.board.previousButton()->isEnabled());
    EXPECT_TRUE(shown.board.nextButton()->isEnabled());
    QStringList headers;
    for (auto* header : shown.board.document()->findChildren<QLabel*>("columnHeader"))
        if (header->isVisibleTo(&shown.board)) headers << header->text();
    // Blocked counts under Backlog and archived under Done, and empty columns keep their header.
    EXPECT_EQ(headers, (QStringList{"Backlog · 1", "In Progress · 0", "Review · 0", "Done · 1"}));
    const auto cards = shown.cards();
    ASSERT_EQ(cards.size(), 2U);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("cardTitle")->text(), "Untitled task");
    EXPECT_EQ(cards[0]->findChild<QLabel*>("cardDetail")->text(), "Blocked · ana · ui");
    // The accessible name uses the real title, which is empty here, hence the leading comma.
    EXPECT_EQ(cards[0]->accessibleName(), ", Blocked · ana · ui, Main");
    // Wider than the 500 of the board itself, which is why the notice mentions scrolling.
    EXPECT_EQ(shown.board.document()->width(), 784);
    std::vector<std::int64_t> next;
    shown.board.onNextPage = [&](std::int64_t offset) { next.push_back(offset); };
    shown.board.nextButton()->click();
    // The button passes on the page's next offset, 2, and does not load anything itself.
    EXPECT_EQ(next, std::vector<std::int64_t>{2});
}

TEST(ProjectTaskBoardView, TypingAppliesOnceAfterAPauseAndAChoiceAtOnce) {
    ShownBoard shown;
    std::vector<std::vector<ProjectTaskFilter>> applied;
    shown.board.onFiltersChanged = [&](const std::vector<ProjectTaskFilter>& filters) {
        applied.push_back(filters);
    };
    shown.show(scenario());
    auto* owner = shown.board.valueBox(Field::owner);
    owner->lineEdit()->setFocus();
    QTest::keyClicks(owner->lineEdit(), "ana");
    // Checked right after the last key, while the pause is still running. Three letters then lead
    // to one call and not three.
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(vaveviv::testing::waitFor([&] { return !applied.empty(); }));
    ASSERT_EQ(applied.size(), 1U);
    ASSERT_EQ(applied[0].size(), 1U);
    EXPECT_EQ(applied[0][0].value, "ana");
    auto* operation = shown.board.operatorPopup(Field::owner);
    operation->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the test emits it. The filters must be applied before the signal returns.
    Q_EMIT operation->activated(1);
    ASSERT_EQ(applied.size(), 2U);
    EXPECT_EQ(applied[1][0].operation, ProjectTaskFilter::Operator::isNot);
}

TEST(ProjectTaskBoardView, ARefreshLeavesTheBoxBeingTypedInAlone) {
    ShownBoard shown;
    shown.board.onFiltersChanged = [](const std::vector<ProjectTaskFilter>&) {};
    shown.show(scenario());
    auto* tag = shown.board.valueBox(Field::tag);
    ASSERT_EQ(tag->count(), 1);
    tag->lineEdit()->setFocus();
    QTest::keyClicks(tag->lineEdit(), "u");
    auto page = scenario();
    // New tags that would add entries to the list if the box were refilled. The count staying at 1
    // shows that it was left alone.
    page.tasks[1].tags = {"api", "zeta"};
    shown.show(page);
    // Only the start is compared, because the box may complete the typed letter to a known tag.
    EXPECT_TRUE(tag->currentText().startsWith("u")) << tag->currentText().toStdString();
    EXPECT_EQ(tag->count(), 1);
    EXPECT_EQ(shown.board.valueBox(Field::owner)->count(), 1);
}

TEST(ProjectTaskBoardView, FiltersLocallyWithoutAnOwnerCallback) {
    ShownBoard shown;
    auto page = scenario();
    page.limited = false;
    shown.show(page);
    EXPECT_EQ(shown.board.notice()->text(), "2 tasks");
    auto* status = shown.board.valueBox(Field::status);
    status->setEditText("Done");
    Q_EMIT status->activated(0);
    // The archived task sits in the Done column but does not match this filter, which compares the
    // task's own status.
    EXPECT_EQ(shown.board.notice()->text(), "No tasks match these filters.");
    status->setEditText("Blocked");
    Q_EMIT status->activated(0);
    EXPECT_EQ(shown.board.notice()->text(), "1 task");
}

TEST(ProjectTaskBoardView, MoveMenuCallsOnlyForAStatusWhileMovesAreAllowed) {
    ShownBoard shown;
    shown.show(scenario());
    // Without a move callback the cards get no menu at all.
    EXPECT_EQ(shown.board.document()->findChild<QComboBox*>("movePopup"), nullptr);
    std::vector<std::pair<std::string, std::string>> moves;
    shown.board.onMove = [&](const ProjectTask& task, const std::string& status) {
        moves.emplace_back(task.id, status);
    };
    shown.board.rebuild();
    auto* popup = shown.cards()[0]->findChild<QComboBox*>("movePopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->isEnabled());
    // A disabled popup takes no input, but the signal can still be emitted. The handler itself has
    // to check canMove.
    Q_EMIT popup->activated(4);
    EXPECT_TRUE(moves.empty());
    shown.board.canMove = true;
    shown.board.rebuild();
    // Looked up again, because a rebuild may replace the cards and leave the old pointer dangling.
    popup = shown.cards()[0]->findChild<QComboBox*>("movePopup");
    EXPECT_EQ(popup->accessibleName(), "Move ");
    EXPECT_EQ(popup->itemText(0), "Move…");
    // The first entry is only the menu's caption, so choosing it moves nothing.
    Q_EMIT popup->activated(0);
    EXPECT_TRUE(moves.empty());
    popup->setCurrentIndex(4);
    Q_EMIT popup->activated(4);
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>>{{"1", "done"}}));
    // After a move the popup goes back to its caption, ready for the next choice.
    EXPECT_EQ(popup->currentIndex(), 0);
    auto page = scenario();
    page.tasks[0].status = "review";
    shown.show(page);
    popup = shown.cards()[0]->findChild<QComboBox*>("movePopup");
    const auto* items = qobject_cast<QStandardItemModel*>(popup->model());
    ASSERT_NE(items, nullptr);
    // Entry 3 is the status the task already has, so it cannot be chosen, while entry 4, done,
    // stays open.
    EXPECT_FALSE(items->item(3)->isEnabled());
    EXPECT_TRUE(items->item(4)->isEnabled());
}

} // namespace
