// The inspector's probe steps and the keys of the layout report it fills in.
#include <QLabel>
#include <QPushButton>

#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

bool WorkspaceWindow::inspectorProbeStep(const std::string& name) {
    if (name == "back") {
        inspectBack();
    } else if (name == "forward") {
        inspectForward();
    } else if (name == "context-history-next") {
        loadNextPage();
    } else if (name == "context-history-previous") {
        loadPreviousPage();
    } else if (name == "find") {
        findInInspection();
    } else if (name == "reload") {
        refreshInspection();
    } else {
        return false;
    }
    return true;
}

void WorkspaceWindow::inspectorProbeLayout(core::Json& layout) const {
    layout["inspectionTitle"] = inspectorTitle_->text().toStdString();
    layout["inspectionPage"] = pageLabel_->text().toStdString();
    layout["canInspectBack"] = inspectionHistory_.canGoBack();
    layout["canInspectForward"] = inspectionHistory_.canGoForward();
    layout["findBarVisible"] = findBarVisible();
    layout["recordedOutputAvailable"] = !recordedOutput_->isHidden();
    core::Json related = core::Json::array();
    if (!relatedEvidence_->isHidden())
        for (const auto& title : relatedTitles_) related.push_back(title);
    layout["relatedEvidence"] = std::move(related);
}

} // namespace vaveviv::app
