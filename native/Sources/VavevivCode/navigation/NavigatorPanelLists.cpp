// The navigator panel's lists: the sidebar's callbacks, the three lists' loads, pages and
// filters, opening a row in the inspector, the Git buttons and the one delayed refresh after
// agent activity. Requests go through the window's model, whose completions check that the
// client, the navigation generation and the destination that asked are still current.
#include "VavevivCode/navigation/NavigatorPanel.hpp"

#include <QMenu>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/navigation/NavigationSidebar.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"
#include "VavevivCodeCore/navigation/FileLocation.hpp"
#include "VavevivCodeCore/navigation/NavigationLists.hpp"
#include "VavevivCodeCore/navigation/SessionPageTrail.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::app {
namespace {

using core::WorkspaceDestination;
using InspectionKind = core::InspectionDestination::Kind;

} // namespace

// The window is stored before the wiring because several callbacks go straight through `window_`
// with no null check. Only the reference's address is kept, so the window has to outlive the
// panel's use of it.
void NavigatorPanel::attach(Window& window) {
    window_ = &window;
    wireNavigationSidebar();
}

// Pairs the panel with its `alive_` object, so a closure that outlives dispose() finds the handle
// false and does nothing. The const_cast lets this const method hand out a handle through which
// non-const methods can be called.
NavigatorPanel::Self NavigatorPanel::guard() const {
    return Self(const_cast<NavigatorPanel*>(this), alive_.get());
}

void NavigatorPanel::wireNavigationSidebar() {
    const auto self = guard();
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
        if (!self || !self->nextPage) return;
        auto page = self->nextPage; // the page replaces the closures it runs from
        page();
    };
    sidebar->onPrevious = [self] {
        if (!self || !self->previousPage) return;
        // Copied for the same reason as the next page. Loading a page resets `previousPage`, which
        // would otherwise destroy the running closure along with the captured path that
        // listFolder() still reads by reference after the reset.
        auto page = self->previousPage;
        page();
    };
    sidebar->onRefresh = [self] {
        if (self) self->refreshNavigation();
    };
    sidebar->onItemMenu = [self](const core::SidebarEntry& entry, QWidget* anchor) {
        if (self) self->window_->popUpMenu(self->window_->entryMenu(entry), anchor);
    };
    // Unlike onItemMenu, this hands the menu back without popping it up, since the list shows it.
    // Null is returned once the panel is gone.
    sidebar->buildItemMenu = [self](const core::SidebarEntry& entry) -> QMenu* {
        return self ? self->window_->entryMenu(entry) : nullptr;
    };
    sidebar->onWorkspaceMenu = [self](QWidget* anchor) {
        if (self) self->window_->popUpMenu(self->window_->workspaceMenu(), anchor);
    };
    configureSourceControlCallbacks();
}

void NavigatorPanel::configureSourceControlCallbacks() {
    const auto self = guard();
    sidebar->onInitGit = [self] {
        if (self)
            self->workspace().inspector().runGitAction("git.init", core::Json::object(),
                                                       "Initialized Git repository.", nullptr);
    };
    // The held git setup's actions; the list is read again after either, as the window's is.
    sidebar->onAcceptSetup = [self] {
        if (self)
            self->workspace().inspector().runGitAction(
                std::string(core::kAcceptGitSetupMethod), core::Json::object(),
                "Git runs with the repository's current setup.", [self] {
                    if (self) self->loadChanges();
                });
    };
    sidebar->onPutBackSetup = [self] {
        if (self)
            self->workspace().inspector().runGitAction(
                std::string(core::kPutBackGitSetupMethod), core::Json::object(),
                "The previous git setup is back.",
                [self] {
                    if (self) self->loadChanges();
                },
                true);
    };
    sidebar->onOpenSourceControl = [self] {
        if (self) self->window_->showSourceControl();
    };
}

// --- Destinations -----------------------------------------------------------------------------

