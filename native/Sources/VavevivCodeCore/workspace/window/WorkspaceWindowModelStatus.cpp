// The status pass: everything on the window that depends on the connection and the work in
// progress, recomputed whole from the model's state and the main queue's clock. Its one write
// to run control is ending a stop the engine has acknowledged once no work is left. Also the
// one-second elapsed tick, which lives only while something runs in a window that is seen,
// and the notice's dismissal.
#include <algorithm>
#include <chrono>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

// Shared by the default hint line and the end of the hint tooltip's wording, so a change to the
// sending keys has to be made here and in the tail constant below.
constexpr std::string_view kEnterHint = "Enter to send · Shift–Enter for a new line";
constexpr std::string_view kHintTooltipTail =
    "Enter to send · Shift–Enter for a new line. Use Stop to interrupt.";
constexpr std::string_view kSideHintTooltip = "Side questions use a copy of recent context, run "
                                              "no tools, and do not stop the active instruction.";
constexpr std::string_view kNoModelSwitchTooltip =
    "This runtime does not support model switching. Rebuild the app and runtime together.";
constexpr std::string_view kStatusConnectingText = "Connecting to ZIVI…";

// Works on a copy: "timed_out" becomes "timed out" before capitalising. It is the fallback for run
// states that computeStatus has no sentence for, so a new state from the engine still gets a
// readable label.
std::string describedState(const std::string& state) {
    auto words = state;
    std::replace(words.begin(), words.end(), '_', ' ');
    return capitalizedWords(words);
}

// The activity the status line reports: the newest one still under way outside the turn's own
// record, else the newest of all; among equal sequences the earlier one in the list.
const WalkthroughActivity* latestActivity(const std::vector<WalkthroughActivity>& activities) {
    // With an active non-turn activity at sequence 5, a finished one at 6 and an active turn at 7,
    // the result is 5: being live outside the turn beats being newest. Null comes back only for an
    // empty list. The pointer refers into the caller's vector, which must outlive its use.
    const WalkthroughActivity* live = nullptr;
    const WalkthroughActivity* any = nullptr;
    for (const auto& activity : activities) {
        // The strict comparison is what lets the earlier of two equal sequences win, here and in
        // the live test below.
        if (!any || activity.sequence > any->sequence) any = &activity;
        if (activity.isActive() && activity.scope != "turn" &&
            (!live || activity.sequence > live->sequence))
            live = &activity;
    }
    return live ? live : any;
}

} // namespace

// The model's one source of "now", used for the elapsed seconds and for the walkthrough's tick.
// With an anchor of 1,000,000 ms and a queue that has since moved 2.5 s, it returns 1,002,500,
// even if the system clock was set back in between. Without a main queue it is plain wall time.
std::int64_t WorkspaceWindowModel::epochMillis() const {
    using namespace std::chrono;
    const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    if (!c_.main) return wall;
    // Anchored once, then moved by the queue's clock, so that virtual time moves it too.
    if (!clockAnchor_) clockAnchor_ = std::make_pair(wall, c_.main->now());
    return clockAnchor_->first +
           duration_cast<milliseconds>(c_.main->now() - clockAnchor_->second).count();
}

