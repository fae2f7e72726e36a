// The status pass: everything on the window that depends on the connection and the work in
// progress, decided whole from the window's facts and the main queue's clock. Also the
// one-second elapsed tick, which lives only while something runs in a window that is seen,
// and the notice's dismissal.
#include "VavevivCodeCore/workspace/window/StatusModel.hpp"

#include <algorithm>
#include <chrono>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughTimeline.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kEnterHint = "Enter to send · Shift–Enter for a new line";
constexpr std::string_view kHintTooltipTail =
    "Enter to send · Shift–Enter for a new line. Use Stop to interrupt.";
constexpr std::string_view kSideHintTooltip = "Side questions use a copy of recent context, run "
                                              "no tools, and do not stop the active instruction.";
// Compared with the client's connection text below, so it must match that text character for
// character; otherwise a connecting window reads "Disconnected".
constexpr std::string_view kStatusConnectingText = "Connecting to ZIVI…";

// Underscores become spaces before the words are capitalized, so "timed_out" is passed on as
// "timed out". Used for run states that have no wording of their own in decide().
std::string describedState(const std::string& state) {
    auto words = state;
    std::replace(words.begin(), words.end(), '_', ' ');
    return capitalizedWords(words);
}

// The activity the status line reports: the newest one still under way outside the turn's own
// record, else the newest of all; among equal sequences the earlier one in the list.
const WalkthroughActivity* latestActivity(const std::vector<WalkthroughActivity>& activities) {
    // An activity still under way wins over a later finished one: with sequence 3 active and
    // sequence 5 finished, 3 is returned. The result points into the caller's vector and is null
    // when that is empty.
    const WalkthroughActivity* live = nullptr;
    const WalkthroughActivity* any = nullptr;
    for (const auto& activity : activities) {
        if (!any || activity.sequence > any->sequence) any = &activity;
        if (activity.isActive() && activity.scope != "turn" &&
            (!live || activity.sequence > live->sequence))
            live = &activity;
    }
    return live ? live : any;
}

} // namespace

StatusModel::StatusModel(MainQueue* main, StatusHost& host) : main_(main), host_(&host) {}

void StatusModel::dispose() {
    // The timer id is needed to cancel, so it is cleared only afterwards.
    if (elapsedTimer_ && main_) main_->cancel(*elapsedTimer_);
    elapsedTimer_.reset();
}

std::int64_t StatusModel::epochMillis() const {
    using namespace std::chrono;
    const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    if (!main_) return wall;
    // Anchored once, then moved by the queue's clock, so that virtual time moves it too.
    if (!clockAnchor_) clockAnchor_ = std::make_pair(wall, main_->now());
    return clockAnchor_->first +
           duration_cast<milliseconds>(main_->now() - clockAnchor_->second).count();
}

WorkspaceStatus StatusModel::computeStatus() const {
    // Once detached there are no inputs to read, so the last decided status stands.
    if (!host_) return status_;
    return decide(host_->statusInputs(), epochMillis());
}

