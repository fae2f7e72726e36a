/*
 * Builds the menu bar once by merging a fixed table with the items that command rows contribute,
 * then answers how each item should look at a given moment. The table reserves numbered places,
 * and rows fill them by naming a menu and an order. Validation takes one of two paths: an item
 * with a command id asks its registry row, and one without is judged by its action. The find item
 * has its own rules, because its target and title depend on which window is key and what the
 * inspector shows. The last functions format key labels and step through posture names.
 */
#include "VavevivCodeCore/workspace/MenuTable.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"


namespace vaveviv::core {
namespace {

using A = MenuAction;

// The helpers fill MenuKey by position: the key, then the command, shift and option flags, with
// control last.
MenuKey cmd(std::string key) { return {std::move(key), true, false, false, false}; }
MenuKey shiftCmd(std::string key) { return {std::move(key), true, true, false, false}; }
MenuKey optionCmd(std::string key) { return {std::move(key), true, false, true, false}; }
MenuKey none() { return {}; }

MenuItemSpec item(std::string title, MenuKey key, MenuAction action, bool delegate = true) {
    return {std::move(title), std::move(key), action, delegate, {}};
}
MenuItemSpec separator() { return {}; }
// The place of an item a command row now puts there itself.
MenuItemSpec moved() { return {{}, {}, A::about, true, "-"}; }

std::vector<MenuSpec> tableMenus();

// The table's own items, each in its place (10, 20, ... from the top), and the command rows'
// items in the places they name.
std::vector<MenuSpec> buildMenuBar() {
    // A fresh copy of the table, so its entries and titles can be moved out below.
    auto menus = tableMenus();
    std::vector<MenuSpec> bar;
    for (auto& menu : menus) {
        std::vector<std::pair<int, MenuItemSpec>> placed;
        int order = 0;
        for (auto& entry : menu.items) {
            // Counted before the placeholder check, so a moved item still uses up its ten. In
            // Workspace, Toggle Maximize Task Context is the 41st entry and its row names 410,
            // which puts it between the separators at 380 and 420.
            order += 10;
            if (entry.command == "-") continue;
            placed.emplace_back(order, std::move(entry));
        }
        for (const auto& row : workspaceCommandRegistry().rows()) {
            for (const auto& at : row.menu) {
                // A row that names a menu title missing from the table gets no item anywhere. The
                // title must match exactly, and it is moved out only after this loop.
                if (at.menu != menu.title) continue;
                // The action here is just a filler: the row's id makes the command non-empty, so
                // validateMenuItem() never looks at the action.
                placed.emplace_back(at.order,
                                    MenuItemSpec{at.title, at.key, A::about, true, row.id});
            }
        }
        // Stability settles equal places: the table's item comes first, then rows in the order
        // they were registered.
        std::ranges::stable_sort(placed, {}, &std::pair<int, MenuItemSpec>::first);
        MenuSpec built{std::move(menu.title), {}};
        for (auto& [place, entry] : placed) built.items.push_back(std::move(entry));
        bar.push_back(std::move(built));
    }
    return bar;
}

// Adding or removing an entry shifts the place of every later one in that menu by ten, so the
// orders named by command rows must be changed with it. A moved item therefore keeps its
// placeholder line.
std::vector<MenuSpec> tableMenus() {
    return {
        {"VAVEVIV-VEZE",
         {item("About VAVEVIV-VEZE", none(), A::about),
          item("Riveruvu Swarm Radar…", none(), A::showSwarmRadar),
          item("ChatGPT Accounts…", none(), A::showChatGPTAccounts),
          separator(),
          item("Hide VAVEVIV-VEZE", cmd("h"), A::hide, false),
          item("Quit VAVEVIV-VEZE", cmd("q"), A::terminate, false)}},
        {"File",
         {item("New Project…", shiftCmd("n"), A::createProject),
          item("Open Workspace…", cmd("o"), A::openFolder),
          moved(), // Open File…
          moved(), // Go to Line…
          item("Project Library", cmd("0"), A::showProjectLibrary),
          moved(), // New Conversation
          item("Close Window", cmd("w"), A::performClose, false)}},
        {"Edit",
         {item("Undo", cmd("z"), A::undo, false),
          item("Cut", cmd("x"), A::cut, false),
          item("Copy", cmd("c"), A::copy, false),
          item("Paste", cmd("v"), A::paste, false),
          item("Select All", cmd("a"), A::selectAll, false),
          separator(),
          item("Find in Current Page…", cmd("f"), A::findInInspection)}},
        {"Workspace",
         {item("Actions…", shiftCmd("p"), A::actions),
          item("Command Palette…", cmd("k"), A::openCommandPalette),
          moved(), // Go to Symbol in File…
          moved(), // Toggle Navigation
          moved(), // Model & Provider…
          moved(), // Fast Switch Model…
          moved(), // Cycle Execution Posture
          moved(), // Undo Last Turn Edits
          moved(), // Preview Outbound Request
          moved(), // Focus Composer
          separator(),
          moved(), // Chats
          moved(), // Code
          moved(), // Changes
          moved(), // Source Control…
          moved(), // Recorded Runs
          moved(), // Walkthrough
          moved(), // Run Project
          moved(), // Checkpoints
          moved(), // Conversation Memory…
          moved(), // Conversation Context
          moved(), // Check Code
          moved(), // Saved State
          moved(), // Up Next
          moved(), // Review Request…
          moved(), // Allow Operation Once
          moved(), // Deny Operation
          separator(),
          moved(), // Engage Specialist Team…
          moved(), // Formation Status…
          moved(), // Formation History…
          moved(), // Inspect Latest Specialist Stream…
          moved(), // Review Latest Completion…
          moved(), // Defer Agent Work
          moved(), // Command Recovery…
          moved(), // Agent Swarm Settings…
          item("Toggle Swarm Radar", optionCmd("r"), A::toggleSwarmRadar),
          separator(),
          moved(), // Back in Inspector
          moved(), // Forward in Inspector
          moved(), // Toggle Maximize Task Context
          separator(),
          moved()}}, // Stop ZIVI
        {"Window",
         {item("Minimize", cmd("m"), A::performMiniaturize, false),
          item("Riveruvu Swarm Radar", none(), A::showSwarmRadar)}},
    };
}

} // namespace

const std::vector<MenuSpec>& menuBar() {
    // Built on the first call and kept for the life of the program, so rows registered after that
    // do not appear.
    static const std::vector<MenuSpec> bar = buildMenuBar();
    return bar;
}

std::string keyLabel(const MenuKey& key) {
    if (key.key.empty()) return {};
    std::string label;
    if (key.command) label += "Ctrl+";
    // Option and control share one label, so command with either of them and "m" reads
    // "Ctrl+Alt+M", and both together still add a single "Alt+".
    if (key.option || key.control) label += "Alt+";
    if (key.shift) label += "Shift+";
    // Only one-byte keys are upper-cased; longer key names are appended unchanged.
    if (key.key.size() == 1) {
        label.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(key.key[0]))));
    } else {
        label += key.key;
    }
    return label;
}

