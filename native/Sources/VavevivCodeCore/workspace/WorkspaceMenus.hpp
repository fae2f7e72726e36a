#pragma once
// The workspace window's own menus as data: the "Workspace Options" menu and the menus of one
// navigator row and one conversation. Each is built afresh from the window's state when it
// opens, so every title, enabled state and optional item is what that state says at that
// moment; the window turns the items into menu entries and runs each item's command.

#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

enum class WorkspaceMenuCommand {
    none, // separators and the profile submenu's own item
    // The options menu.
    showChats,
    showFiles,
    showChanges,
    showSourceControl,
    showRecordedRuns,
    showWalkthrough,
    showQueue,
    showCheckpoints,
    showContext,
    showSavedState,
    showMemory,
    openWorkspaceInTerminal,
    showCommandRecovery,
    showAgentSwarmSettings,
    showReceipts,
    showRequestPreview,
    showSwarmRadar,
    newConversation,
    quickOpenFile,
    commandPalette,
    chooseModel,
    cyclePosture, // argument: the next stop's wire name
    setProfile, // argument: the profile's identifier
    runCiGate,
    undoLastTurn,
    refreshView,
    openWorkspace,
    newProject,
    projectLibrary,
    account,
    toggleMaximizeContext,
    toggleSidebar,
    // A navigator row.
    openFolder,
    openFile,
    viewWorkingTreeDiff,
    viewStagedDiff,
    runCodeCheck,
    copyPath,
    reveal,
    openFolderInTerminal, // the row's folder, or the folder that holds it
    stage,
    unstage,
    discard,
    inspectRun,
    openInWalkthrough,
    // A conversation.
    openConversation,
    copyConversationId,
    deleteConversation,
};

struct WorkspaceMenuItem {
    std::string title; // empty: a separator
    std::string symbol;
    WorkspaceMenuCommand command = WorkspaceMenuCommand::none;
    std::string argument;
    bool enabled = true;
    bool checked = false; // the profile rows show a check mark
    bool checkable = false;
    std::string submenuTitle;
    std::vector<WorkspaceMenuItem> submenu;
    bool separator() const { return title.empty(); }
};

// What the options menu reads of the window when it opens.
struct WorkspaceOptionsState {
    bool connected = false; // the runtime client is ready
    std::set<std::string> capabilities;
    bool hasConversation = false;
    bool canShowContext = false;
    bool canShowSavedState = false;
    bool canOpenFile = false;
    bool hasWork = false;
    ExecutionPostureStop activePosture{ExecutionPostureStop::autoReview};
    std::string activeProfileID;
};

inline constexpr std::string_view kWorkspaceOptionsTitle = "Workspace Options";
inline constexpr std::string_view kAgentProfileTitle = "Agent Profile";
// The default profile's name in this menu; the palette names it without the suffix.
inline constexpr std::string_view kDefaultProfileSuffix = " (Default)";

std::vector<WorkspaceMenuItem> workspaceOptionsMenu(const WorkspaceOptionsState& state);

// The row's flag `key` as a Boolean: missing or of another type reads false.
bool entryFlag(const SidebarEntry& entry, const char* key);

// The menu of one navigator row of `destination`. `hasLocation`: the row's path has a safe
// place inside the workspace (Reveal and the terminal need one).
std::vector<WorkspaceMenuItem> navigationEntryMenu(const SidebarEntry& entry,
                                                   WorkspaceDestination destination,
                                                   const std::set<std::string>& capabilities,
                                                   bool hasLocation);

// The menu of one conversation row.
std::vector<WorkspaceMenuItem> conversationMenu(bool connected, bool hasWork,
                                                bool supportsDeletion);

// Every entry of `items`, submenus included, in order (separators left out): for tests and the
// probe.
std::vector<const WorkspaceMenuItem*> flattenedMenu(const std::vector<WorkspaceMenuItem>& items);

} // namespace vaveviv::core