WorkspaceStatus StatusModel::decide(const StatusInputs& in, std::int64_t nowMillis) {
    WorkspaceStatus s;
    const bool connected = in.connected;
    const bool work = in.work;
    const bool recoverable = in.recoverable;

    s.modelButtonEnabled = in.canChooseModels;
    s.header.checkpointsEnabled = connected && in.checkpointsSupported && !in.switchingConversation;
    // A closing window takes no more text.
    s.composer.editable = !in.switchingConversation && !in.closing;
    s.openFileEnabled = in.canOpenFile;
    s.line.stopTitle = in.stopTitle;

    // Counted over all the runs once; Send, the composer hint, the status line and the queue title
    // all use this number, so they cannot disagree.
    const auto queued = static_cast<std::int64_t>(
        std::count_if(in.runs.begin(), in.runs.end(),
                      [](const Json& run) { return WalkthroughProjection::waitingInQueue(run); }));

    // Reconnect, or Check Status for a submission whose acceptance is unknown.
    const bool checkStatus = connected && in.submissionUncertain;
    s.reconnect.title =
        checkStatus ? (in.checkingSubmission ? "Checking…" : "Check Status") : "Reconnect";
    s.reconnect.enabled = !in.checkingSubmission && !in.closing;
    // The order matters: a closing window or a denied folder hides the button even when a
    // submission is unsettled. Otherwise Check Status always shows, and plain Reconnect shows only
    // when disconnected with no worker process left.
    if (in.closing || in.folderAccessDenied)
        s.reconnect.hidden = true;
    else if (checkStatus)
        s.reconnect.hidden = false;
    else
        s.reconnect.hidden = connected || in.processRunning;

    // Send.
    const auto text = std::string(trimWhiteSpace(in.composerText));
    // Measured after trimming and in UTF-16 units, so surrounding blanks are free and an emoji
    // outside the basic plane counts as two towards the limit.
    const auto length = static_cast<std::int64_t>(utf16Length(text));
    const auto limit = in.instructionLimit;
    const bool side = in.sideQuestion;
    if (in.folderAccessDenied) {
        s.composer.sendEnabled = false;
    } else if (side) {
        // A side question is not held back by a pending request, an unsettled submission, a cancel
        // in progress or a full queue; only another pending side question blocks it.
        s.composer.sendEnabled = connected && !in.switchingConversation && !in.closing &&
                        !in.sideQuestionPending && length <= limit;
    } else {
        // The queue bound is strict: with a limit of 3, two queued runs still allow Send and three
        // do not.
        s.composer.sendEnabled = !in.reasoningPending && connected && !in.switchingConversation &&
                        !in.requestPending && !in.submissionUncertain && !in.closing &&
                        !in.cancelRequested && !text.empty() && length <= limit &&
                        queued < in.queueLimit;
    }
    s.line.stopEnabled = in.stopEnabled;

    // The active run and how long it has been going.
    const Json* activeRun = nullptr;
    for (const auto& run : in.runs) {
        const auto* id = jsonText(run, "id");
        // When no run is marked active, a record without an id counts as the active one. The first
        // match wins, and with no match everything below that depends on a run stays empty.
        if ((id && in.active && *id == *in.active) || (!id && !in.active)) {
            activeRun = &run;
            break;
        }
    }
    const auto* stateText = activeRun ? jsonText(*activeRun, "state") : nullptr;
    // A queued run capturing the workspace for its turn is under way, as a running one is.
    const bool starting = activeRun && WalkthroughProjection::startingFromQueue(*activeRun);
    const bool running = (stateText && *stateText == "running") || starting;
    std::optional<std::int64_t> elapsed;
    if (activeRun) {
        auto start = jsonNumber(*activeRun, "startedAt");
        // Only a run under way falls back to its creation time; any other state without
        // "startedAt" shows no elapsed time.
        if (!start && running) start = jsonNumber(*activeRun, "createdAt");
        if (start) {
            const auto seconds = static_cast<double>(nowMillis) / 1000.0 - *start / 1000.0;
            // Cut down to whole seconds: a start at 10,000 ms and a clock at 12,900 ms give 2. A
            // start time ahead of the clock gives 0 instead of a negative count.
            elapsed = static_cast<std::int64_t>(std::max(0.0, seconds));
        }
    }
    const auto elapsedLabel = elapsed ? " · " + std::to_string(*elapsed) + "s" : std::string();

    // Any connection text other than the two recognized below leaves the word at "Disconnected".
    std::string connectionWord = "Disconnected";
    if (connected)
        connectionWord = "Connected";
    else if (in.connection == kStatusConnectingText)
        connectionWord = "Connecting…";
    else if (in.connection == "Preparing")
        connectionWord = "Preparing…";

    std::optional<std::string> stage;
    std::string progress;
    std::optional<std::string> detail;
    if (running) {
        const auto activities = WalkthroughProjection::activities(*activeRun);
        const auto* latest = latestActivity(activities);
        stage = WalkthroughProjection::captureWait(activities);
        // After this line the stage has a value whenever the run is under way; the descriptions
        // below dereference it and rely on that.
        if (!stage) stage = latest ? latest->stage() : std::string("Starting");
        progress =
            WalkthroughProjection::progressSummary(WalkthroughTimeline::toldOnce(activities), true);
        const WalkthroughActivity* turn = nullptr;
        for (const auto& activity : activities)
            if (activity.scope == "turn" && !activity.detail.empty() &&
                (!turn || activity.sequence > turn->sequence))
                turn = &activity;
        // The newest non-empty detail from the turn's own record comes first. The waiting line
        // needs an empty activity list and at least 3 elapsed seconds, so nothing shows at 2 s and
        // "Waiting 3s…" at 3 s.
        if (turn)
            detail = turn->detail;
        else if (elapsed && activities.empty() && *elapsed >= 3)
            detail = "Waiting " + std::to_string(*elapsed) + "s for the first activity event…";
    }

    std::optional<std::string> description;
    // A decision being saved outranks the run's state and is described even without an active run.
    // Below, starting is tested before running because a starting run also counts as running.
    if (in.decidingApproval) {
        description = "Saving decision…";
    } else if (stateText) {
        if (*stateText == "awaiting_approval")
            description = "Waiting for your review";
        else if (starting)
            description = "Starting · " + *stage;
        else if (running)
            description = "Running · " + *stage;
        else
            description = describedState(*stateText);
    }

    const auto deferred = connected && in.deferred ? std::string(" · Deferred") : std::string();
    // A pending request replaces the whole line, including the connection word, the elapsed time
    // and the queue count.
    if (in.requestPending) {
        s.line.text = "Submitting…";
    } else {
        // Built from left to right: a connected window with a run at stage "Editing" for 12 s and
        // two queued runs reads "Connected · Running · Editing · 12s · 2 queued". A cancel
        // replaces the description but keeps the elapsed time.
        s.line.text = connectionWord;
        if (in.cancelRequested)
            s.line.text += " · Cancelling";
        else if (description)
            s.line.text += " · " + *description;
        else if (in.sideQuestionPending)
            s.line.text += " · Answering side question…";
        s.line.text += deferred + elapsedLabel;
        if (queued > 0) s.line.text += " · " + std::to_string(queued) + " queued";
    }
    // Applied last so that it overrides everything assembled above, "Submitting…" included.
    if (in.closingStatus) s.line.text = *in.closingStatus;

    // Cancelling is not looked at here, so while the status line says so the subtitle goes on
    // describing the run.
    if (in.switchingConversation)
        s.header.subtitle = "Opening conversation…";
    else if (in.requestPending)
        s.header.subtitle = "Submitting instruction…";
    else if (description) {
        s.header.subtitle = *description + elapsedLabel;
        if (!progress.empty()) s.header.subtitle += " · " + progress;
        if (detail) s.header.subtitle += " · " + *detail;
    } else if (in.sideQuestionPending)
        s.header.subtitle = "Answering side question…";
    else if (in.runs.empty())
        s.header.subtitle = "Tell ZIVI what you want to build.";
    else
        s.header.subtitle = "Recorded conversation · send a follow-up to continue";
    s.canSwitchConversation = in.canSwitchConversation;

    s.composer.sendTitle = side ? "Ask" : (work ? "Queue" : "Send");
    // Shown only when there is both work to stop and text to send, and never for a side question.
    s.composer.stopSendHidden = side || !work || text.empty();
    // Unlike Send, this does not look at the queue limit, so it can be enabled while the queue is
    // full.
    s.composer.stopSendEnabled = connected && !in.requestPending && !in.submissionUncertain &&
                        !in.cancelRequested && !in.stopThenSendPending && length <= limit;

    // The first matching reason wins, and a draft that could not be saved outranks them all. A
    // side question is tested before the full queue because the queue does not hold it back.
    if (in.draftSaveFailed)
        s.composer.hint = "Draft not saved · keep this window open";
    else if (length > limit)
        s.composer.hint = "Instruction too long · draft preserved";
    else if (side)
        s.composer.hint = "Side question · temporary · no tools";
    else if (queued >= in.queueLimit)
        s.composer.hint = "Queue full · draft preserved";
    else if (in.submissionUncertain)
        s.composer.hint = connected ? "Acceptance unknown · Check Status before sending"
                           : "Acceptance unknown · reconnect to reconcile";
    else if (in.autonomousExecution)
        s.composer.hint = "Autonomous · Enter to send · Stop anytime";
    else
        s.composer.hint = std::string(kEnterHint);
    s.composer.hintTooltip =
        side ? std::string(kSideHintTooltip) : s.composer.hint + "\n" + std::string(kHintTooltipTail);

    s.composer.queueTitle = queued > 0 ? "Up Next (" + std::to_string(queued) + ")" : "Up Next";
    s.composer.queueAccessibility = "Up Next, " + std::to_string(queued) + " queued instructions";

    s.recoverySupported = in.continuationSupported;
    // Support is folded into this flag, while repairEnabled below follows recoverable alone and
    // leaves support to its own field.
    s.recoveryEnabled = recoverable && s.recoverySupported;
    // The hints name the first obstacle in the order connection, work, unsettled submission. They
    // are chosen apart from the enabled flags, so a change to one does not carry over to the
    // other.
    if (!connected)
        s.recoveryHint = "Reconnect to continue the saved work.";
    else if (work)
        s.recoveryHint = "Finish or stop current work before continuing.";
    else if (in.submissionUncertain)
        s.recoveryHint = "Reconnect to confirm the previous submission first.";
    else
        s.recoveryHint = "Continue from the saved changes and run fresh project checks. Your "
                         "draft is preserved.";

    s.repair.repairSupported = in.repairSupported;
    s.repair.repairEnabled = recoverable;
    s.repair.repairNavigationEnabled = connected && !in.switchingConversation && !in.closing;
    s.repair.automaticSupported = in.selfHealingSupported;
    s.repair.repairConversation = in.conversation;
    if (!connected)
        s.repair.repairHint = "Reconnect to repair the app.";
    else if (work)
        s.repair.repairHint = "Finish or stop current work before starting a repair.";
    else if (in.submissionUncertain)
        s.repair.repairHint = "Reconnect to confirm the previous submission first.";
    else
        s.repair.repairHint = "ZIVI will investigate the saved failure and check the project. "
                              "Your draft is preserved.";
    return s;
}

