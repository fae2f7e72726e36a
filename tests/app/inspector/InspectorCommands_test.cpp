// ctest-labels: s19
// The inspector's command rows: one row each for the menu item and the palette entry, enabled
// and listed by the same rule, and run on the window's inspector.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "workspace/CommandWindowTestSupport.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::indexOf;
using vaveviv::testing::WindowHarness;

// Each page opens once the engine offers it (with a conversation shown and a code file
// inspected).
struct InspectorRow {
    // Must equal the menu item's command, the registry key and the id handed to the palette's
    // runner.
    const char* id;
    const char* title;
    const char* capability;
};
// The second test runs the rows in this order, so its expected call log (context, check, saved)
// follows it.
const InspectorRow kInspectorRows[] = {
    {"inspector.context", "Conversation Context", "conversation-context-v1"},
    {"inspector.checkCode", "Check Code", "dazazod-check-v1"},
    {"inspector.savedState", "Saved State", "runtime-state-v1"},
};

// Every row gets a fresh window that is taken from disabled to run, so a capability announced for
// one row cannot enable the next.
TEST(InspectorCommands, MenuItemAndPaletteEntryAreOneRowWithOneRule) {
    for (const auto& row : kInspectorRows) {
        const auto* item = vaveviv::testing::menuItem(row.title);
        // An assertion rather than an expectation, because the item is dereferenced from here on.
        ASSERT_NE(item, nullptr) << row.title;
        EXPECT_EQ(item->command, row.id);
        ASSERT_NE(core::workspaceCommandRegistry().find(row.id), nullptr) << row.id;

        vaveviv::testing::CommandWindow window;
        // A file is inspected before the engine connects, so the code check row is off for want of
        // the engine and not for want of a file.
        window.model->inspector().setInspected("src/a.rs", false);
        EXPECT_FALSE(core::validateMenuItem(*item, window.menu()).enabled) << row.title;
        std::vector<std::string> ran;
        // The palette gets this as its runner: performing an entry logs the command id and goes no
        // further, so no inspector page opens in this test.
        const auto record = [&](const std::string& id, const core::WorkspaceCommandArgument&) {
            ran.push_back(id);
        };
        // A row that cannot run is left out of the palette altogether (-1 means not found), while
        // its menu item stays and is disabled.
        EXPECT_EQ(indexOf(core::buildWorkspaceActions(window.context(), record), row.title), -1);

        window.connectWith({row.capability});
        EXPECT_TRUE(core::validateMenuItem(*item, window.menu()).enabled) << row.title;
        EXPECT_FALSE(core::validateMenuItem(*item, core::MenuContext{}).enabled)
            << "no workspace: " << row.title;
        const auto actions = core::buildWorkspaceActions(window.context(), record);
        const auto at = indexOf(actions, row.title);
        // With one capability announced, the row sits at index 1 whichever of the three it is.
        // Asserting this also guards the subscript below, where -1 cast to size_t would be far out
        // of range.
        ASSERT_EQ(at, 1) << row.title;
        actions[static_cast<std::size_t>(at)].perform();
        EXPECT_EQ(ran, std::vector<std::string>{row.id});
    }
}

// Logs a word and the target for the three page openers, so one vector comparison checks which
// page opened, for what and in which order.
struct InspectorPagesNavigation final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    void inspectContext(const std::string& c) override { calls.push_back("context " + c); }
    void inspectSavedState(const std::string& c) override { calls.push_back("saved " + c); }
    void inspectCodeCheck(const std::string& f) override { calls.push_back("check " + f); }
};

TEST(InspectorCommands, RowsRunOnTheWindowsInspectorAndCheckAgain) {
    InspectorPagesNavigation navigation;
    // Declared outside the block so that the palette entries outlive the window they were built
    // from.
    std::vector<core::WorkspaceAction> kept;
    {
        WindowHarness h;
        h.model->collaborators().navigation = &navigation;
        h.connect({"conversation-context-v1", "runtime-state-v1", "dazazod-check-v1"});
        // The engine offers all three pages, yet each command needs a target: a conversation for
        // two of them, a file for the code check.
        for (const auto& row : kInspectorRows) h.model->commands().run(row.id, {});
        EXPECT_TRUE(navigation.calls.empty()) << "no conversation and no file yet";

        h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
        h.model->inspector().setInspected("src/a.rs", false);
        for (const auto& row : kInspectorRows) h.model->commands().run(row.id, {});
        EXPECT_EQ(navigation.calls,
                  (std::vector<std::string>{"context c1", "check src/a.rs", "saved c1"}));

        navigation.calls.clear();
        // These entries come from the window's own commands, so performing one reaches the
        // navigation, unlike the recording runner of the first test.
        kept = h.model->commands().buildActions();
        const auto at = indexOf(kept, "Check Code");
        ASSERT_GE(at, 0);
        kept[static_cast<std::size_t>(at)].perform();
        EXPECT_EQ(navigation.calls, std::vector<std::string>{"check src/a.rs"});
        // Hands the harness its own navigation back, so closing the window adds nothing to this
        // log.
        h.model->collaborators().navigation = &h.navigation;
    }
    // The window is gone: its entries reach nothing.
    navigation.calls.clear();
    for (auto& action : kept) {
        if (action.title == "Check Code" || action.title == "Saved State") action.perform();
    }
    EXPECT_TRUE(navigation.calls.empty());
}

} // namespace
