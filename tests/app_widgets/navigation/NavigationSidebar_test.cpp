// ctest-labels: s20
// The navigation sidebar on screen: the keyboard list's keys and context clicks reach the
// owner's callbacks, the filter field settles into one call, a reload keeps its selection
// without opening it, headers are never opened, and the paging and Git rows read right.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "TextFitCheck.hpp"
#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using core::SidebarEntry;
using core::WorkspaceDestination;
using vaveviv::app::NavigationSidebar;
using namespace std::chrono_literals;

// The id also fills the second field and the "path" value, so a logged call such as "open a.txt"
// names the row it came from.
SidebarEntry file(const std::string& id) { return {id, id, "", "doc", Json{{"path", id}}}; }
// The "directory" flag marks a row that Right can enter. On a file() row the same key does
// nothing.
SidebarEntry folder(const std::string& id) {
    return {id, id, "", "folder", Json{{"path", id}, {"directory", true}}};
}
// The count is part of the entry's data, not a tally of rows: the header test puts one file under
// this header and still expects the badge to read 2.
SidebarEntry header() {
    return {"__section_changes", "Changes", "", "pencil",
            Json{{"isSectionHeader", true}, {"sectionCount", 2}}};
}

struct SidebarFixture : ::testing::Test {
    // Simulated time moves on through advanceBy(), so delays can be checked to the millisecond
    // without waiting. The queue is declared before the sidebar that holds its address, and is
    // therefore destroyed after it.
    core::MainQueue main{core::MainQueue::Time::simulated};
    NavigationSidebar sidebar{&main};
    // The callbacks share one log, so comparing it whole checks their order and also that no other
    // logged callback ran.
    std::vector<std::string> calls;

    void SetUp() override {
        sidebar.resize(260, 600);
        sidebar.onOpen = [this](const SidebarEntry& e) { calls.push_back("open " + e.id); };
        sidebar.onBack = [this] { calls.push_back("back"); };
        sidebar.onFilter = [this](const std::string& t) { calls.push_back("filter " + t); };
        sidebar.onDestination = [this](WorkspaceDestination d) {
            calls.push_back("destination " + std::string(core::destinationTitle(d)));
        };
        // The menu has no parent, so whoever asks for it must delete it, as the context click test
        // does. An empty one is enough to be told apart from null.
        sidebar.buildItemMenu = [this](const SidebarEntry& e) -> QMenu* {
            calls.push_back("menu " + e.id);
            return new QMenu;
        };
        sidebar.onItemMenu = [this](const SidebarEntry& e, QWidget* anchor) {
            calls.push_back("options " + e.id + (anchor != nullptr ? " anchored" : ""));
        };
        // Showing comes after the callbacks are set, so a call raised by showing would land in the
        // log, which the first test expects to be empty.
        sidebar.show();
    }
    // The message stays "1–3 of 3" however many entries are passed, and both paging flags are off.
    // Tests about paging call showEntries() themselves.
    void rows(std::vector<SidebarEntry> entries, bool canGoBack = true) {
        sidebar.showEntries(std::move(entries), "src", "1–3 of 3", canGoBack, false, false);
    }
    // Current index and selection move together, as they would for a user. With previews on, which
    // is the default, selecting a file row also logs an "open", so expected logs have to count it.
    void selectRow(int row) {
        auto* list = sidebar.items();
        list->selectionModel()->setCurrentIndex(
            list->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void key(Qt::Key key) {
        sidebar.items()->setFocus();
        QTest::keyClick(sidebar.items(), key);
    }
};

TEST_F(SidebarFixture, StartsOnFilesWithItsTexts) {
    EXPECT_EQ(sidebar.destination(), WorkspaceDestination::files);
    EXPECT_EQ(sidebar.location()->text(), "Workspace");
    EXPECT_EQ(sidebar.message()->text(), "Choose Files to browse this workspace.");
    EXPECT_EQ(sidebar.search()->placeholderText(), "Filter this folder");
    // isHidden() asks whether the widget itself was hidden, so the answer does not depend on its
    // parents being on screen.
    EXPECT_TRUE(sidebar.next()->isHidden());
    EXPECT_FALSE(sidebar.previous()->isEnabled());
    EXPECT_TRUE(sidebar.sourceControlBar()->isHidden());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SidebarFixture, KeysOpenEnterAndLeaveFoldersAndAContextClickAsksTheRowMenu) {
    rows({folder("src/app"), file("src/a.txt")});
    selectRow(0);
    EXPECT_TRUE(calls.empty()) << "selecting a folder does not open it";
    key(Qt::Key_Return);
    key(Qt::Key_Right);
    selectRow(1);
    key(Qt::Key_Right); // a file is no folder
    key(Qt::Key_Return);
    key(Qt::Key_Left);
    // Return and Right on the folder give the first two calls. Selecting the file gives the third,
    // Right on it adds nothing, Return gives the fourth and Left gives "back".
    EXPECT_EQ(calls, (std::vector<std::string>{"open src/app", "open src/app", "open src/a.txt",
                                               "open src/a.txt", "back"}));
    calls.clear();
    auto* list = sidebar.items();
    // visualRect() and menuAt() both work in the list's viewport coordinates. Row 1 is still
    // selected here, so finding row 0 selected afterwards proves that the context click moved the
    // selection.
    QMenu* menu = list->menuAt(list->visualRect(list->model()->index(0, 0)).center());
    ASSERT_NE(menu, nullptr);
    delete menu;
    EXPECT_EQ(calls, (std::vector<std::string>{"menu src/app"}));
    EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 0);
    calls.clear();
    ASSERT_NE(sidebar.rowOptionsButton(1), nullptr);
    // Row 0 is selected while row 1's button is clicked: the button acts on its own row, and the
    // click does not open that row.
    sidebar.rowOptionsButton(1)->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"options src/a.txt anchored"}));
}