core::WorkspaceDestination NavigatorPanel::destination() const {
    // Files is the answer once the sidebar has been destroyed, so callers get a valid destination
    // without testing for it.
    return sidebar != nullptr ? sidebar->destination() : WorkspaceDestination::files;
}

// Switches list and loads it from the start. `directory` is left alone, so coming back to Files
// lists the folder that was last open, at offset 0.
void NavigatorPanel::navigate(core::WorkspaceDestination destination) {
    // Raised before anything is asked, so that a reply to an earlier request no longer matches the
    // current generation when it arrives.
    workspace().navigatorRequests().raiseNavigationGeneration();
    workspace().inspector().navigationQuery.clear();
    offset = 0;
    clearNavigationPages();
    const bool changes = destination == WorkspaceDestination::changes;
    workspace().navigatorRequests().enterNavigatorBrowsing(changes);
    window_->showListTab(changes);
    sidebar->show();
    // Passing false keeps the sidebar from calling onDestination, which would lead straight back
    // into this method. The selection must also precede refreshNavigation(), which picks its load
    // by the sidebar's destination.
    sidebar->select(destination, false);
    window_->adapt();
    window_->render();
    refreshNavigation();
}

void NavigatorPanel::openFolder(const std::string& relative) {
    if (sidebar == nullptr) return;
    // Compared before `directory` is overwritten, or the two would be equal and the old folder's
    // filter text would stay in the field.
    if (relative != directory) sidebar->resetFilter();
    // The Files list loads the folder it names.
    directory = relative;
    navigate(WorkspaceDestination::files);
}

// Reloads the list in view. Nothing is asked while a conversation switch is under way, and without
// a ready client the sidebar gets a message in place of a request.
void NavigatorPanel::refreshNavigation() {
    if (sidebar == nullptr || workspace().conversations().switchingConversation()) return;
    if (!workspace().client().isReady()) {
        sidebar->showLoading(std::string(core::kConnectToBrowse));
        return;
    }
    // Files reloads the page in view: at offset 200 it asks for offset 200 again. Runs restart
    // from the first page, which is the one with no cursor and an empty trail.
    switch (sidebar->destination()) {
    case WorkspaceDestination::files: listFolder(directory, offset); break;
    case WorkspaceDestination::changes: loadChanges(); break;
    case WorkspaceDestination::sessions: loadSessions(std::nullopt, {}); break;
    }
}

// Run at the start of a load, so that the paging buttons find no closure from the previous list
// while the new one is on its way.
void NavigatorPanel::clearNavigationPages() {
    nextPage = nullptr;
    previousPage = nullptr;
    entries.clear();
}

// Files loads the folder again from offset 0, because the old offset belongs to the previous
// query's pages. The other lists send nothing and filter the rows already held, so with 50 runs
// loaded the filter sees those 50 and not the runs on other pages.
void NavigatorPanel::filterNavigation(const std::string& text) {
    workspace().inspector().navigationQuery = text;
    if (destination() == WorkspaceDestination::files) {
        listFolder(directory, 0);
    } else {
        renderNavigation();
    }
}

// --- Folders ----------------------------------------------------------------------------------

void NavigatorPanel::listFolder(const std::string& path, std::int64_t pageOffset) {
    // Must come before `directory` takes the new path. Paging passes the same path and so keeps
    // the query; entering or leaving a folder clears it in both the model and the field.
    if (path != directory) {
        workspace().inspector().navigationQuery.clear();
        sidebar->resetFilter();
    }
    // Folder and offset are recorded when the load is asked for, so a refresh in the meantime asks
    // for this same page.
    directory = path;
    offset = pageOffset;
    clearNavigationPages();
    sidebar->showLoading("Loading folder…");
    workspace().inspector().loadDirectory(path, pageOffset);
}

void NavigatorPanel::parentFolder() { listFolder(core::parentFolder(directory), 0); }

