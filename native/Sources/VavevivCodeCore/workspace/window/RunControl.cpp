// Stopping work: Stop asks the engine to cancel every unfinished run and arms a watchdog; when
// work is still running five seconds later the same control becomes Force Stop, which kills the
// worker and everything it started. Stop-and-send keeps the composer's text and sends it once
// every stopped run has ended. Reconnect replaces a client whose worker is gone.
#include "VavevivCodeCore/workspace/window/RunControl.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kStop = "Stop";
constexpr std::string_view kForceStop = "Force Stop";

// Answers null when the record has no text id. The two stop paths skip such a run, while
// finishStopAndSend() looks it up as an empty id.
const std::string* runTextId(const Json& run) { return jsonText(run, "id"); }

// A missing or non-text state is not terminal.
bool isTerminalRun(const Json& run) {
    const auto* state = jsonText(run, "state");
    return state && TranscriptModel::terminalStates().contains(*state);
}

} // namespace

RunControl::RunControl(MainQueue* main, RunControlHost& host, const Closing& closing,
                       Notices& notices, const RequestIds& requestIds, RunLog& runLog,
                       StatusPass& statusPass, Composer& composer)
    : main_(main), host_(&host), windowClosing_(&closing), notices_(&notices),
      requestIds_(&requestIds), runLog_(&runLog), statusPass_(&statusPass), composer_(&composer) {}

void RunControl::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

// Every reply and timer passes through here first. Because detach() clears the host and the
// services together, the host check also covers the service pointers the callbacks use, and the
// returned pointer keeps the control alive while the callback runs.
std::shared_ptr<RunControl> RunControl::Captured::lock() const {
    auto self = control.lock();
    if (!self || !self->host_ || self->clientSerial_ != serial || self->disposed_) return nullptr;
    return self;
}

RunControl::Captured RunControl::capture() { return Captured{weak_from_this(), clientSerial_}; }

void RunControl::dispose() {
    // A second teardown (the destructor after the window closed) finds nothing left to release.
    if (disposed_) return;
    disposed_ = true;
    if (forceStopTimer_ && main_) main_->cancel(*forceStopTimer_);
    forceStopTimer_.reset();
    panels_.onProjects = nullptr;
    panels_.onAccount = nullptr;
}

// With work running, Stop is enabled; pressing it sets cancelRequested_ and disables it; if the
// watchdog then sets forceAvailable_, it is enabled again although cancelRequested_ is still true.
bool RunControl::stopEnabled() const {
    if (!host_) return forceAvailable_;
    return forceAvailable_ || (!cancelRequested_ && host_->hasWork()) ||
           (windowClosing_->closing() && !host_->stopped());
}

// Clears the stop state unconditionally, where settleStop() waits for the work to end. Without its
// token, an outstanding reply or watchdog of the old stop no longer matches and does nothing. An
// idle control counts as acknowledged, which settleStop() and finishStopAndSend() both require.
void RunControl::resetStop() {
    cancelRequested_ = false;
    cancellationToken_.reset();
    stopAcknowledged_ = true;
    forceAvailable_ = false;
    stopTitle_ = std::string(kStop);
}

void RunControl::settleStop() {
    if (!host_ || host_->hasWork() || windowClosing_->closing() || !stopAcknowledged_) return;
    forceAvailable_ = false;
    cancelRequested_ = false;
    cancellationToken_.reset();
    stopTitle_ = std::string(kStop);
}

void RunControl::stop() {
    if (!host_ || !client_) return;
    if (forceAvailable_) {
        // A forced stop gives up the waiting text, so no later run change can send it.
        stopThenSend_.reset();
        if (client_->processRunning()) client_->forceStopWorker();
        if (!client_->closed()) client_->fail(std::string(kConnectionClosed));
        notices_->showNotice(std::string(kForceStopNotice));
        return;
    }
    if (cancelRequested_) return;
    // Each stop gets its own token. Callbacks compare it, so a late reply to an earlier stop
    // cannot alter this one.
    const auto token = makeUuid();
    cancellationToken_ = token;
    cancelRequested_ = true;
    const bool workspaceStop = client_->capabilities().contains("workspace-stop");
    // Without the workspace-wide stop no acknowledgement will come.
    stopAcknowledged_ = !workspaceStop;
    statusPass_->updateStatus();
    // Asked again because the status pass calls out of this class, and the code below uses service
    // pointers that detach() clears.
    if (!host_) return;

    const auto captured = capture();
    if (workspaceStop) {
        client_->request("task.cancelAll", Json::object(), requestIds_->newRequestId(),
                         [captured, token](RequestResult result) {
                             const auto self = captured.lock();
                             if (!self || self->cancellationToken_ != token) return;
                             if (!result) {
                                 self->cancelFailed(errorMessage(result.error()),
                                                    self->client_->isReady());
                                 return;
                             }
                             self->stopAcknowledged_ = true;
                             if (self->windowClosing_->closing()) {
                                 self->statusPass_->updateStatus();
                                 return;
                             }
                             // The acknowledgement does not show that the runs have ended, so the
                             // waiting text is considered only after the snapshot completes. The
                             // token is compared again because the stop may have been reset
                             // meanwhile.
                             self->client_->requestSnapshot(true, [captured, token] {
                                 const auto control = captured.lock();
                                 if (!control || control->cancellationToken_ != token) return;
                                 control->statusPass_->updateStatus();
                                 control->finishStopAndSend();
                             });
                         });
    } else {
        // A blank run id must never reach the engine: it could read as "every run".
        std::vector<std::string> ids;
        // The ids are copied before anything is sent, since a completion may run inside request()
        // and change the run log during the loop. A finished run "a", an unfinished "b" and an
        // unfinished run with a blank id give one request, for "b".
        for (const auto& run : runLog_->runs()) {
            const auto* id = runTextId(run);
            if (!isTerminalRun(run) && id && !trimWhiteSpace(*id).empty()) ids.push_back(*id);
        }
        for (const auto& id : ids) {
            client_->request("task.cancel", {{"run", id}}, requestIds_->newRequestId(),
                             [captured, token](RequestResult result) {
                                 const auto self = captured.lock();
                                 // Success needs no action here: the stop settles through later
                                 // run changes. On a ready client the first failure resets the
                                 // token, so further failures of the same batch show no notice.
                                 if (!self || self->cancellationToken_ != token || result) return;
                                 self->cancelFailed(errorMessage(result.error()),
                                                    self->client_->isReady());
                             });
        }
    }
    armForceStopWatchdog(token);
}

