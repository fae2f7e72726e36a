/*
 * Turns the run records handed to `update` into the state the panel draws: it picks the run to
 * follow, decodes its activities, then derives the banner, motion, expansion and rows in that
 * order. A pinned run wins over the projection's own choice for as long as its record is listed.
 * Search and filter changes rerun only the row step, and `tick` only lays a waiting text over the
 * banner's detail line. Screen work goes to `surface_`, which may be null, so it is tested before
 * a call.
 */
#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"

#include <algorithm>
#include <cmath>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughTimeline.hpp"

namespace vaveviv::core {

namespace {

// An output silence this long is worth saying in the banner.
constexpr std::int64_t kIdleOutputNoteMs = 10000;
// Liveness: how long before the banner says that nothing arrived.
constexpr std::int64_t kFirstEventWaitSeconds = 3;
constexpr std::int64_t kSilenceSeconds = 30;
constexpr std::int64_t kStopWaitSeconds = 5;

// Waiting for approval counts as live, so the run keeps its "Connection lost" banner when the link
// drops. `updateMotion` uses a narrower test and leaves that state out.
bool isLiveState(std::string_view state) {
    return state == "running" || state == "cancelling" || state == "awaiting_approval";
}

// Tests an activity's status, whereas `isLiveState` tests the state of a run; the two vocabularies
// do not overlap.
bool isActiveRunStatus(std::string_view status) {
    return status == "started" || status == "in_progress";
}

// The first activity with the greatest sequence among those `keep` accepts.
template <typename Keep>
const WalkthroughActivity* newest(const std::vector<WalkthroughActivity>& activities, Keep keep) {
    // The strict comparison keeps the earlier of two equal sequences. The result points into
    // `activities` and is null when nothing is accepted, so it must not outlive the vector.
    const WalkthroughActivity* best = nullptr;
    for (const auto& activity : activities)
        if (keep(activity) && (best == nullptr || activity.sequence > best->sequence))
            best = &activity;
    return best;
}

// A positive, finite number, else 0.
double positive(std::optional<double> value) {
    // NaN and infinity end up as 0 too, which `tick` reads as "no time known".
    return value && std::isfinite(*value) && *value > 0 ? *value : 0;
}

std::string seconds(std::int64_t n) { return formatInteger(n) + "s"; }

} // namespace

// Maps a state to title, symbol and detail without touching the model, so it can be called for a
// record that is not selected. `run` may be null; only the queued and failed branches look at it.
WalkthroughBanner WalkthroughPanelModel::banner(
    const Json* run, std::string_view state, const std::vector<WalkthroughActivity>& activities) {
    // A queued run has two faces: "Up next" while it has recorded nothing, and "Starting" once it
    // has activities or a positive activity count, even though its state still says queued.
    if (state == "queued") {
        if (run == nullptr || !WalkthroughProjection::startingFromQueue(*run))
            return {"Up next", "clock",
                    "Waiting for the current instruction. No work has started."};
        // While the workspace snapshot is the only thing reported, its latest message is more
        // exact than the fixed sentence. `captureWait` gives nothing as soon as another scope
        // appears.
        const auto capture = WalkthroughProjection::captureWait(activities);
        return {"Starting", "bolt",
                capture.value_or("Preparing this instruction in your workspace.")};
    }
    if (state == "awaiting_approval")
        return {"Your review is needed", "hand.raised",
                "This operation is paused until you allow or deny it."};
    if (state == "cancelling")
        return {"Stopping safely", "stop.circle",
                "Waiting for the agent to confirm it has stopped."};
    if (state == "completed")
        return {"Response ready", "checkmark.circle",
                "Continue in the conversation. Review any workspace changes before using them."};
    if (state == "failed") {
        // The same reading of the verification as the evidence line, so the two never
        // disagree about one outcome.
        const auto* verification =
            run != nullptr ? WorkspaceVerificationPresentation::status(*run) : nullptr;
        // The edits were made but did not pass their check, so this wording differs from that of
        // an instruction that failed outright. A null `run` or another verification status falls
        // through to the general text.
        if (verification != nullptr &&
            (*verification == "failed" || *verification == "unavailable"))
            return {"Changes need more work", "exclamationmark.circle",
                    "Your changes are saved. ZIVI can continue checking and repairing them."};
        return {"Instruction failed", "exclamationmark.circle",
                "The recorded work is preserved. ZIVI can continue from here."};
    }
    if (state == "interrupted" || state == "timed_out")
        return {"Work was interrupted", "pause.circle",
                "The last recorded activity is preserved. Nothing was restarted."};
    if (state == "cancelled")
        return {"Stopped", "stop.circle",
                "Existing edits are retained. Send a follow-up to continue."};
    if (state == "running") {
        // Turn activities are set aside here because a step in progress says more about the
        // current work than the turn around it.
        const auto* active = newest(activities, [](const WalkthroughActivity& a) {
            return isActiveRunStatus(a.status) && a.scope != "turn";
        });
        if (active == nullptr) {
            // Before the first step the engine still reports the turn (connecting, waiting on
            // the model): its last word is the stage, not "Starting".
            const auto* turn = newest(activities, [](const WalkthroughActivity& a) {
                return a.scope == "turn" && isActiveRunStatus(a.status);
            });
            if (turn == nullptr)
                return {"Starting", "bolt", "Preparing this instruction in your workspace."};
            return {turn->stage(), turn->symbol(), turn->message};
        }
        // The note may come from a turn activity that is no longer active; having a detail text is
        // enough.
        const auto* note = newest(activities, [](const WalkthroughActivity& a) {
            return a.scope == "turn" && !a.detail.empty();
        });
        std::string detail = active->message;
        // A turn note is added only if it is later than the step. With the step at sequence 10, a
        // note at 12 is appended, while one at 8 describes earlier work and is left out.
        if (note != nullptr && note->sequence > active->sequence) detail += " · " + note->detail;
        // The silence is added once it reaches ten seconds, unless the text already mentions it.
        // The division drops the fraction, so 12500 ms reads "12s".
        if (active->outputIdleMs && *active->outputIdleMs >= kIdleOutputNoteMs &&
            !containsIgnoringCase(detail, "no new") && !containsIgnoringCase(detail, "quiet"))
            detail += " · No new command output for " + seconds(*active->outputIdleMs / 1000);
        return {active->stage(), active->symbol(), detail};
    }
    // Reached with an empty state, which is what `update` passes when there is no run, and with
    // any state not named above.
    return {std::string(kReadyTitle), "text.bubble", std::string(kReadyDetail)};
}

// The order matters: selection comes first, since a new run clears the per-run sets; then the
// activities, which the banner, expansion and rows read. `onSelection` is raised last, when the
// model already holds the new run.
void WalkthroughPanelModel::update(const std::vector<Json>& runs, bool connected) {
    // The old values are kept before they are overwritten, because the end of this method compares
    // them to decide whether existing cells need configuring again.
    const bool wasConnected = connected_;
    const bool wasLive = runIsLive_;
    const std::string previousState = selectedState_;
    connected_ = connected;
    recordedRuns_ = runs;

    const auto hasID = [&](const std::string& id) {
        return std::ranges::any_of(runs, [&](const Json& run) {
            const auto* text = jsonText(run, "id");
            return text != nullptr && *text == id;
        });
    };
    // A pin whose record has left the list is dropped, so the panel goes back to following the
    // projection's choice instead of showing nothing.
    if (pinnedID_ && !hasID(*pinnedID_)) pinnedID_.reset();

    // Chosen from `recordedRuns_`, not from `runs`, so the pointer leads into storage the model
    // owns. It stays valid only until that vector is assigned again.
    const Json* run = WalkthroughProjection::preferredRun(
        recordedRuns_, pinnedID_ ? std::optional<std::string_view>(*pinnedID_) : std::nullopt);
    // A record that is no object, or an empty one, is handled as no run at all, which leads to the
    // ready banner.
    if (run != nullptr && (!run->is_object() || run->empty())) run = nullptr;
    std::optional<std::string> id;
    if (run != nullptr)
        if (const auto* text = jsonText(*run, "id")) id = *text;

    // Both ids may be absent, and then nothing changed. An update of the same run keeps the
    // reader's search, filter and expanded rows.
    const bool runChanged = id != selectedID_;
    if (runChanged) {
        selectedID_ = id;
        expanded_.clear();
        seenIssues_.clear();
        seenPreviews_.clear();
        autoExpanded_.clear();
        loadMessage_.reset();
        clearListControls();
    }

    const auto* state = run != nullptr ? jsonText(*run, "state") : nullptr;
    selectedState_ = state != nullptr ? *state : std::string();
    runIsLive_ = isLiveState(selectedState_);
    // Activities are decoded afresh on each update, so pointers and references into the old vector
    // end here. Ids carry expansion and row identity across updates.
    allActivities_ = run != nullptr
                         ? WalkthroughTimeline::toldOnce(WalkthroughProjection::activities(*run))
                         : std::vector<WalkthroughActivity>{};

    progressSummary_ = WalkthroughProjection::progressSummary(allActivities_, runIsLive_);
    // The prefix marks numbers that can no longer be confirmed. An empty summary stays empty, so
    // the prefix never stands alone.
    if (!connected_ && runIsLive_ && !progressSummary_.empty())
        progressSummary_ = "Last recorded · " + progressSummary_;

    const auto* latest = newest(allActivities_, [](const WalkthroughActivity&) { return true; });
    newestTimestamp_ = latest != nullptr ? positive(latest->timestamp) : 0;
    runStartedAt_ = 0;
    // `createdAt` is used only when `startedAt` is absent or not a number; a `startedAt` of zero
    // or less gives 0 and does not fall back.
    if (run != nullptr) {
        if (const auto started = jsonNumber(*run, "startedAt"))
            runStartedAt_ = positive(started);
        else
            runStartedAt_ = positive(jsonNumber(*run, "createdAt"));
    }

    auto shown = banner(run, selectedState_, allActivities_);
    // Losing the link replaces the live banner because its claims may be out of date. A finished
    // run keeps its own banner, as its outcome is already recorded.
    if (!connected_ && runIsLive_)
        shown = {"Connection lost", "wifi.slash",
                 "Showing the last recorded activity. Reconnect to confirm the outcome."};
    stage_ = shown.title;
    stageSymbol_ = shown.symbol;
    stageDescription_ = shown.detail;
    // This also removes a waiting text left by `tick`; it comes back on the next tick if the
    // silence still holds.
    restoreDetail();

    updateMotion();

    // Run id and title together tell when the banner is new: the same title on another run counts
    // as a change, a new detail text under the same title does not.
    const std::string key = selectedID_.value_or("") + ":" + stage_;
    if (key != stageKey_ && visibleSurface_ && surface_ != nullptr)
        surface_->stageChanged(!reducesMotion());
    // Stored even while the panel is hidden, so a change that happened out of sight is not faded
    // in later.
    stageKey_ = key;

    // Runs before the rows are reloaded, so a surface that asks for heights during `rowsChanged`
    // gets the new expansion.
    if (!allActivities_.empty()) expandAutomatically();
    std::set<std::string> present;
    for (const auto& activity : allActivities_) present.insert(activity.id);
    // Ids that left the record are forgotten here. A preview that returns under the same id is
    // therefore treated as new.
    std::erase_if(seenPreviews_, [&](const std::string& a) { return !present.contains(a); });
    std::erase_if(expanded_, [&](const std::string& a) { return !present.contains(a); });

    const auto loaded = static_cast<std::int64_t>(allActivities_.size());
    const auto count = run != nullptr ? jsonInteger(*run, "activityCount") : std::nullopt;
    // The record may count more activities than it still carries: a count of 500 with 200 loaded
    // gives 500. The larger number wins, so the total never falls below what is loaded.
    recordedCount_ = std::max(count.value_or(loaded), loaded);

    evidence_ = run != nullptr ? WorkspaceVerificationPresentation::label(*run) + " · Not reviewed"
                               : "Files and changes open as read-only previews.";
    continuation_ = WorkspaceContinuation::latest(recordedRuns_);

    // A new run resets the table and its scroll position; further news of the same run changes
    // rows in place.
    reloadActivities(runChanged);
    // Comes after the row change, so the cells being configured match `visible_`. Link and live
    // state affect how rows look and measure even when their activities did not change.
    if ((wasConnected != connected_ || wasLive != runIsLive_ || previousState != selectedState_) &&
        surface_ != nullptr)
        surface_->rowsNeedConfiguring();
    if (runChanged && callbacks_.onSelection) callbacks_.onSelection(selectedID_);
}

// Opens rows that deserve attention without fighting the reader. The seen sets make each automatic
// opening happen once, and `autoExpanded_` holds the rows that may also be closed automatically.
void WalkthroughPanelModel::expandAutomatically() {
    for (const auto& activity : allActivities_)
        if (isIssueStatus(activity.status) && !seenIssues_.contains(activity.id)) {
            // An issue is opened the first time it is met. If the reader closes it, later updates
            // find it in `seenIssues_` and leave it closed.
            expanded_.insert(activity.id);
            seenIssues_.insert(activity.id);
        }
    // A row opened for its live preview closes once its activity or the run ends. `toggle` and
    // `inspected` take the id out of `autoExpanded_`, so a row the reader has handled is skipped
    // here.
    for (const auto& activity : allActivities_) {
        if (!autoExpanded_.contains(activity.id)) continue;
        if (isActiveRunStatus(activity.status) && runIsLive_) continue;
        autoExpanded_.erase(activity.id);
        // A step that ended in an issue stays open, because the first loop may just have opened it
        // and its output explains the problem.
        if (!isIssueStatus(activity.status)) expanded_.erase(activity.id);
    }
    for (const auto& activity : allActivities_) {
        if (!activity.preview || seenPreviews_.contains(activity.id)) continue;
        if (runIsLive_ && isActiveRunStatus(activity.status)) {
            expanded_.insert(activity.id);
            autoExpanded_.insert(activity.id);
        }
        // Marked as seen even when it was not opened. A preview first met after its step ended
        // therefore stays closed for good, while a running one is opened now and closed by the
        // loop above on a later update.
        seenPreviews_.insert(activity.id);
    }
}

void WalkthroughPanelModel::clearListControls() {
    search_.clear();
    filter_ = WalkthroughFilter::all;
}

// Forgets the selection and all that hangs on it, but calls no surface method and leaves the
// loaded activities and rows in place until the next `update`. With `selectedID_` empty, that
// update treats a run with an id as newly selected.
void WalkthroughPanelModel::reset() {
    pinnedID_.reset();
    selectedID_.reset();
    expanded_.clear();
    seenIssues_.clear();
    seenPreviews_.clear();
    autoExpanded_.clear();
    clearListControls();
    loadMessage_.reset();
    newestTimestamp_ = 0;
    runStartedAt_ = 0;
}

void WalkthroughPanelModel::followCurrentInstruction() {
    if (!pinnedID_) return;
    pinnedID_.reset();
    clearListControls();
    // `update` takes a reference and assigns it to `recordedRuns_`; the copy keeps its argument
    // apart from the member it overwrites.
    const auto runs = recordedRuns_;
    update(runs, connected_);
}

// An id that is not in the recorded list is ignored, so the pin names a known run at the time it
// is set. The selection itself changes inside `update`.
void WalkthroughPanelModel::selectRecordedRun(const std::string& run) {
    const bool known = std::ranges::any_of(recordedRuns_, [&](const Json& record) {
        const auto* id = jsonText(record, "id");
        return id != nullptr && *id == run;
    });
    if (!known) return;
    pinnedID_ = run;
    clearListControls();
    const auto runs = recordedRuns_;
    update(runs, connected_);
}

std::optional<std::size_t> WalkthroughPanelModel::rowOf(const std::string& activity) const {
    for (std::size_t row = 0; row < visible_.size(); ++row)
        if (visible_[row].id == activity) return row;
    return std::nullopt;
}

void WalkthroughPanelModel::selectActivity(const std::string& activity, bool expand) {
    // The activity exists but the search or filter hides it, so both are cleared to give it a row.
    // An unknown id leaves the reader's filters alone.
    if (!rowOf(activity) &&
        std::ranges::any_of(allActivities_, [&](const auto& a) { return a.id == activity; })) {
        clearListControls();
        // The scroll position is kept here, because `revealRow` is about to move to the wanted
        // row.
        reloadActivities(false);
    }
    const auto row = rowOf(activity);
    if (!row) return;
    if (expand) expanded_.insert(activity);
    if (surface_ != nullptr) surface_->revealRow(*row);
}

void WalkthroughPanelModel::restoreDetail() {
    stageDetail_ = stageDescription_;
    stageTitleTooltip_.reset();
}

// Compares the clock with the newest activity, or with the run's start when no activity has a
// time. `now` is in milliseconds; with a base of 1000000 and `now` at 1031500 the wait is 31.5 s,
// floored to 31, which passes the silence limit.
void WalkthroughPanelModel::tick(std::int64_t now) {
    // Times may come as seconds or milliseconds; both are read as the same instant.
    const double newest = timestampMilliseconds(newestTimestamp_).value_or(0);
    const double base = newest > 0 ? newest : timestampMilliseconds(runStartedAt_).value_or(0);
    // A base later than `now`, as when two clocks differ, counts as no wait instead of a negative
    // one.
    const auto n = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::floor((static_cast<double>(now) - base) / 1000.0)));
    std::optional<std::string> liveness;
    // Without a link, silence says nothing about the work, so no waiting text is shown and the
    // banner's own detail returns.
    if (selectedState_ == "running" && base > 0 && connected_) {
        // The long silence is tested first, so from 30 seconds on it replaces the first-event
        // text. Between 3 and 29 seconds a text appears only if no activity time is known.
        if (n >= kSilenceSeconds)
            liveness = "No activity update for " + seconds(n) +
                       ". The operation may still be running. Stop remains available.";
        else if (newest == 0 && n >= kFirstEventWaitSeconds)
            liveness =
                stageDescription_ + " · Waiting " + seconds(n) + " for the first activity event…";
    } else if (selectedState_ == "cancelling" && base > 0 && connected_ && n >= kStopWaitSeconds) {
        // The stop confirmation has its own shorter limit of five seconds, measured from the last
        // activity and not from the stop request.
        liveness = "Waiting " + seconds(n) + " for the agent to confirm it has stopped…";
    }
    if (!liveness) {
        restoreDetail();
        return;
    }
    stageDetail_ = *liveness;
    // The full text is also given as a tooltip, which `restoreDetail` removes again.
    stageTitleTooltip_ = *liveness;
}

