// The window's Send path: what the composer text is (a local command, a posture word, a side
// question or an instruction), the checks an instruction passes, its identity, and the
// replies. An instruction is written into the draft file before it leaves, and a reply of
// unknown outcome blocks every further send until the engine has been asked about it, so a
// user never loses typed text and never has an instruction sent twice.
#include "VavevivCodeCore/drafts/SubmissionController.hpp"

#include <algorithm>
#include <memory>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kReasoningPendingText =
    "Wait for the reasoning setting to finish saving. Your draft is preserved.";
constexpr std::string_view kReconnectFirstText =
    "Reconnect to check the last confirmed state before sending. Your draft is preserved.";
constexpr std::string_view kCancellingText =
    "ZIVI is still cancelling. Wait for its confirmed stopping boundary.";
constexpr std::string_view kSubmissionQueueFullText =
    "The queue is full. Your draft is preserved until a "
    "slot opens. Review waiting instructions in Up Next.";
constexpr std::string_view kAcceptanceUnknownText =
    "Acceptance is unknown. Reconnect to check whether ZIVI recorded this instruction. Your "
    "draft is preserved.";

constexpr std::string_view kEmptySideQuestionText =
    "Add a question after /btw. Your draft is preserved.";
constexpr std::string_view kSideUnavailableText =
    "Isolated side questions are unavailable. Your draft is preserved.";
constexpr std::string_view kSideBusyText =
    "Wait for the current side question to finish. Your draft is preserved.";
constexpr std::string_view kSideAttachmentsText =
    "Remove attachments before asking a side question. Your draft is preserved.";
constexpr std::string_view kSideTooLongText =
    "The side question is too long. Your draft is preserved.";
constexpr std::string_view kOtherConversationText =
    "The answer belonged to a different conversation and was not shown.";

constexpr std::string_view kCompactUnavailableText =
    "Context compaction is unavailable in this runtime. Your draft is preserved.";
constexpr std::string_view kCompactBusyText =
    "Finish or stop current work before compacting context. Your draft is preserved.";
constexpr std::string_view kCompactAttachmentsText =
    "Remove attachments before compacting context. Your draft is preserved.";

// One typed word that switches the posture instead of being sent. submit lowercases the input
// before comparing, so a word in this table must be in lower case to match.
struct PostureWord {
    std::string_view word;
    ExecutionPostureStop::Value posture;
    std::string_view name;
};
constexpr PostureWord kPostureWords[] = {
    {"/ask", ExecutionPostureStop::ask, "Ask"},
    {"/edits", ExecutionPostureStop::acceptEdits, "Accept Edits"},
    {"/plan", ExecutionPostureStop::plan, "Plan"},
    {"/auto", ExecutionPostureStop::autoReview, "Auto-Review"},
    {"/yolo", ExecutionPostureStop::fullAccess, "Full Access"},
};

// Counts by the plain state text, for the queue limit. The Up Next list asks
// WalkthroughProjection::waitingInQueue instead, so the two counts need not agree.
std::size_t queuedRuns(const std::vector<Json>& runs) {
    return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](const Json& run) {
        const auto* state = jsonText(run, "state");
        return state && *state == "queued";
    }));
}

} // namespace

SubmissionController::SubmissionController(MainQueue* main, SubmissionHost& host,
                                           const Closing& closing, Notices& notices,
                                           const RequestIds& requestIds,
                                           const ConversationState& conversation, RunLog& runLog,
                                           StatusPass& statusPass, Composer& composer)
    : main_(main), host_(&host), windowClosing_(&closing), notices_(&notices),
      requestIds_(&requestIds), conversation_(&conversation), runLog_(&runLog),
      statusPass_(&statusPass), composer_(&composer) {}

// Only swaps the client and its serial. The new serial turns away replies of earlier clients;
// requests still marked as running are released separately by forgetRequestsInFlight.
void SubmissionController::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

