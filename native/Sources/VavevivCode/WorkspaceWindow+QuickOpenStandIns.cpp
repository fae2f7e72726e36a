// Until the omnibar and the palette arrive there is nothing to dismiss.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::dismissQuickOpen() {}
bool WorkspaceWindow::quickOpenProbeStep(const std::string&) { return false; }
void WorkspaceWindow::quickOpenProbeLayout(core::Json&) const {}

} // namespace vaveviv::app
