// ctest-labels: s20
// The workspace window's navigator over a fake client: the recorded runs' pages along their
// cursor trail, filtering a loaded page, the changes list's failure with the Git rows, the
// "Initialize Git" button, replies after the navigator's panel is gone, and the disconnected
// list.
#include <filesystem>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using core::WorkspaceDestination;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// Opens the window without connecting. Each test connects when it needs to, which lets one of them
// check the disconnected list.
struct NavigatorWindow : vaveviv::testing::WindowFixture {
    void SetUp() override { build().open(); }
    app::NavigationSidebar& sidebar() const { return *window->navigatorPanel()->sidebar; }
    std::string message() const { return sidebar().message()->text().toStdString(); }
    // The ids in the order the sidebar lists them. Section headings are entries too and show up
    // with ids of their own, such as "__section_changes".
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& entry : sidebar().entries()) out.push_back(entry.id);
        return out;
    }
    const FakeWorkspaceClient::Sent& last() const { return client->sent.back(); }
    // A recorded run without createdAt, which the sidebar shows as "Unknown time" unless a test
    // adds one.
    static Json run(const std::string& id) {
        return {{"id", id}, {"text", "run " + id}, {"state", "completed"}};
    }
};

// Goes from the first page to an earlier one and back. The position is kept as a trail of cursors,
// where the first page is the one requested without a cursor.
TEST_F(NavigatorWindow, RecordedRunsPageAlongTheirCursorTrail) {
    // A fixed formatter keeps the expected text independent of the machine's time zone and
    // language. It is set before the list loads, as the entries' text is made from it.
    window->navigatorPanel()->runTimeFormatter = [](double ms) {
        return "at " + std::to_string(static_cast<long long>(ms));
    };
    client->connect();
    window->navigation().navigate(WorkspaceDestination::sessions);
    EXPECT_EQ(message(), "Loading recorded runs…");
    ASSERT_EQ(last().method, "history.list");
    EXPECT_EQ(last().params, Json::object());
    auto timed = run("r2");
    timed["createdAt"] = 1'700'000'000;
    client->reply("history.list", {{"runs", {run("r1"), timed}}, {"nextCursor", {{"b", 1}}}});
    // The reply has r1 before r2 and the sidebar turns the order round. The time does not decide
    // this: on the way back neither run has one, and the order is the same.
    EXPECT_EQ(ids(), (std::vector<std::string>{"r2", "r1"}));
    EXPECT_EQ(sidebar().entries()[0].detail, "completed · at 1700000000000");
    EXPECT_EQ(sidebar().entries()[1].detail, "completed · Unknown time");
    EXPECT_EQ(sidebar().location()->toolTip(), "Recorded Runs");
    EXPECT_EQ(message(), "Recorded runs · no automatic resume");
    EXPECT_EQ(sidebar().next()->text(), "Earlier Runs");
    EXPECT_FALSE(sidebar().next()->isHidden());
    EXPECT_FALSE(sidebar().previous()->isEnabled());

    sidebar().next()->click();
    // The cursor goes back exactly as the engine gave it; the navigator need not know what it
    // contains.
    EXPECT_EQ(last().params, (Json{{"cursor", {{"b", 1}}}}));
    // No nextCursor means there are no earlier runs, so the button for them is hidden.
    client->reply("history.list", {{"runs", {run("r0")}}});
    EXPECT_EQ(ids(), (std::vector<std::string>{"r0"}));
    EXPECT_TRUE(sidebar().next()->isHidden());
    ASSERT_TRUE(sidebar().previous()->isEnabled());

    sidebar().previous()->click();
    EXPECT_EQ(last().params, Json::object()) << "back to the first page";
    client->reply("history.list", {{"runs", {run("r1"), run("r2")}}});
    EXPECT_EQ(ids(), (std::vector<std::string>{"r2", "r1"}));
    EXPECT_FALSE(sidebar().previous()->isEnabled());
}

