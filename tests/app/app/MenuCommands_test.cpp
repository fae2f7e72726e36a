// ctest-labels: s17
// What a fired menu item does: delegate or focused widget, the edit slot, the window's row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/app/MenuCommands.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"
#include "workspace/CommandWindowTestSupport.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"

namespace {

using vaveviv::core::MenuAction;
using vaveviv::core::WorkspaceCommandArgument;
using vaveviv::core::buildWorkspaceActions;
using vaveviv::core::isDelegateAction;
using vaveviv::core::focusSlot;
using vaveviv::core::menuBar;
using Act = MenuAction;

// Edit items belong to the focused widget, and hide, quit, close and minimise to the application
// or its window, so the delegate must not claim them. Find in the inspector looks like an edit
// item but does go to the delegate.
TEST(MenuCommands, FocusAndWindowItemsBypassTheDelegate) {
    struct Case {
        Act action;
        bool delegate;
    };
    const Case cases[] = {
        {Act::hide, false},         {Act::terminate, false}, {Act::performClose, false},
        {Act::undo, false},         {Act::cut, false},       {Act::copy, false},
        {Act::paste, false},        {Act::selectAll, false}, {Act::performMiniaturize, false},
        {Act::about, true},         {Act::openFolder, true}, {Act::findInInspection, true},
        {Act::showSwarmRadar, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isDelegateAction(c.action), c.delegate) << static_cast<int>(c.action);
    }
}

// Whether an item goes to the delegate is recorded twice, as a flag in the menu table and as the
// answer of isDelegateAction. A new menu item has to be classified the same way in both, or this
// fails with its title.
TEST(MenuCommands, EveryTableItemAgreesWithItsDelegateFlag) {
    for (const auto& menu : menuBar()) {
        for (const auto& item : menu.items) {
            if (item.separator()) continue;
            EXPECT_EQ(isDelegateAction(item.action), item.delegate) << item.title;
        }
    }
}

// The slot names are compared exactly, including the capital in "selectAll". An empty result does
// not imply a delegate action: performClose has no slot and does not go to the delegate either, so
// a caller has to handle that third case.
TEST(MenuCommands, EditItemsNameTheFocusedWidgetsSlot) {
    struct Case {
        Act action;
        std::optional<std::string_view> slot;
    };
    const Case cases[] = {
        {Act::undo, "undo"},          {Act::cut, "cut"},
        {Act::copy, "copy"},          {Act::paste, "paste"},
        {Act::selectAll, "selectAll"}, {Act::hide, std::nullopt},
        {Act::performClose, std::nullopt},
        {Act::findInInspection, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(focusSlot(c.action), c.slot) << static_cast<int>(c.action);
    }
}

// A menu item and a palette entry may have different titles but must run the same command row. Two
// items can also share one row: "Fast Switch Model…" and "Model & Provider…" both match the
// palette's "Choose Model & Provider…".
TEST(MenuCommands, WindowItemsRunThePalettesCommandRow) {
    struct Case {
        std::string_view item;
        std::string_view paletteTitle; // the palette's entry for the same row
    };
    const Case cases[] = {
        {"Toggle Navigation", "Toggle Navigation"},
        {"Model & Provider\u2026", "Choose Model & Provider\u2026"},
        {"Fast Switch Model\u2026", "Choose Model & Provider\u2026"},
        {"Chats", "Show Chats"},
        {"Code", "Show Files"},
        {"Changes", "Show Changes"},
        {"Source Control\u2026", "Open Source Control Window\u2026"},
        {"Recorded Runs", "Show Recorded Runs"},
        {"Walkthrough", "Show Walkthrough"},
        {"Conversation Memory\u2026", "Conversation Memory\u2026"},
        {"Focus Composer", "Focus Composer"},
        {"Open File\u2026", "Open File\u2026"},
        {"Go to Line\u2026", "Go to Line\u2026"},
        {"Go to Symbol in File\u2026", "Go to Symbol in File\u2026"},
        {"Back in Inspector", "Back in Inspector"},
        {"Forward in Inspector", "Forward in Inspector"},
    };
    vaveviv::testing::CommandWindow window;
    window.connectWith({"model-selection-v1", "file-search-v1", "conversation-memory-v1"});
    // The context is copied after the window has connected, and the changes below touch this copy
    // alone.
    auto state = window.context();
    // Position 1 of 3 leaves one entry before it and one after it, so both Back and Forward have
    // somewhere to go.
    state.window.inspectionIndex = 1;
    state.window.inspectionCount = 3;
    std::vector<std::string> listed;
    // The callback records the row instead of running it and ignores the argument. It writes to
    // the list by reference, so the list has to outlive the actions.
    const auto actions = buildWorkspaceActions(
        state, [&](const std::string& row, const WorkspaceCommandArgument&) { listed.push_back(row); });
    for (const auto& c : cases) {
        const auto* item = vaveviv::testing::menuItem(std::string(c.item));
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_TRUE(isDelegateAction(item->action)) << c.item;
        // Emptying the list for each case makes the comparison below prove that this entry ran
        // exactly one row, not merely that the row is among those seen so far.
        listed.clear();
        const auto entry = vaveviv::testing::indexOf(actions, std::string(c.paletteTitle));
        // A missing title gives a negative index. It has to be caught here, before the cast to an
        // unsigned type would turn it into a huge one.
        ASSERT_GE(entry, 0) << c.paletteTitle;
        actions[static_cast<std::size_t>(entry)].perform();
        EXPECT_EQ(listed, std::vector<std::string>{item->command}) << c.item;
    }
    // Items the delegate or the focused widget handle themselves name no row.
    for (const char* title : {"About VAVEVIV-VEZE", "Command Palette\u2026", "Undo",
                              "Open Workspace\u2026", "Find in Current Page\u2026"}) {
        const auto* item = vaveviv::testing::menuItem(title);
        ASSERT_NE(item, nullptr) << title;
        EXPECT_TRUE(item->command.empty()) << title;
    }
}

} // namespace
