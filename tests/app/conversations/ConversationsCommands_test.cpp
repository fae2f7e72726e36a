// ctest-labels: s19
// The conversations' and the project run's command rows: the menu items are the rows, and each
// is offered and enabled by its own rule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"
#include "workspace/CommandWindowTestSupport.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using vaveviv::testing::CommandWindow;
using vaveviv::testing::indexOf;

// False means either that no menu item has this title or that the item is disabled. The title
// check in TheMenuItemsAreTheRows is what rules out the first reading.
bool enabledIn(const std::string& title, const CommandWindow& window) {
    const auto* item = vaveviv::testing::menuItem(title);
    return item != nullptr && core::validateMenuItem(*item, window.menu()).enabled;
}

TEST(ConversationsCommands, TheMenuItemsAreTheRows) {
    const std::pair<const char*, const char*> rows[] = {
        {"New Conversation", "conversations.new"},
        {"Checkpoints", "conversations.checkpoints"},
        {"Run Project", "projectRun.show"},
    };
    // Each title is followed to its command id and that id is then looked up in the registry, so a
    // menu item naming an unregistered command fails here.
    for (const auto& [title, row] : rows) {
        const auto* item = vaveviv::testing::menuItem(title);
        ASSERT_NE(item, nullptr) << title;
        EXPECT_EQ(item->command, row);
        EXPECT_NE(core::workspaceCommandRegistry().find(row), nullptr) << row;
    }
}

TEST(ConversationsCommands, ASheetDisablesTheNewConversationItemButThePaletteStillOffersIt) {
    CommandWindow window;
    EXPECT_FALSE(enabledIn("New Conversation", window));
    // An index of -1 means the palette does not offer the action at all.
    EXPECT_EQ(indexOf(core::buildWorkspaceActions(window.context(), {}), "New Conversation"), -1);
    window.connectWith({"conversations"});
    EXPECT_TRUE(enabledIn("New Conversation", window));
    // The sheet is the only change since the item was enabled. Menu validation takes it into
    // account, while the palette's list still has the action at index 1.
    window.view.sheet = true;
    EXPECT_FALSE(enabledIn("New Conversation", window));
    EXPECT_EQ(indexOf(core::buildWorkspaceActions(window.context(), {}), "New Conversation"), 1);
}

TEST(ConversationsCommands, CheckpointsAndRunProjectFollowTheirCapabilityAlone) {
    CommandWindow window;
    for (const char* title : {"Checkpoints", "Run Project"}) {
        EXPECT_FALSE(enabledIn(title, window)) << title;
        EXPECT_EQ(indexOf(core::buildWorkspaceActions(window.context(), {}), title), -1) << title;
    }
    // The capabilities are put straight on the client without connecting, so the enabled items
    // below show that no connection is needed.
    window.client->capabilityNames = {"checkpoints-v1", "project-run-v1"};
    const auto actions = core::buildWorkspaceActions(window.context(), {});
    for (const char* title : {"Checkpoints", "Run Project"}) {
        EXPECT_TRUE(enabledIn(title, window)) << "not connected: " << title;
        // At least 1 rules out -1, the value for an action not offered, and also the first place
        // in the list.
        EXPECT_GE(indexOf(actions, title), 1) << title;
    }
    EXPECT_LT(indexOf(actions, "Checkpoints"), indexOf(actions, "Run Project"));
}

} // namespace
