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

constexpr int kChatsTab = 0;
constexpr int kFilesTab = 1;
constexpr int kChangesTab = 2;
constexpr std::string_view kActivityRecorded =
    "Workspace activity recorded · Reload to update preview";

} // namespace

NavigationSidebar* WorkspaceWindow::makeNavigationSidebar(QWidget* parent) {
    navigationSidebar_ = new NavigationSidebar(main_, parent);
    navigationSidebar_->setCompact(true);
    if (!runTimeFormatter_)
        runTimeFormatter_ =
            core::makeDateTimeFormatter(core::DateTimeStyle::medium,
                                        core::DateTimeStyle::shortStyle);
    QPointer<WorkspaceWindow> self(this);
    auto* sidebar = navigationSidebar_;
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
        if (!self || !self->nextNavigationPage_) return;
        auto page = self->nextNavigationPage_; // the page replaces the closures it runs from
        page();
    };
    sidebar->onPrevious = [self] {
        if (!self || !self->previousNavigationPage_) return;
        auto page = self->previousNavigationPage_;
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
    return navigationSidebar_;
}

void WorkspaceWindow::configureSourceControlCallbacks() {
    QPointer<WorkspaceWindow> self(this);
    navigationSidebar_->onInitGit = [self] {
        if (self)
            self->model_->inspector().runGitAction("git.init", core::Json::object(),
                                                   "Initialized Git repository.", nullptr);
    };
    navigationSidebar_->onOpenSourceControl = [self] {
        if (self) self->showSourceControl();
    };
}

// --- Destinations -----------------------------------------------------------------------------

core::WorkspaceDestination WorkspaceWindow::destination() const {
    return navigationSidebar_ != nullptr ? navigationSidebar_->destination()
                                         : WorkspaceDestination::files;
}

void WorkspaceWindow::navigate(core::WorkspaceDestination destination) {
    model_->navigatorRequests().raiseNavigationGeneration();
    model_->inspector().navigationQuery.clear();
    navigationOffset_ = 0;
    clearNavigationPages();
    const bool changes = destination == WorkspaceDestination::changes;
    model_->navigatorRequests().enterNavigatorBrowsing(changes);
    if (auto* tab = navigatorTabs_->button(changes ? kChangesTab : kFilesTab))
        tab->setChecked(true);
    conversations_->hide();
    navigation_->show();
    navigationSidebar_->select(destination, false);
    adapt();
    render();
    refreshNavigation();
}

void WorkspaceWindow::navigateToFiles() { navigate(WorkspaceDestination::files); }

void WorkspaceWindow::selectChanges() { navigate(WorkspaceDestination::changes); }

void WorkspaceWindow::refreshNavigation() {
    if (navigationSidebar_ == nullptr || model_->conversations().switchingConversation()) return;
    if (!model_->client().isReady()) {
        navigationSidebar_->showLoading(std::string(core::kConnectToBrowse));
        return;
    }
    switch (navigationSidebar_->destination()) {
    case WorkspaceDestination::files: listFolder(directory_, navigationOffset_); break;
    case WorkspaceDestination::changes: loadChanges(); break;
    case WorkspaceDestination::sessions: loadSessions(std::nullopt, {}); break;
    }
}

void WorkspaceWindow::clearNavigationPages() {
    nextNavigationPage_ = nullptr;
    previousNavigationPage_ = nullptr;
    navigationData_.clear();
}

void WorkspaceWindow::filterNavigation(const std::string& text) {
    model_->inspector().navigationQuery = text;
    if (destination() == WorkspaceDestination::files) {
        listFolder(directory_, 0);
    } else {
        renderNavigation();
    }
}

// --- Folders ----------------------------------------------------------------------------------

void WorkspaceWindow::listFolder(const std::string& path, std::int64_t offset) {
    if (path != directory_) {
        model_->inspector().navigationQuery.clear();
        navigationSidebar_->resetFilter();
    }
    directory_ = path;
    navigationOffset_ = offset;
    clearNavigationPages();
    navigationSidebar_->showLoading("Loading folder…");
    model_->inspector().loadDirectory(path, offset);
}

void WorkspaceWindow::parentFolder() { listFolder(core::parentFolder(directory_), 0); }

void WorkspaceWindow::showDirectory(const core::Json& reply, const std::string& path,
                                    std::int64_t offset) {
    if (navigationSidebar_ == nullptr) return;
    auto page = core::folderPage(reply, path, offset, model_->inspector().navigationQuery,
                                 core::folderName(folder_));
    navigationData_ = page.rows;
    QPointer<WorkspaceWindow> self(this);
    nextNavigationPage_ = nullptr;
    previousNavigationPage_ = nullptr;
    if (page.nextOffset)
        nextNavigationPage_ = [self, path, next = *page.nextOffset] {
            if (self) self->listFolder(path, next);
        };
    if (page.previousOffset)
        previousNavigationPage_ = [self, path, previous = *page.previousOffset] {
            if (self) self->listFolder(path, previous);
        };
    navigationSidebar_->showEntries(std::move(page.rows), page.location, page.message,
                                    page.canGoBack, nextNavigationPage_ != nullptr, offset > 0);
}