void WalkthroughPanelModel::setRecoveryAvailability(bool supported, bool enabled,
                                                    std::string hint) {
    recoverySupported_ = supported;
    recoveryEnabled_ = enabled;
    recoveryHint_ = std::move(hint);
}

void WalkthroughPanelModel::setLoadMessage(std::optional<std::string> message) {
    loadMessage_ = std::move(message);
}

void WalkthroughPanelModel::setSurfaceVisible(bool visible) {
    visibleSurface_ = visible;
    updateMotion();
}

// The click methods and `update` test each callback before calling it, so later actions raise
// nothing. The surface pointer is kept.
void WalkthroughPanelModel::dispose() { callbacks_ = {}; }

void WalkthroughPanelModel::setSystemReducesMotion(bool reduce) {
    systemReducesMotion_ = reduce;
    updateMotion();
}

void WalkthroughPanelModel::setReduceMotionOverride(std::optional<bool> reduce) {
    reduceMotionOverride_ = reduce;
    updateMotion();
}

// An override wins in both directions: `false` allows motion even when the system asks for less,
// and an empty one hands the choice back to the system setting.
bool WalkthroughPanelModel::reducesMotion() const {
    return reduceMotionOverride_.value_or(systemReducesMotion_);
}

// Must run after any change to state, link, visibility or motion setting. Awaiting approval does
// not animate, because the work is paused. The surface is told the result even if it is the same
// as before.
void WalkthroughPanelModel::updateMotion() {
    isAnimating_ = (selectedState_ == "running" || selectedState_ == "cancelling") && connected_ &&
                   visibleSurface_ && !reducesMotion();
    if (surface_ != nullptr) surface_->motionChanged(isAnimating_);
}

