// The console's controls, status texts, run-command draft and preview placement.
#include <algorithm>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"

namespace vaveviv::core {

namespace {

// Ends up in failure_, which statusText() adds below the status line, so it says what the user can
// do next and not only what went wrong.
constexpr std::string_view kBrowserFailed =
    "The preview is ready, but the browser couldn\u2019t open. Try again or copy the link into "
    "your browser.";
constexpr std::string_view kCopyFailed =
    "Couldn\u2019t copy the link. Select the address and copy it, or choose Open in Browser.";
// The command that navigateProbe() puts into the form for its "draft" action.
constexpr std::string_view kDraftText = "npm run dev -- --host 127.0.0.1";
// 137 is 128 plus 9, the usual way to report a process ended by signal 9, SIGKILL. crashText() and
// outputStatusText() both word this code specially.
constexpr std::int64_t kSigkillExit = 137;

// The fallback stands in only when jsonText() finds no text. An empty string that is present is
// returned as it is, so callers that care about blanks test for them. The result is a copy and
// doesn't depend on the record's lifetime.
std::string runViewTextOr(const Json& record, std::string_view key, std::string_view fallback) {
    const std::string* value = jsonText(record, key);
    return value ? *value : std::string(fallback);
}

// The last non-empty line of the output, trimmed and cut to 110 characters.
std::optional<std::string> lastOutputLine(std::string_view output) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // The test is <= so that output ending in a line break gets one more pass with an empty piece;
    // substr() at exactly size() is legal, beyond it would throw. The npos break ends the loop.
    while (start <= output.size()) {
        const std::size_t end = output.find_first_of("\r\n", start);
        const std::string_view piece = output.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string_view trimmed = trimWhiteSpace(piece);
        // A "\r\n" pair splits into a line and an empty piece. Skipping blanks keeps that piece,
        // and trailing blank lines, from replacing the last real line.
        if (!trimmed.empty()) last = trimmed;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!last) return std::nullopt;
    if (hasAtMostGraphemes(*last, ProjectRunView::kLastOutputCharacters)) return std::string(*last);
    // One place is kept for the ellipsis: a line of 111 characters becomes its first 109 plus "…",
    // 110 in all. A line of exactly 110 is returned whole above.
    return std::string(prefixGraphemes(*last, ProjectRunView::kLastOutputCharacters - 1)) +
           "\u2026";
}

} // namespace