// Takes the folder reply and turns it into rows and paging closures. `path` and `pageOffset`
// describe the page that was listed, and the query in force now is passed along with them.
void NavigatorPanel::showDirectory(const core::Json& reply, const std::string& path,
                                   std::int64_t pageOffset) {
    if (sidebar == nullptr) return;
    auto page = core::folderPage(reply, path, pageOffset, workspace().inspector().navigationQuery,
                                 core::folderName(window_->folder()));
    // Copied, not moved, because the same rows are moved into the sidebar at the end.
    entries = page.rows;
    const auto self = guard();
    nextPage = nullptr;
    previousPage = nullptr;
    // Each closure holds its own path and offset by value, since `page` is gone by the time a
    // button is pressed. Without an offset the closure stays null and the button's handler returns
    // at once.
    if (page.nextOffset)
        nextPage = [self, path, next = *page.nextOffset] {
            if (self) self->listFolder(path, next);
        };
    if (page.previousOffset)
        previousPage = [self, path, previous = *page.previousOffset] {
            if (self) self->listFolder(path, previous);
        };
    sidebar->showEntries(std::move(page.rows), page.location, page.message, page.canGoBack,
                         nextPage != nullptr, pageOffset > 0);
}

// Shows rows supplied from outside. The panel's own entries and paging closures are cleared, so a
// caller that passes `more` or `hasPrevious` has to set `nextPage` or `previousPage` after this
// call, not before.
void NavigatorPanel::showEntries(const core::Json& rows, const std::string& location,
                                 const std::string& message, bool canGoBack, bool more,
                                 bool hasPrevious) {
    if (sidebar == nullptr) return;
    clearNavigationPages();
    sidebar->showEntries(core::folderRows(rows), location, message, canGoBack, more, hasPrevious);
}

// --- Changes and runs -------------------------------------------------------------------------

void NavigatorPanel::loadChanges() {
    // A Git action reloads the changes whatever list is shown; a reply for another list would
    // be dropped anyway, so nothing is sent and the list in view keeps its rows and state.
    if (sidebar == nullptr || destination() != WorkspaceDestination::changes) return;
    sidebar->showLoading("Reading Git changes…");
    clearNavigationPages();
    const auto self = guard();
    workspace().navigatorRequests().listChanges([self](const core::RequestResult& result) {
        // The reply may come after dispose(), when neither the panel nor its sidebar may be
        // touched.
        if (!self) return;
        NavigationSidebar* list = self->sidebar;
        // A failure is shown as a workspace without Git: no rows, no branch, and the error's text
        // in the message line. `entries` was already cleared when the load began.
        if (!result) {
            list->setSourceControlState(false, "unversioned", false);
            list->showEntries({}, "Source Control",
                              "Changes require a Git workspace. " +
                                  core::errorMessage(result.error()),
                              false, false, false);
            return;
        }
        auto page = core::changesPage(*result);
        self->entries = std::move(page.rows);
        list->setSourceControlState(page.isGitRepo, page.branch, page.hasChanges, page.heldSetup,
                                    page.heldChanges);
        // Changes have no pages. The closures must be null before renderNavigation(), which
        // decides from them whether the paging buttons are offered.
        self->nextPage = nullptr;
        self->previousPage = nullptr;
        self->renderNavigation();
        if (page.limited) self->workspace().showNotice(std::string(core::kChangesLimited));
    });
}

