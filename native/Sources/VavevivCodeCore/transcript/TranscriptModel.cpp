// The transcript derived from the run records and side questions: the records' bounds and
// merging, the rows, their activity, diff and streaming rows, the table update and the turn
// rail.
#include "VavevivCodeCore/transcript/TranscriptModel.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughTimeline.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

namespace vaveviv::core {

namespace {

// Corrective tasks past the eighth are left out of the answer text, and no line there says so.
constexpr std::size_t kMaxCorrectiveTasks = 8;
// The limit is inclusive and serves both the summary line and the single steps, so an active call
// idle for exactly 5000 ms already reads "Quiet 5s" in both places.
constexpr std::int64_t kQuietAfterMs = 5000;

std::string transcriptTextOr(const Json& object, std::string_view key, std::string_view fallback) {
    const auto* text = jsonText(object, key);
    return text ? *text : std::string(fallback);
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
    const auto* text = jsonText(object, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// The raw-record twin of the `scope == "turn"` test on decoded activities. activityRows filters
// its steps with this one, and a record without metadata or without a scope counts as a step.
bool rawTurnLevel(const Json& activity) {
    const auto* metadata = jsonMember(activity, "metadata");
    const auto* scope = metadata ? jsonText(*metadata, "scope") : nullptr;
    return scope && *scope == "turn";
}

// The element with the highest sequence; the first of equals.
template <typename T, typename Sequence>
const T* latest(const std::vector<const T*>& items, Sequence sequence) {
    const T* best = nullptr;
    // An empty list leaves the result null, and callers read that as "no such activity". The
    // strict comparison keeps the earlier of two items with the same sequence.
    for (const auto* item : items)
        if (!best || sequence(*item) > sequence(*best)) best = item;
    return best;
}

std::int64_t decodedSequence(const WalkthroughActivity& activity) { return activity.sequence; }

// " · Undone" for a turn whose edits were reverted after it ended.
// An activity of the model's stream (its thinking, planning or draft of a call), as opposed to
// a step that runs in the workspace.
bool streamedByTheModel(const WalkthroughActivity& activity) {
    // Used for a run that is paused or stopping: activities matched here are passed over when the
    // summary line looks for what is still at work.
    return activity.kind() == WalkthroughActivity::Kind::draft || activity.phase == "planning" ||
           activity.phase == "thinking" || activity.phase == "responding" ||
           activity.phase == "connecting";
}

std::string undoneMark(const Json& run) {
    return jsonBool(run, "undone") == true ? std::string(" · Undone") : std::string();
}
// A record without a sequence counts as 0, so it loses to any record with a positive one.
std::int64_t rawSequence(const Json& activity) {
    return jsonInteger(activity, "sequence").value_or(0);
}

// The division drops the fraction: 5999 ms reads "Quiet 5s".
std::string quietFact(std::int64_t idleMs) { return "Quiet " + formatInteger(idleMs / 1000) + "s"; }

// Any one of three signs is enough: the kind, a metadata key or the start of the message. The kind
// is searched for the word anywhere inside it, while the message must begin with the exact word
// and a space, so "Workers ready" does not match.
bool fromSwarmWorker(const Json& activity) {
    const auto* kind = jsonText(activity, "kind");
    if (kind &&
        (kind->find("swarm") != std::string::npos || kind->find("worker") != std::string::npos))
        return true;
    if (const auto* metadata = jsonObject(activity, "metadata"))
        if (metadata->contains("swarm") || metadata->contains("worker")) return true;
    const auto* message = jsonText(activity, "message");
    return message && (message->starts_with("Worker ") || message->starts_with("Subagent "));
}

// Joins the facts in a fixed order: verification label, model, autonomy, review. A review marked
// "unavailable" wins over a recorded decision, and with neither the line ends in "Not reviewed".
std::string verificationLine(const Json& run) {
    auto line = WorkspaceVerificationPresentation::label(run);
    if (const auto* selection = jsonMember(run, "modelSelection"))
        if (const auto* model = jsonText(*selection, "model")) line += " · Model: " + *model;
    if (const auto* authority = jsonText(run, "executionAuthority");
        authority && *authority == "autonomous")
        line += " · Autonomous";
    const auto* review = jsonText(run, "review");
    if (review && *review == "unavailable")
        line += " · Critical review unavailable";
    else if (const auto* decision = jsonText(run, "criticalReviewDecision"))
        line += " · Critical review · " + *decision;
    else
        line += " · Not reviewed";
    return line;
}

std::string answerText(const Json& run, const std::string& response) {
    auto text = response;
    if (jsonMember(run, "reviewOf")) return text; // a review gets no review sections itself
    const auto* review = jsonText(run, "review");
    const auto* report = jsonText(run, "criticalReviewReport");
    // A response that already holds this sentence does not get the report appended. The review
    // must also be "complete" and have a report; a missing decision is replaced by a phrase and
    // does not suppress the section.
    if (review && *review == "complete" && report &&
        response.find("Critical completion review requires action") == std::string::npos) {
        text += "\n\nCritical completion review · " +
                transcriptTextOr(run, "criticalReviewDecision", "Decision unavailable") + "\n" +
                *report;
    }
    // One entry that is not an object suppresses the whole section, so the loop below can read
    // each entry as a task without checking it again.
    if (const auto* tasks = jsonArray(run, "criticalReviewCorrectiveTasks");
        tasks && !tasks->empty() &&
        std::all_of(tasks->begin(), tasks->end(), [](const Json& t) { return t.is_object(); })) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < tasks->size() && i < kMaxCorrectiveTasks; ++i) {
            const auto& task = (*tasks)[i];
            // A task without any fields still gives a readable entry: the priority falls back to
            // "medium", the title to "Corrective task", and the description line holds just its
            // indent.
            lines.push_back("• [" + capitalizedWords(transcriptTextOr(task, "priority", "medium")) +
                            "] " + transcriptTextOr(task, "title", "Corrective task") + " · " +
                            transcriptTextOr(task, "recommendedSpecialist", "diridu_implementer") +
                            "\n  " + transcriptTextOr(task, "description", ""));
        }
        text += "\n\nCorrective tasks\n" + joined(lines, "\n");
    }
    if (const auto* roadmap = jsonMember(run, "criticalReviewRoadmap");
        roadmap && roadmap->is_object()) {
        if (const auto* formation = jsonMember(*roadmap, "remedialFormation");
            formation && formation->is_object()) {
            // Underscores in the status become spaces, so "partly_done" reads "partly done".
            text += "\n\nRemedial specialist formation · " +
                    replaced(transcriptTextOr(*formation, "status", "recorded"), '_', ' ');
            const auto remaining = jsonTextList(jsonMember(*formation, "undispatchedTaskIds"));
            if (remaining && !remaining->empty())
                text += " · " + formatInteger(static_cast<std::int64_t>(remaining->size())) +
                        " task(s) remain in the roadmap";
        }
    }
    return text;
}

// A run without a state is not terminal, so trimRecordedRuns keeps it.
bool isTerminal(const Json& run) {
    const auto* state = jsonText(run, "state");
    return state && TranscriptModel::terminalStates().contains(*state);
}

// finishRows adds this row when nothing else is left to show, so the table is not empty after a
// rebuild. It is not a user row; turnItems lets it through by its id.
TranscriptRow welcomeRow() {
    TranscriptRow row;
    row.id = std::string(TranscriptModel::kWelcomeId);
    row.title = "What would you like to work on?";
    row.text = "Describe what you want to build, fix, or understand. ZIVI will work with you "
               "here.\n\nFollow its activity in Walkthrough. Browse project files and review "
               "changes in Task context.";
    return row;
}

} // namespace

// The references are kept as plain pointers, so the host, closing state, notices and conversation
// must outlive the model or its last use before detach. `main` may be null; scheduleRebuild then
// does nothing.
TranscriptModel::TranscriptModel(MainQueue* main, TranscriptHost& host, const Closing& closing,
                                 Notices& notices, const ConversationState& conversation,
                                 std::string folder)
    : main_(main), host_(&host), windowClosing_(&closing), notices_(&notices),
      conversation_(&conversation), folder_(std::move(folder)) {}

// The set is built once, on first use. "queued" and "awaiting_approval" are not in it, so such
// runs are not counted by the trimming of finished runs.
const std::set<std::string, std::less<>>& TranscriptModel::terminalStates() {
    static const std::set<std::string, std::less<>> states = {"completed", "failed", "cancelled",
                                                              "timed_out", "interrupted"};
    return states;
}

// Cancels the pending rebuild but leaves the rows, the runs and the host pointer as they are;
// letting go of the host is the work of detach.
void TranscriptModel::dispose() {
    if (layoutTimer_ && main_) main_->cancel(*layoutTimer_);
    layoutTimer_.reset();
}

// The pointer refers into the row list, which each rebuild replaces, so it must not be kept across
// a rebuild.
const TranscriptRow* TranscriptModel::row(std::size_t index) const {
    return index < rows_.size() ? &rows_[index] : nullptr;
}

bool TranscriptModel::rowExpanded(std::size_t index) const {
    return index < rows_.size() && expandedActions_.contains(rows_[index].id);
}

void TranscriptModel::toggleRow(std::size_t index) {
    if (index >= rows_.size()) return;
    // The id is copied because rebuildRows replaces the row list. Erasing tells whether the row
    // was expanded: nothing erased means it was collapsed, so its id is inserted.
    const auto id = rows_[index].id;
    if (!expandedActions_.erase(id)) expandedActions_.insert(id);
    rebuildRows();
}

void TranscriptModel::openRowCheckpoint(std::size_t index) {
    if (host_ && index < rows_.size() && rows_[index].checkpoint)
        host_->showCheckpoint(*rows_[index].checkpoint);
}

void TranscriptModel::openRowAction(std::size_t index) {
    if (!host_ || index >= rows_.size()) return;
    // The row is copied so that its ids stay valid if the host rebuilds the transcript while it
    // opens the walkthrough. The activity id may be empty, in which case just the run is named.
    const auto row = rows_[index];
    host_->showInWalkthrough(row.runID, row.activityID);
}

void TranscriptModel::openRowDiff(std::size_t index) {
    if (host_ && index < rows_.size() && rows_[index].diffFile)
        host_->showDiff(*rows_[index].diffFile);
}

// --- The run records ---------------------------------------------------------------------------

void TranscriptModel::mergeRun(const Json& run) {
    if (!run.is_object() || run.empty()) return;
    const auto* id = jsonText(run, "id");
    // A run needs a text id, since the id is the key for finding its stored record. Runs the host
    // reports as restored away are ignored, so a late record does not bring them back.
    if (!id || (host_ && host_->restoredAway(run))) return;
    const auto found = std::find_if(runs_.begin(), runs_.end(), [&](const Json& stored) {
        const auto* storedId = jsonText(stored, "id");
        return storedId && *storedId == *id;
    });
    if (found == runs_.end()) {
        runs_.push_back(WalkthroughProjection::bounded(run));
        trimRecordedRuns();
        return;
    }
    const auto incoming = jsonInteger(run, "revision");
    const auto stored = jsonInteger(*found, "revision");
    // Records may arrive out of order. With revision 7 stored, an incoming 6 is ignored and
    // another 7 is merged; when either side has no revision the record is merged too.
    if (incoming && stored && *incoming < *stored) return;
    *found = WalkthroughProjection::merged(*found, run);
    // Trimming runs after a merge as well, because the merge may have turned a running record into
    // a finished one and so pushed the count over the limit.
    trimRecordedRuns();
}

// Keeps the last finished runs in list order, which is the order in which they were first seen.
// Two over the limit means that the first two finished ones go; unfinished runs stay whatever
// their number.
void TranscriptModel::trimRecordedRuns() {
    std::vector<const std::string*> finished;
    for (const auto& run : runs_)
        if (isTerminal(run)) finished.push_back(jsonText(run, "id"));
    if (finished.size() <= kRetainedFinishedRuns) return;
    // The ids are copied into this set because `finished` points into the elements of runs_, and
    // erase_if moves those elements while it works.
    std::set<std::string, std::less<>> kept;
    for (std::size_t i = finished.size() - kRetainedFinishedRuns; i < finished.size(); ++i)
        if (finished[i]) kept.insert(*finished[i]);
    std::erase_if(runs_, [&](const Json& run) {
        if (!isTerminal(run)) return false;
        const auto* id = jsonText(run, "id");
        return !kept.contains(id ? *id : std::string());
    });
}

void TranscriptModel::scheduleRebuild() {
    // Activity arrives many times a second: one rebuild covers all that came in between, and
    // a window nobody sees waits until it is shown again.
    if (!host_) return;
    const auto visibility = host_->windowVisibility();
    if (visibility == TranscriptHost::Visibility::unseen) return;
    // A pending timer is left as it is and not pushed back, so a steady stream of activity cannot
    // postpone the rebuild forever.
    if (layoutTimer_ || !main_) return;
    const auto delay =
        visibility == TranscriptHost::Visibility::key
            ? std::chrono::duration_cast<MainQueue::Duration>(kKeyRebuildDelay)
            : std::chrono::duration_cast<MainQueue::Duration>(kBackgroundRebuildDelay);
    // The queued call holds a weak pointer, so it neither keeps the model alive nor touches a
    // destroyed one. This works only while a shared_ptr owns the model; otherwise the lock fails
    // and no rebuild happens.
    std::weak_ptr<TranscriptModel> weak = weak_from_this();
    layoutTimer_ = main_->postAt(main_->now() + delay, [weak] {
        const auto self = weak.lock();
        // host_ is tested before windowClosing_ is followed: detach clears both, so a detached
        // model returns here without using the null pointer.
        if (!self || !self->host_ || self->windowClosing_->closing()) return;
        // The timer is cleared before the rebuild, so that activity reported during or after it
        // can schedule the next one.
        self->layoutTimer_.reset();
        self->rebuildRows();
    });
}

// --- Runs of a gone engine and of an earlier launch ---------------------------------------------

void TranscriptModel::keepRunsForNextEngine() {
    // Takes a copy and leaves runs_ as it is. An empty list does not overwrite what was kept, so a
    // second engine that stops before it had any run does not lose the messages of the first.
    if (!runs_.empty()) previousEngineRuns_ = runs_;
}

bool TranscriptModel::engineKnowsPreviousRuns() const {
    // The engine keeps conversations in memory: a new process knows none of the old runs.
    if (previousEngineRuns_.empty()) return true;
    // One shared id is enough to count the engine as the same one; not all of the old runs need to
    // be present.
    return std::any_of(previousEngineRuns_.begin(), previousEngineRuns_.end(),
                       [this](const Json& previous) {
                           const auto* id = jsonText(previous, "id");
                           return id && showsRun(*id);
                       });
}

bool TranscriptModel::showsRun(const std::string& id) const {
    return std::any_of(runs_.begin(), runs_.end(), [&id](const Json& run) {
        const auto* known = jsonText(run, "id");
        return known && *known == id;
    });
}

void TranscriptModel::messageSent() {
    // The flag waits until finishRows adds rows or resets the table, and then scrolls to the end
    // once, even when the user had scrolled up.
    followSentMessage_ = true;
    if (!previousEngineRuns_.empty()) {
        // The old runs are cleared before the rebuild, since previousEngineRows reads them there;
        // in the other order the banner and its messages would stay for one more pass.
        previousEngineRuns_.clear();
        rebuildRows();
    }
}

// The first source that has any ids wins and sources are not mixed: the current runs, then those
// of the previous engine, then the ids remembered from an earlier launch.
std::vector<std::string> TranscriptModel::shownRunIds() const {
    std::vector<std::string> ids;
    for (const auto* runs : {&runs_, &previousEngineRuns_}) {
        for (const auto& run : *runs)
            if (const auto* id = jsonText(run, "id")) ids.push_back(*id);
        if (!ids.empty()) return ids;
    }
    return earlierLaunchRuns_;
}

void TranscriptModel::recordShownRuns() {
    // The draft is saved only when the ids differ from the saved ones, order included, which
    // avoids a write for each unchanged call.
    if (host_ && host_->hasDraftFile() && shownRunIds() != host_->savedShownRuns())
        host_->saveDraft();
}

void TranscriptModel::checkEarlierLaunch() {
    if (earlierLaunchChecked_) return;
    // Set before any of the exits below, so the check happens once per model, even if it ends
    // without a notice because a submission was still uncertain.
    earlierLaunchChecked_ = true;
    if (earlierLaunchRuns_.empty()) return;
    // Run ids carry the engine's clock, so a new engine's runs never pass for the old ones.
    if (std::any_of(earlierLaunchRuns_.begin(), earlierLaunchRuns_.end(),
                    [this](const std::string& id) { return showsRun(id); })) {
        // A match means that the engine still holds the conversation. The remembered ids have
        // served their purpose, and the saved list is then brought in line with the runs now
        // shown.
        earlierLaunchRuns_.clear();
        recordShownRuns();
        return;
    }
    // As after a reconnect, an instruction still being looked up speaks for itself.
    if (!host_ || host_->submissionUncertain()) return;
    notices_->showNotice(std::string(kNewEngineNotice));
}

// --- The rows ----------------------------------------------------------------------------------

void TranscriptModel::rebuildRows() {
    if (!host_) return;
    needsRebuild_ = false;
    // Read before the table changes: finishRows uses this old position to decide whether to follow
    // the end or to put the view back where it was.
    const auto scroll = host_->transcriptScroll();
    std::vector<TranscriptRow> rows;
    if (!host_->recovering()) rows = previousEngineRows();
    // This conversation's side questions and teams go where they started among its turns.
    std::vector<const SideQuestion*> sides;
    if (const auto& conversation = conversation_->currentConversation())
        for (const auto& side : host_->shownSideQuestions())
            if (side.conversation == *conversation) sides.push_back(&side);
    // Appends the rows of each question that fits the test and then nulls its entry, so the later
    // calls skip it and no question appears twice. The calls run from the most specific place to
    // the catch-all.
    const auto placeSides = [&rows, &sides](auto startedHere) {
        for (auto& side : sides) {
            if (side == nullptr || !startedHere(*side)) continue;
            auto group = sideQuestionRows(*side);
            std::move(group.begin(), group.end(), std::back_inserter(rows));
            side = nullptr;
        }
    };
    placeSides(
        [](const SideQuestion& side) { return side.placed && side.startedAfterRun.empty(); });
    // Shared by all runs of this loop. A later run overwrites what an earlier one set, so the last
    // unfinished run in list order becomes the active one.
    RunState state;
    for (const auto& run : runs_) {
        const auto* id = jsonText(run, "id");
        if (!id) continue;
        auto group = runGroup(run, state);
        std::move(group.begin(), group.end(), std::back_inserter(rows));
        placeSides(
            [id](const SideQuestion& side) { return side.placed && side.startedAfterRun == *id; });
    }
    // Copied because the next line moves the state to the host, while finishRows still needs the
    // id to mark the active turn.
    const auto active = state.active;
    host_->adoptRunState(std::move(state.active), std::move(state.approval));
    // Takes what is left: questions not yet placed, and those whose run is not in the list, for
    // instance because it was trimmed. They go to the end instead of vanishing.
    placeSides([](const SideQuestion&) { return true; });

    // The limits count real rows only: a waiting row goes with its turn, never in a row's place.
    std::size_t real = 0;
    std::size_t total = 0;
    for (const auto& row : rows) {
        if (row.waiting) continue;
        ++real;
        total += row.title.size() + row.text.size();
    }
    std::size_t dropped = 0;
    // Drops rows from the front until both limits hold. With two real rows too many and a waiting
    // row between them, three rows go, but just the two real ones change the counts. The text
    // limit counts the bytes of titles and texts, not of evidence or diffs.
    while (dropped < rows.size() && (real > kMaxRows || total > kMaxRowTextBytes)) {
        if (!rows[dropped].waiting) {
            --real;
            total -= rows[dropped].title.size() + rows[dropped].text.size();
        }
        ++dropped;
    }
    // A waiting row whose message was dropped stands for nothing.
    while (dropped < rows.size() && rows[dropped].waiting) ++dropped;
    // The rows are erased in one step after counting, so the remaining ones are moved once and not
    // once per dropped row.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(dropped));
    finishRows(std::move(rows), scroll, active);
}

std::vector<TranscriptRow> TranscriptModel::previousEngineRows() const {
    std::vector<TranscriptRow> rows;
    if (previousEngineRuns_.empty()) return rows;
    TranscriptRow banner;
    banner.id = "previous-engine";
    banner.title = "Previous engine";
    banner.text = "The messages below are from the previous engine. It has stopped, and the new "
                  "engine does not know them; they stay here until you send a new message.";
    rows.push_back(std::move(banner));
    // What a gone engine's runs were doing is not the window's state.
    RunState ignored;
    for (const auto& run : previousEngineRuns_) {
        // runGroup dereferences the id without a check, so runs lacking one must be skipped here,
        // as rebuildRows does for the current runs.
        if (!jsonText(run, "id")) continue;
        for (auto& row : runGroup(run, ignored)) {
            if (row.waiting) continue; // a gone engine's turn waits for nothing
            // Nothing of it can be acted on: the engine that could restore or undo it is gone.
            row.id = "previous-engine-" + row.id;
            // A message the gone engine never started was not sent; its text went back to the
            // composer when the engine stopped.
            if (row.title == "You · Queued") row.title = "You · Not sent";
            // Added after the queued test above, which compares the whole title with the one from
            // instructionTitle. A queued message thus ends as "You · Not sent · previous engine";
            // changing that wording in one place alone would break the match.
            row.title += " · previous engine";
            // Without a checkpoint openRowCheckpoint does nothing for the row, and without a run
            // id turnItems finds no run for it, so it gets no state and no active mark.
            row.checkpoint.reset();
            row.runID.reset();
            row.diffLive = false;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::string TranscriptModel::instructionTitle(const Json& run, const std::string& state) {
    // Waiting is tested first. For a cancelled run a missing start time is what tells "not sent"
    // from a turn that was stopped midway, which keeps the plain title.
    if (WalkthroughProjection::waitingInQueue(run)) return "You · Queued";
    // Stopped before its turn came: the engine never saw it.
    if (state == "cancelled" && !jsonNumber(run, "startedAt")) return "You · Cancelled · not sent";
    return "You";
}

// Builds one turn in reading order: instruction, activity or waiting row, answer, checkpoint
// error. The run must have a text id. Besides the rows it records in `found` whether this run is
// active or asks for approval. Row ids are the run id plus a fixed ending, so a row keeps its
// identity and its expanded state across rebuilds.
std::vector<TranscriptRow> TranscriptModel::runGroup(const Json& run, RunState& found) const {
    std::vector<TranscriptRow> group;
    const auto id = *jsonText(run, "id");
    const auto state = transcriptTextOr(run, "state", "unknown");
    const auto* origin = jsonText(run, "origin");
    const bool automatic = origin && *origin == "automatic_repair";

    TranscriptRow instruction;
    instruction.id = id + "-user";
    instruction.title = automatic ? "ZIVI · Automatic repair" : instructionTitle(run, state);
    instruction.text = transcriptTextOr(run, "text", "");
    instruction.user = !automatic;
    instruction.automatic = automatic;
    instruction.checkpoint = optionalText(run, "checkpointBefore");
    instruction.runID = id;
    group.push_back(std::move(instruction));

    // A long capture of the workspace before the turn (even before the run is announced as
    // running) is a wait, not a step: its reports stand in the waiting row until the first real
    // activity.
    const bool answered = jsonText(run, "response") != nullptr;
    // Asked only for a run that is neither answered nor ended. If there is a wait, its title takes
    // the place of all activity rows of the turn.
    const auto captureWait = answered || terminalStates().contains(state)
                                 ? std::nullopt
                                 : WalkthroughProjection::captureWait(WalkthroughProjection::activities(run));
    if (!captureWait) {
        auto activity = activityRows(run);
        std::move(activity.begin(), activity.end(), std::back_inserter(group));
    }
    // Until the engine reports anything, the sent message would stand alone as if nothing
    // had happened to it; the first activity replaces this row.
    if (captureWait || (state == "running" && !answered)) {
        const auto* activities = jsonArray(run, "activities");
        // An empty list alone does not prove silence: a positive activity count means that the
        // engine has reported steps which are not held here, so no waiting row is shown for them.
        if (captureWait ||
            ((!activities || activities->empty()) && jsonInteger(run, "activityCount").value_or(0) == 0)) {
            TranscriptRow waiting;
            waiting.id = id + "-waiting";
            waiting.title = captureWait.value_or("Waiting for the model\u2026");
            waiting.activity = true;
            waiting.waiting = true;
            waiting.runID = id;
            group.push_back(std::move(waiting));
        }
    }

    if (const auto* response = jsonText(run, "response")) {
        TranscriptRow answer;
        answer.id = id + "-result";
        answer.title = "ZIVI · " + capitalizedWords(state) + undoneMark(run);
        answer.text = answerText(run, *response);
        answer.checkpoint = optionalText(run, "checkpointAfter");
        answer.evidence = verificationLine(run);
        group.push_back(std::move(answer));
    }
    if (const auto* error = jsonText(run, "checkpointError")) {
        TranscriptRow failure;
        failure.id = id + "-checkpoint-error";
        failure.title = "Checkpoint unavailable";
        failure.text = *error;
        group.push_back(std::move(failure));
    }

    // A missing state was read as "unknown" above and therefore counts as active; the terminal
    // states and "queued" do not.
    if (!terminalStates().contains(state) && state != "queued") found.active = id;
    if (state == "awaiting_approval") {
        const auto* approval = jsonMember(run, "approval");
        // A request that already carries a decision is not offered again, even while the state
        // still says that the run awaits approval.
        if (approval && approval->is_object() && !approval->contains("decision")) {
            if (const auto* operation = jsonText(*approval, "operation")) {
                found.approval = ApprovalRequest{id,
                                                 *operation,
                                                 transcriptTextOr(*approval, "tool", "Operation"),
                                                 transcriptTextOr(*approval, "scope", folder_),
                                                 transcriptTextOr(*approval, "reason", ""),
                                                 transcriptTextOr(*approval, "args", "")};
            }
        }
    }
    return group;
}

// Makes two rows, question and answer, under ids that differ between a team report and a side
// question. While a team has no answer its report text is empty; a side question says that it is
// being answered.
std::vector<TranscriptRow> TranscriptModel::sideQuestionRows(const SideQuestion& side) {
    std::vector<TranscriptRow> rows;
    if (side.teamReport) {
        TranscriptRow objective;
        objective.id = side.id + "-team-user";
        objective.title = "You · Specialist team";
        objective.text = side.question;
        objective.user = true;
        rows.push_back(std::move(objective));
        TranscriptRow reports;
        reports.id = side.id + "-team-reports";
        reports.title = "Specialist team · Reports";
        reports.text = side.answer.value_or(std::string());
        reports.evidence = "Shown here only · not added to conversation context";
        rows.push_back(std::move(reports));
        return rows;
    }
    TranscriptRow question;
    question.id = side.id + "-side-user";
    question.title = "You · Side question";
    question.text = side.question;
    question.user = true;
    rows.push_back(std::move(question));

    TranscriptRow answer;
    answer.id = side.id + "-side-answer";
    // `failed` is looked at only once there is an answer, and the answer's text is then shown
    // under the failure title.
    if (side.answer) {
        answer.title = side.failed ? "Side question failed" : "ZIVI · Side answer";
        answer.text = *side.answer;
    } else {
        answer.title = "ZIVI · Answering";
        answer.text = "Answering without tools. You can continue the conversation.";
    }
    answer.evidence = side.contextLimited
                          ? "Temporary · recent context only · no tools"
                          : "Temporary · not added to conversation context · no tools";
    rows.push_back(std::move(answer));
    return rows;
}

// Builds the summary row, then its steps when it is expanded, then the diffs, then the streaming
// reply. The diffs and the reply do not depend on the expanded state, so they show under a
// collapsed summary too.
std::vector<TranscriptRow> TranscriptModel::activityRows(const Json& run) const {
    std::vector<TranscriptRow> rows;
    const auto* rawList = jsonArray(run, "activities");
    if (!rawList) return rows;
    const auto runId = transcriptTextOr(run, "id", "");
    const auto state = transcriptTextOr(run, "state", "unknown");
    const bool live = state == "running" || state == "cancelling" || state == "awaiting_approval";

    // Raw and decoded records are used side by side: the raw ones give the steps, so an entry that
    // cannot be decoded still gets a row, and the decoded ones decide what is current.
    std::vector<const Json*> raw;
    for (const auto& entry : *rawList)
        if (entry.is_object()) raw.push_back(&entry);
    // Owns the activities that the pointer lists below refer to, so it must not change while they
    // are in use.
    const auto decoded = WalkthroughProjection::activities(run);
    std::vector<const Json*> steps;
    for (const auto* entry : raw)
        if (!rawTurnLevel(*entry)) steps.push_back(entry);
    std::vector<const WalkthroughActivity*> turnLevel;
    std::vector<const WalkthroughActivity*> activeSteps;
    std::vector<const WalkthroughActivity*> all;
    for (const auto& activity : decoded) {
        all.push_back(&activity);
        if (activity.scope == "turn")
            turnLevel.push_back(&activity);
        else if (activity.isActive())
            activeSteps.push_back(&activity);
    }

    if (!raw.empty()) {
        const auto summaryId = runId + "-activity";
        const bool expanded = expandedActions_.contains(summaryId);
        const WalkthroughActivity* current = nullptr;
        if (state == "running") {
            // An unfinished step wins over newer finished ones: with step 12 active and step 14
            // done, the line names step 12. With no active step the newest activity of any kind is
            // taken, the turn's own included.
            current = latest(activeSteps, decodedSequence);
            if (!current) current = latest(all, decodedSequence);
        } else if (live) {
            // Paused for review or stopping: the model's stream has stopped, so its last word
            // ("Streaming arguments for write_file…") is not what is happening.
            std::vector<const WalkthroughActivity*> working;
            for (const auto* activity : activeSteps)
                if (!streamedByTheModel(*activity)) working.push_back(activity);
            current = latest(working, decodedSequence);
        } else {
            // An ended run's line says what was done, not what was still streaming when it
            // ended.
            std::vector<const WalkthroughActivity*> settled;
            for (const auto* activity : all)
                if (!activity->isActive()) settled.push_back(activity);
            current = latest(settled, decodedSequence);
        }
        std::string latestTitle;
        // Without a current activity the state speaks for itself. An ended run whose activities
        // all still look active shows its state word. The raw message is the last resort, for
        // example when nothing could be decoded.
        if (current) {
            latestTitle = current->displayTitle();
        } else if (state == "awaiting_approval") {
            latestTitle = "Paused for review";
        } else if (state == "cancelling") {
            latestTitle = "Stopping\u2026";
        } else if (!live && !all.empty()) {
            latestTitle = capitalizedWords(state);
        } else {
            const auto* newest = latest(raw, rawSequence);
            latestTitle = newest ? transcriptTextOr(*newest, "message", "Recorded activity")
                                 : "Recorded activity";
        }
        // The reported count may be higher than the number of entries held. With 40 entries, 3 of
        // them turn-level, and a count of 120 the title reads "37 loaded"; if the count were 40 it
        // would read "37 recorded".
        const auto count =
            jsonInteger(run, "activityCount").value_or(static_cast<std::int64_t>(rawList->size()));
        const auto* countWord =
            static_cast<std::int64_t>(rawList->size()) < count ? "loaded" : "recorded";
        const auto swarm = std::count_if(steps.begin(), steps.end(),
                                         [](const Json* a) { return fromSwarmWorker(*a); });
        const auto swarmNote =
            swarm == 0
                ? std::string()
                : " [Swarm: " + formatInteger(static_cast<std::int64_t>(swarm)) + " updates]";
        TranscriptRow summary;
        summary.id = summaryId;
        // A live turn that has not taken a step yet shows its stage, since "0 recorded" would tell
        // the reader nothing.
        if (steps.empty() && live) {
            summary.title =
                "Activity · " + (current ? current->stage() : "Starting") + " · " + latestTitle;
        } else {
            summary.title = "Activity · " + formatInteger(static_cast<std::int64_t>(steps.size())) +
                            " " + countWord + swarmNote + " · " + latestTitle;
        }
        std::vector<std::string> evidence;
        // Counted as the walkthrough counts: a call once, by its batch's record once both ended.
        if (auto progress = WalkthroughProjection::progressSummary(
                WalkthroughTimeline::toldOnce(decoded), live);
            !progress.empty())
            evidence.push_back(std::move(progress));
        // The turn's own note ("Streaming arguments for run_command…") says what happens only
        // while the turn runs and nothing newer has begun: not while it waits for a review,
        // after it stopped, or once a call it announced is under way.
        std::vector<const WalkthroughActivity*> detailed;
        for (const auto* activity : turnLevel)
            if (!activity->detail.empty()) detailed.push_back(activity);
        // Example: a note with sequence 9 is shown beside a current step with sequence 8 and
        // hidden once a step with sequence 10 is current.
        if (const auto* turn = latest(detailed, decodedSequence);
            turn && state == "running" && turn->isActive() &&
            (!current || current == turn || current->sequence <= turn->sequence))
            evidence.push_back(turn->detail);
        // Signs of trouble are shown for an activity still under way; a first attempt and a short
        // silence are left out as normal.
        if (live && current && current->isActive()) {
            std::vector<std::string> pressure;
            if (current->attempt && *current->attempt >= 2)
                pressure.push_back("Attempt " + formatInteger(*current->attempt));
            if (current->outputIdleMs && *current->outputIdleMs >= kQuietAfterMs)
                pressure.push_back(quietFact(*current->outputIdleMs));
            if (!pressure.empty()) evidence.push_back(joined(pressure, " · "));
        }
        if (!evidence.empty()) summary.evidence = joined(evidence, " · ");
        summary.text =
            expanded ? "Details below · code, commands and results are in Walkthrough" : "";
        summary.activity = true;
        summary.runID = runId;
        if (expanded) summary.actionTitle = "Open in Walkthrough";
        rows.push_back(std::move(summary));

        // Step rows exist just while the summary is expanded. When it is collapsed their ids
        // vanish, finishRows forgets which steps were open, and they all come back collapsed.
        if (expanded) {
            const bool connected = host_ && host_->engineReady();
            for (const auto* entry : steps) {
                const auto activityId = transcriptTextOr(*entry, "activityId", "");
                // Parsed again from the raw entry. If that fails, the title falls back to the raw
                // message, the detail to the raw text, and there are no facts.
                const auto decodedStep = WalkthroughActivity::parse(*entry);
                TranscriptRow step;
                step.id = runId + "-" + activityId;
                const bool stepExpanded = expandedActions_.contains(step.id);
                const auto statusLabel = replaced(transcriptTextOr(*entry, "status", ""), '_', ' ');
                std::string elapsed;
                if (const auto ms = jsonNumber(*entry, "elapsedMs"))
                    elapsed = " · " + formatFixed(*ms / 1000, 1) + "s";
                std::string worker;
                if (const auto* metadata = jsonMember(*entry, "metadata"))
                    if (const auto* name = jsonText(*metadata, "worker"))
                        worker = "[" + *name + "] ";
                std::vector<std::string> facts;
                if (decodedStep) {
                    const auto& a = *decodedStep;
                    if (a.attempt && *a.attempt >= 2)
                        facts.push_back("Attempt " + formatInteger(*a.attempt));
                    // Exit code 0 is shown too, as "Exit 0", and so is a byte count of zero; a
                    // line count must be above zero.
                    if (a.exitCode) facts.push_back("Exit " + formatInteger(*a.exitCode));
                    if (a.outputBytes)
                        facts.push_back(formatByteCount(*a.outputBytes) + " received");
                    if (a.outputLines && *a.outputLines > 0)
                        facts.push_back(formatInteger(*a.outputLines) +
                                        (*a.outputLines == 1 ? " line" : " lines"));
                    if (live && a.isActive() && a.outputIdleMs && *a.outputIdleMs >= kQuietAfterMs)
                        facts.push_back(quietFact(*a.outputIdleMs));
                }
                const auto factText = facts.empty() ? std::string() : " · " + joined(facts, " · ");
                step.title = worker +
                             (decodedStep ? decodedStep->displayTitle()
                                          : transcriptTextOr(*entry, "message", "Activity")) +
                             " · " + statusLabel + elapsed + factText;
                // The detail is made only for a step that is itself open, apart from the summary's
                // own expanded state.
                if (stepExpanded) {
                    step.text =
                        decodedStep
                            ? decodedStep->presentedDetail(live, connected,
                                                           state == "awaiting_approval")
                            : transcriptTextOr(*entry, "detail",
                                               "No additional display detail. Recorded output is "
                                               "available in Sessions after the run.");
                    if (decodedStep && !decodedStep->files.empty())
                        step.evidence = joined(decodedStep->files, " · ");
                    step.actionTitle = "Open in Walkthrough";
                }
                step.activity = true;
                step.runID = runId;
                // Left unset for an empty id, so that the walkthrough is asked for the run and not
                // for an activity with no name.
                if (!activityId.empty()) step.activityID = activityId;
                rows.push_back(std::move(step));
            }
        }
    }

    for (const auto& activity : decoded) {
        if (!activity.preview || activity.preview->kind != "diff" || activity.preview->text.empty())
            continue;
        const bool turn = activity.scope == "turn";
        if (turn && !live) continue; // a turn's own preview goes with the turn
        const auto summary = CodeOutline::diffSummary(activity.preview->text);
        std::optional<std::string> file;
        // The activity's own file list comes first, then the files named in the diff text; without
        // either the title says "Workspace edit" and openRowDiff does nothing.
        if (!activity.files.empty())
            file = activity.files.front();
        else if (!summary.files.empty())
            file = summary.files.front();
        // Each number falls back on its own to a count over the diff text: 12 added lines on
        // record and 3 removed ones counted in the text give "(+12 / -3)".
        const auto stats = "(+" + formatInteger(activity.linesAdded.value_or(summary.added)) +
                           " / -" + formatInteger(activity.linesRemoved.value_or(summary.removed)) +
                           ")";
        TranscriptRow diff;
        diff.id = runId + "-diff-" + activity.id;
        diff.title = std::string(turn ? "Streaming Diff · " : "Diff · ") +
                     file.value_or("Workspace edit") + " · " + stats + undoneMark(run);
        // The title names just the first file, so from two files on the full list goes into the
        // evidence.
        if (activity.files.size() >= 2) diff.evidence = joined(activity.files, " · ");
        diff.activity = true;
        diff.runID = runId;
        diff.activityID = activity.id;
        if (!turn) diff.actionTitle = "Open in Walkthrough";
        diff.diffText = activity.preview->text;
        diff.diffFile = file;
        diff.diffStats = stats;
        diff.diffLive = live;
        rows.push_back(std::move(diff));
    }

    // The reply streams only while the run runs and nothing has happened since the stream's
    // last word: once a tool, an approval or a stop came after it, the engine has moved on.
    if (state == "running" && !jsonMember(run, "response")) {
        std::vector<const WalkthroughActivity*> streamed;
        for (const auto* activity : turnLevel)
            if (!activity->detail.empty() && activity->detail != "Model stream opened")
                streamed.push_back(activity);
        const auto* source = latest(streamed, decodedSequence);
        // Both pointers refer into the same decoded list, so comparing addresses tells whether the
        // stream's text is the newest activity. Text at sequence 20 followed by a tool at 21 shows
        // no reply row.
        if (source && source == latest(all, decodedSequence)) {
            TranscriptRow streaming;
            streaming.id = runId + "-streaming-reply";
            streaming.title = "ZIVI · Streaming…";
            streaming.text = source->detail;
            streaming.evidence = source->displayTitle();
            rows.push_back(std::move(streaming));
        }
    }
    return rows;
}

void TranscriptModel::finishRows(std::vector<TranscriptRow> rows, const ScrollSituation& scroll,
                                 const std::optional<std::string>& active) {
    std::set<std::string> ids;
    for (const auto& row : rows) ids.insert(row.id);
    // Expanded ids without a row are forgotten, so the set does not grow with trimmed runs. This
    // happens before the welcome row is added.
    std::erase_if(expandedActions_, [&](const std::string& id) { return !ids.contains(id); });
    if (rows.empty()) rows.push_back(welcomeRow());

    // The new rows are in place before the host hears of the update, so a table that asks for rows
    // during the call gets the new ones.
    auto old = std::exchange(rows_, std::move(rows));
    TableUpdate update;
    const bool sameIds = old.size() == rows_.size() &&
                         std::equal(old.begin(), old.end(), rows_.begin(),
                                    [](const auto& a, const auto& b) { return a.id == b.id; });
    if (sameIds) {
        // With the same ids in the same order just the rows that differ are reloaded; if none
        // does, the table is not touched.
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (!(old[i] == rows_[i])) update.rows.push_back(i);
        if (!update.rows.empty()) update.kind = TableUpdate::Kind::reloadRows;
    } else if (rows_.size() > old.size() && std::equal(old.begin(), old.end(), rows_.begin())) {
        // Holds only if the old rows are unchanged in full, not just in id. From A, B to A, B, C
        // the update names index 2; if B changed as well, the table is reset.
        update.kind = TableUpdate::Kind::append;
        for (std::size_t i = old.size(); i < rows_.size(); ++i) update.rows.push_back(i);
    } else {
        update.kind = TableUpdate::Kind::reset;
    }
    if (update.kind != TableUpdate::Kind::none) host_->updateTranscriptTable(update);

    // A mere reload does not use up the flag, since the sent message has no new row yet; it stays
    // set for the rebuild that adds one.
    const bool sentMessageShown = followSentMessage_ && (update.kind == TableUpdate::Kind::append ||
                                                         update.kind == TableUpdate::Kind::reset);
    if (sentMessageShown) followSentMessage_ = false;
    // The position taken before the update tells whether the user was near the end. Measured
    // afterwards, new rows would make a reader at the bottom look scrolled up.
    if (sentMessageShown || scroll.visibleBottom >= scroll.tableHeight - kFollowDistance) {
        host_->setJumpButtonHidden(true);
        host_->jumpToLatestRow();
    } else {
        host_->restoreTranscriptScroll(scroll.originX, scroll.originY);
        host_->setJumpButtonHidden(runs_.empty());
    }
    // Made last, because the items hold indexes into the new rows_.
    turns_ = turnItems(active);
    host_->transcriptRebuilt(turns_);
}

// One item per user row, plus the welcome row. Rows of automatic repairs are not user rows and get
// no item.
std::vector<TurnScrubberRail::TurnItem> TranscriptModel::turnItems(
    const std::optional<std::string>& active) const {
    static const std::set<std::string_view> kErrorStates = {"failed", "interrupted", "timed_out"};
    static const std::set<std::string_view> kErrorStatuses = {"failed", "denied", "cancelled"};
    // Points into runs_ and lives for this call only, which saves a search through the runs for
    // each row.
    std::map<std::string, const Json*, std::less<>> byId;
    for (const auto& run : runs_)
        if (const auto* id = jsonText(run, "id")) byId[*id] = &run;
    std::vector<TurnScrubberRail::TurnItem> items;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& row = rows_[i];
        if (!row.user && row.id != kWelcomeId) continue;
        TurnScrubberRail::TurnItem item;
        // Two separate numberings: the index counts the turns, while the row index finds the
        // turn's row in the table.
        item.index = static_cast<std::int64_t>(items.size());
        item.rowIndex = static_cast<std::int64_t>(i);
        const Json* run = nullptr;
        if (row.runID)
            if (auto found = byId.find(*row.runID); found != byId.end()) run = found->second;
        const auto state = run ? transcriptTextOr(*run, "state", "") : std::string();
        // The first test matters: side questions have no run id, and two empty optionals compare
        // equal, so without it they would all be marked active whenever no run is.
        item.isActive = active && row.runID == active;
        item.isWaitingReview = state == "awaiting_approval";
        item.isError = kErrorStates.contains(state);
        // A run that did not fail itself is still marked if one of its activities failed, was
        // denied or was cancelled. A cancelled run alone is not an error.
        if (!item.isError && run) {
            for (const auto& activity : WalkthroughProjection::activities(*run))
                if (kErrorStatuses.contains(activity.status)) item.isError = true;
        }
        std::string suffix;
        if (!state.empty())
            suffix = " · " + (item.isWaitingReview ? std::string("Needs review")
                                                   : capitalizedWords(replaced(state, '_', ' ')));
        // The third item, awaiting approval, starts with "Turn 3 · Needs review: ". The text is
        // cut by graphemes, so an accented letter or an emoji is not split; a row without a run
        // has no state part.
        item.preview = "Turn " + formatInteger(item.index + 1) + suffix + ": " +
                       std::string(prefixGraphemes(row.text, kPreviewCharacters));
        items.push_back(std::move(item));
    }
    return items;
}

// Afterwards the methods that test host_ return early, and a rebuild still queued does so too. The
// rows stay readable. The timer itself is cancelled by dispose, not here.
void TranscriptModel::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    conversation_ = nullptr;
}

} // namespace vaveviv::core
