// ctest-labels: s19
// The task context column on screen: its title, segments and pages, the walkthrough's place,
// the Run page's console bound as the window's, and the centre preview taking the transcript's
// place while the app is previewed in the window.
#include <filesystem>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/tasks/TaskContextPanel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionRecord.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;

// These tests check the context panel first alone, then inside a whole window. Alone, the panel
// gets plain lambdas and a bare QWidget as walkthrough, which shows which page is visible and
// which actions are reported. In the window, control is followed both ways: commands and console
// callbacks change the widgets, while clicks and the Escape key change the models. The window
// tests look up named child widgets and feed the console its state by hand, so no project has to
// run.
TEST(TaskContextPanel, ShowsOnePageForEachSegmentAndForwardsItsButtons) {
    app::QtMainQueue main;
    // No smart pointer here: the panel makes this widget the content of its run page, and Qt's
    // parent tree then deletes it. The queue is declared first, so it outlives both.
    auto* run = new app::ProjectRunPanel(main.queue());
    app::TaskContextPanel panel(run);
    panel.resize(350, 700);
    // isVisible() is true only when every ancestor is shown too, so without this each page would
    // count as hidden.
    panel.show();
    EXPECT_EQ(panel.width(), 350);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("contextTitle"))->text(), "Task context");
    EXPECT_EQ(panel.openFileButton()->text(), QString::fromUtf8("Open File\u2026"));
    EXPECT_EQ(panel.openFileButton()->toolTip(),
              QString::fromUtf8("Open a workspace file by name or path (Ctrl+P) \u00b7 Command "
                                "Palette (Ctrl+K)"));
    EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("contextTabs"))->accessibleName(),
              "Task context: Walkthrough, Changes or Run");
    EXPECT_EQ(panel.runPage()->widget(), run);

    std::vector<std::string> calls;
    panel.onOpenFile = [&] { calls.push_back("open"); };
    panel.onTab = [&](int tab) { calls.push_back("tab " + std::to_string(tab)); };
    panel.onBrowseChanges = [&] { calls.push_back("changes"); };
    panel.onSourceControl = [&] { calls.push_back("source control"); };

    const auto visiblePages = [&] {
        return std::vector<bool>{panel.walkthroughPage()->isVisible(),
                                 panel.changesPage()->isVisible(), panel.runPage()->isVisible()};
    };
    EXPECT_EQ(visiblePages(), (std::vector<bool>{true, false, false}));
    panel.tabs()->button(2)->click();
    EXPECT_EQ(visiblePages(), (std::vector<bool>{false, false, true}));
    // Choosing a tab from code changes the page but does not call onTab, while a click does. That
    // is why calls holds "tab 2" from the click and no "tab 1", and why a model that sets the tab
    // gets no echo.
    panel.selectTab(1);
    EXPECT_EQ(visiblePages(), (std::vector<bool>{false, true, false}));
    panel.openFileButton()->click();
    panel.browseChangesButton()->click();
    panel.sourceControlButton()->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"tab 2", "open", "changes", "source control"}));
    EXPECT_EQ(panel.browseChangesButton()->text(), "Browse Changes");
    EXPECT_FALSE(panel.browseChangesButton()->icon().isNull());

    // The walkthrough view takes the place of the empty page, shown only on its own segment.
    auto* walkthrough = new QWidget;
    // The Changes page is selected at this moment, so the new page must come in hidden and appear
    // only after selectTab(0). The panel becomes its parent and so its owner.
    panel.setWalkthroughPage(walkthrough);
    EXPECT_EQ(panel.walkthroughPage(), walkthrough);
    EXPECT_EQ(walkthrough->parentWidget(), &panel);
    EXPECT_FALSE(walkthrough->isVisible());
    panel.selectTab(0);
    EXPECT_TRUE(walkthrough->isVisible());
}

// Opens a fresh window for each test. The navigation object is passed by address, so it is a
// member and not a local of SetUp, which would be gone before the test body runs.
struct TaskContextWindow : vaveviv::testing::WindowFixture {
    core::WorkspaceNavigation navigation;

    void SetUp() override { build().navigation(&navigation).open(); }
};