// Picks one text by precedence: an automatic repair phase wins over the run state, because during
// a repair the state alone (say "failed") would tell the user too little. A phase that matches no
// case here falls through to the state.
std::string ProjectRunView::buildStatusSummary() const {
    const Json* heal = healing();
    const std::string phase = heal ? runViewTextOr(*heal, "phase", "") : std::string();
    const std::string reason = heal ? runViewTextOr(*heal, "reason", "") : std::string();
    if (phase == "waiting")
        return "ZIVI will repair the app automatically after current work finishes.";
    if (phase == "repairing") return "ZIVI is repairing and checking the app.";
    if (phase == "restarting") return "Project checks passed. ZIVI is restarting the app\u2026";
    // Every reason ends in a return here. One that isn't listed gets the general text at the end,
    // so a new reason from the engine still shows a message.
    if (phase == "attention") {
        if (reason == "attempt_limit")
            return "Automatic repair paused after repeated failures. Your changes are saved.";
        if (reason == "workspace_changed")
            return "The project changed after checks. Automatic relaunch is paused.";
        if (reason == "command_changed")
            return "The run command changed during repair. Refresh Details before running again.";
        return "ZIVI saved the repair but couldn\u2019t finish recovery. Open the recorded work to "
               "continue.";
    }
    // Other pauses have no text of their own and are described by the run state below.
    if (phase == "paused" && reason == "time_limit")
        return "Automatic repair reached its time limit. Your changes are saved.";
    const std::string current = state();
    if (current == "idle") {
        if (options_.empty())
            return "No runnable app found. Ask ZIVI to prepare it, then choose Refresh.";
        if (staticPreview()) return "Ready to preview in your browser. No setup needed.";
        return "Ready to run";
    }
    // From most to least specific: a repair under way, a finished one, one that needs more work,
    // the engine's own failure summary with its optional hint on a second line, and last the text
    // built from exit code and output.
    if (current == "failed") {
        const Json* recorded = recordedRepair();
        if (repairInProgress())
            return "ZIVI is working on the app. Open the repair to follow progress.";
        if (recorded && runViewTextOr(*recorded, "state", "") == "completed")
            return "ZIVI finished the repair. Run the app to check startup.";
        if (recorded) return "The repair needs more work. Open it to continue with ZIVI.";
        const Json* failure = failureDetail();
        const std::string* summary = failure ? jsonText(*failure, "summary") : nullptr;
        if (summary && !summary->empty()) {
            const std::string* hint = jsonText(*failure, "hint");
            return hint && !hint->empty() ? *summary + "\n" + *hint : *summary;
        }
        return crashText();
    }
    if (current == "completed") return "App finished";
    if (current == "stopped") return staticPreview() ? "Preview stopped" : "App stopped";
    if (current == "running") {
        if (staticPreview()) return "Preview is running. Reload the browser to see saved changes.";
        // With automatic repair off this case doesn't return, and "running" gets the plain wording
        // below.
        if (heal && jsonBool(*heal, "enabled") == true) return "Running \u00B7 Automatic repair on";
    }
    // States without a sentence of their own, such as "stopping", are shown as the state word
    // itself.
    return capitalizedWords(current);
}

// Built only from what the record holds: without an exit code the parenthesis is left out, and
// without a non-blank output line the "Last output" row is. Exit code 1 gives "The app stopped
// unexpectedly (exit code 1)" and then the sentence chosen by repairSupported.
std::string ProjectRunView::crashText() const {
    std::string text = "The app stopped unexpectedly";
    if (const auto code = jsonInteger(current_, "exitCode")) {
        // The engine words a SIGKILL the same way; kept verbatim.
        text += *code == kSigkillExit ? std::string(" (exit code 137 \u00B7 SIGKILL / check code "
                                                    "signature)")
                                      : " (exit code " + std::to_string(*code) + ")";
    }
    text +=
        repairSupported ? ". ZIVI can investigate and repair it." : ". Ask ZIVI to investigate.";
    const std::string* output = jsonText(current_, "output");
    if (const auto line = output ? lastOutputLine(*output) : std::nullopt)
        text += "\nLast output: " + *line;
    return text;
}

// Collects the parts that apply and joins them, for example "Exit 1 · Port 5174 (reassigned from
// 5173)". With no parts the text is empty, which hides the row.
std::string ProjectRunView::outputStatusText() const {
    std::vector<std::string> parts;
    // A stop the user asked for ends the app with a signal's exit code: what happened is the
    // stop, not the code.
    if (state() == "stopped")
        parts.emplace_back("Stopped");
    else if (const auto code = jsonInteger(current_, "exitCode"))
        parts.push_back(*code == kSigkillExit ? std::string("Exit 137 \u00B7 SIGKILL")
                                              : "Exit " + std::to_string(*code));
    const auto port = jsonInteger(current_, "port");
    const auto from = jsonInteger(current_, "reassignedFromPort");
    // A port that wasn't moved isn't mentioned; both numbers must be present.
    if (port && from)
        parts.push_back("Port " + std::to_string(*port) + " (reassigned from " +
                        std::to_string(*from) + ")");
    if (jsonBool(current_, "outputLimited") == true) parts.emplace_back("Showing recent output");
    return joined(parts, " \u00B7 ");
}