TEST_F(SidebarFixture, LeftRaisesBackOnlyInFilesWithBackEnabled) {
    // The two conditions are tried one at a time: first Files with back disabled, then back
    // enabled but in Changes.
    rows({file("a")}, false);
    key(Qt::Key_Left);
    rows({file("a")}, true);
    // With false as the second argument the switch is silent. With true it would log a
    // "destination" call and the log would not be empty.
    sidebar.select(WorkspaceDestination::changes, false);
    key(Qt::Key_Left);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SidebarFixture, ThreeQuickKeystrokesGiveOneFilterCallAfterTheLast) {
    sidebar.search()->setFocus();
    QTest::keyClicks(sidebar.search(), "abc");
    // The three keys fall on the same simulated instant. Nothing may come at 179 ms and the single
    // call is due at 180 ms, carrying the whole text.
    main.advanceBy(179ms);
    EXPECT_TRUE(calls.empty());
    main.advanceBy(1ms);
    EXPECT_EQ(calls, (std::vector<std::string>{"filter abc"}));
    calls.clear();
    // Two ways to drop a waiting call: resetFilter() discards the one for "d", and changing
    // destination discards the one for "e". One second is well past the 180 ms delay, so a
    // surviving call would show.
    QTest::keyClicks(sidebar.search(), "d");
    sidebar.resetFilter();
    EXPECT_TRUE(sidebar.search()->text().isEmpty());
    QTest::keyClicks(sidebar.search(), "e");
    sidebar.select(WorkspaceDestination::sessions, false);
    main.advanceBy(1s);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SidebarFixture, AReloadKeepsTheSelectionByIdWithoutOpeningIt) {
    rows({file("a"), file("b"), file("c")});
    selectRow(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"open b"}));
    calls.clear();
    // Row b moves from row 1 to row 0. A selection kept by row number would now be on c.
    rows({file("b"), file("c")});
    const auto selected = sidebar.items()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 0);
    // When the selected id is gone the selection becomes empty; it does not fall back to the first
    // row.
    rows({file("x")});
    EXPECT_TRUE(sidebar.items()->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SidebarFixture, ASectionHeaderIsNeverOpened) {
    sidebar.select(WorkspaceDestination::changes, false);
    rows({header(), file("a.txt")});
    selectRow(0);
    key(Qt::Key_Return);
    // The list receives mouse events through its viewport, and visualRect() gives the point in
    // that widget's coordinates.
    QTest::mouseDClick(sidebar.items()->viewport(), Qt::LeftButton, {},
                       sidebar.items()->visualRect(sidebar.items()->model()->index(0, 0)).center());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sidebar.rowOptionsButton(0), nullptr) << "a header has no options button";
    auto* badge = sidebar.items()->indexWidget(sidebar.items()->model()->index(0, 0))
                      ->findChild<QLabel*>("sectionBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), " 2 ");
}

TEST_F(SidebarFixture, ThePagingButtonNamesItsList) {
    sidebar.showEntries({file("a")}, "src", "m", true, true, true);
    EXPECT_FALSE(sidebar.next()->isHidden());
    EXPECT_EQ(sidebar.next()->text(), "Next 100");
    EXPECT_TRUE(sidebar.previous()->isEnabled());
    EXPECT_FALSE(sidebar.back()->isHidden());
    // Passing true announces the change, which accounts for the one logged call. The same button
    // then reads "Earlier Runs" in place of "Next 100".
    sidebar.select(WorkspaceDestination::sessions, true);
    sidebar.showEntries({file("r1")}, "Recorded Runs", "m", false, true, false);
    EXPECT_EQ(sidebar.next()->text(), "Earlier Runs");
    EXPECT_TRUE(sidebar.back()->isHidden());
    EXPECT_EQ(calls, (std::vector<std::string>{"destination Recorded Runs"}));
}

TEST_F(SidebarFixture, ShortWindowsAddTheOpenHintAndEmptyMessagesHide) {
    // With previews off, selecting a file no longer opens it, so the message gains a hint on how
    // to open one.
    sidebar.setPreviewsSelection(false);
    rows({file("a")});
    EXPECT_EQ(sidebar.message()->text(), "1–3 of 3 · Return or double-click to open");
    selectRow(0);
    EXPECT_TRUE(calls.empty()) << "selecting does not preview";
    // An empty message hides the label, even in the mode that would add the hint to it.
    sidebar.showEntries({}, "src", "", true, false, false);
    EXPECT_TRUE(sidebar.message()->isHidden());
}

