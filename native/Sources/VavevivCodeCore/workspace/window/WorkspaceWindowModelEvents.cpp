// The window's binding to its engine client, the intake of engine events and snapshots, and
// the run records they change.
#include <algorithm>
#include <map>

#include "VavevivCodeCore/engine/RunSleepAssertion.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

// connectionChanged() compares the reported text with this one exactly. A match means an attempt
// is still under way, so no loss is announced; other text from a client that isn't ready is
// treated as a lost connection.
constexpr std::string_view kConnecting = "Connecting to ZIVI…";

} // namespace

// Wraps a callback so that it runs only while the window exists and still has the client it had
// when the callback was made. Args are named at the call, as in guarded<RequestResult>;
// type_identity_t keeps them from being deduced from the body, so a plain lambda converts. The
// window must be owned by a shared_ptr, otherwise weak_from_this() is empty and the body does not
// run.
template <typename... Args>
std::function<void(Args...)>
WorkspaceWindowModel::guarded(std::type_identity_t<std::function<void(WorkspaceWindowModel&, Args...)>> body) {
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    return [weak, serial, body = std::move(body)](Args... args) {
        // The locked pointer keeps the window alive until the body returns, even if the body lets
        // go of the last other owner. A different serial means the client was replaced, and the
        // late callback is dropped silently.
        const auto self = weak.lock();
        if (!self || self->clientSerial_ != serial) return;
        body(*self, std::forward<Args>(args)...);
    };
}

// Sends a read whose answer only updates the window. The handler goes through guarded(), so it
// needs no check of its own for a window that is gone or a replaced client, and it can rely on
// getting a JSON object.
void WorkspaceWindowModel::send(const std::string& method, Json params,
                                std::function<void(WorkspaceWindowModel&, const Json&)> onResult) {
    auto completion = guarded<RequestResult>(
        [onResult = std::move(onResult)](WorkspaceWindowModel& self, const RequestResult& result) {
            // Failures of these reads are ignored: the properties keep their values.
            if (result && result->is_object()) onResult(self, *result);
        });
    client_->request(method, std::move(params), newRequestId(), std::move(completion));
}

// Prepares the window for the client now in client_. State tied to earlier requests is cleared
// first and the callbacks are installed last, so nothing the new client reports can meet leftovers
// of the old one. clientSerial_ must already have its new value here, because guarded() copies it
// into each callback.
void WorkspaceWindowModel::configureClient() {
    inspector_->resetForClient();

    navigatorRequests_->raiseNavigationGeneration();
    inspector_->beginInspection();
    conversations_->dropReplies();
    posture_->connectionReset();

    submission_->forgetRequestsInFlight();

    taskContext_->bind(client_, clientSerial_);

    WorkspaceClient::Callbacks callbacks;
    callbacks.onNotice = guarded<const std::string&>(
        [](WorkspaceWindowModel& self, const std::string& text) {
            // This one notice is shown the first time only; once the flag is set, repeats are
            // dropped while other notices still pass.
            if (text == kIdleSleepUnavailableNotice) {
                if (self.idleSleepNoticeShown_) return;
                self.idleSleepNoticeShown_ = true;
            }
            self.showNotice(text);
        });
    callbacks.onConnection = guarded<const std::string&>(
        [](WorkspaceWindowModel& self, const std::string& text) { self.connectionChanged(text); });
    callbacks.onEvent = guarded<const Json&>(
        [](WorkspaceWindowModel& self, const Json& input) { self.receive(input); });
    callbacks.onExit = guarded<>([](WorkspaceWindowModel& self) { self.workerExited(); });
    client_->install(std::move(callbacks));
}

