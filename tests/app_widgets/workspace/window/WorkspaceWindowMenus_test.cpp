// ctest-labels: s20
// The workspace window's own menus on screen over a fake client: items run their closures
// through their targets and only while the window lasts, the row menus' Git items and the
// discard sheet, copying and revealing, and the terminal hand-off in a folder whose name looks
// like a command.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/navigation/FileReveal.hpp"
#include "VavevivCode/navigation/SidebarMenuActionTarget.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "WidgetTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;
using vaveviv::testing::writeFile;

// Writes each call down as one line of text in the order it came, so a test can compare a whole
// sequence at once. Tests set the public destination before they build a row menu, since the same
// kind of entry gets different items for files, changes and sessions.
struct MenuRecordingNavigation final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    core::WorkspaceDestination shown = core::WorkspaceDestination::files;
    core::WorkspaceDestination destination() const override { return shown; }
    void inspect(const core::InspectionDestination& d, bool history) override {
        // The kind is written as its enum number, so reordering the enumerators changes the
        // expected strings. A staged diff of src/app.ts with kind 1 that enters the history reads
        // "inspect 1 src/app.ts staged +history".
        calls.push_back("inspect " + std::to_string(static_cast<int>(d.kind)) + " " + d.target +
                        (d.staged ? " staged" : "") + (history ? " +history" : ""));
    }
    void switchAgentProfile(const std::string& id) override { calls.push_back("profile " + id); }
    void loadChanges() override { calls.push_back("loadChanges"); }
    void refreshNavigation() override { calls.push_back("refresh"); }
    void readFile(const std::string& path) override { calls.push_back("read " + path); }
};

// Searches depth first: an item's own title is tested before its submenu is entered, and the first
// match wins. A title that may occur twice should therefore be looked up in the submenu itself.
// The result is null when nothing matches.
QAction* actionNamed(QMenu* menu, const QString& title) {
    for (auto* action : menu->actions()) {
        if (action->text() == title) return action;
        if (action->menu() != nullptr)
            if (auto* inner = actionNamed(action->menu(), title)) return inner;
    }
    return nullptr;
}

// Lists one level only, in order, with "-" for a separator, so a test can check the grouping as
// well as the names.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (auto* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// Leaves the window unbuilt after SetUp, because a test may first want another folder or
// environment. Both are read in open(), so changing these fields later has no effect on the
// window.
struct MenusFixture : vaveviv::testing::WindowFixture {
    MenuRecordingNavigation navigation;
    std::string folder;
    core::Environment environment;

    void SetUp() override { folder = temp / "ws"; }
    // Creates the folder and one source file before the window is built on it. HOME is set here,
    // after the test's own entries, so it points into the temporary folder in every test; the
    // other entries stay as given.
    void open() {
        fs::create_directories(folder + "/src");
        std::ofstream(folder + "/src/app.ts") << "export {}";
        environment["HOME"] = temp.path();
        build().folder(folder).environment(environment).navigation(&navigation).open();
    }
    // The capabilities are set before the client connects, so the window sees them from the start.
    // The calls recorded up to the snapshot are dropped, but the requests sent are not: a test
    // that checks those calls client->sent.forget() itself.
    void connect(std::set<std::string> capabilities = {}) {
        client->capabilityNames = std::move(capabilities);
        client->connect();
        client->event({{"kind", "snapshot"},
                       {"payload", {{"conversation", "A"}, {"runs", Json::array()}}}});
        navigation.calls.clear();
    }
    void TearDown() override {
        // The revealer is a hook outside the fixture, and a test may have given it a lambda that
        // refers to its own local variables. It is cleared so that no later test can call into
        // variables that are gone.
        app::setFileRevealerForTesting({});
        WindowFixture::TearDown();
    }
    std::vector<std::string> sentMethods() const { return client->methods(); }
    QMessageBox* sheet() const { return window->findChild<QMessageBox*>(); }
};

