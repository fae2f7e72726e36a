// The palette's action list over a snapshot of the window, the commands its entries run, the
// entry points that open the palette and the omnibar, and the omnibar's closures.
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"

#include <utility>

#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/ActionPalette.hpp"
#include "VavevivCodeCore/workspace/WorkspaceAction.hpp"
#include "VavevivCodeCore/workspace/WorkspaceScreen.hpp"

namespace vaveviv::core {

// The host arrives as a reference, so host_ starts non-null and becomes null only through
// detach(). The methods here that use the window test it first, and after a detach they do nothing
// or return an empty result.
WorkspaceCommands::WorkspaceCommands(WorkspaceCommandsHost& host, WorkspaceCommandsServices services)
    : host_(&host), services_(services) {
    // The window's own rows run on these commands.
    scope_.provide(*this);
}

// Starts from the window's own facts and lets the action host overwrite six of them, so without an
// action host those six keep the window's values. After detach() the state is a default one. The
// context is given the address of scope_, so it must not be kept longer than these commands.
CommandContext WorkspaceCommands::commandContext() const {
    CommandContext context{host_ ? host_->windowActionState() : WorkspaceActionState{}, &scope_};
    auto& s = context.window;
    if (actionHost_) {
        s.inspectionIndex = actionHost_->inspectionIndex();
        s.inspectionCount = actionHost_->inspectionCount();
        s.inspectorVisible = actionHost_->inspectorVisible();
        s.documentViewHidden = actionHost_->documentViewHidden();
        s.walkthroughVisible = actionHost_->walkthroughVisible();
        s.reasoningPickerEnabled = actionHost_->reasoningPickerEnabled();
    }
    return context;
}

// The object must already be owned by a shared_ptr: otherwise weak_from_this() is empty and the
// window's rows do nothing when chosen. applicationCommand is copied here, so setting it later
// does not change entries that are already built.
std::vector<WorkspaceAction> WorkspaceCommands::buildActions() {
    std::weak_ptr<WorkspaceCommands> weak = weak_from_this();
    auto application = applicationCommand;
    return buildWorkspaceActions(
        commandContext(),
        [weak, application](const std::string& row, const WorkspaceCommandArgument& argument) {
            // The row is looked up when the entry is chosen, not when the list is built. An
            // application row takes the copied function and never locks the weak pointer, which
            // lets it work after the commands are gone.
            const auto* command = workspaceCommandRegistry().find(row);
            if (command && command->application) {
                if (application) application(row);
                return;
            }
            // The locked pointer keeps the commands alive until run() returns, even if the row
            // releases their last other owner. An unknown row also gets here, and run() turns it
            // down.
            if (const auto self = weak.lock()) self->run(row, argument);
        });
}

bool WorkspaceCommands::run(std::string_view row, const WorkspaceCommandArgument& argument) {
    if (!host_) return false;
    const auto* command = workspaceCommandRegistry().find(row);
    if (!command) return false;
    // Application rows leave the window alone: they are passed on under their registered id and
    // return before the redraw below.
    if (command->application) {
        if (applicationCommand) applicationCommand(command->id);
        return true;
    }
    if (!command->run) return false;
    // The row may close the window and so call detach() while it runs, which is why host_ is
    // tested a second time before the redraw.
    command->run(scope_, argument);
    // The window draws what the command changed (a page, a surface, a posture).
    if (host_) services_.window.redraw();
    return true;
}

void WorkspaceCommands::focusComposer() {
    if (host_) host_->focusComposer();
}

void WorkspaceCommands::showWalkthrough() {
    if (host_) host_->showWalkthrough();
}

void WorkspaceCommands::refreshDestination() {
    if (host_) host_->navigation().refreshNavigation();
}

void WorkspaceCommands::openProjectLibrary() {
    if (host_) openApplicationWindow(host_->projectLibraryOpener(), &WorkspaceScreen::showProjects);
}

void WorkspaceCommands::openAccount() {
    if (host_) openApplicationWindow(host_->accountOpener(), &WorkspaceScreen::showAccount);
}

// An opener supplied by the application wins. An empty one falls back to the screen found in the
// scope, and with neither nothing happens. Passing the step as a member pointer lets the library
// and the account share this one rule.
void WorkspaceCommands::openApplicationWindow(const std::function<void()>& opener,
                                              void (WorkspaceScreen::*screenStep)()) {
    if (opener)
        opener();
    else if (auto* screen = scope_.find<WorkspaceScreen>())
        (screen->*screenStep)();
}

void WorkspaceCommands::showActions() {
    if (!host_ || services_.window.sheetAttached()) return;
    if (palette_) {
        // The palette is moved into a local first, so palette_ is already empty if the dismissal
        // calls back into these commands, and the local keeps the palette alive until dismiss()
        // returns.
        auto open = std::move(palette_);
        palette_.reset();
        open->dismiss(true);
    }
    if (!paletteFactory_) return;
    palette_ = paletteFactory_(buildActions());
    if (palette_) palette_->present();
}

void WorkspaceCommands::showRequestPreview() {
    // The preview needs a ready client and a settled conversation; while the conversation switches
    // or the window closes, the request is dropped, not queued.
    if (!host_ || !client_ || !client_->isReady() || services_.conversation.switchingConversation() ||
        services_.closing.closing())
        return;
    host_->navigation().inspect({InspectionDestination::Kind::requestPreview, {}, false}, true);
}

void WorkspaceCommands::showTurnReceipts() {
    // Same conditions as the request preview, so a change to one gate probably belongs in both.
    if (!host_ || !client_ || !client_->isReady() || services_.conversation.switchingConversation() ||
        services_.closing.closing())
        return;
    host_->navigation().inspect({InspectionDestination::Kind::receipts, {}, false}, true);
}

void WorkspaceCommands::presentQuickOpen(OmnibarMode mode) {
    if (!host_) return;
    // Only the files mode depends on being able to open a file; the line, symbol and action modes
    // still open without it.
    if (mode == OmnibarMode::files && !host_->canOpenFile()) return;
    if (services_.closing.closing() || !services_.window.hasWindow() ||
        services_.window.sheetAttached())
        return;
    if (quickOpen_) {
        // Same order as in showActions(): empty the member, then dismiss through the local. This
        // comes before the factory test, so an open omnibar closes even when no new one can be
        // made.
        auto open = std::move(quickOpen_);
        quickOpen_.reset();
        open->dismiss(false);
    }
    if (!quickOpenFactory_) return;
    // quickOpen_ owns the omnibar and the omnibar gets these closures, so a strong pointer in them
    // could form a cycle that keeps both alive.
    std::weak_ptr<WorkspaceCommands> weak = weak_from_this();
    QuickOpenServices services;
    services.search = [weak](const std::string& query, bool refresh, Completion completion) {
        if (const auto self = weak.lock()) {
            self->searchFiles(query, refresh, std::move(completion));
            return;
        }
        // With the commands gone the search still completes, with an empty result, so its caller
        // is not left waiting.
        if (completion) completion(emptyFileSearchResult());
    };
    // The actions are a snapshot taken at opening, whereas symbols, checkpoints and lines are
    // fetched whenever their closures are called.
    services.actions = buildActions();
    services.symbols = [weak] {
        const auto self = weak.lock();
        return self ? self->quickOpenSymbols() : std::vector<OmnibarSymbol>{};
    };
    services.checkpoints = [weak] {
        const auto self = weak.lock();
        return self ? self->quickOpenCheckpoints() : std::vector<OmnibarCheckpointItem>{};
    };
    services.lines = [weak] {
        const auto self = weak.lock();
        return self ? self->quickOpenLines() : std::vector<std::string>{};
    };
    services.open = [weak](const std::string& path) {
        const auto self = weak.lock();
        if (self && self->host_) self->host_->navigation().readFile(path);
    };
    services.onSelectSymbol = [weak](std::int64_t index) {
        if (const auto self = weak.lock()) self->selectQuickOpenSymbol(index);
    };
    services.onSelectCheckpoint = [weak](const std::string& id) {
        const auto self = weak.lock();
        if (self && self->host_) self->host_->openCheckpoints(id);
    };
    services.onSelectLine = [weak](std::int64_t line, std::int64_t column) {
        const auto self = weak.lock();
        if (self && self->actionHost_) self->actionHost_->goToLine(line, column);
    };
    quickOpen_ = quickOpenFactory_(host_->folder(), std::move(services));
    if (quickOpen_) quickOpen_->present(mode);
}

void WorkspaceCommands::searchFiles(const std::string& query, bool refresh, Completion completion) {
    if (!completion) return;
    // A refused search is answered at once with the empty result; only a missing completion ends
    // without an answer.
    if (!host_ || !client_ || services_.closing.closing() || !host_->canOpenFile()) {
        completion(emptyFileSearchResult());
        return;
    }
    // The omnibar reads the engine's result, or the request's failure, unchanged.
    client_->request("files.search", {{"query", query}, {"refresh", refresh}},
                     services_.requestIds.newRequestId(), std::move(completion));
}

std::vector<OmnibarSymbol> WorkspaceCommands::quickOpenSymbols() const {
    if (!actionHost_) return {};
    return symbolItems(actionHost_->inspectorText(), actionHost_->declarations());
}

std::vector<OmnibarCheckpointItem> WorkspaceCommands::quickOpenCheckpoints() const {
    if (!host_) return {};
    return checkpointItems(services_.runLog.runs());
}

std::vector<std::string> WorkspaceCommands::quickOpenLines() const {
    if (!actionHost_) return {};
    return textLines(actionHost_->inspectorText());
}

void WorkspaceCommands::selectQuickOpenSymbol(std::int64_t index) {
    if (!actionHost_ || !host_) return;
    // The index is resolved against the declarations and text size reported now, which may differ
    // from those the omnibar listed. An index that is not known changes nothing.
    const auto selection =
        symbolSelection(actionHost_->declarations(), actionHost_->inspectorText().size(), index);
    if (!selection.known) return;
    // The inspector is opened and the layout adapted before the text is selected. A known symbol
    // without a range still opens the inspector and leaves the selection alone.
    actionHost_->openInspectorInCentre();
    host_->navigation().adapt();
    if (selection.range) actionHost_->selectInspectorText(*selection.range);
}

void WorkspaceCommands::dismissPaletteAndQuickOpen() {
    // The local lives to the end of the if statement, so the palette outlasts its own dismissal.
    // The reset that follows also drops a palette put in place during that dismissal; the omnibar
    // is handled the same way.
    if (auto open = std::move(palette_)) open->dismiss(false);
    palette_.reset();
    if (auto open = std::move(quickOpen_)) open->dismiss(false);
    quickOpen_.reset();
}

} // namespace vaveviv::core
