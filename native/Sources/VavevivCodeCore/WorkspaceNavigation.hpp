#pragma once
// The members of the workspace window that belong to conversation switching, navigation
// and the walkthrough's loading; they do nothing until those features exist.

#include <string>

#include "VavevivCodeCore/InspectionDestination.hpp"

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
    // Shows a destination in the inspector, recording it in the history when asked.
    virtual void inspect(const InspectionDestination& /*destination*/, bool /*addToHistory*/) {}
};

} // namespace vaveviv::core