TEST_F(MenusFixture, OptionsMenuItemsRunThroughTargetsThatFollowTheWindow) {
    open();
    connect({"agent-profiles-v1", "conversation-context-v1"});
    std::unique_ptr<QMenu> menu(window->buildWorkspaceOptionsMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Workspace Options");
    int items = 0;
    // An item with a submenu still counts towards the total but is not asked for a target, since
    // it only opens its submenu. A plain item must own its target as a child object, which ties
    // the target's life to the action.
    for (auto* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++items;
        if (action->menu() == nullptr) {
            EXPECT_NE(action->findChild<app::SidebarMenuActionTarget*>(), nullptr)
                << action->text().toStdString();
        }
    }
    EXPECT_EQ(items, 31) << "32 items less the CI gate, which needs its capability";

    actionNamed(menu.get(), "Conversation Context")->trigger();
    auto* profiles = actionNamed(menu.get(), "Agent Profile (VAVEVIV-DAZ)");
    ASSERT_NE(profiles, nullptr);
    ASSERT_NE(profiles->menu(), nullptr);
    EXPECT_EQ(profiles->menu()->accessibleName(), "Agent Profile");
    // The rows are looked up in the profile submenu itself.
    auto* defaultProfile = actionNamed(profiles->menu(), "Ruzedozev Architect (Default)");
    ASSERT_NE(defaultProfile, nullptr);
    EXPECT_TRUE(defaultProfile->isChecked());
    EXPECT_FALSE(actionNamed(profiles->menu(), "Fast Patch")->isChecked());
    actionNamed(profiles->menu(), "Fast Patch")->trigger();
    // "A" is the conversation named by the snapshot in connect(). Comparing the whole list also
    // shows that looking up the items and reading their check marks called nothing.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"inspect 4 A +history",
                                                          "profile fast-patch"}));

    // The posture item applies the stop its title names.
    auto* posture = actionNamed(menu.get(), "Cycle Execution Posture (Full Access)");
    ASSERT_NE(posture, nullptr);
    posture->trigger();
    EXPECT_EQ(window->model().posture().activePosture(),
              core::ExecutionPostureStop{core::ExecutionPostureStop::fullAccess});
    // The titles are settled when the menu is built, so a new menu is needed to see the next one.
    // With Full Access now active, the item names Ask, the stop that the next click would apply.
    std::unique_ptr<QMenu> next(window->buildWorkspaceOptionsMenu());
    EXPECT_NE(actionNamed(next.get(), "Cycle Execution Posture (Ask)"), nullptr);
    next.reset();

    // A menu kept after its window closed does nothing.
    menu->setParent(nullptr);
    delete window.data();
    navigation.calls.clear();
    actionNamed(profiles->menu(), "Strict CI Guardian")->trigger();
    actionNamed(menu.get(), "Conversation Context")->trigger();
    EXPECT_TRUE(navigation.calls.empty());
}

TEST_F(MenusFixture, TheOptionsButtonPopsTheMenuUp) {
    open();
    window->show();
    auto* button = window->findChild<QToolButton*>("sidebarMenuButton");
    ASSERT_NE(button, nullptr);
    button->click();
    QMenu* shown = nullptr;
    // The popup is looked up through the application because the click hands back no menu. Polling
    // allows for it appearing only after some events have run.
    ASSERT_TRUE(waitFor([&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return shown != nullptr;
    }));
    EXPECT_EQ(shown->title(), "Workspace Options");
    // An open popup holds the keyboard and mouse, so it is closed before the test ends.
    shown->close();
}