// Handles each change of connection text in one of three ways: a ready client triggers the reads
// that bring the window up to date, the connecting text ends the work early, and anything else is
// shown as a loss. The panels above that split are told in all three cases.
void WorkspaceWindowModel::connectionChanged(const std::string& text) {
    connection_ = text;
    status_->update();

    taskContext_->forgetWalkthroughLoad();
    if (c_.walkthrough) c_.walkthrough->update(transcript_->runs(), client_->isReady());
    c_.navigation->updateWalkthroughVisibility();
    c_.navigation->loadWalkthrough();
    if (c_.probe) c_.probe->walkthroughChanged(c_.walkthrough ? c_.walkthrough->stage() : "");
    if (c_.modelPicker) c_.modelPicker->connectionChanged();
    if (c_.projectRun) c_.projectRun->connect(client_);

    if (client_->isReady()) {
        send("agentSwarm.settings", {{"action", "get"}},
             [](WorkspaceWindowModel& self, const Json& result) {
                 self.swarm_->adoptSettings(result);
             });
        send("task.deferStatus", Json::object(),
             [](WorkspaceWindowModel& self, const Json& result) {
                 self.swarm_->adoptDeferStatus(result);
             });
        p_.reconnectHidden = true;
        // Read before the branch below, which may forget those runs. Line order matters: asked
        // afterwards, the answer would be false and the rows would not be rebuilt without them.
        const bool showedPreviousEngine = !transcript_->previousEngineRuns().empty();
        // After a recovery, an engine that knows the earlier runs makes the separate copies
        // needless, and one that doesn't gets the new-engine notice. Neither notice appears while
        // a submission is uncertain. On a first connection recovering_ is false and both branches
        // are skipped.
        if (recovering_ && transcript_->engineKnowsPreviousRuns()) {
            transcript_->forgetPreviousEngineRuns();
            if (!submission_->uncertainSubmission())
                showNotice("Reconnected. Recorded history is restored; no work was restarted.");
        } else if (recovering_ && !submission_->uncertainSubmission()) {
            showNotice(std::string(TranscriptModel::kNewEngineNotice));
        }
        recovering_ = false;
        transcript_->checkEarlierLaunch();
        if (showedPreviousEngine) transcript_->rebuildRows();
        submission_->reconcileSubmission();
        c_.navigation->refreshNavigation();
        c_.navigation->refreshProjectTasks();
        c_.navigation->loadConversations(false);
        const auto& capabilities = client_->capabilities();
        // Optional reads are sent only to an engine that lists the matching capability; otherwise
        // the window keeps the values it has.
        if (capabilities.contains("model-selection-v1")) {
            send("models.list", Json::object(),
                 [](WorkspaceWindowModel& self, const Json& result) {
                     if (auto selection = WorkspaceModelSelection::parse(result))
                         self.updateModel(*selection);
                 });
        }
        if (capabilities.contains("posture-dial-v1")) {
            // The generation is taken before the request leaves and handed back with the reply, so
            // posture_ can tell which read the answer belongs to.
            const auto generation = posture_->beginPostureRead();
            send("posture.get", Json::object(),
                 [generation](WorkspaceWindowModel& self, const Json& result) {
                     self.posture_->adoptPostureRead(generation, result);
                 });
        }
        if (capabilities.contains("agent-profiles-v1")) {
            send("profile.get", Json::object(),
                 [](WorkspaceWindowModel& self, const Json& result) {
                     if (self.closing_) return;
                     const auto* id = jsonText(result, "id");
                     if (id && !id->empty()) self.posture_->adoptActiveProfile(*id);
                 });
        }
        if (c_.probe) c_.probe->connected();
        redraw();
        return;
    }
    if (text == kConnecting) return;

    // From here on the connection is lost: a conversation switch can't finish and a message
    // waiting for a stop can't follow it, so both are ended rather than left pending.
    if (c_.reasoningPicker) c_.reasoningPicker->connectionLost();
    conversations_->endConversationSwitch();
    c_.navigation->dismissQuickOpen();
    runControl_->setStopThenSend(std::nullopt);
    // A denied folder explains more than the connection text, so it takes the notice's place.
    // Reconnect is offered only when the engine process is no longer running.
    p_.notice = folderAccessDenied_ ? *folderAccessDenied_ : text;
    p_.noticeVisible = true;
    p_.reconnectHidden = client_->processRunning();
    status_->update();
}

// Passing nullopt lifts the denial. That updates the model row and the status but leaves whatever
// notice is on screen, since only a denial puts one up.
void WorkspaceWindowModel::setFolderAccessDenied(std::optional<std::string> notice) {
    folderAccessDenied_ = std::move(notice);
    modelRow_.folderAccessChanged(folderAccessDenied_.has_value());
    if (folderAccessDenied_) showNotice(*folderAccessDenied_);
    status_->update();
}

// Gives the reason the conversation list can't be read, or nullopt when there is none. A folder
// denial comes before a closed connection. A client that is still connecting is not closed, so it
// gives no reason.
std::optional<std::string> WorkspaceWindowModel::conversationListUnavailable() const {
    if (folderAccessDenied_) return folderAccessDenied_;
    if (client_->closed() && !client_->isReady()) return connection_;
    return std::nullopt;
}

