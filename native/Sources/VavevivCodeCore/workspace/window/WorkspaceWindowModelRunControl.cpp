// Stopping work: Stop asks the engine to cancel every unfinished run and arms a watchdog; when
// work is still running five seconds later the same control becomes Force Stop, which kills the
// worker and everything it started. Stop-and-send keeps the composer's text and sends it once
// every stopped run has ended. Reconnect replaces a client whose worker is gone.
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

const std::string* runTextId(const Json& run) { return jsonText(run, "id"); }

// A missing or non-text state is not terminal.
bool isTerminalRun(const Json& run) {
    const auto* state = jsonText(run, "state");
    return state && TranscriptModel::terminalStates().contains(*state);
}

} // namespace

std::shared_ptr<WorkspaceWindowModel> WorkspaceWindowModel::Captured::lock() const {
    auto self = model.lock();
    if (!self || self->clientSerial_ != serial || self->disposed_) return nullptr;
    return self;
}

WorkspaceWindowModel::Captured WorkspaceWindowModel::capture() {
    return Captured{weak_from_this(), clientSerial_};
}

bool WorkspaceWindowModel::stopEnabled() const {
    return forceAvailable_ || (!cancelRequested_ && hasWork()) || (closing_ && !stopped_);
}

void WorkspaceWindowModel::settleStop() {
    if (hasWork() || closing_ || !stopAcknowledged_) return;
    forceAvailable_ = false;
    cancelRequested_ = false;
    cancellationToken_.reset();
    stopTitle_ = "Stop";
}

void WorkspaceWindowModel::stop() {
    if (forceAvailable_) {
        stopThenSend_.reset();
        if (client_->processRunning()) client_->forceStopWorker();
        if (!client_->closed()) client_->fail(std::string(kConnectionClosed));
        showNotice(std::string(kForceStopNotice));
        return;
    }
    if (cancelRequested_) return;
    const auto token = makeUuid();
    cancellationToken_ = token;
    cancelRequested_ = true;
    const bool workspaceStop = client_->capabilities().contains("workspace-stop");
    // Without the workspace-wide stop no acknowledgement will come.
    stopAcknowledged_ = !workspaceStop;
    updateStatus();

    const auto captured = capture();
    if (workspaceStop) {
        client_->request("task.cancelAll", Json::object(), newRequestId(),
                         [captured, token](RequestResult result) {
                             const auto self = captured.lock();
                             if (!self || self->cancellationToken_ != token) return;
                             if (!result) {
                                 self->cancelFailed(errorMessage(result.error()),
                                                    self->client_->isReady());
                                 return;
                             }
                             self->stopAcknowledged_ = true;
                             if (self->closing_) {
                                 self->updateStatus();
                                 return;
                             }
                             self->client_->requestSnapshot(true, [captured, token] {
                                 const auto model = captured.lock();
                                 if (!model || model->cancellationToken_ != token) return;
                                 model->updateStatus();
                                 model->finishStopAndSend();
                             });
                         });
    } else {
        // A blank run id must never reach the engine: it could read as "every run".
        std::vector<std::string> ids;
        for (const auto& run : transcript_->runs()) {
            const auto* id = runTextId(run);
            if (!isTerminalRun(run) && id && !trimWhiteSpace(*id).empty()) ids.push_back(*id);
        }
        for (const auto& id : ids) {
            client_->request("task.cancel", {{"run", id}}, newRequestId(),
                             [captured, token](RequestResult result) {
                                 const auto self = captured.lock();
                                 if (!self || self->cancellationToken_ != token || result) return;
                                 self->cancelFailed(errorMessage(result.error()),
                                                    self->client_->isReady());
                             });
        }
    }
    armForceStopWatchdog(token);
}

void WorkspaceWindowModel::cancelFailed(const std::string& message, bool stillReady) {
    showNotice(message);
    stopThenSend_.reset();
    if (stillReady) {
        // Connected: the stop is abandoned and Stop is usable again. Disconnected: the stop
        // state stays until a reconnection resets it.
        cancelRequested_ = false;
        cancellationToken_.reset();
        stopAcknowledged_ = true;
        forceAvailable_ = false;
        stopTitle_ = "Stop";
    }
    updateStatus();
}

