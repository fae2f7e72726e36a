// The navigator's side of the workspace window: the sidebar's callbacks, the three lists'
// loads, pages and filters, opening a row in the inspector, the Git buttons and the one delayed
// refresh after agent activity. Requests go through the model, whose completions check that
// the client, the navigation generation and the destination that asked are still current.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QMenu>
#include <QPointer>

#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/navigation/FileLocation.hpp"
#include "VavevivCodeCore/navigation/NavigationLists.hpp"
#include "VavevivCodeCore/navigation/SessionPageTrail.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::app {
namespace {

using core::WorkspaceDestination;
using Kind = core::InspectionDestination::Kind;

constexpr int kChatsTab = 0;
constexpr int kFilesTab = 1;
constexpr int kChangesTab = 2;
constexpr std::string_view kActivityRecorded =
    "Workspace activity recorded · Reload to update preview";

} // namespace

void WorkspaceWindow::wireNavigationSidebar() {
    QPointer<WorkspaceWindow> self(this);
    NavigationSidebar* sidebar = navigator().sidebar;
    sidebar->onDestination = [self](WorkspaceDestination destination) {
        if (self) self->navigate(destination);
    };
    sidebar->onOpen = [self](const core::SidebarEntry& entry) {
        if (self) self->openEntry(entry);
    };
    sidebar->onFilter = [self](const std::string& text) {
        if (self) self->filterNavigation(text);
    };
    sidebar->onBack = [self] {
        if (self) self->parentFolder();
    };
    sidebar->onNext = [self] {
        if (!self || !self->navigator().nextPage) return;
        auto page = self->navigator().nextPage; // the page replaces the closures it runs from
        page();
    };
    sidebar->onPrevious = [self] {
        if (!self || !self->navigator().previousPage) return;
        auto page = self->navigator().previousPage;
        page();
    };
    sidebar->onRefresh = [self] {
        if (self) self->refreshNavigation();
    };
    sidebar->onItemMenu = [self](const core::SidebarEntry& entry, QWidget* anchor) {
        if (self) self->popUpMenu(self->buildNavigationEntryMenu(entry), anchor);
    };
    sidebar->buildItemMenu = [self](const core::SidebarEntry& entry) -> QMenu* {
        return self ? self->buildNavigationEntryMenu(entry) : nullptr;
    };
    sidebar->onWorkspaceMenu = [self](QWidget* anchor) {
        if (self) self->popUpMenu(self->buildWorkspaceOptionsMenu(), anchor);
    };
    configureSourceControlCallbacks();
}

void WorkspaceWindow::configureSourceControlCallbacks() {
    QPointer<WorkspaceWindow> self(this);
    navigator().sidebar->onInitGit = [self] {
        if (self)
            self->model_->inspector().runGitAction("git.init", core::Json::object(),
                                                   "Initialized Git repository.", nullptr);
    };
    // The held git setup's actions; the list is read again after either, as the window's is.
    navigator().sidebar->onAcceptSetup = [self] {
        if (self)
            self->model_->inspector().runGitAction(std::string(core::kAcceptGitSetupMethod), core::Json::object(),
                                                   "Git runs with the repository's current setup.", [self] {
                                                       if (self) self->loadChanges();
                                                   });
    };
    navigator().sidebar->onPutBackSetup = [self] {
        if (self)
            self->model_->inspector().runGitAction(
                std::string(core::kPutBackGitSetupMethod), core::Json::object(), "The previous git setup is back.",
                [self] {
                    if (self) self->loadChanges();
                },
                true);
    };
    navigator().sidebar->onOpenSourceControl = [self] {
        if (self) self->showSourceControl();
    };
}

// --- Destinations -----------------------------------------------------------------------------

core::WorkspaceDestination WorkspaceWindow::destination() const {
    return findPanel<NavigatorPanel>() != nullptr ? navigator().sidebar->destination()
                                                  : WorkspaceDestination::files;
}

void WorkspaceWindow::navigate(core::WorkspaceDestination destination) {
    model_->navigatorRequests().raiseNavigationGeneration();
    model_->inspector().navigationQuery.clear();
    navigator().offset = 0;
    clearNavigationPages();
    const bool changes = destination == WorkspaceDestination::changes;
    model_->navigatorRequests().enterNavigatorBrowsing(changes);
    if (auto* tab = navigatorTabs_->button(changes ? kChangesTab : kFilesTab))
        tab->setChecked(true);
    conversations_->hide();
    navigator().sidebar->show();
    navigator().sidebar->select(destination, false);
    adapt();
    render();
    refreshNavigation();
}

