// Closing a workspace window: a window whose worker still runs work asks first, stops that
// work, lets the worker flush its history through "shutdown" and closes once it has exited;
// a window whose worker is gone closes at once. The teardown then releases everything that
// could still call back into the window.
#include "VavevivCodeCore/workspace/window/ClosingGate.hpp"

#include <utility>

namespace vaveviv::core {

ClosingGate::ClosingGate(ClosingGateHost& host, const Closing& closing, StatusPass& statusPass)
    : host_(&host), windowClosing_(&closing), statusPass_(&statusPass) {}

void ClosingGate::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

ClosingGate::CloseDecision ClosingGate::decideClose() {
    if (!host_) return CloseDecision::close;
    if (!host_->prepareToClose()) return CloseDecision::refuse;
    if (host_->stopped() || !client_ || !client_->processRunning()) return CloseDecision::close;
    // Stop-and-close is under way and will close the window itself; and one alert at a time.
    if (windowClosing_->closing() || closeAlertShown_) return CloseDecision::refuse;
    if (host_->hasWork()) {
        closeAlertShown_ = true;
        return CloseDecision::ask;
    }
    stopAndClose();
    return CloseDecision::refuse;
}

void ClosingGate::closeAlertAnswered(bool stopAndCloseChosen) {
    if (!closeAlertShown_) return;
    closeAlertShown_ = false;
    if (stopAndCloseChosen) stopAndClose();
}

void ClosingGate::stopAndClose() {
    if (!host_ || windowClosing_->closing() || !host_->prepareToClose()) return;
    if (host_->stopped() || !client_ || !client_->processRunning()) {
        host_->closeWindow();
        return;
    }
    host_->setClosing();
    closingStatus_ = std::string(kStoppingAndFlushing);
    host_->stopWorkForClose();
    client_->shutdown();
    statusPass_->updateStatus();
}

void ClosingGate::finishClosing() {
    closeAlertShown_ = false;
    if (!host_) return;
    host_->setClosing();
    host_->tearDown();
}

void ClosingGate::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    statusPass_ = nullptr;
}

} // namespace vaveviv::core
