// The menu bar: one action set from the core's table, a menu bar per top-level window, and
// validation when a menu opens and again when a command fires.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <span>
#include <string_view>

#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/app/ApplicationDelegate.hpp"
#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/updates/NativeUpdater.hpp"
#include "VavevivCode/swarm/SwarmRadarWindow.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/app/MenuCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"

namespace vaveviv::app {

using core::MenuAction;

// Walks the menu table once and makes one action per entry that is not a separator. The windows'
// menu bars share these actions, so a title or enabled state set on one shows in all of them.
void ApplicationDelegate::buildActions() {
    for (const auto& menu : core::menuBar()) {
        for (const auto& item : menu.items) {
            if (item.separator()) continue;
            auto* action = new QAction(literalLabel(QString::fromStdString(item.title)), this);
            const auto label = core::keyLabel(item.key);
            if (!label.empty()) action->setShortcut(QKeySequence(QString::fromStdString(label)));
            if (item.command.empty()) {
                // Copied out of the table entry, since the connection outlives this loop.
                const auto kind = item.action;
                connect(action, &QAction::triggered, this, [this, kind] { perform(kind); });
            } else {
                const auto row = item.command;
                connect(action, &QAction::triggered, this, [this, row] { performCommand(row); });
            }
            // The order of this list is a contract: installMenuBar walks the same table and takes
            // the actions by counting.
            actions_.emplace_back(action, item);
        }
    }
}

// Finds the first action of a kind, or null. Entries with a command are passed over because they
// are run by their command text, not by their action value.
QAction* ApplicationDelegate::action(MenuAction kind) const {
    for (const auto& [action, item] : actions_) {
        if (item.command.empty() && item.action == kind) return action;
    }
    return nullptr;
}

// Needs buildActions to have run. The event filter also makes the delegate notice when this window
// is hidden.
void ApplicationDelegate::installMenuBar(QMainWindow* window) {
    window->installEventFilter(this);
    auto* bar = new QMenuBar(window);
    // Counts through actions_ across all menus. For a menu of item, separator, item followed by a
    // second menu, the items take positions 0 and 1 and the second menu starts at 2. Separators
    // must be skipped here exactly as in buildActions, or every later entry would show the wrong
    // action.
    std::size_t next = 0;
    for (const auto& layout : core::menuBar()) {
        auto* menu = bar->addMenu(QString::fromStdString(layout.title));
        for (const auto& item : layout.items) {
            if (item.separator()) {
                menu->addSeparator();
                continue;
            }
            menu->addAction(actions_[next++].first);
        }
        if (menu == bar->actions().front()->menu() && !probeFlag()) {
            // The updater's items follow the about item.
            auto* about = action(MenuAction::about);
            const auto items = menu->actions();
            const auto at = items.indexOf(about);
            // The second argument is the item after "about": with "about" at 0 of 5 items it is
            // item 1. If "about" is last or not in this menu, null is passed.
            updates()->addMenuItems(menu, at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr);
        }
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
        // Shortcuts need enabled actions; perform() validates again before acting.
        connect(menu, &QMenu::aboutToHide, this, [menu] {
            // A disabled action ignores its shortcut, and because the actions are shared, one left
            // disabled here would be dead in the other windows too.
            for (auto* action : menu->actions()) action->setEnabled(true);
        });
    }
    window->setMenuBar(bar);
}

// The context is taken once, so all items are judged against the same state. Entries not in
// actions_, such as separators, keep their state.
void ApplicationDelegate::validateMenu(QMenu* menu) {
    const auto context = menuContext();
    for (auto* action : menu->actions()) {
        for (const auto& [known, item] : actions_) {
            if (known != action) continue;
            const auto result = core::validateMenuItem(item, context);
            // A title is replaced only when validation supplies one; otherwise the text set
            // earlier stays.
            if (result.title) action->setText(literalLabel(QString::fromStdString(*result.title)));
            action->setEnabled(result.enabled);
        }
    }
}

// Takes a fresh snapshot on each call. Without a current workspace or a launcher, the matching
// fields keep their defaults.
core::MenuContext ApplicationDelegate::menuContext() const {
    core::MenuContext context;
    if (auto* window = current()) context.workspace = window->menuState();
    context.radarAvailable = services_.radar != nullptr;
    context.newProjectAvailable = true;
    if (launcher_) {
        context.launcherIsKey = QApplication::activeWindow() == launcher_.data();
        context.launcherShowingProjects = launcher_->showingProjects();
        context.launcherHasSheet = launcher_->hasSheet();
    }
    return context;
}

// Handles the actions that are not the delegate's own. Quit, hide, close and minimise are dealt
// with here; the rest go to the widget with keyboard focus.
void ApplicationDelegate::performOnFocus(MenuAction kind) {
    QWidget* window = QApplication::activeWindow();
    switch (kind) {
    case MenuAction::terminate: requestQuit(); return;
    case MenuAction::hide:
        for (auto* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->isWindow()) top->showMinimized();
        }
        return;
    case MenuAction::performClose:
        if (window != nullptr) window->close();
        return;
    case MenuAction::performMiniaturize:
        if (window != nullptr) window->showMinimized();
        return;
    default: break;
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return;
    // The slot is called by name, so no common widget type is needed. A focused widget without
    // such a slot is left unchanged, and the failed call is not reported to the caller.
    if (const auto slot = core::focusSlot(kind)) QMetaObject::invokeMethod(focus, slot->data());
}

void ApplicationDelegate::performCommand(const std::string& row) {
    if (terminated_) return;
    // A bare item carrying only the command is enough to ask the core whether the row is enabled
    // at this moment.
    core::MenuItemSpec item;
    item.command = row;
    if (!core::validateMenuItem(item, menuContext()).enabled) return;
    if (auto* w = current()) w->model().commands().run(row, {});
}

// The application's own commands, one row each: the menu item that runs it, and the name a
// workspace window's palette hands over for it (empty: only the menu bar runs it).
struct ApplicationDelegate::Command {
    MenuAction action;
    std::string_view row;
    // A plain function pointer, which works because the lambdas in the table capture nothing; the
    // delegate reaches them as an argument.
    void (*run)(ApplicationDelegate& delegate, const core::MenuContext& context);
};

// The table has static storage, so the returned span stays valid for the whole run. The palette
// helper is static for a related reason: the table's lambdas can then use it without capturing it.
std::span<const ApplicationDelegate::Command> ApplicationDelegate::commands() {
    using D = ApplicationDelegate;
    using Context = core::MenuContext;
    // Without a workspace window, the palette items open a folder instead.
    static constexpr auto palette = [](D& d, bool actions) {
        auto* w = d.current();
        if (w == nullptr)
            d.openFolder();
        else if (actions)
            w->model().commands().showActions();
        else
            w->model().commands().showCommandPalette();
    };
    static constexpr Command kCommands[] = {
        {MenuAction::about, "", [](D& d, const Context&) { d.about(); }},
        {MenuAction::openFolder, "application.openWorkspace",
         [](D& d, const Context&) { d.openFolder(); }},
        {MenuAction::createProject, "application.newProject",
         [](D& d, const Context&) { d.createProject(); }},
        {MenuAction::showProjectLibrary, "", [](D& d, const Context&) { d.showLauncher(false); }},
        {MenuAction::showSwarmRadar, "application.swarmRadar",
         [](D& d, const Context&) { d.showSwarmRadar(); }},
        {MenuAction::toggleSwarmRadar, "",
         [](D& d, const Context&) {
             // There is no radar window without its service, hence the null check.
             if (auto* radar = d.swarmRadarWindow()) radar->toggle();
         }},
        {MenuAction::showChatGPTAccounts, "",
         [](D& d, const Context&) { ChatGPTAccountsWindow::shared(d.services_).present(); }},
        {MenuAction::actions, "", [](D& d, const Context&) { palette(d, true); }},
        {MenuAction::openCommandPalette, "", [](D& d, const Context&) { palette(d, false); }},
        {MenuAction::findInInspection, "",
         [](D& d, const Context& context) {
             // Searches in the launcher or in the workspace's inspection, as the core decides from
             // the context. If the chosen window is not there, nothing happens.
             auto* w = d.current();
             if (core::findTarget(context) == core::FindTarget::launcherSearch && d.launcher_) {
                 d.launcher_->focusSearch();
             } else if (core::findTarget(context) == core::FindTarget::inspection &&
                        w != nullptr) {
                 w->findInInspection();
             }
         }},
    };
    return kCommands;
}

void ApplicationDelegate::runApplicationRow(const std::string& row) {
    for (const auto& command : commands()) {
        // Rows with an empty name belong to the menu bar alone, so an empty request must not match
        // them. "application.newProject", for instance, runs createProject.
        if (!command.row.empty() && command.row == row) command.run(*this, menuContext());
    }
}

// Entry point for menu items without a command text. Actions that are not the delegate's go
// straight to performOnFocus; its own are validated first, and the command then receives the same
// context that was validated.
void ApplicationDelegate::perform(MenuAction kind) {
    if (terminated_) return;
    if (!core::isDelegateAction(kind)) {
        performOnFocus(kind);
        return;
    }
    const auto context = menuContext();
    if (!core::validateMenuAction(kind, context).enabled) return;
    for (const auto& command : commands()) {
        if (command.action == kind) command.run(*this, context);
    }
}

} // namespace vaveviv::app
