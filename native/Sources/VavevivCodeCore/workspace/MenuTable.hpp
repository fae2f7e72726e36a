#pragma once
// The application's menu bar as data: every menu, item, key and action in one table, the key
// labels in their Linux form, and the rule that enables each delegate item from the state of the
// current workspace. The widgets build menus from this table and ask it before acting.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/workspace/CommandScope.hpp"

namespace vaveviv::core {

// The items the application itself answers, with or without a workspace window: its own
// windows, the edit and window commands of the focused widget, and the palette and find items,
// which also serve the launcher. The workspace window's commands are command rows.
enum class MenuAction {
    about, showSwarmRadar, showChatGPTAccounts, hide, terminate,
    createProject, openFolder, showProjectLibrary,
    performClose,
    undo, cut, copy, paste, selectAll, findInInspection,
    actions, openCommandPalette, toggleSwarmRadar, performMiniaturize,
};

// A key equivalent in the original's terms: Command, Option and Control.
struct MenuKey {
    std::string key; // one character, or a function key name such as "F3"; empty: no key
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;
};

struct MenuItemSpec {
    std::string title; // empty for a separator
    MenuKey key;
    MenuAction action = MenuAction::about;
    bool delegate = true; // false: acts on the focused widget or window
    // The window command's row (CommandRegistry) this item stands for; empty for the items the
    // menu table lists itself, which `action` names.
    std::string command;
    bool separator() const { return title.empty(); }
};

struct MenuSpec {
    std::string title;
    std::vector<MenuItemSpec> items;
};

// The five menus in order: the application menu, "File", "Edit", "Workspace", "Window". The
// updater adds its own four items after the about item (not under the integration probe).
const std::vector<MenuSpec>& menuBar();
// Command reads Ctrl, and Option and Control both read Alt: "Ctrl+Shift+N", "Ctrl+Alt+M";
// a function key without modifiers stays bare ("F3"). Empty for an item without a key.
std::string keyLabel(const MenuKey& key);

struct MenuContext {
    // The current workspace, when there is one, taken as its palette takes it, so a command the
    // palette offers is never greyed out in the menu bar.
    std::optional<CommandContext> workspace;
    bool launcherIsKey = false;
    bool launcherShowingProjects = false;
    bool launcherHasSheet = false;
    // Services this build may not have yet: their commands stay disabled until they exist.
    bool newProjectAvailable = false;
    bool radarAvailable = false;
};

struct MenuValidation {
    bool enabled = false;
    std::optional<std::string> title; // a new title, for the three items that change theirs
};

// Delegate items only; items that act on the focused widget are always enabled here.
MenuValidation validateMenuAction(MenuAction action, const MenuContext& context);
// An item of the bar: its command row's rule for the current workspace (disabled without one),
// or the table's own rule for its action.
MenuValidation validateMenuItem(const MenuItemSpec& item, const MenuContext& context);

// Where the find command goes: the first match wins.
enum class FindTarget { launcherSearch, memory, inspection, nothing };
FindTarget findTarget(const MenuContext& context);

// What Find does in a workspace window: search the inspector's page, filter the walkthrough's
// activity, or nothing. The menu's title and enabled state and the command itself read this one
// rule, so an enabled item always does what it says.
enum class WorkspaceFind { page, walkthrough, nothing };
WorkspaceFind workspaceFind(const WorkspaceActionState& state);

// The execution postures in their cycle order; the next one after `current`, wrapping.
const std::vector<std::string>& postureCycle();
std::string nextPosture(std::string_view current);

} // namespace vaveviv::core
