// ctest-labels: s17
// The application delegate and the launcher with real widgets: one window per folder, the
// launcher's keyboard, and the quit against the built engine and against a stubborn one.
// ctest-timeout: 120
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/AccountTestSupport.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace support = vaveviv::testing;
using support::TempFolder;
using support::waitFor;

// Starts the application delegate inside a temporary folder, with a throwaway settings store and a
// terminate callback that counts instead of ending the process. A test passes command-line
// arguments to launch(), which builds the services, wires the callback and runs the start-up. It
// then acts on the windows the delegate hands out and polls with waitFor where an engine process
// or the event loop has to catch up. The delegate works through raw pointers to the fixture's
// queue and settings, so it has to be destroyed before either of them. Tests that launch twice
// therefore reset it in between. A derived fixture adds a visible launcher with a chosen number of
// projects.
struct DelegateFixture : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    std::unique_ptr<core::SettingsStore> defaults;
    std::unique_ptr<app::ApplicationDelegate> delegate;
    int terminations = 0;

    app::AppServices services(std::vector<std::string> arguments, core::Environment extra = {}) {
        // Replaces the store of an earlier launch. A delegate still alive would be left with a
        // dangling pointer, so reset it before calling launch() again. The path stays the same
        // within a test.
        defaults = std::make_unique<core::SettingsStore>(temp / "config");
        app::AppServices s;
        s.main = &main.queue();
        // HOME points into the temporary folder and the service address at the local machine, so a
        // run depends neither on the user's own files nor on a remote service.
        s.environment = {{"HOME", temp.path()},
                         {"PATH", "/usr/bin:/bin"},
                         {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                         {"VAVEVIV_OFFLINE_PRICING", "1"},
                         {"OPENAI_API_KEY", "sk-test"},
                         {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}};
        // Assignment rather than insert, so an extra entry wins over the one above: passing
        // VAVEVIV_MICRO swaps the real engine for a script.
        for (auto& [k, v] : extra) s.environment[k] = v;
        s.engineLayout = {temp / "app", temp / "app", temp.path(), false};
        s.defaults = defaults.get();
        s.admissionLock = temp / "admission.lock";
        s.arguments = std::move(arguments);
        return s;
    }
    void launch(std::vector<std::string> arguments, core::Environment extra = {}) {
        delegate = std::make_unique<app::ApplicationDelegate>(services(std::move(arguments),
                                                                       std::move(extra)));
        // Set before the start-up call, so that a termination requested during launch is counted
        // too.
        delegate->onTerminate = [this] { ++terminations; };
        delegate->applicationDidFinishLaunching();
    }
    // Creates the folder first and returns the normalized path, the form the settings and the
    // project list are compared with in these tests.
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(temp / name);
        return core::normalizedFolderPath(temp / name);
    }
    // The delegate goes first. Work still queued then runs while the queue and the temporary
    // folder exist, since members are destroyed only after TearDown.
    void TearDown() override {
        delegate.reset();
        main.queue().runPending();
    }
};

// Four spellings of one folder (plain, with a trailing "/.", through "..", and through a symbolic
// link) have to end up in a single window.
TEST_F(DelegateFixture, OneWindowAndOneEnginePerFolderAndRecentListWithoutProbe) {
    const auto a = folder("a");
    std::filesystem::create_directory_symlink(a, temp / "link");
    launch({"--workspace", a, "--workspace", a + "/.", "--workspace", temp / "a/../a",
            "--workspace", temp / "link"});
    ASSERT_EQ(delegate->workspaces().size(), 1u);
    EXPECT_EQ(delegate->launcher(), nullptr);
    auto* window = delegate->workspaces().front();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("a — VAVEVIV-VEZE"));
    // The status turns to "Connected" only after a real engine process has started and answered,
    // hence the long limit.
    ASSERT_TRUE(waitFor([&] { return window->statusText() == "Connected"; }, 30s));
    const auto recent = defaults->value("recentWorkspaces");
    ASSERT_TRUE(recent.has_value());
    // One entry, although the folder was named four times, and it holds the normalized path rather
    // than the spelling from the command line.
    EXPECT_EQ(*recent, core::Json::array({a}));
    EXPECT_EQ(defaults->value("hasLaunchedBefore"), core::Json(true));
}