// Replies turned away by the serial never reach the code that clears these marks, so without this
// reset they would block sending and asking for good. uncertainSubmission_ and recoverySubmission_
// are left alone: an instruction of unknown fate is still unknown on a new connection.
void SubmissionController::forgetRequestsInFlight() {
    sideQuestionPending_.reset();
    checkingSubmission_ = false;
    pendingRequest_.reset();
}

// Wraps a reply handler so that it runs only while the controller lives and the serial of the
// sending is still current. A handler passed here must not be the only place that frees something,
// since it may never be called.
Completion SubmissionController::boundReply(
    std::function<void(SubmissionController&, RequestResult)> body) {
    std::weak_ptr<SubmissionController> weak = weak_from_this();
    const auto serial = clientSerial_;
    return [weak, serial, body = std::move(body)](RequestResult result) {
        const auto self = weak.lock();
        if (!self || !self->current(serial)) return;
        body(*self, std::move(result));
    };
}

std::vector<std::string> SubmissionController::attachmentPaths() const {
    return host_->attachmentBar().urls();
}

// Both sides are compared trimmed: after sending "fix", a composer holding "fix" and a line break
// is cleared, while "fix it" stays. Attachments stay with the text when it has changed.
void SubmissionController::clearComposerIfUnchanged(const std::string& sent, bool attachmentsToo) {
    // Text typed while the request was out stays.
    if (trimWhiteSpace(composer_->composerText()) != sent) return;
    composer_->setComposerText("");
    if (attachmentsToo) host_->attachmentBar().removeAll();
}

// Sorts the composer text in a fixed order: local commands, posture words, a side question, and
// whatever is left as an instruction. The order matters, as text that no earlier step claims goes
// to the engine.
void SubmissionController::submit() {
    // With marked text an input method is still composing, and what the composer holds is not yet
    // what the user means.
    if (!host_ || composer_->composerHasMarkedText()) return;
    const auto text = std::string(trimWhiteSpace(composer_->composerText()));

    // Local commands match exactly, in these letters and case.
    if (text == "/compact") {
        compactContext(); // the composer keeps the text until the compaction succeeds
        return;
    }
    // Worked out before the branches but used only for the inspection commands; /undo goes to the
    // host without it, and the later steps make their own checks.
    const bool connected =
        client_->isReady() && !conversation_->switchingConversation() && !windowClosing_->closing();
    if (text == "/undo") {
        composer_->setComposerText("");
        // Saved right after clearing, so the draft file does not bring the command back as a
        // draft.
        saveDraft();
        host_->undoLastTurn();
        return;
    }
    if (text == "/receipts" || text == "/preview" || text == "/preview-request") {
        composer_->setComposerText("");
        saveDraft();
        if (connected) {
            // /preview and /preview-request open the same view; /receipts opens the other.
            host_->navigation().inspect({text == "/receipts"
                                             ? InspectionDestination::Kind::receipts
                                             : InspectionDestination::Kind::requestPreview,
                                         {},
                                         false},
                                        true);
        }
        return;
    }
    // Posture words ignore case, unlike the commands above: "/PLAN" switches to Plan, while
    // "/Undo" matches nothing and ends up as an instruction.
    const auto lower = lowercased(text);
    for (const auto& entry : kPostureWords) {
        if (lower != entry.word) continue;
        composer_->setComposerText("");
        saveDraft();
        host_->switchPosture(ExecutionPostureStop{entry.posture});
        showNotice("Execution posture switched to " + std::string(entry.name) + ".");
        return;
    }
    // An empty question is still a value here, so a bare "/btw" is answered with a notice and not
    // sent as an instruction.
    if (const auto question = sideQuestion(text)) {
        askSideQuestion(*question, text);
        return;
    }
    submitInstruction(text, std::nullopt, std::nullopt);
}

// Built from run and revision alone: run "r7" at revision 3 gives "continue-r7-3" each time it is
// asked, and a new revision gives a new id.
std::string SubmissionController::continuationRequestId(const WorkspaceContinuation& continuation) {
    return "continue-" + continuation.run + "-" + std::to_string(continuation.revision);
}