FindTarget findTarget(const MenuContext& context) {
    // A key launcher settles the answer alone: if it has a sheet or is not showing projects, the
    // result is nothing, and the workspace is not tried.
    if (context.launcherIsKey) {
        return context.launcherShowingProjects && !context.launcherHasSheet
                   ? FindTarget::launcherSearch
                   : FindTarget::nothing;
    }
    if (context.workspace && context.workspace->window.isMemoryKeyWindow) return FindTarget::memory;
    if (context.workspace) return FindTarget::inspection;
    return FindTarget::nothing;
}

WorkspaceFind workspaceFind(const WorkspaceActionState& w) {
    if (w.hasSheet || !w.showingInspector) return WorkspaceFind::nothing;
    // The page is tested first, so it wins when the walkthrough is visible as well. If the
    // document view is not hidden, the walkthrough can still be the target.
    if (w.inspectorVisible && w.documentViewHidden) return WorkspaceFind::page;
    if (w.contextPanelVisible && w.walkthroughVisible) return WorkspaceFind::walkthrough;
    return WorkspaceFind::nothing;
}

namespace {

MenuValidation findValidation(const MenuContext& context) {
    const auto* w = context.workspace ? &context.workspace->window : nullptr;
    // The title is returned even when the item is disabled, so it names the kind of search that
    // would apply here.
    if (w && w->isMemoryKeyWindow) return {w->memorySearchEnabled, "Find Conversation Memory…"};
    if (context.launcherIsKey) {
        return {context.launcherShowingProjects && !context.launcherHasSheet, "Find Projects…"};
    }
    // Without a workspace this takes the nothing case, which ends in the disabled default title
    // below.
    switch (w ? workspaceFind(*w) : WorkspaceFind::nothing) {
    case WorkspaceFind::page: return {true, "Find in Current Page…"};
    case WorkspaceFind::walkthrough: return {true, "Filter Walkthrough Activity…"};
    case WorkspaceFind::nothing: break;
    }
    return {false, "Find in Current Page…"};
}

} // namespace

// Actions not listed are enabled with an empty title. Only the find action looks at the workspace;
// project creation and the radar depend on flags in the context.
MenuValidation validateMenuAction(MenuAction action, const MenuContext& context) {
    switch (action) {
    case A::openFolder: return {true, "Open Workspace…"};
    case A::findInInspection: return findValidation(context);
    case A::createProject: return {context.newProjectAvailable, {}};
    case A::showSwarmRadar:
    case A::toggleSwarmRadar: return {context.radarAvailable, {}};
    default: return {true, {}};
    }
}

MenuValidation validateMenuItem(const MenuItemSpec& item, const MenuContext& context) {
    if (item.command.empty()) return validateMenuAction(item.action, context);
    const auto* row = workspaceCommandRegistry().find(item.command);
    // An unknown id, no workspace or a row without an enabled rule leaves the item disabled.
    MenuValidation result{
        row && context.workspace && row->enabled && row->enabled(*context.workspace), {}};
    // The title rule needs a workspace to read, so without one the item's own title is used. A row
    // with no such rule leaves the title empty.
    if (row && row->menuTitle)
        result.title = context.workspace ? row->menuTitle(*context.workspace) : item.title;
    return result;
}

const std::vector<std::string>& postureCycle() {
    static const std::vector<std::string> cycle = {"ask", "acceptEdits", "plan", "autoReview",
                                                   "fullAccess"};
    return cycle;
}

// Matching is exact and case-sensitive. "plan" gives "autoReview", while "fullAccess" and any name
// not in the cycle give "ask".
std::string nextPosture(std::string_view current) {
    const auto& cycle = postureCycle();
    auto found = std::ranges::find(cycle, current);
    if (found == cycle.end() || std::next(found) == cycle.end()) return cycle.front();
    return *std::next(found);
}

} // namespace vaveviv::core