TEST_F(NavigatorWindow, FilteringRunsStaysOnTheLoadedPage) {
    client->connect();
    window->navigation().navigate(WorkspaceDestination::sessions);
    client->reply("history.list", {{"runs", {run("r1"), run("r2")}}});
    // Taken after the list has loaded, so a request caused by the filter would raise it.
    const auto sent = client->sent.size();
    // The capital R still finds "r1", so case is ignored. The list need not be filtered as soon as
    // the keys are delivered, hence the wait.
    QTest::keyClicks(sidebar().search(), "R1");
    ASSERT_TRUE(waitFor([&] { return ids() == std::vector<std::string>{"r1"}; }));
    // The field now holds "R1x", which matches nothing. That empties the list but keeps the page
    // loaded, and the message says so.
    QTest::keyClicks(sidebar().search(), "x");
    ASSERT_TRUE(waitFor([&] { return ids().empty(); }));
    EXPECT_EQ(message(), "No matches on this page.");
    EXPECT_EQ(client->sent.size(), sent) << "the runs list is filtered here, not by the engine";
}

// Follows the way out of a folder without Git: the failed list, the button it offers, the engine's
// success and the list loaded again.
TEST_F(NavigatorWindow, AFailedChangesListOffersToInitialiseGit) {
    client->connect();
    window->navigation().selectChanges();
    ASSERT_EQ(last().method, "changes.list");
    EXPECT_EQ(message(), "Reading Git changes…");
    client->replyFailure("changes.list", "Not a git repository.");
    // The engine's own words follow the fixed sentence, so the user sees the actual cause.
    EXPECT_EQ(message(), "Changes require a Git workspace. Not a git repository.");
    EXPECT_EQ(sidebar().location()->toolTip(), "Source Control");
    EXPECT_EQ(sidebar().gitBranchLabel()->toolTip(), "Not Git");
    ASSERT_FALSE(sidebar().initGitRow()->isHidden());

    sidebar().initGitRow()->findChild<QPushButton*>("initializeGit")->click();
    ASSERT_EQ(last().method, "git.init");
    EXPECT_EQ(last().params, Json::object());
    client->reply("git.init", {{"ok", true}});
    EXPECT_EQ(window->findChild<QLabel*>("notice")->text(), "Initialized Git repository.");
    ASSERT_EQ(last().method, "changes.list") << "a success reloads the changes";
    // One untracked file is enough for the star after the branch name. The limited flag says the
    // list was cut short, which the notice has to tell the user.
    client->reply("changes.list", {{"entries", {{{"path", "a.txt"}, {"name", "a.txt"},
                                                 {"untracked", true}}}},
                                   {"branch", "main"}, {"limited", true}});
    EXPECT_EQ(sidebar().gitBranchLabel()->toolTip(), "main*");
    EXPECT_TRUE(sidebar().initGitRow()->isHidden());
    EXPECT_EQ(ids(), (std::vector<std::string>{"__section_changes", "a.txt"}));
    // This notice takes the place of "Initialized Git repository.", since both use the same label.
    EXPECT_EQ(window->findChild<QLabel*>("notice")->text().toStdString(),
              "Showing the first 500 changed paths. Use Git in an external terminal to inspect "
              "the complete list.");
}

// Two lists share one sidebar, so a reply must match the list being shown when it arrives, not the
// one shown when it was requested.
TEST_F(NavigatorWindow, ARepliedFolderForAnotherListIsDropped) {
    client->connect();
    window->navigation().navigateToFiles();
    ASSERT_EQ(last().method, "files.list");
    EXPECT_EQ(last().params, (Json{{"path", "."}, {"offset", 0}, {"query", ""}}));
    window->navigation().selectChanges();
    // Answers the older request by its method name, although changes.list is now the newest and
    // still open.
    client->reply("files.list", {{"entries", {{{"path", "a"}, {"name", "a"}}}}});
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(message(), "Reading Git changes…");
}

TEST_F(NavigatorWindow, RepliesStopReachingTheNavigatorOnceItIsDisposed) {
    client->connect();
    window->navigation().selectChanges();
    ASSERT_EQ(last().method, "changes.list");
    window->navigatorPanel()->dispose();
    client->reply("changes.list",
                  {{"entries", {{{"path", "a.txt"}, {"name", "a.txt"}, {"untracked", true}}}},
                   {"branch", "main"}});
    // Both the sidebar and the panel's own entries must stay empty: a reply kept in the panel
    // alone would be just as wrong.
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(window->navigatorPanel()->entries.empty());
    EXPECT_EQ(message(), "Reading Git changes…");
}

