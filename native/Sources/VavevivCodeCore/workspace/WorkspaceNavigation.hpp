#pragma once
// What the window's features ask to be shown: the inspector's destinations, the navigator's
// lists, the conversation list, the walkthrough's loading and the window's side panels. The
// window hands the model an object that carries each out where it is drawn; every member does
// nothing by default, so a feature's tests implement only what they watch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/InspectionDestination.hpp"

namespace vaveviv::core {

enum class WorkspaceDestination { files, changes, sessions };

// One row of the navigation sidebar: a file or folder, a Git change, a recorded run, or a
// section header. `value` is the engine's record for the row, with the keys the window adds.
struct SidebarEntry {
    std::string id;
    std::string title;
    std::string detail;
    std::string symbol;
    Json value = Json::object();
};

class WorkspaceNavigation {
public:
    virtual ~WorkspaceNavigation() = default;
    virtual void adapt() {}
    virtual void loadConversations(bool /*next*/) {}
    virtual void renderConversations() {}
    // A conversation page could not be loaded: the list keeps its rows and shows `message`.
    virtual void conversationListFailed(const std::string& /*message*/) {}
    virtual void refreshNavigation() {}
    virtual void refreshProjectTasks() {}
    virtual void scheduleWorkspaceRefresh() {}
    virtual void loadWalkthrough() {}
    virtual void updateWalkthroughVisibility() {}
    virtual void checkViewportBranch() {}
    virtual void recheckWorkspaceFolderAccessIfNeeded() {}
    virtual void inspectDiff(const std::string& /*path*/) {}
    virtual void dismissQuickOpen() {}
    // Shows the changes list in the navigation sidebar, telling the window.
    virtual void selectChanges() {}
    // Shows a destination in the inspector, recording it in the history when asked.
    virtual void inspect(const InspectionDestination& /*destination*/, bool /*addToHistory*/) {}
    // The jump bar's openers: the Files list, and a file by its path relative to the folder.
    virtual void navigateToFiles() {}
    virtual void readFile(const std::string& /*relative*/) {}
    // The inspector's path of a file: lists a folder (relative; "." the workspace folder) in
    // the Files list.
    virtual void listFolder(const std::string& /*relative*/) {}
    // The reports shown in the inspector, each added to its history.
    virtual void inspectContext(const std::string& /*conversation*/) {}
    virtual void inspectSavedState(const std::string& /*conversation*/) {}
    virtual void inspectCodeCheck(const std::string& /*file*/) {}
    // What the request completions hand on: the navigator's lists, the inspector's pages,
    // reports and failures, and the saved reading position.
    virtual WorkspaceDestination destination() const { return WorkspaceDestination::files; }
    virtual void showEntries(const Json& /*entries*/, const std::string& /*location*/,
                             const std::string& /*message*/, bool /*canGoBack*/, bool /*more*/,
                             bool /*hasPrevious*/) {}
    virtual void showDirectory(const Json& /*reply*/, const std::string& /*path*/,
                               std::int64_t /*offset*/) {}
    virtual void showPage(const std::string& /*method*/, const Json& /*reply*/,
                          std::int64_t /*offset*/, const std::vector<std::int64_t>& /*trail*/) {}
    virtual void showReport(const std::string& /*method*/, const Json& /*reply*/) {}
    virtual void inspectionFailed(const std::string& /*message*/, bool /*initial*/) {}
    virtual void saveViewport() {}
    virtual void loadChanges() {}
    virtual void reinspectFile(const std::string& /*path*/) {}
    virtual void focusComposer() {}
    // Shows a destination list in the navigation sidebar and loads it.
    virtual void navigate(WorkspaceDestination /*destination*/) {}
    // Moves the inspector to a file line (1-based) and, when given, a column.
    virtual void goToLine(std::int64_t /*line*/, std::optional<std::int64_t> /*column*/) {}
    // A conversation switch empties the inspector's conversation-bound state.
    virtual void resetConversationInspection() {}
    // The code tutor of the file the inspector shows.
    virtual void openFileGuide() {}
    // The agent profile and the CI gate, as the menus and the palette run them.
    virtual void switchAgentProfile(const std::string& /*identifier*/) {}
    virtual void runDazCiGate() {}
    // Teardown: the sidebars, memory window, palette, quick open, document view, tutor and
    // source-control window release their callbacks and close.
    virtual void disposePanels() {}
};

} // namespace vaveviv::core