void StatusModel::update() {
    if (!host_) return;
    // Runs before the inputs are read, so that whatever the host settles here is already part of
    // this pass's decisions.
    host_->prepareStatusPass();
    // Stored before the host is told, so that statusPresentation() gives the new decisions during
    // the calls below.
    status_ = computeStatus();
    host_->adoptStatus(status_);
    updateElapsedTimer();
    host_->presentStatus(status_);
}

void StatusModel::updateElapsedTimer() {
    if (host_ && host_->elapsedTickWanted()) {
        // A running timer keeps its phase.
        if (!elapsedTimer_) scheduleElapsedTick();
        return;
    }
    if (elapsedTimer_ && main_) main_->cancel(*elapsedTimer_);
    elapsedTimer_.reset();
}

void StatusModel::scheduleElapsedTick() {
    if (!main_) return;
    // The queued callback holds only a weak reference, so a pending tick does not keep the model
    // alive. The model must be owned by a shared_ptr; otherwise this reference is empty and the
    // tick does nothing.
    std::weak_ptr<StatusModel> weak = weak_from_this();
    elapsedTimer_ = main_->postAt(
        main_->now() + std::chrono::duration_cast<MainQueue::Duration>(kElapsedTick), [weak] {
            const auto self = weak.lock();
            if (!self || !self->host_) return;
            // Re-armed first so that the pass below sees a running timer and keeps its phase.
            self->scheduleElapsedTick();
            // If the tick is no longer wanted, this pass cancels the timer armed just above, which
            // is how the ticking ends.
            self->update();
        });
}

void StatusModel::dismissNotice() {
    // The notice about an unconfirmed submission stays until the submission is settled.
    if (!host_) return;
    // Read afresh instead of taken from the last pass, whose status may be out of date by now. A
    // disconnected window keeps its notice too.
    const auto inputs = host_->statusInputs();
    if (!inputs.connected || inputs.submissionUncertain) return;
    host_->hideNotice();
}

} // namespace vaveviv::core
