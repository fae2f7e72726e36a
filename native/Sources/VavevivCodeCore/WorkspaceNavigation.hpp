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
    virtual void focusComposer() {}
    virtual void saveViewport() {}
    // Teardown: the sidebars, memory window, palette, quick open, document view, tutor and
    // source-control window release their callbacks and close.
    virtual void disposePanels() {}
};

} // namespace vaveviv::core