// The hash covers "conversation:launch", so the same launch in another conversation gets another
// id. Without a conversation the hashed text begins with the colon.
std::string SubmissionController::repairRequestId(const std::optional<std::string>& conversation,
                                                  const std::string& launch) {
    return "repair-" + sha256Hex(conversation.value_or("") + ":" + launch);
}

// Shared end of typed messages, continuations and repairs. It runs the refusals first, then
// records the instruction, marks it pending and sends it; submissionReplied undoes or completes
// those steps.
void SubmissionController::submitInstruction(const std::string& text,
                                             std::optional<WorkspaceContinuation> continuation,
                                             std::optional<std::string> repairLaunch) {
    if (!host_) return;
    // None of the refusals touches the composer.
    if (host_->reasoningPending()) {
        showNotice(std::string(kReasoningPendingText));
        return;
    }
    // These cases are refused without a notice. pendingRequest_ is also set by compactContext, so
    // nothing is sent while a compaction runs.
    if (text.empty() || pendingRequest_ || conversation_->switchingConversation()) return;
    const auto limit = client_->instructionLimit();
    // Counted in UTF-16 units, the same measure the edit sheet uses. A text of exactly the limit
    // passes.
    if (static_cast<std::int64_t>(utf16Length(text)) > limit) {
        showNotice("Keep this instruction under " + formatGroupedInteger(limit, numberLocale_) +
                   " characters; your draft is preserved.");
        return;
    }
    // An uncertain submission stops every later one, even when connected: sending again could run
    // the same instruction twice.
    if (!client_->isReady() || uncertainSubmission_ || windowClosing_->closing()) {
        showNotice(std::string(kReconnectFirstText));
        return;
    }
    if (host_->cancelRequested()) {
        showNotice(std::string(kCancellingText));
        return;
    }
    // With a limit of 5, four queued runs let this one through and five refuse it. Only the runs
    // in the local log are counted.
    if (static_cast<std::int64_t>(queuedRuns(runLog_->runs())) >= client_->queueLimit()) {
        showNotice(std::string(kSubmissionQueueFullText));
        return;
    }

    // The id is the instruction's identity: a continuation or a repair asked for again gets
    // the same one, so the engine can recognise it.
    const auto conversation = conversation_->currentConversation();
    std::string id;
    if (repairLaunch)
        id = repairRequestId(conversation, *repairLaunch);
    else if (continuation)
        id = continuationRequestId(*continuation);
    else
        id = requestIds_->newRequestId();
    // Continuations and repairs send fixed text that did not come from the composer, so whatever
    // the user has typed there must survive the reply.
    const bool preservesDraft = continuation.has_value() || repairLaunch.has_value();
    const WorkspaceDraftSubmission submission{id, text, preservesDraft};

    // Recorded in the draft file before it leaves; a failed write sends nothing. A new message
    // also settles an earlier launch's conversation: it is not told of again.
    recoverySubmission_ = submission;
    // The settled runs are kept in hand so that they can be given back if the draft cannot be
    // written.
    auto earlierLaunchRuns = host_->settleEarlierLaunch();
    if (!saveDraft()) {
        // Takes back both steps above. Nothing has left yet, so no trace of a submission may
        // remain.
        recoverySubmission_.reset();
        host_->reopenEarlierLaunch(std::move(earlierLaunchRuns));
        return;
    }
    // Set before the request goes out, because a reply can arrive inside the call. Set afterwards,
    // it would stay on with no reply left to clear it.
    pendingRequest_ = id;
    lastSubmittedRequest_ = id;
    host_->instructionLeaving();
    stateChanged();

    Json params = {{"text", text},
                   {"attachments", attachmentPaths()},
                   {"posture", std::string(host_->postureForInstruction().rawValue())}};
    // The conversation is named only to an engine that advertises the capability; others get the
    // request without it.
    if (client_->capabilities().contains("conversations") && conversation)
        params["conversation"] = *conversation;
    // Run and revision together say which state the continuation was offered for.
    if (continuation)
        params["continueFrom"] = {{"run", continuation->run}, {"revision", continuation->revision}};
    if (repairLaunch) params["repairProject"] = {{"launch", *repairLaunch}};

    // The client stays alive for the call even if a synchronous refusal replaced it.
    const auto client = client_;
    client->request(
        "task.submit", std::move(params), id,
        boundReply([submission, repairLaunch](SubmissionController& self, RequestResult result) {
            self.submissionReplied(submission, repairLaunch, std::move(result));
        }));
}

