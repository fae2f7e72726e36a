// The workspace window's own menus: "Workspace Options" and the menus of one navigator row and
// one conversation. Each is built afresh from the window's state when it opens and handed to the
// caller, which pops it up and owns it; every item runs its closure through a
// SidebarMenuActionTarget, and every closure holds the window through a QPointer.
#include <filesystem>

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include "VavevivCode/widgets/LiteralLabel.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/conversations/ConversationSidebar.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/navigation/FileReveal.hpp"
#include "VavevivCode/navigation/SidebarMenuActionTarget.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/workspace/SafeWorkspacePath.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/WorkspaceTerminalLauncher.hpp"

namespace vaveviv::app {
namespace {

using C = core::WorkspaceMenuCommand;
using Kind = core::InspectionDestination::Kind;

// Core functions turn a snapshot of the window's state into plain lists of items, makeMenu builds
// a QMenu from such a list, and a factory supplies the closure for each item without a submenu.
// There is one factory each for the options menu, a navigator row and a conversation. What an item
// refers to is fixed while the menu is built, whereas several closures check the connection again
// when chosen. A menu that went through popUpMenu is deleted after it hides, so it must be built
// anew for the next opening.
void copyText(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qt(text));
}

} // namespace

// The button's lambda calls this while holding only a guarded pointer, so the function is static
// and can use nothing of the window.
void WorkspaceWindow::popUpMenu(QMenu* menu, QWidget* anchor) {
    if (menu == nullptr) return;
    // Deleted later, so a chosen item's action still runs first.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // Without an anchor the menu opens at the mouse pointer. With one it opens two pixels below
    // the widget: for a button 28 high, at local y 30.
    if (anchor == nullptr) {
        menu->popup(QCursor::pos());
        return;
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
}

void WorkspaceWindow::installMenuButton() {
    QPointer<WorkspaceWindow> self(this);
    connect(sidebarMenuButton_, &QToolButton::clicked, this, [self] {
        if (self) popUpMenu(self->buildWorkspaceOptionsMenu(), self->sidebarMenuButton_);
    });
}

// The function calls itself for submenus, passing the same factory down, so items at any depth get
// their closures alike. The menu starts with the window as its parent.
QMenu* WorkspaceWindow::makeMenu(const QString& title,
                                 const std::vector<core::WorkspaceMenuItem>& items,
                                 const MenuClosure& closureFor) {
    auto* menu = new QMenu(title, this);
    for (const auto& item : items) {
        if (item.separator()) {
            menu->addSeparator();
            continue;
        }
        // Both branches set the action, so the icon, enabled and checked states below apply to a
        // submenu's entry as well as to a plain item. An entry that opens a submenu gets no
        // closure of its own.
        QAction* action = nullptr;
        if (!item.submenu.empty()) {
            // A menu's title is its item's text, so the submenu's own title is its accessible
            // name.
            auto* submenu = makeMenu(literalLabel(qt(item.title)), item.submenu, closureFor);
            // The submenu was created under the window. Moving it below its menu makes the two go
            // away together, and passing its flags along matters because setParent without them
            // would turn the popup into an ordinary child widget.
            submenu->setParent(menu, submenu->windowFlags());
            submenu->setAccessibleName(qt(item.submenuTitle));
            action = menu->addMenu(submenu);
        } else {
            action = menu->addAction(literalLabel(qt(item.title)));
            // The factory runs now, during the build, and only the closure it returns waits for
            // the user's choice.
            new SidebarMenuActionTarget(action, closureFor(item));
        }
        action->setIcon(symbolImage(qt(item.symbol)));
        action->setEnabled(item.enabled);
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
    }
    return menu;
}

// Everything the options menu depends on is read in one go into a plain value, so the core can
// choose the items without knowing the window.
core::WorkspaceOptionsState WorkspaceWindow::workspaceOptionsState() const {
    const auto& model = *model_;
    auto& client = model_->client();
    core::WorkspaceOptionsState state;
    state.connected = client.isReady();
    state.capabilities = client.capabilities();
    // Only the presence of a conversation matters for the choice of items. Its id is read
    // separately, when the closures are made.
    state.hasConversation = model.conversations().currentConversation().has_value();
    state.canShowContext = model.inspector().canShowContext();
    state.canShowSavedState = model.inspector().canShowSavedState();
    state.canOpenFile = model.canOpenFile();
    state.hasWork = model.hasWork();
    state.activePosture = model.posture().activePosture();
    state.activeProfileID = model.posture().activeProfileID();
    return state;
}

QMenu* WorkspaceWindow::buildWorkspaceOptionsMenu() {
    // The factory may hold a bare this because makeMenu is done with it before it returns.
    // Closures that outlive the call must use the guarded pointer instead.
    return makeMenu(qt(std::string(core::kWorkspaceOptionsTitle)),
                    core::workspaceOptionsMenu(workspaceOptionsState()),
                    [this](const core::WorkspaceMenuItem& item) { return optionsMenuAction(item); });
}

// The result is a closure for one command, or an empty function for a command this menu does not
// handle. The item is a reference that may be gone by the time the closure runs, so whatever the
// closure needs is copied out of it first.
std::function<void()> WorkspaceWindow::optionsMenuAction(const core::WorkspaceMenuItem& item) {
    QPointer<WorkspaceWindow> self(this);
    // Runs `body` on the window while it lasts.
    const auto on = [self](auto body) {
        return [self, body] {
            if (self) body(*self);
        };
    };
    // The reveal flag is set along with showing the column, because in a narrow window the next
    // layout pass would otherwise hide it again. Tab 0 makes the full switch here. The files and
    // changes items only mark their tab, since they navigate themselves right after.
    const auto revealTab = [](WorkspaceWindow& w, int tab) {
        w.leftSidebar_->show();
        w.model_->layout().setCompactSidebarRevealed(true);
        if (tab == 0)
            w.switchNavigatorTab(tab);
        else
            w.showNavigatorTab(tab); // the item navigates next
    };
    // The navigation object is looked up when an item is chosen, not when the menu is built. It
    // has to be set by then, as the pointer is dereferenced directly.
    const auto nav = [](WorkspaceWindow& w) -> core::WorkspaceNavigation& {
        return *w.model_->collaborators().navigation;
    };
    // The conversation the items name is the one current when the menu was built.
    const auto conversation = model_->conversations().currentConversation().value_or(std::string());
    const auto argument = item.argument;
    switch (item.command) {
    case C::showChats:
        return on([revealTab](WorkspaceWindow& w) {
            revealTab(w, 0);
            w.render();
        });
    case C::showFiles:
        return on([revealTab, nav](WorkspaceWindow& w) {
            revealTab(w, 1);
            nav(w).navigate(core::WorkspaceDestination::files);
            w.render();
        });
    case C::showChanges:
        return on([revealTab, nav](WorkspaceWindow& w) {
            revealTab(w, 2);
            nav(w).navigate(core::WorkspaceDestination::changes);
            w.render();
        });
    case C::showSourceControl: return on([](WorkspaceWindow& w) { w.showSourceControl(); });
    case C::showRecordedRuns:
        // The tab selection stays as it was.
        return on([nav](WorkspaceWindow& w) {
            // No tab is switched here, so the conversation list is hidden and the navigator shown
            // by hand. The destination is set before adapt, so the layout is worked out for the
            // recorded runs.
            nav(w).loadConversations(false);
            w.conversations_->hide();
            w.navigator().sidebar->show();
            w.leftSidebar_->show();
            w.model_->layout().setCompactSidebarRevealed(true);
            nav(w).navigate(core::WorkspaceDestination::sessions);
            nav(w).adapt();
        });
    case C::showWalkthrough: return on([](WorkspaceWindow& w) { w.model_->showWalkthrough(); });
    case C::showQueue: return on([](WorkspaceWindow& w) { w.model_->instructionQueue().show(); });
    case C::showCheckpoints:
        return on([](WorkspaceWindow& w) {
            w.model_->checkpointRestore().openCheckpoints(std::nullopt);
        });
    // With no current conversation, this item and the saved state item pass an empty id.
    case C::showContext:
        return on([nav, conversation](WorkspaceWindow& w) {
            nav(w).inspect({Kind::context, conversation}, true);
        });
    case C::showSavedState:
        return on([nav, conversation](WorkspaceWindow& w) {
            nav(w).inspect({Kind::savedState, conversation}, true);
        });
    case C::showMemory: return on([](WorkspaceWindow& w) { w.showMemory(); });
    case C::openWorkspaceInTerminal: return on([](WorkspaceWindow& w) { w.openTerminal(); });
    case C::showCommandRecovery:
        return on([](WorkspaceWindow& w) { w.model_->swarm().showCommandRecovery(); });
    case C::showAgentSwarmSettings:
        return on([](WorkspaceWindow& w) { w.model_->swarm().showAgentSwarmSettings(); });
    case C::showReceipts:
    case C::showRequestPreview: {
        // The kind is settled outside the closure, which then carries one small value and no
        // reference to the item.
        const auto kind = item.command == C::showReceipts ? Kind::receipts : Kind::requestPreview;
        return on([nav, kind](WorkspaceWindow& w) {
            // A menu can stay open while the connection drops, a conversation switch begins or the
            // window starts to close. The conditions are therefore tested at the moment of choice,
            // and the item does nothing if one fails.
            if (!w.model_->client().isReady() ||
                w.model_->conversations().switchingConversation() || w.model_->closing())
                return;
            nav(w).inspect({kind, {}}, true);
        });
    }
    case C::showSwarmRadar:
    case C::openWorkspace:
    case C::newProject: {
        // These three run through the command table under their row ids, so the menu shares one
        // implementation with whatever else runs those rows.
        const std::string row = item.command == C::showSwarmRadar ? "application.swarmRadar"
                                : item.command == C::openWorkspace ? "application.openWorkspace"
                                                                   : "application.newProject";
        return on([row](WorkspaceWindow& w) { w.model_->commands().run(row, {}); });
    }
    case C::newConversation:
        return on([](WorkspaceWindow& w) {
            // Passing nullopt names no existing conversation, which is how a new one is asked for.
            w.model_->conversations().switchConversation(std::nullopt, false);
        });
    case C::quickOpenFile:
        return on([](WorkspaceWindow& w) {
            w.model_->commands().presentQuickOpen(core::OmnibarMode::files);
        });
    case C::commandPalette:
        return on([](WorkspaceWindow& w) {
            w.model_->commands().presentQuickOpen(core::OmnibarMode::actions);
        });
    case C::chooseModel: return on([](WorkspaceWindow& w) { w.showModels(); });
    case C::cyclePosture:
        return on([argument](WorkspaceWindow& w) {
            // The argument is text from the menu item. If it matches no known posture, the current
            // one stays.
            if (const auto next = core::ExecutionPostureStop::fromRawValue(argument))
                w.model_->posture().applyPosture(*next, true);
        });
    case C::setProfile:
        return on([nav, argument](WorkspaceWindow& w) { nav(w).switchAgentProfile(argument); });
    case C::runCiGate: return on([nav](WorkspaceWindow& w) { nav(w).runDazCiGate(); });
    case C::undoLastTurn: return on([](WorkspaceWindow& w) { w.model_->posture().undoLastTurn(); });
    case C::refreshView: return on([nav](WorkspaceWindow& w) { nav(w).refreshNavigation(); });
    case C::projectLibrary:
        return on([](WorkspaceWindow& w) {
            // The callback belongs to whoever set it, and without one the item has no effect.
            if (w.onProjects) w.onProjects();
        });
    case C::account:
        return on([](WorkspaceWindow& w) {
            if (w.onAccount) w.onAccount();
        });
    case C::toggleMaximizeContext:
        // The model acts only while the inspector shows its context panel.
        return on([](WorkspaceWindow& w) {
            w.model_->layout().toggleMaximizeContext();
            w.render();
        });
    case C::toggleSidebar:
        return on([nav](WorkspaceWindow& w) {
            if (w.width() < core::WindowLayoutModel::kCompactWidth) {
                const bool revealed = !w.model_->layout().compactSidebarRevealed();
                w.model_->layout().setCompactSidebarRevealed(revealed);
                if (revealed)
                    w.model_->layout().switchSurface(
                        core::WindowLayoutModel::Surface::conversation);
            } else {
                w.leftSidebar_->setVisible(w.leftSidebar_->isHidden());
            }
            nav(w).adapt();
            w.render();
        });
    default: return {};
    }
}

// The destination is read once and used both to pick the items and to build their closures, so the
// two agree even if the navigator moves on while the menu is open.
QMenu* WorkspaceWindow::buildNavigationEntryMenu(const core::SidebarEntry& entry) {
    const auto destination = model_->collaborators().navigation->destination();
    // This asks whether the row's id resolves to a place inside the workspace folder, and the
    // answer helps decide which items appear.
    const bool hasLocation = core::safeWorkspaceURL(folder_, entry.id).has_value();
    const auto items = core::navigationEntryMenu(entry, destination, model_->client().capabilities(),
                                                 hasLocation);
    // Each item keeps its own copy of the row: a later change of the list changes nothing here.
    return makeMenu(qt(entry.title), items, [this, entry, destination](const auto& item) {
        return entryMenuAction(item, entry, destination);
    });
}

std::function<void()> WorkspaceWindow::entryMenuAction(const core::WorkspaceMenuItem& item,
                                                       const core::SidebarEntry& entry,
                                                       core::WorkspaceDestination destination) {
    QPointer<WorkspaceWindow> self(this);
    const auto on = [self](auto body) {
        return [self, body] {
            if (self) body(*self);
        };
    };
    const auto nav = [](WorkspaceWindow& w) -> core::WorkspaceNavigation& {
        return *w.model_->collaborators().navigation;
    };
    const auto id = entry.id;
    // One helper serves the inspecting items, which differ only in kind and in the staged flag.
    // The two diff items share a kind, and the flag alone tells the index from the working tree.
    const auto inspect = [on, nav, id](Kind kind, bool staged) {
        return on([nav, id, kind, staged](WorkspaceWindow& w) {
            nav(w).inspect({kind, id, staged}, true);
        });
    };
    // The closure stores the method as a bare pointer, not as a copy. Pass string literals only,
    // because a temporary string would be gone before the user chooses.
    const auto git = [on, id](const char* method) {
        return on([id, method](WorkspaceWindow& w) {
            if (w.model_->client().isReady())
                w.model_->inspector().runGitAction(method, core::Json{{"path", id}}, {}, nullptr);
        });
    };
    switch (item.command) {
    case C::openFolder:
        return on([id](WorkspaceWindow& w) { w.model_->inspector().loadDirectory(id, 0); });
    case C::openFile: return on([nav, id](WorkspaceWindow& w) { nav(w).readFile(id); });
    case C::viewWorkingTreeDiff: return inspect(Kind::diff, false);
    case C::viewStagedDiff: return inspect(Kind::diff, true);
    case C::runCodeCheck: return inspect(Kind::dazazod, false);
    case C::inspectRun: return inspect(Kind::run, false);
    // Copying needs nothing from the window, so this closure holds only the id and works without
    // the guard.
    case C::copyPath: return [id] { copyText(id); };
    case C::reveal:
        // Resolved again when chosen: the place may have changed since the menu opened.
        return on([id](WorkspaceWindow& w) {
            if (const auto place = core::safeWorkspaceURL(w.folder_, id)) revealInFiles(qt(*place));
        });
    case C::openFolderInTerminal: {
        // Only a row of the files list with its directory flag set opens as itself. Any other row
        // opens the folder around it, so "src/a.cpp" leads to "src". The row's type is fixed at
        // build time, while its place is resolved again when the item is chosen.
        const bool folderRow =
            destination == core::WorkspaceDestination::files && core::entryFlag(entry, "directory");
        return on([id, folderRow](WorkspaceWindow& w) {
            const auto place = core::safeWorkspaceURL(w.folder_, id);
            // A row that no longer resolves inside the workspace opens no terminal.
            if (!place) return;
            auto resolved = core::WorkspaceTerminalLauncher::normalisedPath(*place);
            if (!folderRow) resolved = std::filesystem::path(resolved).parent_path().string();
            w.openFolderInTerminal(resolved);
        });
    }
    case C::stage: return git("git.stage");
    case C::unstage: return git("git.unstage");
    case C::discard:
        return on([entry](WorkspaceWindow& w) { w.confirmDiscard(entry); });
    case C::openInWalkthrough:
        return on([self, id](WorkspaceWindow& w) {
            w.model_->showWalkthrough();
            // The guard is tested again because w refers to the same window, and showWalkthrough
            // has run since the first test. The collaborator is looked up only after that call and
            // may still be missing.
            if (self && w.model_->collaborators().walkthrough)
                w.model_->collaborators().walkthrough->selectRecordedRun(id);
        });
    default: return {};
    }
}

void WorkspaceWindow::confirmDiscard(const core::SidebarEntry& entry) {
    // "Cancel" comes first and is the default button, so Return keeps the changes; only the
    // second button discards, and any other way of closing the sheet sends nothing.
    QPointer<WorkspaceWindow> self(this);
    // The answer comes after this function has returned, so the callback owns a copy of the entry
    // and reaches the window through the guard.
    AlertDialog::show(
        this, qt("Discard changes to " + entry.title + "?"),
        qt("This will revert unstaged edits to " + entry.id + " back to HEAD."),
        {QStringLiteral("Cancel"), QStringLiteral("Discard")}, [self, entry](int chosen) {
            // The number is the position in the button list, 0 for Cancel and 1 for Discard, so
            // reordering the buttons means changing this test too. The connection is checked now
            // because it may have been lost while the question stood open.
            if (chosen != 1 || !self || !self->model_->client().isReady()) return;
            // A discard that fails (or expires while the engine still finishes it) also reloads
            // the changes list, which is then never left showing what may be gone.
            self->model_->inspector().runGitAction("git.discard", core::Json{{"path", entry.id}},
                                                   "Discarded changes to " + entry.title + ".",
                                                   nullptr, true);
        });
}

QMenu* WorkspaceWindow::buildConversationMenu(const core::ConversationSummary& conversation) {
    // Without a sidebar there is no list to delete from, so deletion counts as unsupported.
    const bool supportsDeletion =
        conversationSidebar_ != nullptr && conversationSidebar_->model().supportsDeletion();
    const auto items = core::conversationMenu(model_->client().isReady(), model_->hasWork(),
                                              supportsDeletion);
    // The summary is copied into the factory, and the closures below keep only its id, so a reload
    // of the list cannot change which conversation an item means.
    return makeMenu(qt(conversation.title), items, [this, conversation](const auto& item) {
        return conversationMenuAction(item, conversation);
    });
}

std::function<void()> WorkspaceWindow::conversationMenuAction(
    const core::WorkspaceMenuItem& item, const core::ConversationSummary& conversation) {
    QPointer<WorkspaceWindow> self(this);
    const auto id = conversation.id;
    switch (item.command) {
    case C::openConversation:
        return [self, id] {
            if (self) self->model_->conversations().switchConversation(id, false);
        };
    case C::copyConversationId: return [id] { copyText(id); };
    case C::deleteConversation:
        // The list's own delete path, which asks before anything is deleted.
        return [self, id] {
            // The window, the sidebar and its callback can each be absent when the item is chosen,
            // and deletion is then simply not started.
            if (self && self->conversationSidebar_ && self->conversationSidebar_->onDelete)
                self->conversationSidebar_->onDelete(id);
        };
    default: return {};
    }
}

} // namespace vaveviv::app