// The engine process has ended. If the window was closing, this is the moment it may close;
// otherwise it stays open, rescues the texts of queued runs and offers to reconnect.
void WorkspaceWindowModel::workerExited() {
    stopped_ = true;
    if (!closing_) offerTextsOfUnsentRuns();
    p_.reconnectHidden = closing_;
    status_->updateElapsedTimer();
    if (closing_) {
        if (view()) view()->closeWindow();
    } else {
        status_->update();
    }
}

void WorkspaceWindowModel::updateModel(const WorkspaceModelSelection& selection) {
    if (c_.reasoningPicker) {
        c_.reasoningPicker->receive(selection);
        // The reasoning control is enabled only while the client is ready and the engine lists the
        // capability, so this is worked out again with each selection.
        c_.reasoningPicker->refresh(client_->isReady() &&
                                    client_->capabilities().contains("reasoning-selection-v1"));
    }
    modelRow_.adopt(selection);
    redraw();
}

// Entry point for everything the engine reports. Snapshots go straight to applySnapshot(), which
// does its own sequence check. Numbered events must follow sequence_ without a gap, and events
// without a number are handled at once. Replayed events come through here again.
void WorkspaceWindowModel::receive(const Json& input) {
    if (!jsonObject(input, "payload")) return;
    const Json& payload = input["payload"];
    const auto* kind = jsonText(input, "kind");
    if (kind && *kind == "snapshot") {
        const bool applied = applySnapshot(payload);
        transcript_->recordShownRuns();
        // A refused snapshot leaves the held events where they are, because the state they would
        // build on has not been restored.
        if (applied) replayHeldEvents();
        return;
    }
    if (const auto seq = jsonInteger(input, "seq")) {
        // With sequence_ at 10, event 10 is a repeat and is dropped, 11 is applied, and 12 reveals
        // a gap and is held. While anything is held, even the next number in line has to wait, so
        // that events are not applied ahead of the snapshot.
        if (*seq <= sequence_) return;
        if (*seq > sequence_ + 1 || !heldEvents_.empty()) {
            // Events were missed: the snapshot restores the state, and this event waits for it.
            holdEventAfterGap(input);
            return;
        }
        // Advanced before the type is looked at, so an event of a type that is not handled below
        // still counts and does not look like a gap to the next one.
        sequence_ = *seq;
    }
    const auto* typeText = jsonText(input, "type");
    const std::string type = typeText ? *typeText : std::string();

    if (type == "models.changed") {
        if (auto selection = WorkspaceModelSelection::parse(payload)) {
            updateModel(*selection);
            if (c_.modelPicker) c_.modelPicker->receive(payload);
        }
        return;
    }
    if (type == "project.state") {
        if (c_.projectRun && c_.projectRun->connected()) c_.projectRun->render(payload);
        return;
    }
    if (type == "project.tasks_updated") {
        if (const auto revision = jsonInteger(payload, "revision"))
            taskContext_->projectTasksUpdated(*revision);
        return;
    }
    if (type == "activity" || type == "activity.batch") {
        // The run is read from the payload; the frame's own copy is not consulted.
        const auto* run = jsonText(payload, "run");
        // Activity without a run, or for a run the transcript doesn't hold, is dropped: activity
        // adds to a record but doesn't create one.
        if (!run) return;
        const auto& runs = transcript_->runs();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto* id = jsonText(runs[i], "id");
            if (id && *id == *run) {
                applyActivity(i, type, payload);
                return;
            }
        }
        return;
    }
    if (type == "run.state" || type == "run.progress" || type == "run.accepted" ||
        type == "approval.requested" || type == "approval.resolved") {
        if (jsonText(payload, "id")) applyRunEvent(type, payload);
        transcript_->recordShownRuns();
        return;
    }
    if (type == "runtime.error") {
        const auto* message = jsonText(payload, "message");
        showNotice(message ? *message : "Runtime state is unknown");
    }
}

void WorkspaceWindowModel::holdEventAfterGap(const Json& input) {
    // Beyond this many the snapshot alone restores the state; a run's activities then
    // continue from the events after it.
    constexpr std::size_t kMaxHeldEvents = 4096;
    // Only the first held event asks for a snapshot; those that follow wait for the same one. At
    // the limit the oldest event makes room for the newest.
    if (heldEvents_.empty()) client_->requestSnapshot(false, nullptr);
    if (heldEvents_.size() >= kMaxHeldEvents) heldEvents_.erase(heldEvents_.begin());
    heldEvents_.push_back(input);
}