// Settles one submission in one of three ways: unknown acceptance keeps the record and blocks
// sending, a plain refusal drops the record and keeps the composer, and success drops it and
// clears what was sent. Each way saves the draft after its fields are set, so the file matches the
// state.
void SubmissionController::submissionReplied(const WorkspaceDraftSubmission& submission,
                                             const std::optional<std::string>& repairLaunch,
                                             RequestResult result) {
    // Compared by id, so a reply cannot release a request that was started after it.
    if (pendingRequest_ == submission.id) pendingRequest_.reset();
    if (!result) {
        const auto* failure = std::get_if<RuntimeFailure>(&result.error());
        if (failure && failure->acceptanceUnknown) {
            // The record stays in the draft file until the engine is asked about it.
            uncertainSubmission_ = submission;
            showNotice(std::string(kAcceptanceUnknownText));
            saveDraft();
            stateChanged();
            return;
        }
        // A definite refusal means the engine did not take it, so there is nothing to ask about
        // later and the user can simply send again.
        recoverySubmission_.reset();
        showNotice(errorMessage(result.error()));
        saveDraft();
        stateChanged();
        return;
    }

    recoverySubmission_.reset();
    // The reply may come without a run object; the steps that need one are then skipped and the
    // rest still counts as success.
    const Json* run = jsonObject(*result, "run") ? &(*result)["run"] : nullptr;
    if (run) runLog_->mergeRun(*run);
    const auto* runId = run ? jsonText(*run, "id") : nullptr;
    // A Stop pressed while this was in flight may have missed the new run. An empty id would
    // ask the engine to cancel everything, so only a real id is sent.
    if (host_->cancelRequested() && !client_->capabilities().contains("workspace-stop") && runId &&
        !trimWhiteSpace(*runId).empty()) {
        // Needed only where the engine has no workspace-stop. This reply is not tied to the
        // serial: an error is shown as long as the controller is alive and attached.
        std::weak_ptr<SubmissionController> weak = weak_from_this();
        client_->request("task.cancel", {{"run", *runId}}, requestIds_->newRequestId(),
                         [weak](RequestResult reply) {
                             const auto self = weak.lock();
                             if (self && self->host_ && !reply)
                                 self->showNotice(errorMessage(reply.error()));
                         });
    }
    if (submission.preservesDraft != true) clearComposerIfUnchanged(submission.text, true);
    // Comes after the merge, so the rows include the new run before the host is told to follow it.
    runLog_->rebuildRows();
    host_->followCurrentInstruction();
    if (repairLaunch && runId) showProjectRepair(*runId);
    // Last of all, so the file holds neither the cleared text nor the settled record.
    saveDraft();
    stateChanged();
}

// Copies the runs into a JSON array, the form WorkspaceContinuation::latest takes. The result is
// empty when no run can be continued.
std::optional<WorkspaceContinuation> SubmissionController::latestContinuation() const {
    const auto& runs = runLog_->runs();
    return WorkspaceContinuation::latest(Json::array_t(runs.begin(), runs.end()));
}

void SubmissionController::continueWork(const WorkspaceContinuation& continuation) {
    if (!canRequestRecovery() || !client_->capabilities().contains("task-continuation-v1")) return;
    // A stale offer is never sent: it must still be the newest run's continuation.
    const auto latest = latestContinuation();
    if (!latest || *latest != continuation) return;
    submitInstruction(std::string(kContinueText), continuation, std::nullopt);
}