void WorkspaceWindow::switchNavigatorTab(int tab) {
    auto* navigation = model_->collaborators().navigation;
    if (tab == kFilesTab || tab == kChangesTab) {
        showNavigatorTab(tab);
        navigation->navigate(tab == kFilesTab ? WorkspaceDestination::files
                                              : WorkspaceDestination::changes);
        return;
    }
    // The recorded runs are no tab of their own: back on Chats the sidebar returns to Files,
    // loading nothing until that tab is chosen.
    if (findPanel<NavigatorPanel>() != nullptr &&
        navigator().sidebar->destination() == WorkspaceDestination::sessions)
        navigator().sidebar->select(WorkspaceDestination::files, false);
    showNavigatorTab(kChatsTab);
    adapt();
}

void WorkspaceWindow::refreshNavigation() {
    if (findPanel<NavigatorPanel>() == nullptr || model_->conversations().switchingConversation())
        return;
    if (!model_->client().isReady()) {
        navigator().sidebar->showLoading(std::string(core::kConnectToBrowse));
        return;
    }
    switch (navigator().sidebar->destination()) {
    case WorkspaceDestination::files: listFolder(navigator().directory, navigator().offset); break;
    case WorkspaceDestination::changes: loadChanges(); break;
    case WorkspaceDestination::sessions: loadSessions(std::nullopt, {}); break;
    }
}

void WorkspaceWindow::clearNavigationPages() {
    navigator().nextPage = nullptr;
    navigator().previousPage = nullptr;
    navigator().entries.clear();
}

void WorkspaceWindow::filterNavigation(const std::string& text) {
    model_->inspector().navigationQuery = text;
    if (destination() == WorkspaceDestination::files) {
        listFolder(navigator().directory, 0);
    } else {
        renderNavigation();
    }
}

// --- Folders ----------------------------------------------------------------------------------

void WorkspaceWindow::listFolder(const std::string& path, std::int64_t offset) {
    if (path != navigator().directory) {
        model_->inspector().navigationQuery.clear();
        navigator().sidebar->resetFilter();
    }
    navigator().directory = path;
    navigator().offset = offset;
    clearNavigationPages();
    navigator().sidebar->showLoading("Loading folder…");
    model_->inspector().loadDirectory(path, offset);
}

void WorkspaceWindow::parentFolder() { listFolder(core::parentFolder(navigator().directory), 0); }

void WorkspaceWindow::showDirectory(const core::Json& reply, const std::string& path,
                                    std::int64_t offset) {
    if (findPanel<NavigatorPanel>() == nullptr) return;
    auto page = core::folderPage(reply, path, offset, model_->inspector().navigationQuery,
                                 core::folderName(folder_));
    navigator().entries = page.rows;
    QPointer<WorkspaceWindow> self(this);
    navigator().nextPage = nullptr;
    navigator().previousPage = nullptr;
    if (page.nextOffset)
        navigator().nextPage = [self, path, next = *page.nextOffset] {
            if (self) self->listFolder(path, next);
        };
    if (page.previousOffset)
        navigator().previousPage = [self, path, previous = *page.previousOffset] {
            if (self) self->listFolder(path, previous);
        };
    navigator().sidebar->showEntries(std::move(page.rows), page.location, page.message,
                                     page.canGoBack, navigator().nextPage != nullptr, offset > 0);
}

void WorkspaceWindow::showEntries(const core::Json& entries, const std::string& location,
                                  const std::string& message, bool canGoBack, bool more,
                                  bool hasPrevious) {
    if (findPanel<NavigatorPanel>() == nullptr) return;
    clearNavigationPages();
    navigator().sidebar->showEntries(core::folderRows(entries), location, message, canGoBack, more,
                                     hasPrevious);
}

// --- Changes and runs -------------------------------------------------------------------------

void WorkspaceWindow::loadChanges() {
    // A Git action reloads the changes whatever list is shown; a reply for another list would
    // be dropped anyway, so nothing is sent and the list in view keeps its rows and state.
    if (findPanel<NavigatorPanel>() == nullptr || destination() != WorkspaceDestination::changes)
        return;
    navigator().sidebar->showLoading("Reading Git changes…");
    clearNavigationPages();
    QPointer<WorkspaceWindow> self(this);
    model_->navigatorRequests().listChanges([self](const core::RequestResult& result) {
        if (!self) return;
        NavigationSidebar* sidebar = self->navigator().sidebar;
        if (!result) {
            sidebar->setSourceControlState(false, "unversioned", false);
            sidebar->showEntries({}, "Source Control",
                                 "Changes require a Git workspace. " +
                                     core::errorMessage(result.error()),
                                 false, false, false);
            return;
        }
        auto page = core::changesPage(*result);
        self->navigator().entries = std::move(page.rows);
        sidebar->setSourceControlState(page.isGitRepo, page.branch, page.hasChanges, page.heldSetup,
                                       page.heldChanges);
        self->navigator().nextPage = nullptr;
        self->navigator().previousPage = nullptr;
        self->renderNavigation();
        if (page.limited) self->model_->showNotice(std::string(core::kChangesLimited));
    });
}

