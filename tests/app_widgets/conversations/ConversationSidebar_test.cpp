// ctest-labels: s19
// The conversation sidebar on screen: its first state, the feed, the search and status line,
// selections reported once and never for its own, the switching state, deletion, context
// menus, and nothing at all after dispose().
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "VavevivCode/conversations/ConversationSidebar.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

// Drives a real sidebar widget and turns what it reports into strings in one list, so a test can
// compare both what was reported and in which order. SetUp wires the callbacks, feed() hands over
// this page with c1 as the current conversation, and the tests then click, type or select and read
// the list. Rows are numbered from 0 in page order, so row 1 is c2 as long as no search is active.
// Two titles contain "login" in different case, which the search test relies on.
const std::vector<core::ConversationSummary> kPage = {
    {"c1", "Fix login", "Today"}, {"c2", "Parser work", "Yesterday"}, {"c3", "Login tests", "Mon"}};

struct ConversationSidebarFixture : ::testing::Test {
    app::ConversationSidebar sidebar{"/tmp/some/project"};
    std::vector<std::string> calls;

    void SetUp() override {
        sidebar.resize(260, 700);
        sidebar.show();
        sidebar.onNew = [this] { calls.push_back("new"); };
        sidebar.onSelect = [this](const std::string& id) { calls.push_back("select " + id); };
        sidebar.onDelete = [this](const std::string& id) { calls.push_back("delete " + id); };
        sidebar.onMore = [this] { calls.push_back("more"); };
        sidebar.onRecent = [this] { calls.push_back("recent"); };
        sidebar.onProjects = [this] { calls.push_back("projects"); };
        sidebar.onAccount = [this] { calls.push_back("account"); };
        sidebar.onWorkspaceMenu = [this](QWidget*) { calls.push_back("workspace menu"); };
        sidebar.onItemMenu = [this](const core::ConversationSummary& s, QWidget* anchor) {
            // The suffix records that a non-null anchor widget came with the call.
            calls.push_back("options " + s.id + (anchor ? " anchored" : ""));
        };
        // The menu is made without a parent, so whoever receives it from menuAt() has to delete
        // it.
        sidebar.buildItemMenu = [this](const core::ConversationSummary& s) {
            calls.push_back("menu " + s.id);
            return new QMenu;
        };
    }
    // The flags come in another order than in update(), which takes the switching flag after the
    // two paging flags. For example, feed(true, true, false) allows switching, offers earlier
    // conversations and hides the button for recent ones.
    void feed(bool canSwitch = true, bool earlier = false, bool latest = false) {
        sidebar.update(kPage, "c1", earlier, latest, canSwitch, "");
    }
    // Counts the rows of the model the table shows, so rows filtered out by the search are not
    // included.
    int rows() const { return sidebar.table()->model()->rowCount(); }
};

TEST_F(ConversationSidebarFixture, FirstStateBeforeAnyUpdate) {
    // The tooltip is compared in its converted form because Qt may read a plain string as rich
    // text; a path containing markup characters must still show literally.
    EXPECT_EQ(sidebar.title()->toolTip(), Qt::convertFromPlainText("/tmp/some/project"));
    EXPECT_FALSE(sidebar.createButton()->isEnabled());
    EXPECT_TRUE(sidebar.moreButton()->isHidden());
    EXPECT_TRUE(sidebar.recentButton()->isHidden());
    EXPECT_EQ(sidebar.message()->text(), "Connecting to ZIVI…");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(sidebar.search()->placeholderText(), "Find on this page");
}

TEST_F(ConversationSidebarFixture, FeedSelectsTheCurrentRowWithoutReportingIt) {
    feed(true, true, false);
    EXPECT_EQ(rows(), 3);
    EXPECT_TRUE(calls.empty()) << "the sidebar's own selection is not reported";
    EXPECT_EQ(sidebar.table()->currentIndex().row(), 0);
    EXPECT_TRUE(sidebar.message()->isHidden());
    EXPECT_FALSE(sidebar.moreButton()->isHidden());
    EXPECT_TRUE(sidebar.recentButton()->isHidden());
    EXPECT_EQ(sidebar.createButton()->toolTip(), "Start with a fresh conversation");

    // Row 0 is already current after the feed, so the exact comparison below would fail if
    // selecting it again added an entry.
    sidebar.table()->selectRow(0); // the current conversation: nothing
    sidebar.table()->selectRow(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"select c2"}));
    sidebar.table()->setFocus();
    // Moves from row 1 to row 2, showing that keyboard selection reports through the same callback
    // as selectRow().
    QTest::keyClick(sidebar.table(), Qt::Key_Down);
    EXPECT_EQ(calls.back(), "select c3");
}

