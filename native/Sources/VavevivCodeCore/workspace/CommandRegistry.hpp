#pragma once
// The window's commands, one row each: where the menu bar shows it and under which key, what
// the palette lists for it, when it is enabled and what it does. Each feature writes its own
// rows in its folder (its `...Commands.cpp`) and installs them through its one install function
// (FeatureSite.hpp), called from `workspaceCommandRegistry()`; the menu bar, the palette and the
// key handling read the rows from here.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VavevivCodeCore/workspace/CommandScope.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandArgument.hpp"

namespace vaveviv::core {

// Where a command sits in the menu bar: the menu's title and its place there. The menu table
// counts its own items' places in tens from the top (10, 20, ...), so a row takes the place of
// the item it stands for.
struct CommandMenuItem {
    std::string menu;
    int order = 0;
    std::string title;
    MenuKey key;
};

// One entry the palette lists for a command; its shortcut is written in the original's glyphs.
struct CommandPaletteEntry {
    std::string title;
    std::string shortcut;
    std::vector<std::string> keywords;
    // Where the entry goes in the list built so far; empty: at the end.
    std::optional<std::size_t> insertAt;
    WorkspaceCommandArgument argument;
};

struct CommandRow {
    // A stable name, "feature.command".
    std::string id;
    std::vector<CommandMenuItem> menu;
    // The palette builds its list in passes; a row adds its entries in its own pass.
    int palettePass = 0;
    std::function<std::vector<CommandPaletteEntry>(const CommandContext&)> palette;
    // Whether the menu item is enabled for the current window; the rule asks the features.
    std::function<bool(const CommandContext&)> enabled;
    // A menu title that follows the window's state; empty: the item keeps its own.
    std::function<std::string(const CommandContext&)> menuTitle;
    // The command itself, on the features its window handed over. It checks again that it may
    // run now: the palette's list and the menu's enabled state are snapshots.
    std::function<void(const CommandScope&, const WorkspaceCommandArgument&)> run;
    // The application runs the row, not the window (opening another folder, a new project,
    // the radar): the window hands the row's name to the application, and the palette's entry
    // still runs after its window closed.
    bool application = false;
};

class CommandRegistry {
public:
    void add(CommandRow row);
    const CommandRow* find(std::string_view id) const;
    // In the order they were added.
    const std::vector<CommandRow>& rows() const { return rows_; }

private:
    std::vector<CommandRow> rows_;
};

// The common row: one menu item or none, one palette entry listed while `can` holds for the
// window (the menu item enabled by the same rule), and `command` run on the window's
// `Feature`, which checks again itself.
template <class Feature>
CommandRow featureCommand(std::string id, std::optional<CommandMenuItem> menu, int pass,
                          CommandPaletteEntry entry, bool (*can)(const CommandContext&),
                          void (Feature::*command)()) {
    CommandRow row;
    row.id = std::move(id);
    if (menu) row.menu.push_back(std::move(*menu));
    row.palettePass = pass;
    row.palette = [entry = std::move(entry), can](const CommandContext& c) {
        return can(c) ? std::vector<CommandPaletteEntry>{entry}
                      : std::vector<CommandPaletteEntry>{};
    };
    row.enabled = can;
    row.run = [command](const CommandScope& scope, const WorkspaceCommandArgument&) {
        if (auto* feature = scope.find<Feature>()) (feature->*command)();
    };
    return row;
}

// Every window command's row, each feature's installed by its own install function. Defined with
// the window (workspace/window/WorkspaceCommandRegistry.cpp) from the window's one list of
// features (workspace/window/WorkspaceFeatures.def), which also names each feature's panels.
const CommandRegistry& workspaceCommandRegistry();

} // namespace vaveviv::core