void WalkthroughPanelModel::setSearch(std::string text) {
    search_ = std::move(text);
    reloadActivities(true);
}

void WalkthroughPanelModel::setFilter(WalkthroughFilter filter) {
    filter_ = filter;
    reloadActivities(true);
}

// The result tells the caller whether Escape was used up. A filter alone, with an empty search
// field, is enough to count as something to reset.
bool WalkthroughPanelModel::escapeInSearch() {
    if (search_.empty() && filter_ == WalkthroughFilter::all) return false;
    clearListControls();
    reloadActivities(true);
    return true;
}

void WalkthroughPanelModel::clearFilters() {
    clearListControls();
    reloadActivities(true);
}

void WalkthroughPanelModel::toggle(const std::string& activity) {
    // The reader has now decided about this row, so `expandAutomatically` must no longer close it.
    autoExpanded_.erase(activity);
    // `erase` returns how many ids it removed; zero means the row was closed, so it is opened.
    if (!expanded_.erase(activity)) expanded_.insert(activity);
    if (const auto row = rowOf(activity); row && surface_ != nullptr) surface_->rowToggled(*row);
}

void WalkthroughPanelModel::inspected(const std::string& activity) {
    autoExpanded_.erase(activity);
}

// Rebuilds the visible rows from activities, filter, search and live state. The change is worked
// out while `visible_` still holds the old rows, and the surface is called after the swap, so what
// it asks the model matches the new table.
void WalkthroughPanelModel::reloadActivities(bool resetScroll) {
    auto rows = WalkthroughTimeline::rows(allActivities_, filter_, search_, runIsLive_);
    WalkthroughRowsChange change;
    change.previousIds = WalkthroughTimeline::ids(visible_);
    if (resetScroll) {
        change.kind = WalkthroughRowsChange::Kind::reset;
    } else {
        change.kind = WalkthroughRowsChange::Kind::incremental;
        change.difference =
            WalkthroughTimeline::difference(change.previousIds, WalkthroughTimeline::ids(rows));
        change.changed = WalkthroughTimeline::changedRows(visible_, rows);
    }
    visible_ = std::move(rows);
    if (surface_ != nullptr) surface_->rowsChanged(change);
}