// Fills a fresh value on every call, so no field can carry over from an earlier pass. It leaves
// storing and drawing the result to updateStatus. The counts and flags taken at the top are reused
// throughout, which keeps buttons, hints and titles consistent with one another.
WorkspaceStatus WorkspaceWindowModel::computeStatus() const {
    WorkspaceStatus s;
    const auto& client = *client_;
    const bool connected = client.isReady();
    const auto& capabilities = client.capabilities();
    const bool work = hasWork();
    // The same test that continueWork and repairProject make before sending, so an enabled button
    // and an accepted request follow one rule.
    const bool recoverable = canRequestRecovery();

    s.modelButtonEnabled = canChooseModels();
    s.checkpointsEnabled =
        connected && capabilities.contains("checkpoints-v1") && !switchingConversation_;
    s.composerEditable = !switchingConversation_;
    s.openFileEnabled = canOpenFile();
    s.stopTitle = stopTitle_;

    // Counted once and used for the send limit, the status line, the hint and the Up Next title. A
    // run without a text state is not counted.
    const auto queued =
        static_cast<std::int64_t>(std::count_if(transcript_->runs().begin(), transcript_->runs().end(), [](const Json& run) {
            const auto* state = jsonText(run, "state");
            return state && *state == "queued";
        }));

    // Reconnect, or Check Status for a submission whose acceptance is unknown.
    const bool checkStatus = connected && uncertainSubmission_;
    // The button has two roles. Its title changes only while connected with an unconfirmed
    // submission; otherwise it stays a plain reconnect.
    s.reconnectTitle =
        checkStatus ? (checkingSubmission_ ? "Checking…" : "Check Status") : "Reconnect";
    s.reconnectEnabled = !checkingSubmission_ && !closing_;
    // The order decides. Closing or a denied folder hides the button whatever else holds; an
    // unknown acceptance then shows it although the window is connected; in the remaining cases it
    // appears only when there is neither a connection nor a running process that might still
    // become one.
    if (closing_ || folderAccessDenied_)
        s.reconnectHidden = true;
    else if (checkStatus)
        s.reconnectHidden = false;
    else
        s.reconnectHidden = connected || client.processRunning();

    // Send.
    const auto text = std::string(trimWhiteSpace(composerText()));
    // Measured in UTF-16 units on the trimmed text, as submitInstruction does, so an emoji outside
    // the basic plane counts as two and trailing blanks count as nothing. A length equal to the
    // limit is still allowed.
    const auto length = static_cast<std::int64_t>(utf16Length(text));
    const auto limit = client.instructionLimit();
    // A bare "/btw" counts as a side question too, since sideQuestion returns an empty string for
    // it rather than nothing. Send then stays available, and askSideQuestion answers with a
    // notice.
    const bool side = sideQuestion(text).has_value();
    const bool reasoningPending = c_.reasoningPicker && c_.reasoningPicker->pending();
    if (folderAccessDenied_) {
        s.sendEnabled = false;
    } else if (side) {
        // A side question waits for neither a pending instruction nor a queue slot, only for the
        // previous side question. The length tested here includes the "/btw" prefix.
        s.sendEnabled = connected && !switchingConversation_ && !closing_ &&
                        !sideQuestionPending_ && length <= limit;
    } else {
        // These are the conditions on which submitInstruction refuses. Change both together, or
        // the button will offer a send that is then turned down.
        s.sendEnabled = !reasoningPending && connected && !switchingConversation_ &&
                        !pendingRequest_ && !uncertainSubmission_ && !closing_ &&
                        !cancelRequested_ && !text.empty() && length <= limit &&
                        queued < client.queueLimit();
    }
    s.stopEnabled = stopEnabled();

    // The active run and how long it has been going.
    const Json* activeRun = nullptr;
    // The run whose id equals active_ is chosen, and the search ends at the first match. If no run
    // matches, activeRun stays null and the state, elapsed time and activities below all drop out.
    for (const auto& run : transcript_->runs()) {
        const auto* id = jsonText(run, "id");
        if ((id && active_ && *id == *active_) || (!id && !active_)) {
            activeRun = &run;
            break;
        }
    }
    const auto* stateText = activeRun ? jsonText(*activeRun, "state") : nullptr;
    const bool running = stateText && *stateText == "running";
    std::optional<std::int64_t> elapsed;
    if (activeRun) {
        // A run that is already running but has no start time is measured from its creation. A run
        // in another state gets no such substitute, so waiting in the queue is not shown as
        // running time.
        auto start = jsonNumber(*activeRun, "startedAt");
        if (!start && running) start = jsonNumber(*activeRun, "createdAt");
        if (start) {
            // Times are in milliseconds: a start at 1,700,000 and a clock at 1,703,900 give 3.9,
            // shown as 3s. A start ahead of this clock is held at 0 instead of going negative.
            const auto seconds = static_cast<double>(epochMillis()) / 1000.0 - *start / 1000.0;
            elapsed = static_cast<std::int64_t>(std::max(0.0, seconds));
        }
    }
    // Carries its own separator, so it can be appended without a test and adds nothing when no
    // time is known.
    const auto elapsedLabel = elapsed ? " · " + std::to_string(*elapsed) + "s" : std::string();

    std::string connectionWord = "Disconnected";
    // Readiness is tested first, so a leftover connection text cannot contradict a live
    // connection.
    if (connected)
        connectionWord = "Connected";
    else if (connection_ == kStatusConnectingText)
        connectionWord = "Connecting…";
    else if (connection_ == "Preparing")
        connectionWord = "Preparing…";

    std::optional<std::string> stage;
    std::string progress;
    std::optional<std::string> detail;
    // Activities are projected only for a running run. stage is set on every path through this
    // block, and the description below dereferences it under the same running condition. The
    // pointers into activities end with the block, so their text is copied out.
    if (running) {
        const auto activities = WalkthroughProjection::activities(*activeRun);
        const auto* latest = latestActivity(activities);
        stage = latest ? latest->stage() : std::string("Starting");
        progress = WalkthroughProjection::progressSummary(activities, true);
        const WalkthroughActivity* turn = nullptr;
        for (const auto& activity : activities)
            if (activity.scope == "turn" && !activity.detail.empty() &&
                (!turn || activity.sequence > turn->sequence))
                turn = &activity;
        // The newest turn detail wins. The waiting text needs an empty activity list and at least
        // three seconds: at 2s nothing is added, at 3s it reads "Waiting 3s for the first activity
        // event…".
        if (turn)
            detail = turn->detail;
        else if (elapsed && activities.empty() && *elapsed >= 3)
            detail = "Waiting " + std::to_string(*elapsed) + "s for the first activity event…";
    }

    std::optional<std::string> description;
    // A decision being saved outranks the run's own state, which may still say it is awaiting
    // approval until the engine answers.
    if (decidingApproval_) {
        description = "Saving decision…";
    } else if (stateText) {
        if (*stateText == "awaiting_approval")
            description = "Waiting for your review";
        else if (running)
            description = "Running · " + *stage;
        else
            description = describedState(*stateText);
    }

    const auto deferred = connected && swarm_->swarmDeferred() ? std::string(" · Deferred") : std::string();
    // A request in flight replaces the whole line. Otherwise the parts build up from the left: a
    // connected window with a running run, no activities yet, 4 seconds elapsed and two queued
    // runs reads "Connected · Running · Starting · 4s · 2 queued". Cancelling takes the place of
    // the description, not of the time or the queue count.
    if (pendingRequest_) {
        s.status = "Submitting…";
    } else {
        s.status = connectionWord;
        if (cancelRequested_)
            s.status += " · Cancelling";
        else if (description)
            s.status += " · " + *description;
        else if (sideQuestionPending_)
            s.status += " · Answering side question…";
        s.status += deferred + elapsedLabel;
        if (queued > 0) s.status += " · " + std::to_string(queued) + " queued";
    }

    // The larger state text has its own order: opening a conversation comes first, then a
    // submission, then the run with its time, progress and detail. The last two branches apply
    // when nothing is under way and differ only in whether the conversation has any runs.
    if (switchingConversation_)
        s.chatState = "Opening conversation…";
    else if (pendingRequest_)
        s.chatState = "Submitting instruction…";
    else if (description) {
        s.chatState = *description + elapsedLabel;
        if (!progress.empty()) s.chatState += " · " + progress;
        if (detail) s.chatState += " · " + *detail;
    } else if (sideQuestionPending_)
        s.chatState = "Answering side question…";
    else if (transcript_->runs().empty())
        s.chatState = "Tell ZIVI what you want to build.";
    else
        s.chatState = "Recorded conversation · send a follow-up to continue";
    s.canSwitchConversation = canSwitchConversation();

    s.sendTitle = side ? "Ask" : (work ? "Queue" : "Send");
    // Stop-and-send needs both something to stop and an instruction to send. A side question hides
    // it because such a question does not interrupt the work.
    s.stopSendHidden = side || !work || text.empty();
    s.stopSendEnabled = connected && !pendingRequest_ && !uncertainSubmission_ &&
                        !cancelRequested_ && !stopThenSend_ && length <= limit;

    // The first matching reason wins. A failed draft save leads because the typed text then exists
    // only in this window. The side question comes before the full queue because it takes no queue
    // slot.
    if (draftSaveFailed_)
        s.hint = "Draft not saved · keep this window open";
    else if (length > limit)
        s.hint = "Instruction too long · draft preserved";
    else if (side)
        s.hint = "Side question · temporary · no tools";
    else if (queued >= client.queueLimit())
        s.hint = "Queue full · draft preserved";
    else if (uncertainSubmission_)
        s.hint = connected ? "Acceptance unknown · Check Status before sending"
                           : "Acceptance unknown · reconnect to reconcile";
    else if (capabilities.contains("autonomous-execution-v1"))
        s.hint = "Autonomous · Enter to send · Stop anytime";
    else
        s.hint = std::string(kEnterHint);
    s.hintTooltip =
        side ? std::string(kSideHintTooltip) : s.hint + "\n" + std::string(kHintTooltipTail);

    s.queueTitle = queued > 0 ? "Up Next (" + std::to_string(queued) + ")" : "Up Next";
    s.queueAccessibility = "Up Next, " + std::to_string(queued) + " queued instructions";

    s.recoverySupported = capabilities.contains("task-continuation-v1");
    // Support and availability are handed on separately, so the walkthrough can tell an engine
    // without the feature from one that is merely busy.
    s.recoveryEnabled = recoverable && s.recoverySupported;
    if (!connected)
        s.recoveryHint = "Reconnect to continue the saved work.";
    else if (work)
        s.recoveryHint = "Finish or stop current work before continuing.";
    else if (uncertainSubmission_)
        s.recoveryHint = "Reconnect to confirm the previous submission first.";
    else
        s.recoveryHint = "Continue from the saved changes and run fresh project checks. Your "
                         "draft is preserved.";

    s.repair.repairSupported = capabilities.contains("project-repair-v1");
    // Unlike recoveryEnabled above, this flag does not include the capability. Readers must
    // combine it with repairSupported, as repairProject does with its own two checks.
    s.repair.repairEnabled = recoverable;
    // Matches the conditions showProjectRepair tests, which are looser than those for starting a
    // repair: a recorded repair can be opened while work is running.
    s.repair.repairNavigationEnabled = connected && !switchingConversation_ && !closing_;
    s.repair.automaticSupported = capabilities.contains("project-self-healing-v1");
    s.repair.repairConversation = currentConversation_;
    if (!connected)
        s.repair.repairHint = "Reconnect to repair the app.";
    else if (work)
        s.repair.repairHint = "Finish or stop current work before starting a repair.";
    else if (uncertainSubmission_)
        s.repair.repairHint = "Reconnect to confirm the previous submission first.";
    else
        s.repair.repairHint = "ZIVI will investigate the saved failure and check the project. "
                              "Your draft is preserved.";
    return s;
}