// Runs after a snapshot was applied. Say 12, 13 and 15 are held and the snapshot is at 12: 12 is
// already counted, 13 is applied, and 15 opens a new gap, so it is held again and another snapshot
// is requested.
void WorkspaceWindowModel::replayHeldEvents() {
    if (heldEvents_.empty()) return;
    // Moved to a local list and cleared first, because receive() holds an event again whenever the
    // list is not empty, and may add to it during the loop.
    auto held = std::move(heldEvents_);
    heldEvents_.clear();
    // Events may have arrived out of order, and one out of place would look like a gap. Equal
    // numbers keep their order of arrival.
    std::ranges::stable_sort(
        held, {}, [](const Json& event) { return jsonInteger(event, "seq").value_or(0); });
    for (const auto& event : held) {
        const auto seq = jsonInteger(event, "seq").value_or(0);
        if (seq > sequence_) {
            // Taken in order after the snapshot; a number still missing asks again.
            receive(event);
            continue;
        }
        // Counted in the snapshot. A run's activity is applied all the same: an engine whose
        // snapshot lists a running run without its activities would otherwise lose them, and
        // one already held is a repeat that changes nothing.
        const auto* type = jsonText(event, "type");
        if (!type || (*type != "activity" && *type != "activity.batch")) continue;
        const auto* run = jsonText(event["payload"], "run");
        if (!run) continue;
        const auto& runs = transcript_->runs();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto* id = jsonText(runs[i], "id");
            if (id && *id == *run) {
                applyActivity(i, *type, event["payload"]);
                break;
            }
        }
    }
}

// Replaces the window's runs with those of the snapshot and returns whether it was taken. A
// refused snapshot changes nothing. The order is fixed: conversation, sequence, runs, then the
// panels that read the runs.
bool WorkspaceWindowModel::applySnapshot(const Json& payload) {
    const auto* conversation = jsonText(payload, "conversation");
    const auto& expected = conversations_->expectedConversation();
    if (conversations_->switchingConversation() &&
        (!expected || !conversation || *conversation != *expected))
        return false; // it belongs to the conversation being left
    // A snapshot at the current number is accepted, only an older one is refused. A missing number
    // counts as 0, so such a snapshot is taken only while sequence_ has not passed 0.
    const auto seq = jsonInteger(payload, "seq").value_or(0);
    if (seq < sequence_) return false;
    // Must come before the runs are read, as the loop below compares each run's conversation with
    // the current one.
    if (conversation) conversations_->adoptConversation(*conversation);
    if (jsonObject(payload, "modelSelection")) {
        const Json& selectionJson = payload["modelSelection"];
        if (auto selection = WorkspaceModelSelection::parse(selectionJson)) {
            updateModel(*selection);
            if (c_.modelPicker) c_.modelPicker->receive(selectionJson);
        }
    }
    sequence_ = seq;

    // Points into the old run list to find known runs by id. The pointers hold only until runs is
    // replaced, so the new list is built apart and moved in after the last lookup.
    std::map<std::string, const Json*, std::less<>> present;
    auto& runs = transcript_->mutableRuns();
    for (const auto& run : runs)
        if (const auto* id = jsonText(run, "id")) present[*id] = &run;
    std::vector<Json> next;
    if (const auto* list = jsonArray(payload, "runs")) {
        for (const auto& run : *list) {
            if (!run.is_object() || checkpointRestore_->restoredAway(run)) continue;
            // A run that names another conversation is left out. One that names none, or whose
            // value isn't text, is kept.
            if (const auto* member = jsonMember(run, "conversation")) {
                const auto* named = jsonText(member);
                if (named && (!conversations_->currentConversation() ||
                              *named != *conversations_->currentConversation()))
                    continue;
            }
            const auto* id = jsonText(run, "id");
            const auto found = present.find(id ? *id : std::string());
            // A run already held is merged with its old record, so that what the snapshot leaves
            // out can survive; a run seen for the first time has no such record and is only
            // bounded.
            next.push_back(found != present.end() ? WalkthroughProjection::merged(*found->second, run)
                                                  : WalkthroughProjection::bounded(run));
        }
    }
    runs = std::move(next);

    transcript_->trimRecordedRuns();
    // The runs were replaced: an activity list asked for before belongs to the old ones.
    taskContext_->forgetWalkthroughLoad();
    taskContext_->dropWalkthroughReplies();
    transcript_->rebuildRows();
    c_.navigation->renderConversations();
    runControl_->finishStopAndSend();

    // A run that ended while no events reached the window (a gap, a reconnection) is known
    // only from a snapshot. Its receipt is shown all the same. A probe with an instruction of
    // its own waits for that instruction's run, not for a run found before it.
    if (!runs.empty()) {
        const auto& last = runs.back();
        const auto* id = jsonText(last, "id");
        const auto* state = jsonText(last, "state");
        if (id && state && TranscriptModel::terminalStates().contains(*state))
            showReceiptOnce(*id, last);
    }
    if (c_.probe && !runs.empty()) {
        const auto& last = runs.back();
        const auto* state = jsonText(last, "state");
        const auto* request = jsonText(last, "requestId");
        const bool submittedHere = submission_->lastSubmittedRequest() && request &&
                                   *request == *submission_->lastSubmittedRequest();
        if ((!c_.probe->hasInstruction() || submittedHere) && state &&
            TranscriptModel::terminalStates().contains(*state))
            c_.probe->outcome(*state);
    }
    return true;
}