TEST_F(MenusFixture, ChangeRowsStageAndUnstageOnlyWhileConnected) {
    open();
    navigation.shown = core::WorkspaceDestination::changes;
    // Both flags are set so that the menu offers Stage and Unstage together, as for a file with
    // one edit in the index and another in the working tree.
    const core::SidebarEntry row{"src/app.ts", "app.ts", "", "",
                                 {{"staged", true}, {"unstaged", true}}};
    std::unique_ptr<QMenu> offline(window->buildNavigationEntryMenu(row));
    EXPECT_EQ(offline->title(), "app.ts");
    // The item exists and can be triggered while the client is offline, so it is the missing
    // request that proves the check, not a missing item.
    actionNamed(offline.get(), "Stage File")->trigger();
    EXPECT_TRUE(client->sent.empty()) << "nothing is sent while the engine is not ready";

    connect();
    // Drops the requests made while connecting, so that the list below holds just the two from the
    // menu and sent[0] is git.stage.
    client->sent.forget();
    std::unique_ptr<QMenu> menu(window->buildNavigationEntryMenu(row));
    EXPECT_EQ(titles(menu.get()).mid(0, 4),
              (QStringList{"Stage File", "Unstage File", "Discard Working Tree Changes", "-"}));
    const auto before = window->model().presentation().notice;
    actionNamed(menu.get(), "Stage File")->trigger();
    actionNamed(menu.get(), "Unstage File")->trigger();
    ASSERT_EQ(sentMethods(), (std::vector<std::string>{"git.stage", "git.unstage"}));
    EXPECT_EQ(client->sent[0].params, (Json{{"path", "src/app.ts"}}));
    // Two requests are out but only the stage request is answered, which is why a single
    // loadChanges is expected. The reload follows the reply, not the click.
    client->reply("git.stage", {{"ok", true}});
    EXPECT_EQ(window->model().presentation().notice, before) << "no success notice";
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"loadChanges"}));

    actionNamed(menu.get(), "View Staged Diff")->trigger();
    EXPECT_EQ(navigation.calls.back(), "inspect 1 src/app.ts staged +history");
}

TEST_F(MenusFixture, TheDiscardSheetSendsOnlyOnDiscard) {
    open();
    window->show();
    connect();
    navigation.shown = core::WorkspaceDestination::changes;
    client->sent.forget();
    const core::SidebarEntry row{"src/app.ts", "app.ts", "", "", {{"unstaged", true}}};
    std::unique_ptr<QMenu> menu(window->buildNavigationEntryMenu(row));
    auto* discard = actionNamed(menu.get(), "Discard Working Tree Changes");
    ASSERT_NE(discard, nullptr);

    // Return answers the default button, "Cancel"; Escape cancels too.
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        discard->trigger();
        QPointer<QMessageBox> alert = sheet();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "Discard changes to app.ts?");
        EXPECT_EQ(alert->informativeText(),
                  "This will revert unstaged edits to src/app.ts back to HEAD.");
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->defaultButton()->text(), "Cancel");
        QTest::keyClick(alert, key);
        ASSERT_TRUE(waitFor([&] { return alert.isNull() || !alert->isVisible(); }));
        // A closed sheet may still be waiting for its deferred deletion, and findChild would then
        // return it in the next round. Delivering those events now makes sure that sheet() finds
        // the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(client->sent.empty());
    }

    // Confirmed: a failed discard reports its error and still reloads the changes list.
    const auto confirm = [&] {
        discard->trigger();
        QPointer<QMessageBox> alert = sheet();
        for (auto* button : alert->buttons())
            if (button->text() == "Discard") button->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    confirm();
    // The list holds one request although the action has been triggered three times by now: the
    // two cancelled rounds sent nothing.
    ASSERT_EQ(sentMethods(), std::vector<std::string>{"git.discard"});
    EXPECT_EQ(client->sent[0].params, (Json{{"path", "src/app.ts"}}));
    client->replyFailure("git.discard", "The request timed out.");
    EXPECT_EQ(window->model().presentation().notice, "The request timed out.");
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"loadChanges"}));

    // Confirming again after the failure shows that the same menu item still works. This time the
    // notice names the file by its short title, "app.ts", not by its path.
    confirm();
    client->reply("git.discard", {{"ok", true}});
    EXPECT_EQ(window->model().presentation().notice, "Discarded changes to app.ts.");
}

