// ctest-labels: s19
// The conversations' and the project run's command rows: the menu items are the rows, and each
// is offered and enabled by its own rule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using vaveviv::testing::indexOf;

bool enabledIn(const std::string& title, const core::WorkspaceActionState& state) {
    core::MenuContext context;
    context.workspace = state;
    const auto* item = vaveviv::testing::menuItem(title);
    return item != nullptr && core::validateMenuItem(*item, context).enabled;
}

TEST(ConversationsCommands, TheMenuItemsAreTheRows) {
    const std::pair<const char*, const char*> rows[] = {
        {"New Conversation", "conversations.new"},
        {"Checkpoints", "conversations.checkpoints"},
        {"Run Project", "projectRun.show"},
    };
    for (const auto& [title, row] : rows) {
        const auto* item = vaveviv::testing::menuItem(title);
        ASSERT_NE(item, nullptr) << title;
        EXPECT_EQ(item->command, row);
        EXPECT_NE(core::workspaceCommandRegistry().find(row), nullptr) << row;
    }
}

TEST(ConversationsCommands, ASheetDisablesTheNewConversationItemButThePaletteStillOffersIt) {
    core::WorkspaceActionState state;
    EXPECT_FALSE(enabledIn("New Conversation", state));
    EXPECT_EQ(indexOf(core::buildWorkspaceActions(state, {}), "New Conversation"), -1);
    state.canSwitchConversation = true;
    EXPECT_TRUE(enabledIn("New Conversation", state));
    state.hasSheet = true;
    EXPECT_FALSE(enabledIn("New Conversation", state));
    EXPECT_EQ(indexOf(core::buildWorkspaceActions(state, {}), "New Conversation"), 1);
}

TEST(ConversationsCommands, CheckpointsAndRunProjectFollowTheirCapabilityAlone) {
    core::WorkspaceActionState state;
    for (const char* title : {"Checkpoints", "Run Project"}) {
        EXPECT_FALSE(enabledIn(title, state)) << title;
        EXPECT_EQ(indexOf(core::buildWorkspaceActions(state, {}), title), -1) << title;
    }
    state.capabilities = {"checkpoints-v1", "project-run-v1"};
    const auto actions = core::buildWorkspaceActions(state, {});
    for (const char* title : {"Checkpoints", "Run Project"}) {
        EXPECT_TRUE(enabledIn(title, state)) << "not connected: " << title;
        EXPECT_GE(indexOf(actions, title), 1) << title;
    }
    EXPECT_LT(indexOf(actions, "Checkpoints"), indexOf(actions, "Run Project"));
}

} // namespace