// Loads one page of runs. The arguments are taken by value because they often come from a paging
// closure, and clearNavigationPages() resets the stored closures before the request is sent.
void NavigatorPanel::loadSessions(std::optional<core::Json> cursor, std::vector<core::Json> trail) {
    sidebar->showLoading("Loading recorded runs…");
    clearNavigationPages();
    const auto self = guard();
    workspace().navigatorRequests().listSessions(
        cursor, [self, cursor, trail](const core::RequestResult& result) {
            if (!self) return;
            if (!result) {
                self->sidebar->showEntries({}, "Sessions", core::errorMessage(result.error()),
                                           false, false, false);
                return;
            }
            self->entries = core::runRows(*result, self->runTimeFormatter);
            // This is the page that was asked for, not the one after it. The next page needs the
            // reply as well, while the previous one is worked out from the cursor and trail alone,
            // so going back needs nothing from the server's answer.
            const core::SessionPage page{cursor, trail};
            if (auto next = core::nextSessionPage(page, *result)) {
                self->nextPage = [self, next = std::move(*next)] {
                    if (self) self->loadSessions(next.cursor, next.trail);
                };
            }
            if (auto previous = core::previousSessionPage(page)) {
                self->previousPage = [self, previous = std::move(*previous)] {
                    if (self) self->loadSessions(previous.cursor, previous.trail);
                };
            }
            self->renderNavigation();
        });
}

// Draws Changes or runs from the held entries without a request. `entries` stays unfiltered, so
// with 10 rows and a query that matches none the list is empty, yet clearing the query brings all
// 10 back.
void NavigatorPanel::renderNavigation() {
    const auto& query = workspace().inspector().navigationQuery;
    auto rows = core::filterRows(entries, query);
    const auto shown = destination();
    // Worked out before the rows are moved away. It gets both whether rows remain and whether a
    // query is set, so an empty list and an empty match can be told apart.
    const auto message = core::listMessage(shown, !rows.empty(), !query.empty());
    sidebar->showEntries(std::move(rows), std::string(core::destinationTitle(shown)), message,
                         false, nextPage != nullptr, previousPage != nullptr);
}

// --- Opening rows -----------------------------------------------------------------------------

void NavigatorPanel::openEntry(const core::SidebarEntry& entry) {
    // The list in view decides what `entry.id` means: a path in Files and Changes, a recorded run
    // in Sessions.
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
            // The last value selects the staged diff: a file both staged and unstaged gives false,
            // one that is only staged gives true.
            window_->inspect({InspectionKind::diff, entry.id, !unstaged}, true);
        }
        break;
    case WorkspaceDestination::sessions:
        window_->inspect({InspectionKind::run, entry.id, false}, true);
        break;
    }
}

void NavigatorPanel::readFile(const std::string& relative) {
    const auto location = core::parseFileLineCol(relative);
    const auto column = location.column.value_or(1);
    // When the file is already open the view just moves to the line, with no reload. An open diff
    // of the same path does not count, since its lines are not the file's, so it falls through to
    // the load below.
    if (workspace().inspector().inspectedFile() == location.path &&
        !workspace().inspector().inspectedDiff() && location.line) {
        window_->goToLine(*location.line, column);
        return;
    }
    // A line opens the file from its first page and follows Next Page to the page holding it.
    if (location.line) {
        window_->inspectFileLine(location.path, *location.line, column);
        return;
    }
    window_->inspect({InspectionKind::file, location.path, false}, true);
}

// --- The delayed refresh ----------------------------------------------------------------------

void NavigatorPanel::scheduleWorkspaceRefresh() {
    // The refresh runs later, so it goes through the guard and is dropped if the panel has been
    // disposed by then.
    const auto self = guard();
    workspace().navigatorRequests().scheduleWorkspaceRefresh([self] {
        if (self) self->workspaceRefreshDue();
    });
}

void NavigatorPanel::workspaceRefreshDue() {
    // The runs list is not refreshed, so it stays on the page the user reads.
    if (sidebar != nullptr && sidebar->isVisibleTo(sidebar->window()) &&
        destination() != WorkspaceDestination::sessions)
        refreshNavigation();
    // Both calls run even when the sidebar is hidden or shows the runs, because the inspector may
    // be showing a file that the activity changed.
    window_->activityRecorded();
    workspace().inspector().checkViewportBranchNow();
}

} // namespace vaveviv::app