TEST_F(DelegateFixture, ProbeRunsWriteNoRecentListAndAMissingFolderGoesToTheHandler) {
    launch({"--integration-probe"});
    ASSERT_NE(delegate->launcher(), nullptr);
    std::string unavailable;
    // With a handler given, the path is reported to it before open() returns. The calls without a
    // handler show an alert instead.
    delegate->open(temp / "missing", true, [&](const std::string& path) { unavailable = path; });
    EXPECT_EQ(unavailable, temp / "missing");
    EXPECT_TRUE(delegate->workspaces().empty());
    const auto a = folder("a");
    // The same call with an existing folder does open a window, so the missing settings below come
    // from the probe argument and not from a failed open.
    delegate->open(a, true);
    ASSERT_EQ(delegate->workspaces().size(), 1u);
    EXPECT_FALSE(defaults->value("recentWorkspaces").has_value());
    EXPECT_FALSE(defaults->value("hasLaunchedBefore").has_value());
    // Under the probe the launcher object exists but stays hidden.
    EXPECT_FALSE(delegate->launcher()->isVisible());
}

TEST_F(DelegateFixture, QuitWithTheRealEngineShutsItDownAndCompletesWhenTheWindowCloses) {
    const auto a = folder("a");
    launch({"--workspace", a});
    auto* window = delegate->workspaces().front();
    ASSERT_TRUE(waitFor([&] { return window->client().isReady(); }, 30s));
    // Copied now, because the window and its access to the client are gone by the time the process
    // is checked.
    const auto pid = *window->client().pid();
    // Becomes null when the window is deleted, which may happen some event loop turns after the
    // delegate has dropped it from its list.
    QPointer<app::WorkspaceWindow> watched(window);
    // Holds the client past the window's lifetime, so that its exit status can still be read at
    // the end.
    const auto client = window->clientHandle();
    delegate->requestQuit();
    EXPECT_TRUE(delegate->quitting());
    // The request returns while the engine is still stopping. Termination is reported later, once
    // the workspace has closed.
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(window->statusText(), "Stopping and flushing workspace…");
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }, 30s));
    EXPECT_TRUE(delegate->workspaces().empty());
    EXPECT_TRUE(waitFor([&] { return watched.isNull(); }, 5s));
    // Signal 0 delivers nothing and just looks the process up. A zombie would still be found, so
    // -1 also shows that the child was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    // The launcher does not come back while quitting.
    EXPECT_EQ(delegate->launcher(), nullptr);
    EXPECT_EQ(client->exitStatus(), 0);
}

// The engine here answers the shutdown request but keeps running and ignores SIGTERM, so the quit
// has to get past a process that won't end by itself.
TEST_F(DelegateFixture, QuitCompletesWithinTwentySecondsWhenTheEngineIgnoresEndAndTerm) {
    const auto replies = temp / "replies";
    std::filesystem::create_directories(replies);
    support::writeFile(replies + "/hello", std::string(support::kHelloReply) + "\n");
    support::writeFile(replies + "/snapshot", std::string(support::kSnapshotReply) + "\n");
    // The reply claims the engine has stopped while the process lives on, so an answer alone
    // doesn't prove that it exited.
    support::writeFile(replies + "/shutdown",
                       R"({"v":1,"kind":"response","id":"@ID@","result":{"stopped":true}})"
                       "\n");
    // "#!/bin/sh" plus its newline is 10 characters. substr(10) drops that first line from the
    // shared script so that the trap comes before the rest of it. The endless loop keeps the shell
    // alive after the scripted part has ended.
    const auto script = "#!/bin/sh\ntrap '' TERM\n" +
                        std::string(support::kScriptedWorker).substr(10) +
                        "while :; do sleep 1; done\n";
    support::writeFile(temp / "stubborn.sh", script, true);
    const auto a = folder("a");
    launch({"--workspace", a},
           {{"VAVEVIV_MICRO", temp / "stubborn.sh"}, {"REPLIES", replies}});
    auto* window = delegate->workspaces().front();
    ASSERT_TRUE(waitFor([&] { return window->client().isReady(); }, 30s));
    // Taken before requestQuit(), so time spent blocking inside that call counts as well. The
    // limit in waitFor starts only after the call has returned.
    const auto started = std::chrono::steady_clock::now();
    delegate->requestQuit();
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // The log shows that the engine was asked to shut down and not simply killed.
    EXPECT_NE(support::readFile(replies + "/requests.log").find("\"shutdown\""), std::string::npos);
}

