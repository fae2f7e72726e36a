// Until the file guide arrives there is no tutor to open.
#include "WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::openFileGuide() {}
bool WorkspaceWindow::tutorProbeStep(const std::string&) { return false; }

} // namespace vaveviv::app