void RunControl::cancelFailed(const std::string& message, bool stillReady) {
    notices_->showNotice(message);
    stopThenSend_.reset();
    // Connected: the stop is abandoned and Stop is usable again. Disconnected: the stop state
    // stays until a reconnection resets it.
    if (stillReady) resetStop();
    if (host_) statusPass_->updateStatus();
}

void RunControl::armForceStopWatchdog(const std::string& token) {
    if (!main_) return;
    // At most one watchdog is pending; a new stop replaces the previous timer.
    if (forceStopTimer_) main_->cancel(*forceStopTimer_);
    const auto captured = capture();
    const auto due =
        main_->now() + std::chrono::duration_cast<MainQueue::Duration>(kForceStopDelay);
    forceStopTimer_ = main_->postAt(due, [captured, token] {
        const auto self = captured.lock();
        if (!self) return;
        self->forceStopTimer_.reset();
        if (self->cancellationToken_ != token || !self->cancelRequested_) return;
        // Nothing is left to force when no work remains, unless the window is closing and the
        // worker has not stopped.
        if (!self->host_->hasWork() &&
            !(self->windowClosing_->closing() && !self->host_->stopped()))
            return;
        // From here the next stop() call takes the kill branch instead of returning early on
        // cancelRequested_.
        self->forceAvailable_ = true;
        self->stopTitle_ = std::string(kForceStop);
        self->statusPass_->updateStatus();
    });
}

void RunControl::stopAndSend() {
    if (!host_ || !client_) return;
    // No composer (no view) reads as empty text.
    const auto composer = composer_->composerText();
    const std::string text(trimWhiteSpace(composer));
    if (text.empty()) return;
    // The limit counts UTF-16 units of the trimmed text, so a character outside the basic plane,
    // such as most emoji, counts as two.
    if (static_cast<std::int64_t>(utf16Length(text)) > client_->instructionLimit() ||
        composer_->composerHasMarkedText())
        return;
    if (host_->pendingRequest() || !client_->isReady() || stopThenSend_) return;
    std::set<std::string> unfinished;
    for (const auto& run : runLog_->runs())
        if (const auto* id = runTextId(run); id && !isTerminalRun(run)) unfinished.insert(*id);
    if (unfinished.empty()) {
        host_->submit();
        return;
    }
    // Recorded before stop() because a completion may run inside it, and both finishStopAndSend()
    // and cancelFailed() need to find the pair.
    stopThenSend_ = std::make_pair(text, std::move(unfinished));
    stop();
}

void RunControl::finishStopAndSend() {
    if (!host_) return;
    // Every run change passes here: the stop, the banner and the queue follow it.
    settleStop();
    host_->followRunChange();

    if (!stopThenSend_ || !stopAcknowledged_ || !host_) return;
    const auto& pending = stopThenSend_->second;
    std::vector<const Json*> found;
    for (const auto& run : runLog_->runs()) {
        const auto* id = runTextId(run);
        if (pending.contains(id ? *id : std::string())) found.push_back(&run);
    }
    // Checked before the counts, so a single interrupted run drops the waiting send even if other
    // runs are unfinished or absent.
    for (const auto* run : found) {
        const auto* state = jsonText(*run, "state");
        if (state && *state == "interrupted") {
            stopThenSend_.reset();
            notices_->showNotice(std::string(kInterruptedNotice));
            return;
        }
    }
    // Waiting for "a" and "b" while the log holds only "a" gives 1 against 2, so nothing is sent
    // yet; a later run change tries again.
    if (found.size() != pending.size()) return;
    for (const auto* run : found)
        if (!isTerminalRun(*run)) return;
    // Work outside the awaited set also holds the text back.
    if (host_->hasWork()) return;
    // Copied out because the reset destroys the stored string. Resetting before the send keeps a
    // run change that arrives during it from sending the text twice.
    const auto text = stopThenSend_->first;
    stopThenSend_.reset();
    cancelRequested_ = false;
    cancellationToken_.reset();
    host_->sendInstruction(text);
}

void RunControl::reconnect() {
    if (!host_ || !client_) return;
    // A live engine can still be asked about the uncertain instruction, so the client is kept.
    if (client_->isReady() && host_->submissionUncertain()) {
        host_->reconcileSubmission();
        return;
    }
    if (client_->processRunning() || windowClosing_->closing() || !panels_.makeClient) return;
    auto fresh = panels_.makeClient();
    // If no client could be made, the old one stays bound and the stop state is untouched.
    if (!fresh || !host_) return;

    // Nothing the old client still delivers reaches the window; no worker of it runs.
    client_->install({});
    sessionContextID_ = makeUuid();
    resetStop();
    host_->connectReplacement(std::move(fresh));
}

// The client and any pending timer stay, but their callbacks find no host through Captured::lock()
// and do nothing.
void RunControl::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    runLog_ = nullptr;
    statusPass_ = nullptr;
    composer_ = nullptr;
}

} // namespace vaveviv::core