void WorkspaceWindow::showEntries(const core::Json& entries, const std::string& location,
                                  const std::string& message, bool canGoBack, bool more,
                                  bool hasPrevious) {
    if (navigationSidebar_ == nullptr) return;
    clearNavigationPages();
    navigationSidebar_->showEntries(core::folderRows(entries), location, message, canGoBack, more,
                                    hasPrevious);
}

// --- Changes and runs -------------------------------------------------------------------------

void WorkspaceWindow::loadChanges() {
    // A Git action reloads the changes whatever list is shown; a reply for another list would
    // be dropped anyway, so nothing is sent and the list in view keeps its rows and state.
    if (navigationSidebar_ == nullptr || destination() != WorkspaceDestination::changes) return;
    navigationSidebar_->showLoading("Reading Git changes…");
    clearNavigationPages();
    QPointer<WorkspaceWindow> self(this);
    model_->navigatorRequests().listChanges([self](const core::RequestResult& result) {
        if (!self) return;
        auto* sidebar = self->navigationSidebar_;
        if (!result) {
            sidebar->setSourceControlState(false, "unversioned", false);
            sidebar->showEntries({}, "Source Control",
                                 "Changes require a Git workspace. " +
                                     core::errorMessage(result.error()),
                                 false, false, false);
            return;
        }
        auto page = core::changesPage(*result);
        self->navigationData_ = std::move(page.rows);
        sidebar->setSourceControlState(page.isGitRepo, page.branch, page.hasChanges);
        self->nextNavigationPage_ = nullptr;
        self->previousNavigationPage_ = nullptr;
        self->renderNavigation();
        if (page.limited) self->model_->showNotice(std::string(core::kChangesLimited));
    });
}

void WorkspaceWindow::loadSessions(std::optional<core::Json> cursor,
                                   std::vector<core::Json> trail) {
    navigationSidebar_->showLoading("Loading recorded runs…");
    clearNavigationPages();
    QPointer<WorkspaceWindow> self(this);
    model_->navigatorRequests().listSessions(cursor, [self, cursor,
                                                      trail](const core::RequestResult& result) {
        if (!self) return;
        if (!result) {
            self->navigationSidebar_->showEntries(
                {}, "Sessions", core::errorMessage(result.error()), false, false, false);
            return;
        }
        self->navigationData_ = core::runRows(*result, self->runTimeFormatter_);
        const core::SessionPage page{cursor, trail};
        if (auto next = core::nextSessionPage(page, *result)) {
            self->nextNavigationPage_ = [self, next = std::move(*next)] {
                if (self) self->loadSessions(next.cursor, next.trail);
            };
        }
        if (auto previous = core::previousSessionPage(page)) {
            self->previousNavigationPage_ = [self, previous = std::move(*previous)] {
                if (self) self->loadSessions(previous.cursor, previous.trail);
            };
        }
        self->renderNavigation();
    });
}

void WorkspaceWindow::renderNavigation() {
    const auto& query = model_->inspector().navigationQuery;
    auto rows = core::filterRows(navigationData_, query);
    const auto shown = destination();
    const auto message = core::listMessage(shown, !rows.empty(), !query.empty());
    navigationSidebar_->showEntries(std::move(rows), std::string(core::destinationTitle(shown)),
                                    message, false, nextNavigationPage_ != nullptr,
                                    previousNavigationPage_ != nullptr);
}

// --- Opening rows -----------------------------------------------------------------------------

void WorkspaceWindow::openEntry(const core::SidebarEntry& entry) {
    using Kind = core::InspectionDestination::Kind;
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
            inspect({Kind::diff, entry.id, !unstaged}, true);
        }
        break;
    case WorkspaceDestination::sessions: inspect({Kind::run, entry.id, false}, true); break;
    }
}

void WorkspaceWindow::readFile(const std::string& relative) {
    using Kind = core::InspectionDestination::Kind;
    const auto location = core::parseFileLineCol(relative);
    const auto column = location.column.value_or(1);
    if (model_->inspector().inspectedFile() == location.path &&
        !model_->inspector().inspectedDiff() && location.line) {
        goToLine(*location.line, column);
        return;
    }
    // A line opens the file from its first page and follows Next Page to the page holding it.
    if (location.line) {
        inspectFileLine(location.path, *location.line, column);
        return;
    }
    inspect({Kind::file, location.path, false}, true);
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
    if (navigationSidebar_ != nullptr && navigationSidebar_->isVisibleTo(this) &&
        destination() != WorkspaceDestination::sessions)
        refreshNavigation();
    if (model_->inspector().inspectedFile() && !model_->inspector().inspectedDiff() &&
        pageLabel_ != nullptr)
        pageLabel_->setText(qt(kActivityRecorded));
    checkViewportBranch();
}

// --- The probe ----------------------------------------------------------------------------------

bool WorkspaceWindow::navigatorProbeStep(const std::string&) { return false; }

void WorkspaceWindow::navigatorProbeLayout(core::Json& layout) const {
    if (navigationSidebar_ == nullptr) return;
    const int tab = navigatorTabs_->checkedId();
    layout["destination"] =
        tab == kChatsTab ? std::string("Files")
                         : std::string(core::destinationTitle(navigationSidebar_->destination()));
    layout["navigationVisible"] = !navigationSidebar_->isHidden();
}

} // namespace vaveviv::app