TEST_F(SidebarFixture, DownFromTheFilterMovesIntoANonEmptyList) {
    sidebar.search()->setFocus();
    // The list is still empty, so Down has no row to go to. After rows() the same key selects the
    // first row, which previews it and logs "open a".
    QTest::keyClick(sidebar.search(), Qt::Key_Down);
    EXPECT_TRUE(calls.empty());
    rows({file("a"), file("b")});
    QTest::keyClick(sidebar.search(), Qt::Key_Down);
    EXPECT_EQ(calls, (std::vector<std::string>{"open a"}));
    // focusWidget() names the child that holds the focus within the sidebar, whether or not the
    // window system has made the window active.
    EXPECT_EQ(sidebar.focusWidget(), sidebar.items());
}

// In the sidebar's 200-pixel column the held setup's two actions keep their whole titles.
TEST_F(SidebarFixture, TheHeldGitSetupsActionsFitANarrowColumn) {
    // The column holds the sidebar to its width, as the window's does.
    QWidget column;
    column.setFixedSize(200, 600);
    sidebar.setParent(&column);
    sidebar.setGeometry(0, 0, 200, 600);
    column.show();
    sidebar.select(WorkspaceDestination::changes, false);
    sidebar.setSourceControlState(true, "main", true,
                                  "The repository's git configuration changed during a turn; "
                                  "review it before using git here.");
    // Pending layout work has to run first, or the texts would be measured against old sizes.
    QCoreApplication::processEvents();
    auto* row = sidebar.findChild<QWidget*>(QStringLiteral("heldSetupRow"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisible());
    for (const char* name : {"putBackSetup", "acceptSetup"})
        EXPECT_TRUE(row->findChild<QPushButton*>(QString::fromUtf8(name))->isVisible()) << name;
    for (const auto& cut : vaveviv::testing::unfittedTexts(row)) ADD_FAILURE() << cut;
    // A QWidget deletes its children, and column is destroyed at the end of this test. The sidebar
    // is a member of the fixture, so it must be detached before that.
    sidebar.setParent(nullptr);
}

TEST_F(SidebarFixture, GitRowsFollowTheRepositoryState) {
    sidebar.select(WorkspaceDestination::changes, false);
    EXPECT_EQ(sidebar.search()->placeholderText(), "Filter changed files");
    EXPECT_FALSE(sidebar.sourceControlBar()->isHidden());
    EXPECT_TRUE(calls.empty()) << "no notification";
    sidebar.setSourceControlState(true, "main", true);
    // The asterisk comes from the third argument: "main" with true reads "main*". Without a
    // repository the passed name is ignored and the tip is "Not Git".
    EXPECT_EQ(sidebar.gitBranchLabel()->toolTip(), "main*");
    EXPECT_TRUE(sidebar.initGitRow()->isHidden());
    sidebar.setSourceControlState(false, "unversioned", false);
    EXPECT_EQ(sidebar.gitBranchLabel()->toolTip(), "Not Git");
    EXPECT_FALSE(sidebar.initGitRow()->isHidden());
    int inits = 0;
    sidebar.onInitGit = [&] { ++inits; };
    sidebar.initGitRow()->findChild<QPushButton*>("initializeGit")->click();
    EXPECT_EQ(inits, 1);
    // After dispose() the button still exists and can be clicked, but the click no longer reaches
    // onInitGit, and the list's menu hook is empty.
    sidebar.dispose();
    sidebar.initGitRow()->findChild<QPushButton*>("initializeGit")->click();
    EXPECT_EQ(inits, 1);
    EXPECT_FALSE(static_cast<bool>(sidebar.items()->contextMenuForRow));
}

TEST_F(SidebarFixture, ChangeBadgesAreDrawnInTheirColours) {
    sidebar.select(WorkspaceDestination::changes, false);
    const auto change = [](const std::string& id, const std::string& badge) {
        return SidebarEntry{id, id, id, "doc.text",
                            Json{{"section", "changes"}, {"statusBadge", badge}}};
    };
    rows({change("u", "U"), change("d", "D"), change("m", "M")});
    std::vector<QColor> colours;
    for (int row = 0; row < 3; ++row) {
        auto* cell = sidebar.items()->indexWidget(sidebar.items()->model()->index(row, 0));
        auto* badge = cell->findChild<QLabel*>("statusBadge");
        ASSERT_NE(badge, nullptr);
        // A label in a list's row draws with the Text role.
        colours.push_back(badge->palette().color(QPalette::Text));
    }
    // Comparing colour channels leaves the exact shades free to change. For M it is enough that it
    // differs from the other two.
    EXPECT_GT(colours[0].green(), colours[0].red()) << "U is green";
    EXPECT_GT(colours[1].red(), colours[1].green()) << "D is red";
    EXPECT_NE(colours[2], colours[0]);
    EXPECT_NE(colours[2], colours[1]);
}

} // namespace
