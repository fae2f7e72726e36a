#pragma once
// The commands of a workspace window: the palette's action list over a snapshot of the window,
// what its entries run, the entry points that open the palette and the omnibar (quick open, go
// to line, go to symbol, the command palette) and the omnibar's closures. At most one palette
// and one omnibar are open per window; opening one again replaces it. Entries and closures
// hold the commands weakly, and nothing reaches the window once it has gone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/CommandScope.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandArgument.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandsHost.hpp"

namespace vaveviv::core {

class WorkspaceScreen;
struct WorkspaceAction;
class ActionPalette;

// What makes the palette (ActionPalette.hpp) over an action list (WorkspaceActionRecord.hpp);
// named without either header, which only the code that builds or draws the list includes.
using ActionPaletteFactory =
    std::function<std::shared_ptr<ActionPalette>(std::vector<WorkspaceAction>)>;

// The window's services the commands read: whether it is closing (nothing opens and no search
// is sent), whether it exists and has a sheet (and drawing it again after a command), the ids of
// its requests, whether its conversation is switching, and the runs shown (for the omnibar's
// checkpoints).
struct WorkspaceCommandsServices {
    const Closing& closing;
    WindowFacts& window;
    const RequestIds& requestIds;
    const ConversationState& conversation;
    const RunLog& runLog;
};

class WorkspaceCommands : public std::enable_shared_from_this<WorkspaceCommands> {
public:
    // The host and the services outlive the commands or detach them first.
    WorkspaceCommands(WorkspaceCommandsHost& host, WorkspaceCommandsServices services);
    WorkspaceCommands(const WorkspaceCommands&) = delete;
    WorkspaceCommands& operator=(const WorkspaceCommands&) = delete;

    // The client the omnibar's file search goes through.
    void bind(std::shared_ptr<WorkspaceClient> client) { client_ = std::move(client); }
    // The window goes: nothing reaches it any more.
    void detach() {
        host_ = nullptr;
        scope_ = {};
    }
    // The features the window's command rows act on, handed over by the window.
    CommandScope& scope() { return scope_; }
    // Runs the command row named `row` on this window's features, if the window is still
    // there, and the window draws what it changed. False when no such row ran.
    bool run(std::string_view row, const WorkspaceCommandArgument& argument);

    // The window as its command rules read it now: its own facts and its features. The action
    // list is built from it when the palette or omnibar opens; its entries run command rows.
    CommandContext commandContext() const;
    std::vector<WorkspaceAction> buildActions();
    // The window's own steps its command rows run.
    void focusComposer();
    void showWalkthrough();
    void refreshDestination();
    // The application's windows, through its openers where the run-control panels carry them,
    // otherwise through the screen's.
    void openProjectLibrary();
    void openAccount();
    // The entry points that open the palette or the omnibar.
    void showActions();
    void showRequestPreview();
    void showTurnReceipts();
    void presentQuickOpen(OmnibarMode mode);
    void showQuickOpen() { presentQuickOpen(OmnibarMode::files); }
    void showGoToLine() { presentQuickOpen(OmnibarMode::line); }
    void showGoToSymbol() { presentQuickOpen(OmnibarMode::symbols); }
    void showCommandPalette() { presentQuickOpen(OmnibarMode::actions); }
    // The omnibar's closures and providers.
    void searchFiles(const std::string& query, bool refresh, Completion completion);
    std::vector<OmnibarSymbol> quickOpenSymbols() const;
    std::vector<OmnibarCheckpointItem> quickOpenCheckpoints() const;
    std::vector<std::string> quickOpenLines() const;
    void selectQuickOpenSymbol(std::int64_t index);

    // What the screen adds: its facts and commands, the palette and the omnibar it draws.
    void setActionHost(WorkspaceActionHost* host) { actionHost_ = host; }
    void setActionPaletteFactory(ActionPaletteFactory factory) {
        paletteFactory_ = std::move(factory);
    }
    void setQuickOpenFactory(QuickOpenWindow::Factory factory) {
        quickOpenFactory_ = std::move(factory);
    }
    // Runs the application's own command rows (open a folder, a new project, the radar) by
    // name: they hold no window, so an entry kept after its window closed still runs them.
    std::function<void(const std::string& row)> applicationCommand;
    const std::shared_ptr<ActionPalette>& palette() const { return palette_; }
    const std::shared_ptr<QuickOpenWindow>& quickOpen() const { return quickOpen_; }
    void dismissPaletteAndQuickOpen();

private:
    void openApplicationWindow(const std::function<void()>& opener,
                               void (WorkspaceScreen::*screenStep)());

    WorkspaceCommandsHost* host_ = nullptr;
    WorkspaceCommandsServices services_;
    CommandScope scope_;
    std::shared_ptr<WorkspaceClient> client_;
    WorkspaceActionHost* actionHost_ = nullptr;
    ActionPaletteFactory paletteFactory_;
    QuickOpenWindow::Factory quickOpenFactory_;
    std::shared_ptr<ActionPalette> palette_;
    std::shared_ptr<QuickOpenWindow> quickOpen_;
};

} // namespace vaveviv::core