void WorkspaceWindow::loadSessions(std::optional<core::Json> cursor,
                                   std::vector<core::Json> trail) {
    navigator().sidebar->showLoading("Loading recorded runs…");
    clearNavigationPages();
    QPointer<WorkspaceWindow> self(this);
    model_->navigatorRequests().listSessions(cursor, [self, cursor,
                                                      trail](const core::RequestResult& result) {
        if (!self) return;
        if (!result) {
            self->navigator().sidebar->showEntries(
                {}, "Sessions", core::errorMessage(result.error()), false, false, false);
            return;
        }
        self->navigator().entries = core::runRows(*result, self->navigator().runTimeFormatter);
        const core::SessionPage page{cursor, trail};
        if (auto next = core::nextSessionPage(page, *result)) {
            self->navigator().nextPage = [self, next = std::move(*next)] {
                if (self) self->loadSessions(next.cursor, next.trail);
            };
        }
        if (auto previous = core::previousSessionPage(page)) {
            self->navigator().previousPage = [self, previous = std::move(*previous)] {
                if (self) self->loadSessions(previous.cursor, previous.trail);
            };
        }
        self->renderNavigation();
    });
}

void WorkspaceWindow::renderNavigation() {
    const auto& query = model_->inspector().navigationQuery;
    auto rows = core::filterRows(navigator().entries, query);
    const auto shown = destination();
    const auto message = core::listMessage(shown, !rows.empty(), !query.empty());
    navigator().sidebar->showEntries(std::move(rows), std::string(core::destinationTitle(shown)),
                                     message, false, navigator().nextPage != nullptr,
                                     navigator().previousPage != nullptr);
}

// --- Opening rows -----------------------------------------------------------------------------

void WorkspaceWindow::openEntry(const core::SidebarEntry& entry) {
    switch (destination()) {
    case WorkspaceDestination::files:
        if (core::isDirectory(entry)) {
            listFolder(entry.id, 0);
        } else {
            readFile(entry.id);
        }
        break;
    case WorkspaceDestination::changes:
        // The diff's scope comes from the entry's own flags, not from its section: a file
        // both staged and changed opens its working-tree diff from either.
        if (core::jsonBool(entry.value, "untracked").value_or(false)) {
            readFile(entry.id);
        } else {
            const bool unstaged = core::jsonBool(entry.value, "unstaged").value_or(false);
            pane().inspect({Kind::diff, entry.id, !unstaged}, true);
        }
        break;
    case WorkspaceDestination::sessions: pane().inspect({Kind::run, entry.id, false}, true); break;
    }
}

void WorkspaceWindow::readFile(const std::string& relative) {
    const auto location = core::parseFileLineCol(relative);
    const auto column = location.column.value_or(1);
    if (model_->inspector().inspectedFile() == location.path &&
        !model_->inspector().inspectedDiff() && location.line) {
        pane().goToLine(*location.line, column);
        return;
    }
    // A line opens the file from its first page and follows Next Page to the page holding it.
    if (location.line) {
        pane().inspectFileLine(location.path, *location.line, column);
        return;
    }
    pane().inspect({Kind::file, location.path, false}, true);
}

// --- The delayed refresh ----------------------------------------------------------------------

void WorkspaceWindow::scheduleWorkspaceRefresh() {
    QPointer<WorkspaceWindow> self(this);
    model_->navigatorRequests().scheduleWorkspaceRefresh([self] {
        if (self) self->workspaceRefreshDue();
    });
}

void WorkspaceWindow::workspaceRefreshDue() {
    // The runs list is not refreshed, so it stays on the page the user reads.
    if (findPanel<NavigatorPanel>() != nullptr && navigator().sidebar->isVisibleTo(this) &&
        destination() != WorkspaceDestination::sessions)
        refreshNavigation();
    if (model_->inspector().inspectedFile() && !model_->inspector().inspectedDiff() &&
        inspectorPanel_ != nullptr)
        pane().pageLabel->setText(qt(kActivityRecorded));
    model_->inspector().checkViewportBranchNow();
}

// --- The probe ----------------------------------------------------------------------------------

bool WorkspaceWindow::navigatorProbeStep(const std::string&) { return false; }

void WorkspaceWindow::navigatorProbeLayout(core::Json& layout) const {
    if (findPanel<NavigatorPanel>() == nullptr) return;
    const int tab = navigatorTabs_->checkedId();
    layout["destination"] =
        tab == kChatsTab ? std::string("Files")
                         : std::string(core::destinationTitle(navigator().sidebar->destination()));
    layout["navigationVisible"] = !navigator().sidebar->isHidden();
}

} // namespace vaveviv::app