// Adds one activity or a batch to the run at index, which must be valid in the transcript's list.
// When apply() reports no change, as for a repeat, there is no refresh and no rebuild.
void WorkspaceWindowModel::applyActivity(std::size_t index, const std::string& type,
                                         const Json& payload) {
    Json::array_t activities;
    if (type == "activity.batch") {
        if (const auto* list = jsonArray(payload, "activities")) activities = *list;
    } else {
        activities.push_back(payload);
    }
    auto& run = transcript_->mutableRuns()[index];
    // Read before apply(), which may move the run's number on; the check below needs the old value
    // to tell new activities from repeats.
    const auto previous = jsonInteger(run, "activitySequence").value_or(0);
    if (!WalkthroughProjection::apply(activities, run)) return;

    // The files may have changed when a new activity has completed or failed and was either in the
    // writing phase or a run_command. With previous at 5, a batch of finished writes 5 and 6
    // counts because of 6 alone. Failed ones count too, since they may have changed files before
    // failing.
    const bool changesWorkspace = std::any_of(
        activities.begin(), activities.end(), [previous](const Json& activity) {
            const auto sequence = jsonInteger(activity, "sequence");
            if (sequence ? *sequence <= previous : previous >= 0) return false;
            const auto* status = jsonText(activity, "status");
            if (!status || (*status != "completed" && *status != "failed")) return false;
            const auto* phase = jsonText(activity, "phase");
            if (phase && *phase == "writing") return true;
            const auto* metadata = jsonMember(activity, "metadata");
            const auto* itemType = metadata ? jsonText(*metadata, "itemType") : nullptr;
            return itemType && *itemType == "run_command";
        });
    if (changesWorkspace) c_.navigation->scheduleWorkspaceRefresh();

    if (const auto count = jsonInteger(payload, "activityCount"))
        run["activityCount"] = std::max(*count, jsonInteger(run, "activityCount").value_or(0));
    transcript_->markNeedsRebuild();
    transcript_->scheduleRebuild();
}

void WorkspaceWindowModel::turnStarted() {
    // What the last turn left on screen is not this turn's: its receipt and the notice about
    // its outcome go.
    if (shownReceipt_) {
        shownReceipt_.reset();
        if (c_.receiptBar) c_.receiptBar->update(std::nullopt);
    }
    // Only a notice marked as belonging to the turn is taken away; others stay. The mark is
    // cleared even if the notice is already hidden, so it can't remove a later one.
    if (noticeEndsWithTurn_) {
        noticeEndsWithTurn_ = false;
        if (p_.noticeVisible) hideNotice();
    }
}

void WorkspaceWindowModel::showReceiptOnce(const std::string& run, const Json& record) {
    // A run's receipt is put up once: a later snapshot of the same run (after an undo, a
    // dismissal or a restore) does not bring it back.
    if (receiptRuns_.contains(run)) return;
    const auto* receipt = jsonMember(record, "receipt");
    if (!receipt || !receipt->is_object()) return;
    auto presentation = TurnReceiptPresentation::parse(*receipt);
    if (!presentation) return;
    // Recorded only once a receipt has been read. A run that ended without a usable one can
    // therefore still show it when a later event or snapshot brings it.
    receiptRuns_.insert(run);
    shownReceipt_ = presentation;
    if (c_.receiptBar) c_.receiptBar->update(presentation);
}

