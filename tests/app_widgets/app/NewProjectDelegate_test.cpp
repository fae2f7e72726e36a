// ctest-labels: s17
// The application's New Project command and update items: one sheet at a time, the created
// folder opened in a workspace window, and the updater's items after the about item except
// under the integration probe.
// ctest-timeout: 120
#include <filesystem>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/launcher/NewProjectWindow.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// Drives the New Project command and the application menu through a delegate that lives in a
// temporary home folder. launch() builds the services and runs the start-up. A test then calls
// createProject(), works on the sheet returned by newProjectWindow(), and checks the workspace
// list and the stored settings. The delegate keeps raw pointers to the queue and the settings
// store, so TearDown destroys it first and then runs what is still queued. One plain test checks
// the choice of the sheet's parent window without a delegate.
struct NewProjectDelegate : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    std::unique_ptr<core::SettingsStore> defaults;
    std::unique_ptr<app::ApplicationDelegate> delegate;

    void launch(std::vector<std::string> arguments) {
        // The sheet is expected to offer Documents in the home folder as its location, so that
        // folder has to exist before the start-up.
        std::filesystem::create_directories(temp / "home/Documents");
        defaults = std::make_unique<core::SettingsStore>(temp / "config");
        app::AppServices s;
        s.main = &main.queue();
        s.environment = {{"HOME", temp / "home"},
                         {"PATH", "/usr/bin:/bin"},
                         {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                         {"VAVEVIV_OFFLINE_PRICING", "1"},
                         {"OPENAI_API_KEY", "sk-test"},
                         {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}};
        s.engineLayout = {temp / "app", temp / "app", temp.path(), false};
        s.defaults = defaults.get();
        s.admissionLock = temp / "admission.lock";
        s.arguments = std::move(arguments);
        delegate = std::make_unique<app::ApplicationDelegate>(std::move(s));
        delegate->onTerminate = [] {};
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        delegate.reset();
        main.queue().runPending();
    }
    // Reads the first menu of the launcher's menu bar, so a launcher has to exist.
    QStringList applicationMenu() {
        QStringList titles;
        auto* bar = delegate->launcher()->menuBar();
        for (auto* action : bar->actions().front()->menu()->actions()) titles << action->text();
        return titles;
    }
};

TEST_F(NewProjectDelegate, OneSheetAtATimeAndTheCreatedFolderOpens) {
    launch({});
    EXPECT_TRUE(core::validateMenuAction(core::MenuAction::createProject, delegate->menuContext())
                    .enabled);
    delegate->createProject();
    auto* sheet = delegate->newProjectWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->location(), temp / "home/Documents");
    // A second command while the sheet is open keeps the existing one, as the unchanged pointer
    // shows.
    delegate->createProject();
    EXPECT_EQ(delegate->newProjectWindow(), sheet);
    sheet->nameField()->setText(QStringLiteral("Started"));
    // The folder is created and opened within the click, so the checks that follow don't wait.
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    ASSERT_EQ(delegate->workspaces().size(), 1u);
    EXPECT_EQ(delegate->workspaces().front()->windowTitle(), "Started — VAVEVIV-VEZE");
    EXPECT_EQ(delegate->newProjectWindow(), nullptr);
    // What is remembered is the parent folder, as the proposal for next time, not the new
    // "Started" folder inside it.
    EXPECT_EQ(defaults->value(core::kProjectCreationLocationKey), core::Json(temp / "home/Documents"));
    ASSERT_FALSE(delegate->projects().projects().empty());
    EXPECT_EQ(delegate->projects().projects().front().path,
              core::normalizedFolderPath(temp / "home/Documents/Started"));
}

