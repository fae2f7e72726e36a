// ctest-labels: s19
// The task context column as a panel of its own: made from its feature's model and a few
// services, without a window; it binds its console and walkthrough while it lives and takes
// every callback back when it goes.
#include <memory>
#include <string>
#include <vector>

#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/tasks/TaskContextColumn.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

// Both tests use this fixture's recording services: clicks land in calls, and whatever the column
// binds lands in console and walkthrough, so its outward effects can be read from plain members.
// One test follows a column made by the registry from binding, through rendering and clicks, to
// dispose. The other deletes the widget while the column object still lives. The service lambdas
// capture the fixture itself, so a column must not outlive it.
struct TaskContextColumnTest : ::testing::Test {
    app::QtMainQueue main;
    QWidget window;
    std::vector<std::string> calls;
    core::ProjectRunView* console = nullptr;
    core::WalkthroughView* walkthrough = nullptr;

    app::TaskContextColumn::Services services() {
        app::TaskContextColumn::Services s;
        s.main = &main.queue();
        s.openQuickOpen = [this] { calls.push_back("quick open"); };
        s.browseChanges = [this] { calls.push_back("changes"); };
        s.showSourceControl = [this] { calls.push_back("source control"); };
        s.chooseTab = [this](int tab) { calls.push_back("tab " + std::to_string(tab)); };
        // A fixed answer, different from the walkthrough page a fresh panel starts on, so render()
        // has a visible change to make.
        s.shownTab = [] { return static_cast<int>(app::TaskContextPanel::changesTab); };
        s.bindConsole = [this](core::ProjectRunView* bound) { console = bound; };
        s.bindWalkthrough = [this](core::WalkthroughView* bound) { walkthrough = bound; };
        return s;
    }
};

TEST_F(TaskContextColumnTest, ForwardsItsButtonsToItsServicesUntilItIsDisposed) {
    app::PanelRegistry registry;
    app::TaskContextColumn::registerIn(registry, {}, services());
    auto panels = registry.make(app::PanelPlace::contextColumn, &window);
    ASSERT_EQ(panels.size(), 1u);
    // The registry hands panels out under a general type; the cast proves that the column itself
    // was made and gives access to its parts.
    auto* column = dynamic_cast<app::TaskContextColumn*>(panels.front().get());
    ASSERT_NE(column, nullptr);
    ASSERT_EQ(column->widget(), column->panel());
    EXPECT_EQ(column->widget()->parentWidget(), &window);
    EXPECT_EQ(console, &column->runPanel()->console());
    EXPECT_EQ(walkthrough, column->walkthrough());
    EXPECT_EQ(column->panel()->walkthroughPage(), column->walkthrough());
    EXPECT_FALSE(column->projectRunning());

    // The tab comes from shownTab. Selecting it here must not call chooseTab, or the list compared
    // below would begin with a "tab 1" entry.
    column->render();
    EXPECT_EQ(column->panel()->selectedTab(), app::TaskContextPanel::changesTab);

    column->panel()->openFileButton()->click();
    column->panel()->onTab(app::TaskContextPanel::runTab);
    column->panel()->onBrowseChanges();
    column->panel()->onSourceControl();
    EXPECT_EQ(calls, (std::vector<std::string>{"quick open", "tab 2", "changes",
                                               "source control"}));

    // The panel widget is still there after dispose and can still be clicked, so each callback has
    // to be emptied and both bindings handed back as null.
    column->dispose();
    EXPECT_EQ(console, nullptr);
    EXPECT_EQ(walkthrough, nullptr);
    EXPECT_FALSE(column->panel()->onOpenFile);
    EXPECT_FALSE(column->panel()->onTab);
    EXPECT_FALSE(column->runPanel()->console().onState);
    calls.clear();
    column->panel()->openFileButton()->click();
    EXPECT_TRUE(calls.empty());
}

TEST_F(TaskContextColumnTest, LetsGoOfWidgetsTheWindowDeletedFirst) {
    auto column = std::make_unique<app::TaskContextColumn>(
        std::weak_ptr<core::TaskContextModel>(), services(), &window);
    // Qt deletes child widgets with their parent, so a window can take this widget away before the
    // column goes. The accessors must then return null, and the destructor must cope with widgets
    // that no longer exist.
    delete column->widget();
    EXPECT_EQ(column->panel(), nullptr);
    EXPECT_EQ(column->runPanel(), nullptr);
    EXPECT_FALSE(column->projectRunning());
    column.reset();
    // The model keeps no pointer to the widgets that went.
    EXPECT_EQ(console, nullptr);
    EXPECT_EQ(walkthrough, nullptr);
}

} // namespace