void SubmissionController::repairProject(const std::string& launch) {
    if (!canRequestRecovery() || !client_->capabilities().contains("project-repair-v1")) return;
    // The launch id becomes part of the request and of its identity, so anything that is not a
    // UUID is dropped here without a notice.
    if (!isUuid(launch)) return;
    submitInstruction(std::string(kRepairText), std::nullopt, launch);
}

// Shows a run from the local log when it is there and reads it from the engine otherwise. A
// repair's reply merges its run before calling this, so the search sees it.
void SubmissionController::showProjectRepair(const std::string& run) {
    if (!host_ || !client_->isReady() || conversation_->switchingConversation() ||
        windowClosing_->closing())
        return;
    const auto& runs = runLog_->runs();
    const bool known = std::any_of(runs.begin(), runs.end(), [&](const Json& stored) {
        const auto* id = jsonText(stored, "id");
        return id && *id == run;
    });
    if (known) {
        host_->showRecordedRun(run);
        return;
    }
    // Kept to compare in the reply: a record that arrives after a switch must not be merged into
    // the other conversation's log.
    const auto conversation = conversation_->currentConversation();
    const auto client = client_;
    client->request(
        "history.read", {{"run", run}}, requestIds_->newRequestId(),
        boundReply([conversation, run](SubmissionController& self, RequestResult result) {
            if (self.windowClosing_->closing() || self.conversation_->switchingConversation() ||
                self.conversation_->currentConversation() != conversation)
                return;
            if (!result) {
                self.showNotice(errorMessage(result.error()));
                return;
            }
            // Only an explicit false counts as a placeholder; a record without the outputAvailable
            // flag is shown.
            const auto* record = jsonObject(*result, "run") ? &(*result)["run"] : nullptr;
            // An unknown run reads back as a placeholder without output: nothing to show.
            if (!record || jsonBool(*record, "outputAvailable") == false) return;
            self.runLog_->mergeRun(*record);
            self.runLog_->rebuildRows();
            self.host_->showRecordedRun(run);
        }));
}

// Tells three cases apart: no value means the text is not a side question, an empty string means
// /btw without a question, and anything else is the question. "/btw  why?" gives "why?".
std::optional<std::string> SubmissionController::sideQuestion(std::string_view text) {
    constexpr std::string_view kPrefix = "/btw";
    if (text == kPrefix) return std::string();
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const auto rest = text.substr(kPrefix.size());
    // The test below compares the two start addresses to see whether leading white space was cut,
    // so this must stay a view into the same text and not become a copy.
    const auto trimmed = trimWhiteSpace(rest);
    // Only white space may follow the prefix: "/btwx" is an instruction.
    const bool spaced = !rest.empty() && (trimmed.empty() || trimmed.data() != rest.data());
    if (!spaced) return std::nullopt;
    return std::string(trimmed);
}

// Searches from the newest run back and skips those without an id. The result marks where a side
// question belongs among the runs; it is empty when there are none.
std::string SubmissionController::latestRunShown() const {
    if (!host_) return {};
    const auto& runs = runLog_->runs();
    for (auto run = runs.rbegin(); run != runs.rend(); ++run)
        if (const auto* id = jsonText(*run, "id")) return *id;
    return {};
}

// Files a finished report among the side questions, with the objective as question and the reports
// as answer, so no request is sent. It answers false when detached or when no conversation is
// open.
bool SubmissionController::recordTeamReport(const std::string& objective,
                                            const std::string& reports,
                                            const std::string& startedAfterRun) {
    if (!host_) return false;
    const auto& shown = conversation_->currentConversation();
    if (!shown) return false;
    sideQuestions_.push_back({requestIds_->newRequestId(), *shown, objective, reports, false, false,
                              true, true, startedAfterRun});
    // Drops the oldest entries beyond the limit. One of them may be a question still waiting for
    // its answer; the reply in askSideQuestion allows for that.
    if (sideQuestions_.size() > kRetainedSideQuestions)
        sideQuestions_.erase(sideQuestions_.begin(),
                             sideQuestions_.end() -
                                 static_cast<std::ptrdiff_t>(kRetainedSideQuestions));
    runLog_->rebuildRows();
    return true;
}