TEST_F(MenusFixture, CopyRevealAndTheirSafeLocations) {
    open();
    std::vector<QString> revealed;
    // The lambda keeps a reference to the local list, which is why TearDown takes the hook out
    // again.
    app::setFileRevealerForTesting([&](const QString& path) { revealed.push_back(path); });
    const core::SidebarEntry file{"src/app.ts", "app.ts", "", "", {{"directory", false}}};
    std::unique_ptr<QMenu> menu(window->buildNavigationEntryMenu(file));
    actionNamed(menu.get(), "Copy Relative Path")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "src/app.ts");
    actionNamed(menu.get(), "Reveal in Files")->trigger();
    // Copying gives the path as the entry holds it, while revealing gets it joined to the
    // workspace folder.
    EXPECT_EQ(revealed, std::vector<QString>{QString::fromStdString(folder + "/src/app.ts")});

    // A path that leaves the workspace has no place: Reveal and the terminal are disabled.
    const core::SidebarEntry outside{"../secret", "secret", "", "", Json::object()};
    std::unique_ptr<QMenu> refused(window->buildNavigationEntryMenu(outside));
    EXPECT_FALSE(actionNamed(refused.get(), "Reveal in Files")->isEnabled());
    EXPECT_FALSE(actionNamed(refused.get(), "Open in Terminal")->isEnabled());

    // From here on the same entry type stands for a run: its first field is the run's ID, and that
    // is what the copy item puts on the clipboard.
    navigation.shown = core::WorkspaceDestination::sessions;
    const core::SidebarEntry run{"run-7", "Run 7", "", "", Json::object()};
    std::unique_ptr<QMenu> runs(window->buildNavigationEntryMenu(run));
    actionNamed(runs.get(), "Copy Run ID")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "run-7");

    const core::ConversationSummary conversation{"conv-1", "Plans", ""};
    std::unique_ptr<QMenu> chats(window->buildConversationMenu(conversation));
    EXPECT_EQ(chats->title(), "Plans");
    EXPECT_EQ(titles(chats.get()), (QStringList{"Open Conversation", "Copy Conversation ID"}));
    // The window is open but its client was never connected in this test. Opening the conversation
    // is disabled, while copying its ID still works.
    EXPECT_FALSE(actionNamed(chats.get(), "Open Conversation")->isEnabled());
    actionNamed(chats.get(), "Copy Conversation ID")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "conv-1");
}