// The order matters. A lost connection hides everything else, since the last known state may be
// stale. A pending action comes next, so a click shows at once, before the engine reports a new
// state. A status failure then replaces the summary, and also hides notice_ and failure_, which
// are only added to a normal status.
std::string ProjectRunView::statusText() const {
    if (!connected()) return "Connect to ZIVI to check app status.";
    if (pendingAction_ == "project.start") return "Starting app\u2026";
    if (pendingAction_ == "project.stop") return "Stopping app\u2026";
    if (pendingAction_ == "project.healing") return "Updating automatic repair\u2026";
    if (statusFailure_) return *statusFailure_;
    std::string text = statusKnown_ ? buildStatusSummary() : "Checking app status\u2026";
    if (notice_) text += "\n" + *notice_;
    if (failure_) text += "\n" + *failure_;
    return text;
}

// Only caches the text in commandText_; updateControls() copies it into the controls. Call this
// first whenever the target changes, or the widget goes on showing the former command.
void ProjectRunView::updateCommand() {
    const Json* target = targetInQuestion();
    if (target == nullptr) {
        commandText_ = "No run command found. Use Set Run Command to add one.";
        return;
    }
    const std::string cwd = runViewTextOr(*target, "cwd", ".");
    if (runViewTextOr(*target, "kind", "") == "static") {
        commandText_ = "Built-in web preview \u00B7 index.html\nIn " + cwd;
    } else {
        commandText_ = runViewTextOr(*target, "command", "") + "\nIn " + cwd;
    }
}

// Overwrites the three form fields from the selected target, or with blanks and "." when there is
// none. It leaves draftChanged_ alone, so callers check or clear that flag themselves to avoid
// losing unsaved edits.
void ProjectRunView::resetDraft() {
    const Json* target = selectedTarget();
    commandDraft_ = target ? runViewTextOr(*target, "command", "") : std::string();
    directoryDraft_ = target ? runViewTextOr(*target, "cwd", ".") : std::string(".");
    previewDraft_ = target ? runViewTextOr(*target, "preview", "") : std::string();
}

// The offer is stored before the refresh because both the Repair button and the crash text read
// these fields.
void ProjectRunView::updateControls(const ProjectRepairOffer& offer) {
    automaticSupported = offer.automaticSupported;
    repairSupported = offer.repairSupported;
    repairEnabled = offer.repairEnabled;
    repairNavigationEnabled = offer.repairNavigationEnabled;
    repairHint = offer.repairHint;
    repairConversation = offer.repairConversation;
    updateControls();
}

