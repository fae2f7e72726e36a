// ctest-labels: s17
// What a fired menu item does: delegate or focused widget, the edit slot, the workspace command.
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "VavevivCodeCore/app/MenuCommands.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"

namespace {

using vaveviv::core::MenuAction;
using vaveviv::core::WorkspaceCommand;
using vaveviv::core::isDelegateAction;
using vaveviv::core::focusSlot;
using vaveviv::core::workspaceCommand;
using vaveviv::core::menuBar;
using Act = MenuAction;
using Cmd = WorkspaceCommand;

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

TEST(MenuCommands, EveryTableItemAgreesWithItsDelegateFlag) {
    for (const auto& menu : menuBar()) {
        for (const auto& item : menu.items) {
            if (item.separator()) continue;
            EXPECT_EQ(isDelegateAction(item.action), item.delegate) << item.title;
        }
    }
}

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

TEST(MenuCommands, WindowItemsMapToThePalettesCommand) {
    struct Case {
        Act action;
        std::optional<Cmd> command;
    };
    const Case cases[] = {
        {Act::toggleNavigation, Cmd::toggleNavigation},
        {Act::showModels, Cmd::chooseModel},
        {Act::showChats, Cmd::showChats},
        {Act::showFiles, Cmd::showFiles},
        {Act::showChanges, Cmd::showChanges},
        {Act::showSourceControl, Cmd::showSourceControl},
        {Act::showSessions, Cmd::showRecordedRuns},
        {Act::showWalkthrough, Cmd::showWalkthrough},
        {Act::showMemory, Cmd::memory},
        // Items the delegate or the window handle themselves have no palette command.
        {Act::about, std::nullopt},
        {Act::openCommandPalette, std::nullopt},
        {Act::inspectBack, std::nullopt},
        {Act::undo, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workspaceCommand(c.action), c.command) << static_cast<int>(c.action);
    }
}

} // namespace