// Adds the question to the list before asking, then handles two kinds of failure: one inside the
// call takes the entry away again and leaves the composer as it was, a later one is written into
// the entry as its answer.
void SubmissionController::askSideQuestion(const std::string& question,
                                           const std::string& original) {
    if (!host_) return;
    if (question.empty()) {
        showNotice(std::string(kEmptySideQuestionText));
        return;
    }
    const auto& shown = conversation_->currentConversation();
    if (!client_->isReady() || !client_->capabilities().contains("side-query-v1") || !shown ||
        conversation_->switchingConversation() || windowClosing_->closing()) {
        showNotice(std::string(kSideUnavailableText));
        return;
    }
    // One question at a time; the slot is freed by the reply or by forgetRequestsInFlight.
    if (sideQuestionPending_) {
        showNotice(std::string(kSideBusyText));
        return;
    }
    // The request carries only the conversation and the question, so attachments would be left
    // behind unnoticed.
    if (!host_->attachmentBar().urls().empty()) {
        showNotice(std::string(kSideAttachmentsText));
        return;
    }
    if (static_cast<std::int64_t>(utf16Length(question)) > client_->instructionLimit()) {
        showNotice(std::string(kSideTooLongText));
        return;
    }

    const auto id = requestIds_->newRequestId();
    const auto conversation = *shown;
    // Slot and entry are in place before the request, because the completion looks for both and
    // may run inside the call.
    sideQuestionPending_ = id;
    // No answer yet; the last value ties the entry to the newest run at this moment, so later runs
    // do not move it.
    sideQuestions_.push_back(
        {id, conversation, question, std::nullopt, false, false, false, true, latestRunShown()});
    if (sideQuestions_.size() > kRetainedSideQuestions)
        sideQuestions_.erase(sideQuestions_.begin(),
                             sideQuestions_.end() -
                                 static_cast<std::ptrdiff_t>(kRetainedSideQuestions));
    runLog_->rebuildRows();

    // A refusal inside the call is handled here once it returns, not by the completion.
    struct Inside {
        bool calling = true;
        std::optional<std::string> refusal;
    };
    // Shared with the completion, which can outlive this call and must still find the calling
    // flag.
    const auto inside = std::make_shared<Inside>();
    std::weak_ptr<SubmissionController> weak = weak_from_this();
    const auto serial = clientSerial_;
    const auto client = client_;
    client->request("side.query", {{"conversation", conversation}, {"question", question}}, id,
                    [weak, serial, inside, id, conversation](RequestResult result) {
                        const auto self = weak.lock();
                        if (!self) return;
                        // Freed before the serial is checked, so even a reply from an earlier
                        // client releases its slot. The id comparison keeps it from releasing a
                        // newer question.
                        if (self->sideQuestionPending_ == id) self->sideQuestionPending_.reset();
                        if (!self->current(serial)) return;
                        if (inside->calling && !result) {
                            inside->refusal = errorMessage(result.error());
                            return;
                        }
                        // Found again by id, since entries may have been added or dropped while
                        // the question was out.
                        const auto entry =
                            std::find_if(self->sideQuestions_.begin(), self->sideQuestions_.end(),
                                         [&](const SideQuestion& side) { return side.id == id; });
                        if (entry == self->sideQuestions_.end()) {
                            self->stateChanged(); // dropped by the limit meanwhile
                            return;
                        }
                        if (!result) {
                            entry->answer = errorMessage(result.error());
                            entry->failed = true;
                        } else if (const auto* named = jsonText(*result, "conversation");
                                   named && *named == conversation) {
                            const auto* response = jsonText(*result, "response");
                            entry->answer =
                                response ? std::optional<std::string>(*response) : std::nullopt;
                            entry->contextLimited =
                                jsonBool(*result, "contextLimited").value_or(false);
                        } else {
                            // Never show an answer about another conversation.
                            entry->answer = std::string(kOtherConversationText);
                            entry->failed = true;
                        }
                        self->runLog_->rebuildRows();
                    });
    // From here on a failure belongs to the completion, which puts it in the entry because the
    // composer has been cleared by then.
    inside->calling = false;
    if (inside->refusal) {
        if (sideQuestionPending_ == id) sideQuestionPending_.reset();
        // The user still has the question in the composer, so keeping the entry would show it
        // twice.
        std::erase_if(sideQuestions_, [&](const SideQuestion& side) { return side.id == id; });
        runLog_->rebuildRows();
        showNotice(*inside->refusal);
        return;
    }
    // Compared with the whole typed text, including /btw. Attachments are left alone: there were
    // none when the question was asked.
    clearComposerIfUnchanged(original, false);
    saveDraft();
    stateChanged();
}