// The one entry point for refreshing the window after a state change. The order matters: the
// pickers and the stop are brought up to date first, the status is computed from what they leave,
// the parts that show it are fed next, and drawing comes last.
void WorkspaceWindowModel::updateStatus() {
    if (c_.memoryWindow) c_.memoryWindow->render();
    const bool connected = client_->isReady();
    if (c_.reasoningPicker)
        c_.reasoningPicker->refresh(connected &&
                                    client_->capabilities().contains("reasoning-selection-v1"));
    if (!client_->capabilities().contains("model-selection-v1"))
        p_.modelButtonTooltip = std::string(kNoModelSwitchTooltip);
    if (c_.modelPicker) c_.modelPicker->refreshAvailability();
    // A stop ends once the engine acknowledged it and nothing is left running; the approval
    // banner then sees the stop's end in the same pass.
    settleStop();
    updateApproval();

    // Stored before the calls below, because the walkthrough and the project run take their values
    // from status_ and would otherwise show the previous pass.
    status_ = computeStatus();
    p_.reconnectHidden = status_.reconnectHidden;

    updateQueue();
    updateElapsedTimer();
    if (c_.walkthrough) {
        c_.walkthrough->tick(epochMillis());
        c_.walkthrough->setRecoveryAvailability(status_.recoverySupported, status_.recoveryEnabled,
                                                status_.recoveryHint);
    }
    if (c_.projectRun) c_.projectRun->updateControls(status_.repair);
    c_.navigation->updateWalkthroughVisibility();
    render();
}