TEST_F(NewProjectDelegate, WithNoKeyWindowTheSheetComesOnTheLaunchersProjectList) {
    launch({});
    auto* launcher = delegate->launcher();
    ASSERT_NE(launcher, nullptr);
    ASSERT_FALSE(launcher->showingProjects()) << "a first start greets on the welcome page";
    // Hiding the launcher leaves the application without an active window. The change arrives
    // through the event loop, hence the wait.
    launcher->hide();
    ASSERT_TRUE(waitFor([] { return QApplication::activeWindow() == nullptr; }));

    delegate->createProject();
    auto* sheet = delegate->newProjectWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(launcher->isVisible());
    // The command also moves the launcher off its welcome page, so that the sheet appears over the
    // project list.
    EXPECT_TRUE(launcher->showingProjects());
    EXPECT_EQ(sheet->parentWidget(), launcher);
    sheet->cancel();
}

TEST_F(NewProjectDelegate, AWindowThatAlreadyShowsASheetGetsNoSecondOne) {
    launch({});
    auto* launcher = delegate->launcher();
    ASSERT_NE(launcher, nullptr);
    launcher->present(false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(launcher));
    // A foreign dialog takes the place of the sheet. open() makes it window-modal, which is what
    // counts as a sheet here.
    auto* other = new QDialog(launcher);
    other->open();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() != nullptr; }));

    delegate->createProject();
    EXPECT_EQ(delegate->newProjectWindow(), nullptr);
    // Checks the children as well, in case a sheet was built but not recorded by the delegate.
    EXPECT_TRUE(launcher->findChildren<app::NewProjectWindow*>().isEmpty());
    other->reject();
    // Deleted here, before TearDown destroys the delegate and its launcher, which is the dialog's
    // parent.
    delete other;
}

TEST(NewProjectParent, TheSheetGoesOnTheKeyWindowOrTheWindowItsSheetBelongsTo) {
    QWidget window;
    window.show();
    // Owned by "window", which deletes it at the end of the test.
    auto* sheet = new QDialog(&window);
    QWidget bare;
    bare.show();
    // show() leaves the dialog modeless, as the third row of the table needs.
    sheet->show();
    struct Row {
        const char* what;
        QWidget* key;
        QWidget* parent;
    };
    const Row shown[] = {
        {"no key window", nullptr, nullptr},
        {"a window without a sheet", &bare, &bare},
        // A modeless dialog is no sheet: the key dialog hands over to its window.
        {"a dialog as key window", sheet, &window},
    };
    for (const auto& row : shown)
        EXPECT_EQ(app::ApplicationDelegate::newProjectParent(row.key), row.parent) << row.what;

    // Qt ignores a change of modality while a window is visible, so the dialog is hidden before
    // open() makes it window-modal.
    sheet->hide();
    sheet->open(); // window-modal: now the window shows a sheet
    // Null means that no new sheet may be shown. It holds whether the key window is the one with
    // the sheet or the sheet itself.
    EXPECT_EQ(app::ApplicationDelegate::newProjectParent(&window), nullptr) << "the window itself";
    EXPECT_EQ(app::ApplicationDelegate::newProjectParent(sheet), nullptr) << "its sheet as key";
    sheet->reject();
}

TEST_F(NewProjectDelegate, TheUpdaterItemsFollowTheAboutItem) {
    launch({});
    const auto titles = applicationMenu();
    // Stops the test before the indexing below. Index 0 is the about item, so the four updater
    // items take 1 to 4.
    ASSERT_GE(titles.size(), 5);
    EXPECT_EQ(titles[1], "Check for Updates…");
    EXPECT_EQ(titles[2], "Install Downloaded Update…");
    EXPECT_EQ(titles[3], "Check for Updates Automatically");
    EXPECT_EQ(titles[4], "Download Updates Automatically");
}

TEST_F(NewProjectDelegate, UnderTheProbeThereAreNoUpdateItemsAndNothingIsRemembered) {
    launch({"--integration-probe"});
    EXPECT_FALSE(applicationMenu().contains("Check for Updates…"));
    // The sheet can still be opened under the probe, but opening and cancelling it must leave both
    // settings unwritten.
    delegate->createProject();
    auto* sheet = delegate->newProjectWindow();
    ASSERT_NE(sheet, nullptr);
    sheet->cancel();
    EXPECT_FALSE(defaults->value(core::kProjectCreationLocationKey).has_value());
    EXPECT_FALSE(defaults->value(core::kWorkspaceProjectsKey).has_value());
}

} // namespace
