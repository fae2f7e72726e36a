// ctest-labels: s17
// The New Project sheet with real widgets, the updater's menu items, and the login manager's
// idle inhibitor where the machine has one.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/engine/LoginInhibitor.hpp"
#include "VavevivCode/updates/NativeUpdater.hpp"
#include "VavevivCode/launcher/NewProjectWindow.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"

namespace {

using namespace vaveviv::app;
namespace core = vaveviv::core;
using vaveviv::testing::TempFolder;

// Opens a real sheet over an owner window, with all its folders inside one temporary folder. The
// two callbacks only count and record, so a test can tell a plain close from a creation. The sheet
// is declared last and so is destroyed before the owner and the records its callbacks write to.
struct Sheet : ::testing::Test {
    TempFolder temp;
    // Passed to the sheet as the home folder, so the fallback location is looked for here and not
    // in the home of whoever runs the tests.
    std::string home = temp / "home";
    std::string parent = temp / "parent";
    core::SettingsStore defaults{temp / "config"};
    QMainWindow owner;
    // Every folder the sheet reports as created, in order; its size shows how often the callback
    // ran.
    std::vector<std::string> created;
    int closes = 0;
    std::unique_ptr<NewProjectWindow> sheet;

    void SetUp() override {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(parent);
    }
    // With no location the sheet has to find one itself, and with a null store it has nowhere to
    // remember one. A second call replaces the earlier sheet, which lets one test look at two
    // openings in a row.
    void open(std::optional<std::string> location, core::SettingsStore* store) {
        core::GitInitialization git;
        git.program = temp / "no-git"; // creation, not git, is what these tests are about
        sheet = std::make_unique<NewProjectWindow>(
            &owner, std::move(location), store, home,
            [this](const std::string& folder) { created.push_back(folder); }, git);
        // Set before the sheet opens, so that no close can go uncounted.
        sheet->onClose = [this] { ++closes; };
        sheet->open();
    }
    // Replaces the whole name as a user would, through the field's own editing. An empty text
    // sends no keys after the deletion, which is how the tests reach the empty name.
    void type(const QString& text) {
        sheet->nameField()->selectAll();
        sheet->nameField()->del();
        QTest::keyClicks(sheet->nameField(), text);
    }
};

TEST_F(Sheet, StartsWithAFreeSuggestedNameAndCreateEnabled) {
    // Takes the plain suggestion, so the sheet has to move on to the next free one, "Untitled
    // Project 2".
    std::filesystem::create_directory(parent + "/Untitled Project");
    open(parent, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "Untitled Project 2");
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->windowTitle(), "New Project");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->locationLabel()->text().toStdString(), parent);
}

TEST_F(Sheet, ABadNameDisablesCreateAndShowsTheRuleAnEmptyOneSilently) {
    open(parent, nullptr);
    // A slash would turn the name into a path of two folders, so this breaks the name rule and the
    // message appears.
    type(QStringLiteral("a/b"));
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->errorLabel()->text().toStdString(), core::kProjectNameRuleText);
    // An empty name blocks creation just as a bad one does, but the message has to go away.
    type(QString());
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    // A good name must undo both effects: the button comes back and the message stays hidden.
    type(QStringLiteral("Good"));
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
}

TEST_F(Sheet, AnExistingNameShowsTheMessageAndCancelThenClosesOnly) {
    std::filesystem::create_directory(parent + "/Taken");
    open(parent, &defaults);
    type(QStringLiteral("Taken"));
    // "Taken" is well formed, so the button is enabled and the clash only comes out when creation
    // is attempted.
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->errorLabel()->text(),
              "That name already exists here. Choose another name or location.");
    EXPECT_EQ(sheet->errorLabel()->accessibleDescription(), sheet->errorLabel()->text());
    EXPECT_TRUE(sheet->isVisible());
    // The sheet stays open and usable after the failure, so another name can be tried at once; no
    // close has been counted yet.
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    EXPECT_EQ(closes, 0);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(created.empty());
    EXPECT_FALSE(sheet->isVisible());
    // Neither the failed attempt nor Cancel may store a location; only a successful creation does.
    EXPECT_FALSE(defaults.value(core::kProjectCreationLocationKey).has_value());
}