TEST_F(DelegateFixture, MenusOfTheLauncherAloneDisableWorkspaceCommands) {
    launch({"--integration-probe"});
    auto* launcher = delegate->launcher();
    ASSERT_NE(launcher, nullptr);
    launcher->finishWelcome();
    launcher->activateWindow();
    // Keyboard focus is checked at the end, and a widget reports focus only while its window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(launcher));
    QMenu* workspace = nullptr;
    QMenu* edit = nullptr;
    for (auto* menu : launcher->menuBar()->findChildren<QMenu*>()) {
        if (menu->title() == "Workspace") workspace = menu;
        if (menu->title() == "Edit") edit = menu;
    }
    ASSERT_NE(workspace, nullptr);
    ASSERT_NE(edit, nullptr);
    // Called directly, since the test doesn't open a menu. This call brings the enabled states up
    // to date with the launcher being the sole window.
    delegate->validateMenu(workspace);
    delegate->validateMenu(edit);
    // Matches the whole title, including the ellipsis character, and returns null when there is no
    // such item.
    const auto find = [](QMenu* menu, const QString& title) -> QAction* {
        for (auto* action : menu->actions()) {
            if (action->text() == title) return action;
        }
        return nullptr;
    };
    ASSERT_NE(find(workspace, "Chats"), nullptr);
    EXPECT_FALSE(find(workspace, "Chats")->isEnabled());
    EXPECT_FALSE(find(workspace, "Stop ZIVI")->isEnabled());
    EXPECT_TRUE(find(workspace, "Command Palette…")->isEnabled());
    EXPECT_EQ(find(workspace, "Command Palette…")->shortcut(), QKeySequence("Ctrl+K"));
    auto* findProjects = find(edit, "Find Projects…");
    ASSERT_NE(findProjects, nullptr);
    EXPECT_TRUE(findProjects->isEnabled());
    // Triggering the item has to reach the launcher and put the cursor in its search field.
    findProjects->trigger();
    EXPECT_TRUE(launcher->searchField()->hasFocus());
}

TEST_F(DelegateFixture, AFileOrMissingPathShowsTheUnavailableAlert) {
    launch({"--integration-probe"});
    support::writeFile(temp / "file.txt", "x");
    // An existing file and a path that doesn't exist are treated alike: neither is a folder that
    // can be opened.
    for (const auto& path : {temp / "file.txt", temp / "missing"}) {
        delegate->open(path, true);
        // The alert isn't returned by open(), so it is looked up among the top-level widgets.
        // Hidden boxes are passed over, which leaves out one closed in the previous round.
        auto alerts = QApplication::topLevelWidgets();
        QMessageBox* alert = nullptr;
        for (auto* widget : alerts) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) alert = box;
        }
        ASSERT_NE(alert, nullptr) << path;
        EXPECT_EQ(alert->text(), "This workspace folder is unavailable.");
        EXPECT_EQ(alert->informativeText().toStdString(),
                  "It may have moved or been removed. Choose its current location to open "
                  "it.\n\n" + path);
        EXPECT_EQ(alert->buttons().size(), 2);
        alert->close();
        QApplication::processEvents();
    }
    EXPECT_TRUE(delegate->workspaces().empty());
    // A failed open must not leave an entry in the project list either.
    EXPECT_TRUE(delegate->projects().projects().empty());
}

TEST_F(DelegateFixture, CancellingTheUnavailableAlertQuitsWhenNoWindowIsLeft) {
    support::writeFile(temp / "file.txt", "x");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int terminations;
    };
    // The last column is the expected number of terminations after Cancel. It is 1 when nothing
    // opened and 0 when folder "a" has a window that keeps the program going. folder("a") runs
    // while this table is built, so the folder exists before the launch.
    const std::vector<Case> cases = {
        {"a missing folder alone", {"--workspace", temp / "missing"}, 1},
        {"a file alone", {"--workspace", temp / "file.txt"}, 1},
        {"beside a folder that opened", {"--workspace", temp / "missing", "--workspace", folder("a")}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the count of the previous one has to be cleared.
        terminations = 0;
        launch(c.arguments);
        QMessageBox* alert = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) alert = box;
            return alert != nullptr;
        }));
        QAbstractButton* cancel = nullptr;
        for (auto* button : alert->buttons())
            if (button->text() == "Cancel") cancel = button;
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        QApplication::processEvents();
        EXPECT_EQ(terminations, c.terminations);
        // The next round replaces the settings store this delegate points to, so it has to be gone
        // first.
        delegate.reset();
        main.queue().runPending();
    }
}