// Recomputes the controls from the current fields and then tells the widget. Methods that change a
// field shown here end by calling it, so a new field needs its line here and not in the widget.
void ProjectRunView::updateControls() {
    ProjectRunControls& c = controls_;
    const bool isConnected = connected();
    // Two levels of permission. "ready" means the status is known and no request is under way; it
    // is enough for clearing output and switching automatic repair, which also work while the app
    // runs. "editable" also needs a quiet project: no running app, no repair in progress and no
    // active healing.
    const bool ready = isConnected && statusKnown_ && !busy_;
    const bool editable = ready && !running() && !repairInProgress() && !healingActive();
    const std::string current = state();
    const bool isStatic = staticPreview();

    c.targetTitles = popupTitles_;
    c.selectedTarget = selectedIndex_;
    c.targetsEnabled = editable;
    c.run.enabled = editable && discoveryKnown_ && !options_.empty();
    c.run.title = pendingAction_ == "project.start" ? "Starting\u2026"
                  : isStatic                        ? "Preview App"
                                                    : "Run";
    if (pendingAction_ == "project.stop" || current == "stopping") {
        // With the app down and healing active, Stop acts on the repair, so the title says so.
        c.stop.title = "Stopping\u2026";
    } else if (healingActive() && !running()) {
        c.stop.title = "Stop Repair";
    } else {
        c.stop.title = isStatic ? "Stop Preview" : "Stop App";
    }
    // statusKnown_ isn't required here, unlike for the other actions. running() is also true while
    // the app is stopping, hence the extra test that keeps a second stop from being sent.
    c.stop.enabled =
        isConnected && !busy_ && (running() || healingActive()) && current != "stopping";
    c.configure.enabled = editable;
    c.configure.toolTip = running() ? "Stop the app before changing its run command."
                                    : "Set a command for this workspace.";
    c.draftFieldsEnabled = editable;
    // A command of only spaces counts as empty. An unchanged draft can still be saved.
    c.saveEnabled = editable && !trimWhiteSpace(commandDraft_).empty();
    c.discardEnabled = editable && draftChanged_;
    c.clearOutputEnabled = ready && !consoleText_.empty();
    c.draftNote = draftChanged_ ? "Unsaved edits \u00B7 Save Command to use them."
                                : "Changes are saved only when you choose Save Command.";

    // The preview row, then the in-app preview's place, then the address line.
    const std::optional<std::string> preview = availablePreview();
    c.preview.enabled = preview.has_value();
    c.copy.enabled = c.preview.enabled;
    c.inAppPreview.enabled = c.preview.enabled;
    c.inAppPreview.visible = c.preview.enabled;
    // May switch inAppPreviewEnabled_ off and call the owner's callback. The lines below haven't
    // been refreshed yet, so during that callback controls() is a mix of new and former values.
    updateInAppPreview();
    const std::string* address = jsonText(current_, "preview");
    // Reading address here relies on availablePreview() giving a value only when the record holds
    // a "preview" text. Keep the two in step.
    c.previewAddress =
        preview ? *address + (isPreviewReady() ? "" : " \u00B7 Starting\u2026") : std::string();
    c.previewAddressToolTip = address ? *address : std::string();

    const Json* failure = failureDetail();
    const bool portConflict =
        current == "failed" && failure && runViewTextOr(*failure, "kind", "") == "port_in_use";
    // The two flags have opposite defaults. Retrying on another port is offered unless the engine
    // says false; stopping the process that holds the port is offered only on an explicit true.
    c.retryFreePort.visible = portConflict && jsonBool(*failure, "canRetryFreePort") != false;
    c.retryFreePort.enabled = editable;
    c.reclaimPort.visible = portConflict && jsonBool(*failure, "canReclaimPort") == true;
    c.reclaimPort.enabled = editable;
    const auto busyPort = failure ? jsonInteger(*failure, "port") : std::nullopt;
    c.reclaimPort.title =
        busyPort ? "Free Port " + std::to_string(*busyPort) + " & Retry" : "Free Port & Retry";
    if (busyPort)
        c.reclaimPort.toolTip = "Stop the process holding port " + std::to_string(*busyPort) +
                                " and restart this target.";

    c.automaticRepairVisible = automaticSupported && !isStatic;
    c.automaticRepairEnabled = ready;
    const Json* heal = healing();
    automaticRepairOn_ = heal && jsonBool(*heal, "enabled") == true;
    c.automaticRepairOn = automaticRepairOn_;

    const Json* recorded = recordedRepair();
    const std::string* launch = jsonText(current_, "launch");
    // A recorded repair keeps the button visible in any run state, even during healing, so the
    // work can be opened. Without one, the button needs a failed app and no active healing. In
    // both cases the launch must be a valid UUID.
    c.repair.visible = repairSupported && (current == "failed" || recorded) &&
                       (!healingActive() || recorded) && launch && isUuid(*launch);
    c.repair.title = recorded ? "View Repair" : "Fix with ZIVI";
    c.repair.accessibilityLabel = c.repair.title;
    // Viewing a saved repair and starting a new one have separate permissions, so one can be
    // enabled while the other isn't.
    c.repair.enabled = ready && (recorded ? repairNavigationEnabled : repairEnabled);
    c.repair.toolTip = recorded ? std::string("Open the saved repair in Walkthrough.") : repairHint;

    c.outputStatus = outputStatusText();
    c.status = statusText();
    c.command = commandText_;
    c.detailsVisible = detailsShown_;
    c.configurationVisible = configurationShown_;
    c.details.title = detailsShown_ ? "Hide Details" : "Show Details";
    c.details.symbol = detailsShown_ ? "chevron.down" : "chevron.right";
    c.details.accessibilityLabel = detailsShown_ ? "Hide app details" : "Show app details";
    // Must stay last: the widget redraws from controls(), which is complete only now.
    if (onControls) onControls();
}