// The lines a fake terminal wrote, once it wrote its last one.
std::vector<std::string> terminalLog(const std::string& path) {
    std::vector<std::string> lines;
    if (!waitFor([&] { return readFile(path).ends_with("end\n"); })) return lines;
    const auto text = readFile(path);
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST_F(MenusFixture, TheTerminalOpensInAFolderNamedLikeACommandWithoutRunningIt) {
    const auto parent = temp / "parent";
    // The single quote would break out of single quotes, and $(...) is run even inside double
    // quotes. A path pasted into a shell command either way would fail or leave a file called
    // "pwned".
    folder = parent + "/w'q $(touch pwned)";
    const auto log = temp / "term.log";
    // The script writes its working directory, the number of its arguments and the end marker. pwd
    // -P resolves symbolic links, so the expected path goes through fs::canonical. A count of 0
    // means that the folder reached the terminal as its working directory and not as an argument.
    writeFile(temp / "bin/fake-terminal",
              "#!/bin/sh\n{ pwd -P; echo \"$#\"; echo end; } > \"" + log + "\"\n", true);
    environment = {{"PATH", "/usr/bin:/bin"}, {"VAVEVIV_TERMINAL", temp / "bin/fake-terminal"}};
    open();
    window->openTerminal();
    EXPECT_EQ(terminalLog(log),
              (std::vector<std::string>{fs::canonical(folder).string(), "0", "end"}));
    // touch would create its file in whatever directory the command ran in, so each likely one is
    // searched: the folder, its parent, the temporary root and the test's own directory.
    for (const auto& place : {folder, parent, temp.path(), fs::current_path().string()})
        EXPECT_FALSE(fs::exists(place + "/pwned")) << place;
    EXPECT_FALSE(window->model().presentation().noticeVisible);

    // A file row opens the folder that holds it.
    fs::remove(log);
    writeFile(folder + "/src/deep/x.txt", "x");
    std::unique_ptr<QMenu> menu(window->buildNavigationEntryMenu(
        {"src/deep/x.txt", "x.txt", "", "", {{"directory", false}}}));
    actionNamed(menu.get(), "Open in Terminal")->trigger();
    EXPECT_EQ(terminalLog(log), (std::vector<std::string>{
                                    fs::canonical(folder + "/src/deep").string(), "0", "end"}));
}

TEST_F(MenusFixture, AFailedStartIsReportedInTheNoticeBar) {
    // The search path holds only a folder that this test never creates, and VAVEVIV_TERMINAL is
    // not set, so neither way of finding a terminal can succeed.
    environment = {{"PATH", temp / "empty"}};
    open();
    window->openTerminal();
    EXPECT_EQ(window->model().presentation().notice,
              "Could not open Terminal: No terminal program was found. Set VAVEVIV_TERMINAL to "
              "one.");
    // A missing terminal must not be taken for a refused folder, which would bring up the wrong
    // notice and the access checks that go with it.
    EXPECT_EQ(window->deniedFolderAccessName(), std::nullopt);
}

TEST_F(MenusFixture, ARefusedFolderIsReportedAndItsReturnNoticedOnce) {
    // open() makes the temporary folder HOME, so this path lies in the user's Documents folder and
    // the notice can call it by that name.
    folder = temp / "Documents/project";
    const auto log = temp / "term.log";
    writeFile(temp / "bin/fake-terminal", "#!/bin/sh\necho started > \"" + log + "\"\n", true);
    environment = {{"PATH", "/usr/bin:/bin"}, {"VAVEVIV_TERMINAL", temp / "bin/fake-terminal"}};
    open();
    connect();
    // The listing function reads this flag by reference, so the test can give access back later
    // without installing another function.
    bool refused = true;
    window->setFolderListingForTesting(
        [&](const std::string&) -> std::expected<void, core::SystemError> {
            if (refused) return std::unexpected(core::SystemError::posix(EACCES));
            return {};
        });
    const std::string denied =
        "The system denied access to your Documents folder. Check its permissions for "
        "VAVEVIV-VEZE (and for your terminal, if opening an external shell).";
    window->verifyWorkspaceFolderAccess();
    EXPECT_EQ(window->deniedFolderAccessName(), "Documents");
    EXPECT_EQ(window->model().presentation().notice, denied);

    // While refused, the terminal is not started and re-checks change nothing.
    window->model().status().dismissNotice();
    window->openTerminal();
    EXPECT_EQ(window->model().presentation().notice, denied);
    EXPECT_EQ(window->findChild<QMessageBox*>(), nullptr) << "no alert for a hidden window";
    window->navigation().recheckWorkspaceFolderAccessIfNeeded();
    EXPECT_EQ(window->deniedFolderAccessName(), "Documents");
    EXPECT_TRUE(navigation.calls.empty());

    // Access came back: one notice, and the lists of the still-running worker are refreshed.
    refused = false;
    window->navigation().recheckWorkspaceFolderAccessIfNeeded();
    EXPECT_EQ(window->deniedFolderAccessName(), std::nullopt);
    EXPECT_EQ(window->model().presentation().notice,
              "Access to your Documents folder was restored.");
    EXPECT_EQ(navigation.calls, std::vector<std::string>{"refresh"});
    // With the notice dismissed, a second check on a readable folder must stay silent. Both the
    // notice and the refresh belong to the change from refused to readable, so the call count
    // stays at 1.
    window->model().status().dismissNotice();
    window->navigation().recheckWorkspaceFolderAccessIfNeeded();
    EXPECT_FALSE(window->model().presentation().noticeVisible);
    EXPECT_EQ(navigation.calls.size(), 1u);
    // The script would have written this log on starting, so its absence shows that the terminal
    // was held back while the folder was refused.
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(MenusFixture, AnUnreadableFolderIsNamedInsteadOfTheEngineAndNothingCanBeSent) {
    open();
    window->setFolderListingForTesting(
        [](const std::string&) -> std::expected<void, core::SystemError> {
            return std::unexpected(core::SystemError::posix(EACCES));
        });
    window->verifyWorkspaceFolderAccess();
    // The engine could not start in the folder: the folder is the cause.
    client->fail("Could not start ZIVI: Permission denied");
    EXPECT_EQ(window->model().presentation().notice,
              "The system denied access to your workspace folder. Check its permissions for "
              "VAVEVIV-VEZE (and for your terminal, if opening an external shell).");
    auto* composer = window->findChild<app::ComposerView*>();
    ASSERT_NE(composer, nullptr);
    // Text in the composer rules out an empty draft as the reason that sending is disabled.
    composer->setText(QStringLiteral("hello"));
    window->model().status().update();
    EXPECT_FALSE(window->model().status().statusPresentation().composer.sendEnabled);
    EXPECT_TRUE(window->model().status().statusPresentation().reconnect.hidden)
        << "reconnecting cannot help until the folder can be read";
}

TEST_F(MenusFixture, TheSidebarNamesWhatKeepsTheConversationsAwayInsteadOfConnecting) {
    open();
    auto* message = window->findChild<QLabel*>("conversationMessage");
    ASSERT_NE(message, nullptr);
    // Reads the label anew on each call, since its text changes several times during the test.
    const auto shown = [&] { return message->text().toStdString(); };
    window->setFolderListingForTesting(
        [](const std::string&) -> std::expected<void, core::SystemError> {
            return std::unexpected(core::SystemError::posix(EACCES));
        });
    window->verifyWorkspaceFolderAccess();
    EXPECT_EQ(shown(), "The system denied access to your workspace folder. Check its permissions "
                       "for VAVEVIV-VEZE (and for your terminal, if opening an external shell).");
    // The engine's message is held back while the folder is refused, but it is not lost: it
    // appears at the end, once the folder can be read.
    client->fail("Could not start ZIVI: Permission denied");
    EXPECT_EQ(shown(), "The system denied access to your workspace folder. Check its permissions "
                       "for VAVEVIV-VEZE (and for your terminal, if opening an external shell).");
    // With the folder readable again, the engine's own failure is the reason.
    window->setFolderListingForTesting(
        [](const std::string&) -> std::expected<void, core::SystemError> { return {}; });
    // Installing the new listing changes nothing by itself; this check runs it, clears the refusal
    // and brings the engine's stored failure to the label.
    window->verifyWorkspaceFolderAccess();
    EXPECT_EQ(shown(), "Could not start ZIVI: Permission denied");
}

TEST_F(MenusFixture, ALongToolbarStatusEndsInAnEllipsisWithTheWholeInItsTooltip) {
    open();
    window->show();
    // A run in a state the window names as it is given, words capitalised.
    client->connect();
    client->event({{"kind", "snapshot"},
                   {"payload",
                    {{"conversation", "c1"},
                     {"runs", {vaveviv::testing::runRecord("r", "running")}}}}});
    // The state is written straight into the model because the test needs a name far wider than
    // the label. update() must follow, as changing the run's data does not redraw the toolbar.
    window->model().transcript().mutableRuns()[0]["state"] =
        "held_until_the_engine_program_in_the_application_folder_can_be_executed_by_this_system";
    window->model().status().update(); // the window draws what the model now says
    auto* label = window->findChild<QLabel*>("state"); // the toolbar's item name
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().endsWith(QString::fromUtf8("…"))) << label->text().toStdString();
    // Measured with the label's own font, so the check holds whatever font the machine uses: the
    // shortened text and its ellipsis must fit the allowed width.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->maximumWidth());
    // This word stands near the end of the state's name, so finding it shows that the tooltip was
    // not cut like the label. The capital letter shows that the words were reformatted.
    EXPECT_TRUE(label->toolTip().contains("Executed")) // rich text: spaces may be non-breaking
        << label->toolTip().toStdString();
}

// Every key of the menu bar whose command the palette offers works in the same state: the
// menu bar and the palette read one snapshot of the window.
TEST_F(MenusFixture, EveryMenuKeyIsEnabledWhereItsPaletteTwinIsOffered) {
    const std::set<std::string> capabilities = {
        "conversations",      "file-search-v1",          "model-selection-v1",
        "checkpoints-v1",     "project-run-v1",          "conversation-memory-v1",
        "runtime-state-v1",   "conversation-context-v1", "task-continuation-v1"};
    struct Case {
        const char* name;
        Json runs;
    };
    const std::vector<Case> cases = {
        {"idle", Json::array()},
        {"a run waits for approval",
         Json::array({{{"id", "r1"},
                       {"state", "awaiting_approval"},
                       {"text", "write"},
                       {"approval",
                        {{"operation", "op-1"}, {"tool", "write_file"}, {"scope", "a.txt"}}}}})},
    };
    open();
    window->show();
    client->capabilityNames = capabilities;
    client->connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps counting from case to case, so each snapshot has a higher number than the one
        // before: 1 for the idle case, then 2 for the approval.
        static std::int64_t seq = 0;
        client->event({{"kind", "snapshot"},
                       {"payload", {{"conversation", "A"}, {"seq", ++seq}, {"runs", c.runs}}}});
        // Built after the snapshot has been delivered, so that the menu and the palette are judged
        // on the same state. The two flags set by hand are not taken from the window's state.
        core::MenuContext context;
        context.workspace = window->menuState();
        context.newProjectAvailable = true;
        context.radarAvailable = true; // the application has its radar service
        std::set<std::string> offered; // the palette's keys, one label each
        for (const auto& action : window->model().commands().buildActions()) {
            auto label = core::shortcutLabel(action.shortcut);
            // One command may show several keys joined by " / ", and each is stored by itself. For
            // "Ctrl+K / Ctrl+P" the first cut is at 6, so "Ctrl+K" is stored and the search goes
            // on from 9; no further cut is found, and the rest, "Ctrl+P", ends the loop. An empty
            // label never enters it.
            for (std::size_t from = 0; !label.empty();) {
                const auto cut = label.find(" / ", from);
                offered.insert(label.substr(from, cut == std::string::npos ? cut : cut - from));
                if (cut == std::string::npos) break;
                from = cut + 3;
            }
        }
        int twins = 0;
        for (const auto& menu : core::menuBar()) {
            for (const auto& item : menu.items) {
                // Separators, items without a key and items not marked as delegate are left out,
                // as they have no palette key to be compared with.
                if (item.separator() || !item.delegate || item.key.key.empty()) continue;
                if (!offered.contains(core::keyLabel(item.key))) continue;
                ++twins;
                EXPECT_TRUE(core::validateMenuItem(item, context).enabled)
                    << item.title << " (" << core::keyLabel(item.key) << ")";
            }
        }
        // Guards against a test that checks nothing: if the menu and the palette wrote their keys
        // differently, no pair would match and the loop would pass without a single comparison.
        EXPECT_GT(twins, 0);
    }
}

} // namespace