void WalkthroughPanelModel::clickChanges() const {
    if (callbacks_.onChanges) callbacks_.onChanges();
}

void WalkthroughPanelModel::clickOutput() const {
    // Without a selected run there is no id to hand over, so the click does nothing.
    if (selectedID_ && callbacks_.onOutput) callbacks_.onOutput(*selectedID_);
}

void WalkthroughPanelModel::clickReview() const {
    if (callbacks_.onReview) callbacks_.onReview();
}

void WalkthroughPanelModel::clickRetry() const {
    if (callbacks_.onRetryLoad) callbacks_.onRetryLoad();
}

void WalkthroughPanelModel::clickContinue() const {
    // The offer is tested again at the click, since link, selection or recovery support may have
    // changed since the button was drawn.
    if (continuationVisible() && continuationEnabled() && continuation_ && callbacks_.onContinue)
        callbacks_.onContinue(*continuation_);
}

void WalkthroughPanelModel::openFile(const std::string& path) const {
    if (callbacks_.onOpenFile) callbacks_.onOpenFile(path);
}

StageTint WalkthroughPanelModel::stageTint() const {
    if (selectedState_ == "failed") return StageTint::red;
    if (selectedState_ == "awaiting_approval") return StageTint::orange;
    return StageTint::accent;
}