void WorkspaceWindowModel::offerUnsentText(const std::string& text) {
    // Stop took a queued message before the engine saw it: its text goes back to the composer,
    // after any other that went back with the same stop, never over the user's own draft.
    if (!view()) return;
    const std::string composer(trimWhiteSpace(view()->composerText()));
    // Text equal to offeredUnsent_ was put there by this method, so more may be added. After "A"
    // goes back, "B" makes it "A", a blank line and "B"; if the user has changed "A" in between,
    // the composer is left alone.
    if (!composer.empty() && composer != offeredUnsent_) return;
    offeredUnsent_ = composer.empty() ? text : composer + "\n\n" + text;
    view()->setComposerText(offeredUnsent_);
    submission_->saveDraft();
    showTurnNotice("Stopped before it was sent — the message is back in the composer.");
}

void WorkspaceWindowModel::offerTextsOfUnsentRuns() {
    // The engine is gone with the messages it had not started: no new engine will know them,
    // so their texts go back to the composer (kept in the draft file), unless the user has
    // typed something of their own there.
    if (!view() || !trimWhiteSpace(view()->composerText()).empty()) return;
    std::string texts;
    for (const auto& run : transcript_->runs()) {
        const auto* state = jsonText(run, "state");
        const auto* text = jsonText(run, "text");
        // Only runs still queued with some text count; a started run had reached the engine's
        // work. Several texts are joined by blank lines in transcript order.
        if (!state || *state != "queued" || !text || trimWhiteSpace(*text).empty()) continue;
        if (!texts.empty()) texts += "\n\n";
        texts += std::string(trimWhiteSpace(*text));
    }
    if (texts.empty()) return;
    view()->setComposerText(texts);
    submission_->saveDraft();
}

// Merges one run change into the transcript, then handles the start or end of a turn. Changes for
// a run that was restored away or for another conversation are ignored; a payload that names no
// conversation is accepted.
void WorkspaceWindowModel::applyRunEvent(const std::string& type, const Json& payload) {
    if (checkpointRestore_->restoredAway(payload)) return;
    if (const auto* conversation = jsonText(payload, "conversation")) {
        if (!conversations_->currentConversation() ||
            *conversations_->currentConversation() != *conversation)
            return;
    }
    // Read before the stop settles with this change.
    const bool stopping = runControl_->cancelRequested() && !runControl_->stopThenSend();
    const auto* id = jsonText(payload, "id");
    const auto* state = jsonText(payload, "state");
    // True only for the change that takes a run to running: a record already past queued means it
    // had started before. It has to be worked out before mergeRun() overwrites the old state. A
    // run not yet in the transcript counts as starting now.
    bool startedNow = state && *state == "running";
    for (const auto& known : transcript_->runs()) {
        const auto* knownId = jsonText(known, "id");
        const auto* knownState = jsonText(known, "state");
        if (id && knownId && *knownId == *id && knownState && *knownState != "queued")
            startedNow = false;
    }
    transcript_->mergeRun(payload);
    transcript_->rebuildRows();
    runControl_->finishStopAndSend();
    // A conversation still called "Session 2" takes its title from its first turn as that turn
    // starts: the list is read again then, not only once the user switches away.
    if (startedNow && type != "run.accepted") c_.navigation->loadConversations(false);
    if (type == "run.accepted") {
        if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
        c_.navigation->loadConversations(false);
    }
    // Everything below happens only when a run has ended.
    if (!state || !TranscriptModel::terminalStates().contains(*state)) return;

    if (id) lastTurnRun_ = *id;
    const auto* text = jsonText(payload, "text");
    if (jsonBool(payload, "unsentAuthRejected") == true && text && !text->empty()) {
        // The prompt goes back only into an empty composer, so a draft begun in the meantime is
        // not overwritten.
        if (view() && trimWhiteSpace(view()->composerText()).empty()) {
            view()->setComposerText(*text);
            submission_->saveDraft();
        }
        // The provider had the request and refused its credentials; the engine kept nothing of
        // the turn. The notice is this turn's and goes with the next one.
        showTurnNotice("The provider refused the credentials — your prompt has been restored to "
                       "the composer.");
    } else if (stopping && *state == "cancelled" && !jsonNumber(payload, "startedAt") && text &&
               !trimWhiteSpace(*text).empty()) {
        offerUnsentText(*text);
    }
    if (id) showReceiptOnce(*id, payload);
    c_.navigation->scheduleWorkspaceRefresh();
    if (c_.probe) c_.probe->outcome(*state);
}

} // namespace vaveviv::core