// Shows the preview in one place at most: the owner's centre preview if onInAppPreviewChanged is
// set, otherwise the console's own.
void ProjectRunView::updateInAppPreview() {
    auto clearOwn = [this] {
        inAppPreviewHidden_ = true;
        inAppPreview_->setHidden(true);
        inAppPreview_->present(std::nullopt, false);
    };
    const std::string* address = jsonText(current_, "preview");
    const std::optional<std::string> url =
        connected() && statusKnown_ && state() == "running" && address ? previewURL(*address)
                                                                       : std::nullopt;
    // Without a usable address of a running app the choice itself is dropped, so the preview
    // doesn't come back by itself on the next run. It also means that toggling it on while nothing
    // runs has no effect: the flag turns true and is reset here.
    if (!url) {
        inAppPreviewEnabled_ = false;
        clearOwn();
        controls_.inAppPreview.title = "In-App Preview";
        if (onInAppPreviewChanged) onInAppPreviewChanged(std::nullopt);
        return;
    }
    controls_.inAppPreview.title = inAppPreviewEnabled_ ? "Hide Preview" : "In-App Preview";
    // The console's own preview is cleared even when it was already hidden, so the page is never
    // shown twice. The owner gets std::nullopt when the preview is off.
    if (onInAppPreviewChanged) {
        clearOwn();
        onInAppPreviewChanged(inAppPreviewEnabled_ ? url : std::nullopt);
        return;
    }
    if (!inAppPreviewEnabled_) {
        clearOwn();
        return;
    }
    inAppPreviewHidden_ = false;
    inAppPreview_->setHidden(false);
    // The address is handed over before the app answers; the second argument tells the model
    // whether it is ready.
    inAppPreview_->present(url, isPreviewReady());
}

// The run-command form.

void ProjectRunView::selectTarget(int index) {
    selectedIndex_ = index;
    updateCommand();
    // Unsaved edits survive a change of target: the command line above follows the new target
    // while the form keeps what the user typed.
    if (!draftChanged_) resetDraft();
    updateControls();
}

// Every call counts as an edit, even with unchanged text. The strings are taken by value, so a
// caller may pass the current drafts back in, as navigateProbe() does.
void ProjectRunView::editDraft(std::string command, std::string directory, std::string preview) {
    commandDraft_ = std::move(command);
    directoryDraft_ = std::move(directory);
    previewDraft_ = std::move(preview);
    draftChanged_ = true;
    updateControls();
}

void ProjectRunView::discardEdits() {
    draftChanged_ = false;
    resetDraft();
    updateControls();
}

// With the details hidden, this shows them with the form open, whatever configurationShown_ was.
// Otherwise the form would toggle out of sight, because toggleDetails() leaves that flag as it
// was.
void ProjectRunView::openConfiguration() {
    if (!detailsShown_) {
        detailsShown_ = true;
        configurationShown_ = true;
    } else {
        configurationShown_ = !configurationShown_;
    }
    updateControls();
}

void ProjectRunView::toggleDetails() {
    detailsShown_ = !detailsShown_;
    updateControls();
}

// The preview row.

void ProjectRunView::openPreview() {
    if (const auto url = availablePreview()) openBrowser(*url);
}

// An address that previewURL() rejects is dropped without touching the notice or failure. A
// missing previewOpener is reported like a browser that failed to open.
void ProjectRunView::openBrowser(const std::string& url) {
    if (!previewURL(url)) return;
    notice_.reset();
    if (previewOpener && previewOpener(url)) {
        failure_.reset();
    } else {
        failure_ = std::string(kBrowserFailed);
    }
    updateControls();
}