std::string WalkthroughPanelModel::evidence() const { return evidence_; }

// The continuation is taken from all recorded runs, so it is offered only while its own run is the
// one on display.
bool WalkthroughPanelModel::continuationVisible() const {
    return recoverySupported_ && continuation_ && selectedID_ && continuation_->run == *selectedID_;
}

std::string WalkthroughPanelModel::continuationTitle() const {
    return continuation_ ? continuation_->title : std::string("Continue work");
}

std::string WalkthroughPanelModel::emptyText() const {
    return WalkthroughTimeline::emptyText(filtering(), selectedID_.has_value(), runIsLive_);
}

WalkthroughTimeline::Coverage WalkthroughPanelModel::coverage() const {
    return WalkthroughTimeline::coverage(allActivities_, visible_.size(), recordedCount_,
                                         loadMessage_, filtering());
}

double WalkthroughPanelModel::rowHeight(std::size_t row, double tableWidth,
                                        const WalkthroughTimeline::TextMeasurer& measure) const {
    // An offset past the end passes a null activity on to the timeline, and the expansion test is
    // then skipped.
    const auto* activity = row < visible_.size() ? &visible_[row] : nullptr;
    return WalkthroughTimeline::rowHeight(activity, activity && expanded_.contains(activity->id),
                                          tableWidth, runIsLive_, connected_, paused(), measure);
}

