// Until the inspector arrives the window shows nothing on its own.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

// The actions here leave the model, the client and the widgets untouched, so they can be called in
// any order and at any time, also before the engine is connected.
void WorkspaceWindow::adapt() {}
void WorkspaceWindow::inspect(const core::InspectionDestination&, bool) {}
void WorkspaceWindow::inspectDiff(const std::string&) {}
void WorkspaceWindow::goToLine(std::int64_t, std::optional<std::int64_t>) {}
void WorkspaceWindow::resetConversationInspection() {}
void WorkspaceWindow::inspectContext(const std::string&) {}
void WorkspaceWindow::inspectSavedState(const std::string&) {}
void WorkspaceWindow::inspectCodeCheck(const std::string&) {}
void WorkspaceWindow::showPage(const std::string&, const core::Json&, std::int64_t,
                               const std::vector<std::int64_t>&) {}
void WorkspaceWindow::showReport(const std::string&, const core::Json&) {}
void WorkspaceWindow::inspectionFailed(const std::string&, bool) {}
void WorkspaceWindow::reinspectFile(const std::string&) {}
// Answers false whatever the step is, without reading its name.
bool WorkspaceWindow::inspectorProbeStep(const std::string&) { return false; }
// The passed JSON stays as it came; no keys are added to it.
void WorkspaceWindow::inspectorProbeLayout(core::Json&) const {}

} // namespace vaveviv::app