TEST_F(TaskContextWindow, TheRunConsoleIsTheWindowsAndThePreviewTakesTheTranscriptsPlace) {
    auto* panel = window->taskContextPanel();
    ASSERT_NE(panel, nullptr);
    auto& console = window->projectRunPanel()->console();
    // The model must hold the very console the Run page shows; with a second one, commands and the
    // page would work on different states.
    EXPECT_EQ(window->model().collaborators().projectRun, &console);

    auto* work = window->findChild<QWidget*>(QStringLiteral("work"));
    auto* preview = window->centerPreviewView();
    ASSERT_NE(work, nullptr);
    ASSERT_NE(preview, nullptr);
    // isVisibleTo(window) asks about visibility relative to the window, so the answer does not
    // depend on whether the window itself is on screen.
    EXPECT_FALSE(preview->isVisibleTo(window));
    EXPECT_TRUE(work->isVisibleTo(window));

    console.readyOverride = [] { return true; };
    // The project is running but previewReady is false. The preview must open all the same and
    // report that it waits for the server, with Stop within reach.
    console.render({{"state", "running"}, {"preview", "http://127.0.0.1:4173/"},
                    {"previewReady", false}});
    // Calling the console's callback directly tests the window's side alone: an address swaps the
    // preview in for the transcript, and nullopt below swaps it back and clears the address.
    console.onInAppPreviewChanged(std::string("http://127.0.0.1:4173/"));
    EXPECT_TRUE(preview->isVisibleTo(window));
    EXPECT_FALSE(work->isVisibleTo(window));
    EXPECT_EQ(preview->model().currentURL(), "http://127.0.0.1:4173/");
    EXPECT_TRUE(preview->model().isWaitingForServer());
    EXPECT_TRUE(preview->stopButton()->isVisibleTo(window)) << "Stop is offered";

    console.onInAppPreviewChanged(std::nullopt);
    EXPECT_FALSE(preview->isVisibleTo(window));
    EXPECT_TRUE(work->isVisibleTo(window));
    EXPECT_FALSE(preview->model().currentURL().has_value());

    // The segments follow the model: the Run entry of the palette shows the Run page.
    window->model().commands().run("projectRun.show", {});
    EXPECT_EQ(panel->selectedTab(), app::TaskContextPanel::runTab);
    EXPECT_TRUE(panel->runPage()->isVisibleTo(window));
    // The opposite direction: a click on the first segment has to reach the layout model, not just
    // change the page.
    panel->tabs()->button(0)->click();
    EXPECT_EQ(window->model().layout().contextTab(),
              core::WindowLayoutModel::ContextTab::walkthrough);
}

TEST_F(TaskContextWindow, EscapeOverTheCentrePreviewSwitchesItOff) {
    auto& console = window->projectRunPanel()->console();
    auto* work = window->findChild<QWidget*>(QStringLiteral("work"));
    auto* preview = window->centerPreviewView();
    console.readyOverride = [] { return true; };
    console.render({{"state", "running"}, {"preview", "http://127.0.0.1:4173/"},
                    {"previewReady", true}});
    // Goes through the console's own switch, unlike the test above, because Escape has to turn
    // that switch off and not merely hide the view.
    console.toggleInAppPreview();
    // Without these two checks the test would also pass if the preview had never opened, since
    // everything expected after Escape is the state before it.
    ASSERT_TRUE(console.inAppPreviewEnabled());
    ASSERT_TRUE(preview->isVisibleTo(window));

    // The key goes to the window, not to the preview, so the preview need not have the focus for
    // Escape to work.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(console.inAppPreviewEnabled());
    EXPECT_FALSE(preview->isVisibleTo(window));
    EXPECT_TRUE(work->isVisibleTo(window));
    // With the preview gone, Escape changes nothing more.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(preview->isVisibleTo(window));
    EXPECT_TRUE(work->isVisibleTo(window));
}

TEST_F(TaskContextWindow, TheSymbolProviderReadsTheInspectorAndTheQuickOpenTextGoesToLines) {
    // Shows nothing; it exists to keep the services that the commands hand to a quick open window,
    // so that the test can call them.
    struct Recording final : core::QuickOpenWindow {
        core::QuickOpenServices services;
        void present(core::OmnibarMode) override {}
        void dismiss(bool) override {}
    };
    std::shared_ptr<Recording> omnibar;
    // Must be set before showGoToLine(), which asks the factory for its window.
    window->model().commands().setQuickOpenFactory(
        [&](const std::string&, core::QuickOpenServices s) {
            omnibar = std::make_shared<Recording>();
            omnibar->services = std::move(s);
            return omnibar;
        });
    window->model().commands().showGoToLine();
    ASSERT_NE(omnibar, nullptr);
    // With no file open the providers must still be callable and give empty lists, while the list
    // of actions is filled regardless.
    EXPECT_TRUE(omnibar->services.lines().empty());
    EXPECT_TRUE(omnibar->services.symbols().empty()) << "no file inspected";
    EXPECT_FALSE(omnibar->services.actions.empty());
}

TEST_F(TaskContextWindow, TheActionListReadsTheScreenAndItsScreenEntriesActOnIt) {
    auto& model = window->model();
    // A copy taken at this moment. It does not follow later changes, so the check after
    // projectRun.show asks for the context again.
    auto state = model.commands().commandContext().window;
    EXPECT_TRUE(state.walkthroughVisible) << "the walkthrough page is the first one shown";
    EXPECT_FALSE(state.inspectorVisible);
    EXPECT_TRUE(state.documentViewHidden);
    EXPECT_TRUE(state.contextPanelVisible);
    model.commands().run("projectRun.show", {});
    EXPECT_FALSE(model.commands().commandContext().window.walkthroughVisible);

    int projects = 0;
    window->onProjects = [&] { ++projects; };
    model.commands().run("window.projectLibrary", {});
    EXPECT_EQ(projects, 1);

    // This command leads to the Changes tab of the navigation sidebar, not to the Changes segment
    // of the context column, and the sidebar has to be visible afterwards.
    model.commands().run("window.showChanges", {});
    auto* changesTab = window->findChild<QAbstractButton*>(QStringLiteral("navigatorTab2"));
    ASSERT_NE(changesTab, nullptr);
    EXPECT_TRUE(changesTab->isChecked());
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("navigationSidebar"))->isVisibleTo(window));
}

} // namespace
