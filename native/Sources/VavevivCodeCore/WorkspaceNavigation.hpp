#pragma once
// The members of the workspace window that belong to conversation switching, navigation
// and the walkthrough's loading; they do nothing until those features exist.

#include <string>

namespace vaveviv::core {

class WorkspaceNavigation {
public:
    virtual ~WorkspaceNavigation() = default;
    virtual void adapt() {}
    virtual void loadConversations(bool /*next*/) {}
    virtual void renderConversations() {}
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
    // The jump bar's openers: the Files list, and a file by its path relative to the folder.
    virtual void navigateToFiles() {}
    virtual void readFile(const std::string& /*relative*/) {}
    // The reports shown in the inspector, each added to its history.
    virtual void inspectContext(const std::string& /*conversation*/) {}
    virtual void inspectSavedState(const std::string& /*conversation*/) {}
    virtual void inspectCodeCheck(const std::string& /*file*/) {}
};

} // namespace vaveviv::core