TEST_F(Sheet, SuccessRemembersTheParentAndCallsOnCreateOnce) {
    open(parent, &defaults);
    type(QStringLiteral("Fresh"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    // Asserted, not merely expected, because the next lines index the first element.
    ASSERT_EQ(created.size(), 1u);
    // The callback receives the path in normalized form, while the store below keeps the parent
    // just as it was passed in.
    EXPECT_EQ(created[0], core::normalizedFolderPath(parent) + "/Fresh");
    EXPECT_TRUE(std::filesystem::is_directory(created[0]));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(defaults.value(core::kProjectCreationLocationKey), core::Json(parent));
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(Sheet, TheRememberedLocationIsUsedWhileItIsAFolder) {
    // Seeds the store directly, as if an earlier sheet had succeeded there.
    defaults.setValue(core::kProjectCreationLocationKey, parent);
    open(std::nullopt, &defaults);
    EXPECT_EQ(sheet->location(), parent);
    // The folder is empty, so a plain remove() is enough. The stored value still names it, and the
    // second sheet must notice that it is gone and fall back to Documents under the given home.
    std::filesystem::remove(parent);
    std::filesystem::create_directory(home + "/Documents");
    open(std::nullopt, &defaults);
    EXPECT_EQ(sheet->location(), home + "/Documents");
}

TEST_F(Sheet, ChoosingAnotherLocationKeepsTheNameAndReplacesTheFailure) {
    std::filesystem::create_directory(parent + "/Untitled Project");
    std::filesystem::create_directories(temp / "empty");
    // The name is free in this folder, so the suggestion carries no number even though the same
    // name is taken in the other one.
    open(temp / "empty", nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "Untitled Project");
    // Moving to a folder where the name is taken does not rename the project; the clash is
    // reported on Create.
    sheet->setLocation(parent);
    EXPECT_EQ(sheet->nameField()->text(), "Untitled Project");
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorLabel()->text(),
              "That name already exists here. Choose another name or location.");
    // Choosing a location clears the old message even when the new folder does not exist. That is
    // found out on the next click, which gives a different message.
    sheet->setLocation(temp / "missing");
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorLabel()->text(),
              "This location is no longer available. Choose another location.");
    EXPECT_TRUE(created.empty());
}

TEST(Updater, MenuItemsFollowInOrderAndTheInstallItemOnlyWhileHeld) {
    // Declared ahead of the updater, which is handed a pointer to its queue and so must be
    // destroyed first.
    QtMainQueue main;
    core::UpdateController::Dependencies deps;
    deps.main = &main.queue();
    deps.update = std::make_shared<core::SoftwareUpdate>(core::UpdateConfiguration{});
    int waiting = 0;
    // The first function answers its completion with false at once; the second counts how often
    // the updater calls it.
    NativeUpdater updater([](auto completion) { completion(false); }, [&] { ++waiting; },
                          std::move(deps));
    QMenu menu;
    auto* about = menu.addAction(QStringLiteral("About VAVEVIV-VEZE"));
    auto* radar = menu.addAction(QStringLiteral("Riveruvu Swarm Radar…"));
    // The radar action marks the place: the updater's items go in ahead of it and after the
    // earlier ones.
    updater.addMenuItems(&menu, radar);
    QStringList titles;
    for (auto* action : menu.actions()) titles << action->text();
    // A menu's actions include hidden ones, so the install item is in this list although it is not
    // shown yet. Its visibility is checked separately.
    EXPECT_EQ(titles, (QStringList{about->text(), "Check for Updates…", "Install Downloaded Update…",
                                   "Check for Updates Automatically",
                                   "Download Updates Automatically", radar->text()}));
    EXPECT_FALSE(updater.resumeItem()->isVisible());
    EXPECT_TRUE(updater.item(core::UpdateMenuItem::automaticChecks)->isChecked());
    EXPECT_FALSE(updater.item(core::UpdateMenuItem::automaticDownloads)->isEnabled());
    // Holding back an install with an empty block brings the item into view and calls the counting
    // function once; triggering the item calls it again, which makes two.
    updater.controller().gate().postpone([] {});
    EXPECT_EQ(waiting, 1);
    EXPECT_TRUE(updater.resumeItem()->isVisible());
    EXPECT_TRUE(updater.resumeItem()->isEnabled());
    updater.resumeItem()->trigger();
    EXPECT_EQ(waiting, 2);
}

// Runs a command and returns its standard output.
std::string output(const char* command) {
    // Stays empty when the command cannot be started, so callers treat an empty result as "not
    // there". The command goes through the shell, which lets a builtin such as command -v work.
    std::string out;
    FILE* pipe = ::popen(command, "r");
    if (pipe == nullptr) return out;
    // Each read takes at most 511 characters and a terminator. A longer line arrives in pieces
    // that are appended in turn, so nothing is cut.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

TEST(LoginInhibitorOnThisMachine, ListsTheHoldWhileWorkIsReported) {
    auto bus = QDBusConnection::systemBus();
    // The order matters: the interface may be null without a connection, and it is only asked
    // about the service once both earlier checks have passed.
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value()) {
        GTEST_SKIP() << "this machine has no system bus with logind; the inhibitor answers none";
    }
    if (output("command -v systemd-inhibit").empty()) GTEST_SKIP() << "no systemd-inhibit";
    auto inhibitor = std::make_shared<LoginInhibitor>();
    // The inhibitor is set process-wide, and the sleep assertion below finds it there without
    // being given it.
    core::setSystemIdleSleepInhibitor(inhibitor);
    {
        // The inner scope ends the assertion's life before the process-wide inhibitor is taken
        // away.
        core::RunSleepAssertion hold;
        hold.update(true);
        ASSERT_TRUE(hold.held());
        // Asks the system's own tool, so the hold is confirmed from outside this process and not
        // just by held().
        EXPECT_NE(output("systemd-inhibit --list --no-pager").find("ZIVI agent work"),
                  std::string::npos);
        hold.update(false);
    }
    // The entry must be gone as soon as the hold is released; the inhibitor object itself is still
    // alive at this point.
    EXPECT_EQ(output("systemd-inhibit --list --no-pager").find("ZIVI agent work"), std::string::npos);
    // Clears the process-wide setting so that later tests in this program do not take real holds.
    core::setSystemIdleSleepInhibitor(nullptr);
}

TEST(LoginInhibitorOnThisMachine, WithoutABusAcquireAnswersNone) {
    auto bus = QDBusConnection::systemBus();
    auto session = QDBusConnection::sessionBus();
    // Runs only where neither bus answers; a single connected one is enough to skip.
    if (bus.isConnected() || session.isConnected()) {
        GTEST_SKIP() << "a bus is present; the listing test covers this machine";
    }
    // Used directly and not installed process-wide, so there is nothing to put back afterwards.
    LoginInhibitor inhibitor;
    // No bus must give an empty result, and a failed attempt must not be counted as a hold.
    EXPECT_FALSE(inhibitor.acquire().has_value());
    EXPECT_EQ(inhibitor.heldCount(), 0u);
}

} // namespace