// Titles are written with a plain "&", which Qt reads as a mnemonic marker. The text set on the
// widget therefore has to carry it doubled.
TEST_F(DelegateFixture, MenuTitlesShowTheirAmpersandsAndAlertButtonsToo) {
    launch({});
    ASSERT_NE(delegate->launcher(), nullptr);
    auto* bar = delegate->launcher()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    int ampersands = 0;
    for (auto* top : bar->actions()) {
        ASSERT_NE(top->menu(), nullptr);
        for (auto* item : top->menu()->actions()) {
            if (item->isSeparator()) continue;
            // Qt shows "&&" as one "&"; a single "&" would underline the next letter instead.
            EXPECT_TRUE(QKeySequence::mnemonic(item->text()).isEmpty()) << item->text().toStdString();
            // Counted so that the mnemonic check above can't pass merely because no title contains
            // an ampersand.
            if (item->text().contains("&&")) ++ampersands;
        }
    }
    EXPECT_GT(ampersands, 0) << "\"Model & Provider…\" is among them";

    // The caller passes the plain label. The doubling expected below is done by the alert dialog.
    auto* alert = app::AlertDialog::show(nullptr, "Restore?", "",
                                         {QStringLiteral("Cancel"), QStringLiteral("Restore & Continue")},
                                         nullptr);
    QAbstractButton* restore = nullptr;
    for (auto* button : alert->buttons())
        if (button->text() == "Restore && Continue") restore = button;
    ASSERT_NE(restore, nullptr) << "shown as \"Restore & Continue\"";
    EXPECT_TRUE(QKeySequence::mnemonic(restore->text()).isEmpty());
    alert->close();
}

TEST_F(DelegateFixture, QuitWithoutWorkspacesTerminatesAtOnce) {
    launch({});
    // With no engine to stop there is nothing to wait for, so the callback has run by the time
    // requestQuit() returns.
    delegate->requestQuit();
    EXPECT_EQ(terminations, 1);
}

TEST_F(DelegateFixture, ClosingTheLastWorkspaceBringsTheLauncherBack) {
    const auto a = folder("a"), b = folder("b");
    launch({"--workspace", a, "--workspace", b});
    // A copy of the list: closing the first window may shorten the delegate's own, yet index 1
    // here still names the second window.
    auto windows = delegate->workspaces();
    ASSERT_EQ(windows.size(), 2u);
    // Each window closes once its worker has stopped.
    windows[0]->close();
    // One workspace is still open at this point, so the launcher must stay away.
    EXPECT_EQ(delegate->launcher(), nullptr);
    windows[1]->close();
    ASSERT_TRUE(waitFor([&] { return delegate->launcher() != nullptr; }));
    EXPECT_TRUE(delegate->launcher()->isVisible());
}

TEST_F(DelegateFixture, ClosingTheLauncherEndsTheProgramUnlessAWorkspaceIsOpen) {
    launch({});
    ASSERT_NE(delegate->launcher(), nullptr);
    ASSERT_TRUE(delegate->launcher()->isVisible());
    delegate->launcher()->close();
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }));
    // The second half launches again, which replaces the settings store, so the first delegate has
    // to go before that.
    delegate.reset();
    main.queue().runPending();

    // With a workspace open, the launcher closes alone.
    terminations = 0;
    const auto a = folder("a");
    launch({"--workspace", a});
    delegate->showLauncher(false);
    ASSERT_TRUE(delegate->launcher()->isVisible());
    delegate->launcher()->close();
    // There is no event to wait for when something should not happen. A few turns of the event
    // loop give a queued termination the chance to show up.
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(delegate->launcher()->isVisible());
    EXPECT_EQ(delegate->workspaces().size(), 1u);
}

