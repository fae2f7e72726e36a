// Until the navigator arrives the window lists nothing.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

// The requested destination is dropped, not stored, so a later destination() call gives the same
// answer as before.
void WorkspaceWindow::navigate(core::WorkspaceDestination) {}
void WorkspaceWindow::navigateToFiles() {}
void WorkspaceWindow::selectChanges() {}
void WorkspaceWindow::loadChanges() {}
void WorkspaceWindow::refreshNavigation() {}
void WorkspaceWindow::scheduleWorkspaceRefresh() {}
// A constant answer: it stays files even after navigate() or selectChanges(), as neither keeps any
// state.
core::WorkspaceDestination WorkspaceWindow::destination() const {
    return core::WorkspaceDestination::files;
}
void WorkspaceWindow::showEntries(const core::Json&, const std::string&, const std::string&, bool,
                                  bool, bool) {}
void WorkspaceWindow::showDirectory(const core::Json&, const std::string&, std::int64_t) {}
void WorkspaceWindow::readFile(const std::string&) {}
bool WorkspaceWindow::navigatorProbeStep(const std::string&) { return false; }
// Adds nothing to the JSON, so the caller's object is unchanged.
void WorkspaceWindow::navigatorProbeLayout(core::Json&) const {}

} // namespace vaveviv::app
