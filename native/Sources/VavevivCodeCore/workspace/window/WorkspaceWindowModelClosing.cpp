// Closing a workspace window: a window whose worker still runs work asks first, stops that
// work, lets the worker flush its history through "shutdown" and closes once it has exited;
// a window whose worker is gone closes at once. The teardown then releases everything that
// could still call back into the window.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

WorkspaceWindowModel::CloseDecision WorkspaceWindowModel::decideClose() {
    if (!prepareToClose()) return CloseDecision::refuse;
    if (stopped_ || !client_->processRunning()) return CloseDecision::close;
    // Stop-and-close is under way and will close the window itself; and one alert at a time.
    if (closing_ || closeAlertShown_) return CloseDecision::refuse;
    if (hasWork()) {
        closeAlertShown_ = true;
        return CloseDecision::ask;
    }
    stopAndClose();
    return CloseDecision::refuse;
}

void WorkspaceWindowModel::closeAlertAnswered(bool stopAndCloseChosen) {
    if (!closeAlertShown_) return;
    closeAlertShown_ = false;
    if (stopAndCloseChosen) stopAndClose();
}

void WorkspaceWindowModel::stopAndClose() {
    if (closing_ || !prepareToClose()) return;
    if (stopped_ || !client_->processRunning()) {
        if (view()) view()->closeWindow();
        return;
    }
    closing_ = true;
    stopThenSend_.reset();
    closingStatus_ = std::string(kStoppingAndFlushing);
    // A confirmed close stops gracefully so the worker can flush; an armed Force Stop stays
    // the user's own choice on the Stop control.
    if (!forceAvailable_) stop();
    client_->shutdown();
    updateStatus();
}

void WorkspaceWindowModel::finishClosing() {
    closing_ = true;
    closeAlertShown_ = false;
    c_.navigation->saveViewport();
    saveDraft();
    dispose();
    if (!client_->closed()) client_->fail(std::string(kConnectionClosed));
    if (auto closed = std::exchange(panels_.onClosed, nullptr)) closed();
}

void WorkspaceWindowModel::disposeRunControl() {
    // A second teardown (the destructor after the window closed) finds nothing left to release.
    if (disposed_) return;
    disposed_ = true;
    if (forceStopTimer_ && c_.main) c_.main->cancel(*forceStopTimer_);
    forceStopTimer_.reset();
    client_->install({});
    if (auto review = std::exchange(approvalReview_, nullptr)) review->dismiss();
    if (auto editor = std::exchange(queueEditor_, nullptr)) editor->end();
    if (panels_.queue && panels_.queue->popoverShown()) panels_.queue->closePopover();
    c_.navigation->disposePanels();
    if (c_.walkthrough) c_.walkthrough->dispose();
    if (c_.projectRun) c_.projectRun->dispose();
    if (c_.modelPicker) {
        c_.modelPicker->dispose();
        c_.modelPicker->dismiss(false);
        c_.modelPicker = nullptr;
    }
    checkpointRestore_->disposeWindow();
    panels_.onProjects = nullptr;
    panels_.onAccount = nullptr;
}

} // namespace vaveviv::core