// Adds a launcher that is shown, active and on its project list. start(n) creates the folders p0
// to p(n-1) and records them as opened. It uses the probe argument and then shows the launcher
// itself. Opening a project only appends its path to "opened", so these tests start no workspace
// that way.
struct LauncherFixture : DelegateFixture {
    app::LauncherWindow* launcher = nullptr;
    std::vector<std::string> opened;
    void start(int projects) {
        launch({"--integration-probe"});
        for (int i = 0; i < projects; ++i) {
            delegate->projects().opened(folder("p" + std::to_string(i)));
        }
        launcher = delegate->launcher();
        launcher->onOpenProject = [this](const std::string& path) { opened.push_back(path); };
        launcher->showProjects();
        launcher->show();
        launcher->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(launcher));
    }
};

TEST_F(LauncherFixture, FirstRunShowsWelcomeAndReturnGetsStarted) {
    // Launches without start(), which would go straight to the project list and skip the welcome
    // page.
    launch({});
    launcher = delegate->launcher();
    ASSERT_NE(launcher, nullptr);
    EXPECT_FALSE(launcher->showingProjects());
    // Found by its object name. The visible text is checked separately.
    auto* start = launcher->findChild<QPushButton*>("getStarted");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Get started");
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_TRUE(launcher->showingProjects());
    EXPECT_EQ(launcher->emptyLabel()->text(),
              "Create your first project with New Project, or open an existing folder.");
    EXPECT_TRUE(launcher->entries().empty());
    // Finishing the welcome page is stored in the settings, not just kept in the window.
    EXPECT_EQ(defaults->value("journeyWelcomeCompleted"), core::Json(true));
}

TEST_F(LauncherFixture, TheEmptyListsNewProjectButtonWorksAndReads) {
    start(0);
    int created = 0;
    // Replaces the callback with a counter, so the click is observed without opening the sheet.
    launcher->onCreateProject = [&] { ++created; };
    QPushButton* create = nullptr;
    for (auto* button : launcher->findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8("New Project…")) create = button;
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->isEnabled()) << "the empty list tells the user to use it";
    // The colours are read from the active group explicitly, so the result doesn't depend on
    // whether the window has focus at that moment.
    const auto palette = create->palette();
    EXPECT_GE(app::JourneyStyle::contrast(palette.color(QPalette::Active, QPalette::Button),
                                          palette.color(QPalette::Active, QPalette::ButtonText)),
              4.5);
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_EQ(created, 1);
}

TEST_F(LauncherFixture, SearchFieldKeysMoveIntoTheTableClearAndOpen) {
    start(3);
    auto* search = launcher->searchField();
    search->setFocus();
    // The search also matches the folder's path, whose temporary part is random: "/p1" can only
    // match the project folder itself.
    QTest::keyClicks(search, "/p1");
    ASSERT_EQ(launcher->entries().size(), 1u);
    // Escape in the field clears the search, which brings the list back from one entry to three,
    // and selects nothing.
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(launcher->entries().size(), 3u);
    EXPECT_FALSE(launcher->selectedProject().has_value());
    // Return with no selection opens the first entry of the list.
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], launcher->entries()[0].path);
    // Start without a selection, so that the selected row found below can only come from the Down
    // key.
    launcher->table()->clearSelection();
    QTest::keyClick(search, Qt::Key_Down);
    ASSERT_TRUE(launcher->selectedProject().has_value());
    EXPECT_EQ(launcher->selectedProject()->path, launcher->entries()[0].path);
    EXPECT_TRUE(launcher->table()->hasFocus());
    // The way back: Escape in the table returns the focus to the search field.
    QTest::keyClick(launcher->table(), Qt::Key_Escape);
    EXPECT_TRUE(search->hasFocus());
    QTest::keyClicks(search, "zzz");
    EXPECT_EQ(launcher->emptyLabel()->text(), "No matching projects. Try another name or folder path.");
    // With no match there is no selected project, so the open action is disabled.
    EXPECT_FALSE(launcher->projectActions()[0]->isEnabled());
}