// Sets either the notice or the failure and clears the other, so the status never shows both
// results of a copy.
void ProjectRunView::copyLink() {
    const auto url = availablePreview();
    if (!url) return;
    if (copyPreview && copyPreview(*url)) {
        failure_.reset();
        notice_ = "Preview link copied.";
    } else {
        notice_.reset();
        failure_ = std::string(kCopyFailed);
    }
    updateControls();
}

void ProjectRunView::toggleInAppPreview() {
    inAppPreviewEnabled_ = !inAppPreviewEnabled_;
    updateControls();
    // Comes after updateControls(), which may have turned the flag back off, so the owner reads
    // the settled value.
    if (onState) onState();
}

// Unlike the toggle this can be called repeatedly: the preview stays off, and onState is still
// called each time.
void ProjectRunView::switchOffInAppPreview() {
    inAppPreviewEnabled_ = false;
    updateControls();
    if (onState) onState();
}

#ifdef VAVEVIV_CORE_TEST_HOOKS

// Calls the same methods as the user's controls but doesn't look at their enabled flags. An
// unknown action does nothing.
void ProjectRunView::navigateProbe(std::string_view action) {
    if (action == "start")
        run();
    else if (action == "stop")
        stop();
    else if (action == "preview")
        openPreview();
    else if (action == "copy-preview")
        copyLink();
    else if (action == "in-app-preview")
        toggleInAppPreview();
    else if (action == "configure") {
        // Sets both flags instead of calling openConfiguration(), which would close the form when
        // it is already open.
        detailsShown_ = true;
        configurationShown_ = true;
        updateControls();
    } else if (action == "configuration-end") {
        if (onRevealSave) onRevealSave();
    } else if (action == "draft")
        editDraft(std::string(kDraftText), directoryDraft_, previewDraft_);
    else if (action == "save")
        save();
    else if (action == "discard")
        discardEdits();
    else if (action == "refresh")
        load();
    else if (action == "poll")
        poll();
    else if (action == "details")
        toggleDetails();
    else if (action == "retry-free-port")
        retryOnFreePort();
    else if (action == "reclaim-port")
        reclaimPortAndRetry();
    else if (action == "clear-output")
        clearOutput();
    else if (action == "repair")
        repair();
    else if (action == "automatic")
        toggleAutomaticRepair(!automaticRepairOn_);
}

// Mixes two moments: the values from controls_ date from the last updateControls(), while the
// state, target count and preview readiness are read now. The output is the start of the console
// text, not its end.
Json ProjectRunView::diagnostics() const {
    const Json* heal = healing();
    return {
        {"targets", options_.size()},
        {"state", state()},
        {"status", controls_.status},
        {"command", controls_.command},
        {"output", std::string(prefixGraphemes(consoleText_, kDiagnosticOutputCharacters))},
        {"previewEnabled", controls_.preview.enabled},
        {"previewReady", isPreviewReady()},
        {"runEnabled", controls_.run.enabled},
        {"stopEnabled", controls_.stop.enabled},
        {"draftChanged", draftChanged_},
        {"statusKnown", statusKnown_},
        {"detailsVisible", detailsShown_},
        {"repairVisible", controls_.repair.visible},
        {"repairEnabled", controls_.repair.enabled},
        {"repairTitle", controls_.repair.title},
        {"retryFreePortVisible", controls_.retryFreePort.visible},
        {"reclaimPortVisible", controls_.reclaimPort.visible},
        {"automaticEnabled", automaticRepairOn_},
        {"automaticVisible", controls_.automaticRepairVisible},
        {"healingPhase", heal ? runViewTextOr(*heal, "phase", "") : std::string()},
        {"healingAttempts", heal ? jsonInteger(*heal, "attempts").value_or(0) : 0},
        {"inAppPreviewVisible", isInAppPreviewVisible()},
        {"inAppPreviewEnabled", inAppPreviewEnabled_},
    };
}

#endif

} // namespace vaveviv::core