void WorkspaceWindowModel::armForceStopWatchdog(const std::string& token) {
    if (!c_.main) return;
    if (forceStopTimer_) c_.main->cancel(*forceStopTimer_);
    const auto captured = capture();
    const auto due =
        c_.main->now() + std::chrono::duration_cast<MainQueue::Duration>(kForceStopDelay);
    forceStopTimer_ = c_.main->postAt(due, [captured, token] {
        const auto self = captured.lock();
        if (!self) return;
        self->forceStopTimer_.reset();
        if (self->cancellationToken_ != token || !self->cancelRequested_) return;
        if (!self->hasWork() && !(self->closing_ && !self->stopped_)) return;
        self->forceAvailable_ = true;
        self->stopTitle_ = "Force Stop";
        self->updateStatus();
    });
}

void WorkspaceWindowModel::stopAndSend() {
    if (!view()) return;
    const auto composer = view()->composerText();
    const std::string text(trimWhiteSpace(composer));
    if (text.empty()) return;
    if (static_cast<std::int64_t>(utf16Length(text)) > client_->instructionLimit() ||
        view()->composerHasMarkedText())
        return;
    if (pendingRequest_ || !client_->isReady() || stopThenSend_) return;
    std::set<std::string> unfinished;
    for (const auto& run : transcript_->runs())
        if (const auto* id = runTextId(run); id && !isTerminalRun(run)) unfinished.insert(*id);
    if (unfinished.empty()) {
        submit();
        return;
    }
    stopThenSend_ = std::make_pair(text, std::move(unfinished));
    stop();
}

void WorkspaceWindowModel::finishStopAndSend() {
    // Every run change passes here: the stop, the banner and the queue follow it.
    settleStop();
    updateApproval();
    updateQueue();

    if (!stopThenSend_ || !stopAcknowledged_) return;
    const auto& pending = stopThenSend_->second;
    std::vector<const Json*> found;
    for (const auto& run : transcript_->runs()) {
        const auto* id = runTextId(run);
        if (pending.contains(id ? *id : std::string())) found.push_back(&run);
    }
    for (const auto* run : found) {
        const auto* state = jsonText(*run, "state");
        if (state && *state == "interrupted") {
            stopThenSend_.reset();
            showNotice(std::string(kInterruptedNotice));
            return;
        }
    }
    if (found.size() != pending.size()) return;
    for (const auto* run : found)
        if (!isTerminalRun(*run)) return;
    if (hasWork()) return;
    const auto text = stopThenSend_->first;
    stopThenSend_.reset();
    cancelRequested_ = false;
    cancellationToken_.reset();
    submitInstruction(text, std::nullopt, std::nullopt);
}

void WorkspaceWindowModel::reconnect() {
    if (client_->isReady() && uncertainSubmission_) {
        reconcileSubmission();
        return;
    }
    if (client_->processRunning() || closing_ || !panels_.makeClient) return;
    auto fresh = panels_.makeClient();
    if (!fresh) return;

    // Nothing the old client still delivers reaches the window; no worker of it runs.
    client_->install({});
    client_ = std::move(fresh);
    ++clientSerial_;
    sessionContextID_ = makeUuid();

    decidingApproval_.reset();
    approvalFailure_.reset();
    approvalFailureAttempt_.reset();
    approvalReviewContext_.reset();
    if (auto review = approvalReview_) review->dismiss();
    approvalReview_.reset();

    stopped_ = false;
    sequence_ = 0;
    cancelRequested_ = false;
    stopAcknowledged_ = true;
    cancellationToken_.reset();
    forceAvailable_ = false;
    stopTitle_ = "Stop";
    // A removal whose reply died with the old client would leave its entry disabled for good.
    removingQueued_.clear();
    recovering_ = true;
    // The new engine may not know this conversation; what the user saw stays until it is clear.
    transcript_->keepRunsForNextEngine();
    checkpointRestore_->forgetRestoredAwayRuns();

    configureClient();
    p_.reconnectHidden = true;
    client_->start(folder_);
    render();
}

} // namespace vaveviv::core