// Runs as an exclusive request: it takes the same pending slot as an instruction, so neither can
// start while the other is out. The typed command stays until success, which lets a failed
// compaction be repeated by sending again.
void SubmissionController::compactContext() {
    if (!host_) return;
    const auto& shown = conversation_->currentConversation();
    if (!client_->capabilities().contains("context-compact-v1") || !shown) {
        showNotice(std::string(kCompactUnavailableText));
        return;
    }
    if (!canRequestRecovery() || pendingRequest_) {
        showNotice(std::string(kCompactBusyText));
        return;
    }
    if (!host_->attachmentBar().urls().empty()) {
        showNotice(std::string(kCompactAttachmentsText));
        return;
    }
    const auto id = requestIds_->newRequestId();
    const auto conversation = *shown;
    // Marked before the call for the same reason as a submission: the reply may come at once and
    // has to find its id here.
    pendingRequest_ = id;
    stateChanged();
    const auto client = client_;
    client->request(
        "context.compact", {{"conversation", conversation}}, id,
        boundReply([id, conversation](SubmissionController& self, RequestResult result) {
            if (self.pendingRequest_ == id) self.pendingRequest_.reset();
            if (!result) {
                self.showNotice(errorMessage(result.error()));
            } else {
                // The user may have moved to another conversation or typed something else
                // meanwhile; only the untouched command is removed.
                if (self.conversation_->currentConversation() == conversation &&
                    trimWhiteSpace(self.composer_->composerText()) == "/compact")
                    self.composer_->setComposerText("");
                // A missing flag counts as nothing compacted. With before 40 and after 12 the
                // notice reads "40 to 12 active messages"; a missing count reads as 0.
                if (jsonBool(*result, "compacted") == true) {
                    self.showNotice("Context compacted: " +
                                    std::to_string(jsonInteger(*result, "before").value_or(0)) +
                                    " to " +
                                    std::to_string(jsonInteger(*result, "after").value_or(0)) +
                                    " active messages. Recorded conversation remains available.");
                } else {
                    self.showNotice("Context is already minimal. Recorded conversation remains "
                                    "available.");
                }
            }
            self.saveDraft();
            self.stateChanged();
        }));
}

// A file of exactly the limit is admitted, and so is one whose size could not be told.
bool SubmissionController::admitDroppedFile(std::optional<std::uintmax_t> size) {
    if (size && *size > kMaxAttachmentBytes) {
        showNotice("Attachments are limited to 20MB. Choose a smaller file.");
        return false;
    }
    return true;
}

// Cleared together, so a null host_ stands for all of them in the checks that open the public
// methods. The client is kept, and replies still under way are turned away when they arrive.
void SubmissionController::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    conversation_ = nullptr;
    runLog_ = nullptr;
    statusPass_ = nullptr;
    composer_ = nullptr;
}

} // namespace vaveviv::core