TEST_F(LauncherFixture, ActionsFollowTheSelectionAndAMissingFolderOffersLocate) {
    start(1);
    // Put straight into the store, because the folder doesn't exist. The last value marks it as
    // pinned, which is why the second action later reads "Unpin".
    delegate->projects().mutableProjects().push_back({"/nonexistent-vv", {}, true});
    // The store was changed behind the launcher's back, so its list has to be rebuilt by hand.
    launcher->refreshProjects();
    const auto& actions = launcher->projectActions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[0]->text(), "Open selected");
    // The row is looked up by path, which keeps the test independent of how the list is sorted.
    for (std::size_t i = 0; i < launcher->entries().size(); ++i) {
        if (launcher->entries()[i].path == "/nonexistent-vv") launcher->table()->selectRow(int(i));
    }
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_EQ(actions[0]->text(), "Locate folder…");
    EXPECT_EQ(actions[1]->text(), "Unpin");
    // The accessible name has to change along with the text, or a screen reader would still
    // announce the old action.
    EXPECT_EQ(actions[0]->accessibleName(), "Locate folder…");
}

TEST_F(LauncherFixture, SignInPageAsksTheAccountServiceAndManageOpensTheAccountsWindow) {
    std::filesystem::create_directories(temp / "fake");
    support::writeFile(temp / "account.sh", support::kFakeAccountEngine, true);
    support::writeFile(temp / "fake/status",
                       R"({"v":1,"id":"@ID@","result":{"accounts":[{"id":"a1","label":"Work",)"
                       R"("planType":"pro","active":true,"limited":false}],"saved":true}})"
                       "\n");
    // The engine program is the stand-in, for the launcher's account process only.
    launch({}, {{"VAVEVIV_MICRO", temp / "account.sh"}, {"FAKE", temp / "fake"}});
    launcher = delegate->launcher();
    // The accounts command is available with just the launcher on screen.
    EXPECT_TRUE(core::validateMenuAction(core::MenuAction::showChatGPTAccounts,
                                         delegate->menuContext())
                    .enabled);
    launcher->present(true);
    EXPECT_TRUE(launcher->accountPage());
    // Gathers the labels afresh on each call, so the wait below sees the page change when the
    // answer arrives.
    const auto texts = [&] {
        QStringList out;
        for (auto* label : launcher->centralWidget()->findChildren<QLabel*>()) out << label->text();
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return texts().contains("Your ChatGPT connection"); }));
    // The sentence is built from the reply: the label "Work" as it is, and planType "pro" shown as
    // "Pro".
    EXPECT_TRUE(texts().contains(
        "Signed in as \u201CWork\u201D (Pro). Add more accounts to switch when one reaches its "
        "usage limit; model access is checked when you start work."));
    EXPECT_EQ(support::readFile(temp / "fake/start.log"),
              temp.path() + "|1|dumb|--desktop-account\n");
    QPushButton* manage = nullptr;
    for (auto* button : launcher->centralWidget()->findChildren<QPushButton*>()) {
        if (button->text() == "Manage accounts…") manage = button;
    }
    ASSERT_NE(manage, nullptr);
    EXPECT_TRUE(manage->isEnabled());
    manage->click();
    auto* accounts = app::ChatGPTAccountsWindow::existing();
    ASSERT_NE(accounts, nullptr);
    EXPECT_TRUE(accounts->isVisible());
    accounts->close();
    delete accounts; // its client runs on this test's main queue
    // Leaves the account page for the project list.
    launcher->finishWelcome();
    EXPECT_TRUE(launcher->showingProjects());
    EXPECT_FALSE(launcher->accountPage());
}

TEST_F(LauncherFixture, DatesAreNotScannedAgainWithinThirtySeconds) {
    start(1);
    ASSERT_TRUE(waitFor([&] { return launcher->lastDateRefresh().has_value(); }));
    // The end of the first scan is the base for the times below. windowBecameKey() takes the time
    // as an argument, so the test needn't sleep.
    const auto done = *launcher->lastDateRefresh();
    launcher->windowBecameKey(done + 10s);
    EXPECT_FALSE(launcher->scanRunning());
    // 10 seconds after the last scan nothing starts, while at 31 seconds the limit has passed and
    // a new scan is running as soon as the call returns.
    launcher->windowBecameKey(done + 31s);
    EXPECT_TRUE(launcher->scanRunning());
}

} // namespace