#ifdef VAVEVIV_CORE_TEST_HOOKS
void WalkthroughPanelModel::navigateProbe(std::string_view action) {
    if (action == "expand") {
        if (visible_.empty()) return;
        expanded_.insert(visible_.front().id);
        // Expansion changes no ids, so the previous ids equal the present ones and the table is
        // reloaded in place.
        if (surface_ != nullptr)
            surface_->rowsChanged({WalkthroughRowsChange::Kind::wholeTable,
                                   WalkthroughTimeline::ids(visible_),
                                   {},
                                   {}});
    } else if (action == "issues") {
        setFilter(WalkthroughFilter::issues);
    } else if (action == "history") {
        if (recordedRuns_.empty()) return;
        if (const auto* id = jsonText(recordedRuns_.front(), "id")) {
            // The id is copied because selecting the run assigns `recordedRuns_`, the storage that
            // `id` points into.
            const std::string run = *id;
            selectRecordedRun(run);
        }
    } else if (action == "follow") {
        followCurrentInstruction();
    } else if (action == "file") {
        for (const auto& activity : allActivities_)
            if (!activity.files.empty()) {
                openFile(activity.files.front());
                return;
            }
    } else if (action == "reduced") {
        setReduceMotionOverride(true);
    } else if (action == "continue") {
        clickContinue();
    }
}

Json WalkthroughPanelModel::diagnostics() const {
    return Json{{"progressSummary", progressSummary_},
                {"filter", std::string(rawValue(filter_))},
                {"coverage", coverage().text},
                {"selectedRun", selectedID_.value_or("")},
                {"pinnedRun", pinnedID_.value_or("")},
                {"stage", stage_},
                {"animating", isAnimating_},
                {"visibleActivities", visible_.size()},
                {"expandedActivities", expanded_.size()},
                {"reduceMotion", reducesMotion()},
                {"continuationVisible", continuationVisible()},
                {"continuationEnabled", continuationEnabled()},
                {"continuationTitle", continuationTitle()}};
}
#endif

} // namespace vaveviv::core