TEST_F(ConversationSidebarFixture, SearchFiltersTitlesAndTheStatusLineExplains) {
    feed(true, true);
    // Matches "Fix login" and "Login tests", so case does not matter and c2 is the row that goes.
    sidebar.search()->setText("login");
    EXPECT_EQ(rows(), 2);
    sidebar.search()->setText("nothing here");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(sidebar.message()->text(),
              "No match on this page. Choose Earlier conversations to keep searching.");
    EXPECT_FALSE(sidebar.message()->isHidden());
    // The search text survives an update. With no earlier page left to offer, the same empty
    // result gets the shorter message.
    sidebar.update(kPage, "c1", false, true, true, "");
    EXPECT_EQ(sidebar.message()->text(), "No matching conversations on this page.");
    // A search of nothing but spaces counts as no search, so the full page returns.
    sidebar.search()->setText("   ");
    EXPECT_EQ(rows(), 3);
}

TEST_F(ConversationSidebarFixture, SwitchingDisallowedDisablesTheListButtonsAndDeletes) {
    sidebar.setSupportsDeletion(true);
    feed(true, true, true);
    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(sidebar.deleteButtons().size(), 3u);
    EXPECT_FALSE(sidebar.deleteButtons()[0]->isHidden());
    sidebar.deleteButtons()[1]->click();
    // The whole list is compared, so this also shows that clicking delete on a row that is not
    // current does not select it.
    EXPECT_EQ(calls, (std::vector<std::string>{"delete c2"}));
    sidebar.setCanSwitch(false);
    EXPECT_EQ(sidebar.table()->selectionMode(), QAbstractItemView::NoSelection);
    sidebar.table()->setFocus();
    QTest::keyClick(sidebar.table(), Qt::Key_Down);
    // The one entry is the deletion from before switching was turned off; the later counts build
    // on it.
    EXPECT_EQ(calls.size(), 1u) << "no selection is reported";
    EXPECT_FALSE(sidebar.createButton()->isEnabled());
    EXPECT_FALSE(sidebar.moreButton()->isEnabled());
    EXPECT_FALSE(sidebar.deleteButtons()[1]->isEnabled());
    EXPECT_EQ(sidebar.createButton()->toolTip(),
              "Finish or stop current work before switching conversations");
    // Drawn enabled or not, a delete while switching is disallowed does nothing.
    sidebar.deleteButtons()[1]->setEnabled(true);
    sidebar.deleteButtons()[1]->click();
    EXPECT_EQ(calls.size(), 1u);
    // The options button stays usable.
    sidebar.optionsButton(2)->click();
    EXPECT_EQ(calls.back(), "options c3 anchored");
    // A context click would first select its row, as the next test shows; while switching is
    // disallowed it yields no menu.
    EXPECT_EQ(sidebar.table()->menuAt(
                  sidebar.table()->visualRect(sidebar.table()->model()->index(1, 0)).center()),
              nullptr);
}

TEST_F(ConversationSidebarFixture, WithoutDeletionRowsShowNoDeleteButton) {
    // setSupportsDeletion() is not called here, so this checks the default.
    feed();
    for (auto* button : sidebar.deleteButtons()) EXPECT_TRUE(button->isHidden());
}

TEST_F(ConversationSidebarFixture, AContextClickSelectsTheRowThenAsksForItsMenu) {
    feed();
    auto* table = sidebar.table();
    // Row 2 is not the current one, so the selection is reported, and it must come before the menu
    // is built: the menu then belongs to the conversation already selected.
    auto* menu = table->menuAt(table->visualRect(table->model()->index(2, 0)).center());
    EXPECT_EQ(calls, (std::vector<std::string>{"select c3", "menu c3"}));
    delete menu;
}

TEST_F(ConversationSidebarFixture, FootButtonsAndPaging) {
    feed(true, true, true);
    sidebar.createButton()->click();
    sidebar.moreButton()->click();
    sidebar.recentButton()->click();
    sidebar.workspaceMenuButton()->click();
    // Looked up by object name, so renaming the object makes findChild() return null and breaks
    // this line.
    sidebar.findChild<QPushButton*>("projectLibrary")->click();
    sidebar.findChild<QPushButton*>("account")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"new", "more", "recent", "workspace menu",
                                               "projects", "account"}));
}

TEST_F(ConversationSidebarFixture, AfterDisposeNothingIsCalled) {
    // Deletion, switching and both paging flags are turned on first, so that the silence
    // afterwards is due to dispose() and not to a control that was never active.
    sidebar.setSupportsDeletion(true);
    feed(true, true, true);
    sidebar.dispose();
    sidebar.createButton()->click();
    sidebar.moreButton()->click();
    sidebar.recentButton()->click();
    sidebar.workspaceMenuButton()->click();
    sidebar.findChild<QPushButton*>("projectLibrary")->click();
    sidebar.findChild<QPushButton*>("account")->click();
    // Row 2 is not the current conversation, so before dispose() this would have reported "select
    // c3".
    sidebar.table()->selectRow(2);
    sidebar.optionsButton(1)->click();
    // Searches the child widgets by object name, so the check does not depend on what
    // deleteButtons() returns after dispose().
    for (auto* button : sidebar.findChildren<QPushButton*>("deleteConversation")) button->click();
    EXPECT_TRUE(calls.empty());
}

} // namespace