// SetUp does not connect, so the list is disabled, asks for a connection and sends nothing.
TEST_F(NavigatorWindow, WithoutAConnectionTheListAsksToConnect) {
    window->navigation().navigateToFiles();
    EXPECT_EQ(message(), "Connect to ZIVI to browse this workspace.");
    EXPECT_FALSE(sidebar().items()->isEnabled());
    EXPECT_TRUE(client->sent.empty());
    // No menu yet: the options buttons pop up nothing.
    sidebar().optionsButton()->click();
}

// Starts from different destinations and clicks each tab, because a tab must open its own list
// whatever was listed before.
TEST_F(NavigatorWindow, TheTabsListWhatTheyNameWhateverTheSidebarShowedLast) {
    client->connect();
    // The index picks the tab: 0 is Chats, 1 is Files and 2 is Changes. A missing button is
    // reported by the EXPECT, and the null check then keeps the test from crashing on it.
    const auto tab = [this](int index) {
        auto* button =
            window->findChild<QAbstractButton*>(QStringLiteral("navigatorTab%1").arg(index));
        EXPECT_NE(button, nullptr);
        if (button != nullptr) button->click();
    };
    window->navigation().navigate(WorkspaceDestination::changes);
    tab(1);
    EXPECT_EQ(sidebar().destination(), WorkspaceDestination::files);
    EXPECT_EQ(last().method, "files.list");
    EXPECT_FALSE(sidebar().isHidden());

    window->navigation().navigate(WorkspaceDestination::sessions);
    tab(2);
    EXPECT_EQ(sidebar().destination(), WorkspaceDestination::changes);
    EXPECT_EQ(message(), "Reading Git changes…");

    // Chats while the recorded runs are listed: the conversations, then Files lists the folder.
    window->navigation().navigate(WorkspaceDestination::sessions);
    // Counted after the recorded runs have sent their request, so the comparison covers the Chats
    // click alone.
    const auto sent = client->sent.size();
    tab(0);
    EXPECT_TRUE(sidebar().isHidden());
    EXPECT_EQ(client->sent.size(), sent) << "Chats loads nothing";
    // The sidebar is hidden at this point. Files must choose its own list and not return to the
    // recorded runs that were there before.
    tab(1);
    EXPECT_EQ(sidebar().destination(), WorkspaceDestination::files);
    EXPECT_EQ(last().method, "files.list");
}

// Inspects two files so that there is something to go back to, then switches conversation and
// checks that neither the page nor the history carries over.
TEST_F(NavigatorWindow, AnotherConversationStartsWithAnEmptyInspectorAndHistory) {
    client->connect({"conversations"});
    window->model().conversations().adoptConversation("c1");
    const auto file = core::InspectionDestination::Kind::file;
    window->navigation().inspect({file, "src/a.ts", false}, true);
    window->navigation().inspect({file, "src/b.ts", false}, true);
    auto* back = window->findChild<QAbstractButton*>(QStringLiteral("inspectionBack"));
    ASSERT_EQ(window->model().inspector().inspectedFile(), "src/b.ts");
    // Collects the enabled state of the buttons with these accessible names, in the order
    // findChildren returns them. The expected pairs are therefore Back first and Forward second.
    const auto historyButtons = [this] {
        std::vector<bool> enabled;
        for (auto* button : window->findChildren<QAbstractButton*>())
            if (button->accessibleName() == QStringLiteral("Back in history") ||
                button->accessibleName() == QStringLiteral("Forward in history"))
                enabled.push_back(button->isEnabled());
        return enabled;
    };
    // Two files were inspected and the second is shown, so only Back has somewhere to go.
    EXPECT_EQ(historyButtons(), (std::vector<bool>{true, false}));

    window->model().conversations().adoptConversation("c2");
    EXPECT_EQ(window->model().inspector().inspectedFile(), std::nullopt);
    EXPECT_EQ(historyButtons(), (std::vector<bool>{false, false}));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(window->model().inspector().inspectedDiff());
    // Calls the command directly, past the disabled button, to show that the history itself is
    // empty and not just out of reach.
    window->inspectorPanel()->inspectBack();
    EXPECT_EQ(window->model().inspector().inspectedFile(), std::nullopt)
        << "no way back into the other conversation's files";
}

} // namespace
