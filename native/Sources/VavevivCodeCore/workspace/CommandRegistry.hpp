#pragma once
// The window's commands, one row each: where the menu bar shows it and under which key, what
// the palette lists for it, when it is enabled and what it does. Each feature writes its own
// rows in its folder (its `...Commands.cpp`) and installs them through its one install function
// (FeatureSite.hpp), called from `workspaceCommandRegistry()`; the menu bar, the palette and the
// key handling read the rows from here.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"

namespace vaveviv::core {

// What a window's commands act on, found by type: the window hands its feature models to its
// commands, and a command that finds nothing of its kind does nothing.
class CommandScope {
public:
    template <class Service> void provide(Service& service) {
        services_[std::type_index(typeid(Service))] = &service;
    }
    template <class Service> Service* find() const {
        const auto found = services_.find(std::type_index(typeid(Service)));
        return found == services_.end() ? nullptr : static_cast<Service*>(found->second);
    }

private:
    std::map<std::type_index, void*> services_;
};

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
    std::function<std::vector<CommandPaletteEntry>(const WorkspaceActionState&)> palette;
    // Whether the menu item is enabled for the current window's state.
    std::function<bool(const WorkspaceActionState&)> enabled;
    // A menu title that follows the window's state; empty: the item keeps its own.
    std::function<std::string(const WorkspaceActionState&)> menuTitle;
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
// window's state (the menu item enabled by the same rule), and `command` run on the window's
// `Feature`, which checks again itself.
template <class Feature>
CommandRow featureCommand(std::string id, std::optional<CommandMenuItem> menu, int pass,
                          CommandPaletteEntry entry, bool (*can)(const WorkspaceActionState&),
                          void (Feature::*command)()) {
    CommandRow row;
    row.id = std::move(id);
    if (menu) row.menu.push_back(std::move(*menu));
    row.palettePass = pass;
    row.palette = [entry = std::move(entry), can](const WorkspaceActionState& s) {
        return can(s) ? std::vector<CommandPaletteEntry>{entry}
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