// Run on every pass, so any change that ends the work, the connection or the window's visibility
// stops the timer at the next updateStatus. Nothing needs to cancel it separately.
void WorkspaceWindowModel::updateElapsedTimer() {
    const auto* v = view();
    const bool shouldRun = (active_ || pendingRequest_ || sideQuestionPending_) &&
                           client_->isReady() && v && v->hasWindow() && v->isVisible() &&
                           !v->isMinimized();
    if (shouldRun) {
        // A running timer keeps its phase.
        if (!elapsedTimer_) scheduleElapsedTick();
        return;
    }
    // The handle is needed for the cancel, so it is dropped only afterwards. A timer left in place
    // would also make the next start believe a tick is already pending.
    if (elapsedTimer_ && c_.main) c_.main->cancel(*elapsedTimer_);
    elapsedTimer_.reset();
}

// Each post fires once, and the chain lives by posting again from inside the callback. The
// updateStatus that follows may cancel that new post through updateElapsedTimer, which is how the
// ticking ends. Without a queue no timer is set.
void WorkspaceWindowModel::scheduleElapsedTick() {
    if (!c_.main) return;
    // The queue holds the callback, so a strong reference here would keep the model alive from
    // tick to tick.
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    elapsedTimer_ = c_.main->postAt(
        c_.main->now() + std::chrono::duration_cast<MainQueue::Duration>(kElapsedTick), [weak] {
            const auto self = weak.lock();
            if (!self) return;
            // Re-armed first so that the pass below sees a running timer and keeps its phase.
            self->scheduleElapsedTick();
            self->updateStatus();
        });
}

// Ignored while disconnected as well. Only the visible flag changes, so drawing is enough and the
// status is not recomputed.
void WorkspaceWindowModel::dismissNotice() {
    // The notice about an unconfirmed submission stays until the submission is settled.
    if (!client_->isReady() || uncertainSubmission_) return;
    p_.noticeVisible = false;
    render();
}

} // namespace vaveviv::core
