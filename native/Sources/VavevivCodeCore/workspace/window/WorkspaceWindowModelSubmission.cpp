// The window's Send path: what the composer text is (a local command, a posture word, a side
// question or an instruction), the checks an instruction passes, its identity, and the
// replies. An instruction is written into the draft file before it leaves, and a reply of
// unknown outcome blocks every further send until the engine has been asked about it, so a
// user never loses typed text and never has an instruction sent twice.
#include <algorithm>
#include <memory>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

// Several of these texts tell the user that the draft is preserved. That is a promise about the
// code: a path that shows one of them must leave the composer as it is.
constexpr std::string_view kReasoningPendingText =
    "Wait for the reasoning setting to finish saving. Your draft is preserved.";
constexpr std::string_view kReconnectFirstText =
    "Reconnect to check the last confirmed state before sending. Your draft is preserved.";
constexpr std::string_view kCancellingText =
    "ZIVI is still cancelling. Wait for its confirmed stopping boundary.";
constexpr std::string_view kSubmissionQueueFullText = "The queue is full. Your draft is preserved until a "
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

// One row ties the typed word to the posture it selects and to the name shown in the notice.
struct PostureWord {
    std::string_view word;
    ExecutionPostureStop::Value posture;
    std::string_view name;
};
// The words must be in lower case, because submit lowers the typed text before comparing. "/Plan"
// therefore matches, while a row written with capitals never would.
constexpr PostureWord kPostureWords[] = {
    {"/ask", ExecutionPostureStop::ask, "Ask"},
    {"/edits", ExecutionPostureStop::acceptEdits, "Accept Edits"},
    {"/plan", ExecutionPostureStop::plan, "Plan"},
    {"/auto", ExecutionPostureStop::autoReview, "Auto-Review"},
    {"/yolo", ExecutionPostureStop::fullAccess, "Full Access"},
};

// Counts as computeStatus does, by the text state "queued", so the refusal here and the disabled
// button agree.
std::size_t queuedRuns(const std::vector<Json>& runs) {
    return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](const Json& run) {
        const auto* state = jsonText(run, "state");
        return state && *state == "queued";
    }));
}

// A request's completion that runs only while the model lives and its client is still the one
// the request went to.
Completion boundReply(const std::shared_ptr<WorkspaceWindowModel>& model,
                      std::function<void(WorkspaceWindowModel&, RequestResult)> body) {
    // The weak reference keeps an outstanding request from prolonging the model's life. The serial
    // is taken when the completion is built, so build it at the moment of sending. A dropped reply
    // runs none of the body, so clean-up that must also happen after a client change, such as
    // clearing a pending id, cannot rest on it.
    std::weak_ptr<WorkspaceWindowModel> weak = model;
    const auto serial = model->clientSerial();
    return [weak, serial, body = std::move(body)](RequestResult result) {
        const auto self = weak.lock();
        if (!self || self->clientSerial() != serial) return;
        body(*self, std::move(result));
    };
}

} // namespace

std::vector<std::string> WorkspaceWindowModel::attachmentPaths() const {
    return c_.attachmentBar->urls();
}

// Expects sent to be trimmed already. After sending "fix it", a composer holding "fix it" plus a
// newline is cleared, but "fix it now" stays, and its attachments stay with it.
void WorkspaceWindowModel::clearComposerIfUnchanged(const std::string& sent, bool attachmentsToo) {
    // Text typed while the request was out stays.
    if (trimWhiteSpace(composerText()) != sent) return;
    setComposerText("");
    if (attachmentsToo) c_.attachmentBar->removeAll();
}

// Sorts the trimmed text in a fixed order: local commands, posture words, side question, and
// whatever is left as an instruction. An unknown word such as "/foo" therefore goes to the engine
// as ordinary text.
void WorkspaceWindowModel::submit() {
    // Marked text is an input method's unfinished composition. Sending then would cut a word off
    // half-way, so the key press is left without effect here.
    if (view() && view()->composerHasMarkedText()) return;
    const auto text = std::string(trimWhiteSpace(composerText()));

    // Local commands match exactly, in these letters and case.
    if (text == "/compact") {
        compactContext(); // the composer keeps the text until the compaction succeeds
        return;
    }
    const bool connected =
        client_->isReady() && !conversations_->switchingConversation() && !closing_;
    if (text == "/undo") {
        // The command is removed and the draft saved before the undo starts, so "/undo" does not
        // linger as a draft, whatever the undo then does.
        setComposerText("");
        saveDraft();
        undoLastTurn();
        return;
    }
    if (text == "/receipts" || text == "/preview" || text == "/preview-request") {
        setComposerText("");
        saveDraft();
        // The command word is consumed either way, but the inspector opens only with a usable
        // connection.
        if (connected) {
            c_.navigation->inspect({text == "/receipts"
                                        ? InspectionDestination::Kind::receipts
                                        : InspectionDestination::Kind::requestPreview,
                                    {},
                                    false},
                                   true);
        }
        return;
    }
    // Posture words ignore case, unlike the commands above: "/YOLO" switches the posture, while
    // "/UNDO" matches nothing and continues as an instruction.
    const auto lower = lowercased(text);
    for (const auto& entry : kPostureWords) {
        if (lower != entry.word) continue;
        setComposerText("");
        saveDraft();
        applyPosture(ExecutionPostureStop{entry.posture}, true);
        showNotice("Execution posture switched to " + std::string(entry.name) + ".");
        return;
    }
    if (const auto question = sideQuestion(text)) {
        // The full text goes along with the question because the composer is later compared with
        // what was typed, prefix included.
        askSideQuestion(*question, text);
        return;
    }
    submitInstruction(text, std::nullopt, std::nullopt);
}

// Run "r7" at revision 3 gives "continue-r7-3". Asking again for the same revision repeats the id,
// and a new revision makes a new one.
std::string WorkspaceWindowModel::continuationRequestId(const WorkspaceContinuation& continuation) {
    return "continue-" + continuation.run + "-" + std::to_string(continuation.revision);
}

// Hashing the conversation together with the launch gives an id of fixed length. The same launch
// repaired from another conversation gets a different id; with no conversation the hash covers ":"
// and the launch.
std::string WorkspaceWindowModel::repairRequestId(const std::optional<std::string>& conversation,
                                                  const std::string& launch) {
    return "repair-" + sha256Hex(conversation.value_or("") + ":" + launch);
}

// Shared by typed instructions, continuations and repairs. All refusals come first, then the id,
// the draft record, the pending mark and the request, in that order; the outcome is handled in
// submissionReplied.
void WorkspaceWindowModel::submitInstruction(const std::string& text,
                                             std::optional<WorkspaceContinuation> continuation,
                                             std::optional<std::string> repairLaunch) {
    // None of the refusals touches the composer.
    if (c_.reasoningPicker && c_.reasoningPicker->pending()) {
        showNotice(std::string(kReasoningPendingText));
        return;
    }
    // Refused without a notice. The pending test is what makes a second Enter harmless while the
    // first send is out, and it also covers a running compaction, which uses the same field.
    if (text.empty() || pendingRequest_ || conversations_->switchingConversation()) return;
    const auto limit = client_->instructionLimit();
    if (static_cast<std::int64_t>(utf16Length(text)) > limit) {
        showNotice("Keep this instruction under " + formatGroupedInteger(limit, numberLocale_) +
                   " characters; your draft is preserved.");
        return;
    }
    // An unconfirmed submission blocks here because the engine may already hold that instruction,
    // and sending the text again could run it twice.
    if (!client_->isReady() || uncertainSubmission_ || closing_) {
        showNotice(std::string(kReconnectFirstText));
        return;
    }
    if (cancelRequested_) {
        showNotice(std::string(kCancellingText));
        return;
    }
    // Only waiting runs count: with a limit of 5, four queued plus one running still lets this
    // through, while five queued does not.
    if (static_cast<std::int64_t>(queuedRuns(transcript_->runs())) >= client_->queueLimit()) {
        showNotice(std::string(kSubmissionQueueFullText));
        return;
    }

    // The id is the instruction's identity: a continuation or a repair asked for again gets
    // the same one, so the engine can recognise it.
    std::string id;
    // A repair launch takes precedence over a continuation. The callers here pass at most one of
    // them.
    if (repairLaunch)
        id = repairRequestId(conversations_->currentConversation(), *repairLaunch);
    else if (continuation)
        id = continuationRequestId(*continuation);
    else
        id = newRequestId();
    // Continuations and repairs send a fixed text, not the user's. The composer may hold an
    // unrelated draft, and this flag tells submissionReplied to leave it there.
    const bool preservesDraft = continuation.has_value() || repairLaunch.has_value();
    const WorkspaceDraftSubmission submission{id, text, preservesDraft};

    // Recorded in the draft file before it leaves; a failed write sends nothing. A new message
    // also settles an earlier launch's conversation: it is not told of again.
    recoverySubmission_ = submission;
    // The list is emptied for the save but kept aside, so that a failed write can put it back.
    const auto earlierLaunchRuns = std::exchange(transcript_->mutableEarlierLaunchRuns(), {});
    // pendingRequest_ is not set yet at this point, so restoring these two values undoes
    // everything and the user can simply try again.
    if (!saveDraft()) {
        recoverySubmission_.reset();
        transcript_->mutableEarlierLaunchRuns() = earlierLaunchRuns;
        return;
    }
    // Must be set before the request call. A refusal can arrive inside that call, and
    // submissionReplied would then clear the field first; setting it afterwards would leave the
    // window waiting for a reply that had already come.
    pendingRequest_ = id;
    lastSubmittedRequest_ = id;
    transcript_->messageSent();
    updateStatus();

    Json params = {{"text", text},
                   {"attachments", attachmentPaths()},
                   {"posture", std::string(activePosture_.rawValue())}};
    // The conversation is named only to an engine that announces the capability and only when one
    // is open; otherwise the key is absent, not null.
    if (client_->capabilities().contains("conversations") && conversations_->currentConversation())
        params["conversation"] = *conversations_->currentConversation();
    if (continuation)
        params["continueFrom"] = {{"run", continuation->run}, {"revision", continuation->revision}};
    if (repairLaunch) params["repairProject"] = {{"launch", *repairLaunch}};

    // The client stays alive for the call even if a synchronous refusal replaced it.
    const auto client = client_;
    client->request(
        "task.submit", std::move(params), id,
        boundReply(shared_from_this(),
                   [submission, repairLaunch](WorkspaceWindowModel& self, RequestResult result) {
                       self.submissionReplied(submission, repairLaunch, std::move(result));
                   }));
}

// Three outcomes are told apart: unknown acceptance, refusal and acceptance. Each ends by saving
// the draft and refreshing the status, so the file and the window agree on whether a submission is
// still open.
void WorkspaceWindowModel::submissionReplied(const WorkspaceDraftSubmission& submission,
                                             const std::optional<std::string>& repairLaunch,
                                             RequestResult result) {
    // Compared by id, so a reply cannot clear the mark of a different request.
    if (pendingRequest_ == submission.id) pendingRequest_.reset();
    if (!result) {
        // Only a RuntimeFailure can report unknown acceptance. Any other error is treated as a
        // definite refusal, which drops the record and allows a new send.
        const auto* failure = std::get_if<RuntimeFailure>(&result.error());
        if (failure && failure->acceptanceUnknown) {
            // The record stays in the draft file until the engine is asked about it.
            uncertainSubmission_ = submission;
            showNotice(std::string(kAcceptanceUnknownText));
            saveDraft();
            updateStatus();
            return;
        }
        // The record goes but the composer is not touched, so the refused text is still there to
        // change and send again.
        recoverySubmission_.reset();
        showNotice(errorMessage(result.error()));
        saveDraft();
        updateStatus();
        return;
    }

    recoverySubmission_.reset();
    // The reply may lack a run object, so every use below is guarded. The pointer refers into
    // result and is valid only while result is.
    const Json* run = jsonObject(*result, "run") ? &(*result)["run"] : nullptr;
    if (run) transcript_->mergeRun(*run);
    const auto* runId = run ? jsonText(*run, "id") : nullptr;
    // A Stop pressed while this was in flight may have missed the new run. An empty id would
    // ask the engine to cancel everything, so only a real id is sent.
    if (cancelRequested_ && !client_->capabilities().contains("workspace-stop") && runId &&
        !trimWhiteSpace(*runId).empty()) {
        std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
        client_->request("task.cancel", {{"run", *runId}}, newRequestId(),
                         [weak](RequestResult reply) {
                             const auto self = weak.lock();
                             if (self && !reply) self->showNotice(errorMessage(reply.error()));
                         });
    }
    // Runs before the saveDraft below, so that an accepted instruction is no longer in the saved
    // draft. The text and attachments go only if the user has not typed something else meanwhile.
    if (submission.preservesDraft != true) clearComposerIfUnchanged(submission.text, true);
    transcript_->rebuildRows();
    if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
    // Comes after the merge, so showProjectRepair can find the run in the transcript instead of
    // having to read it from history.
    if (repairLaunch && runId) showProjectRepair(*runId);
    saveDraft();
    updateStatus();
}

// Returns without a notice when recovery is not possible or not supported.
void WorkspaceWindowModel::continueWork(const WorkspaceContinuation& continuation) {
    if (!canRequestRecovery() || !client_->capabilities().contains("task-continuation-v1")) return;
    // A stale offer is never sent: it must still be the newest run's continuation.
    const auto& runs = transcript_->runs();
    const auto latest = WorkspaceContinuation::latest(Json::array_t(runs.begin(), runs.end()));
    // If a newer run has appeared or the revision has moved on since the offer was drawn, the two
    // differ and nothing is sent.
    if (!latest || *latest != continuation) return;
    submitInstruction(std::string(kContinueText), continuation, std::nullopt);
}

void WorkspaceWindowModel::repairProject(const std::string& launch) {
    if (!canRequestRecovery() || !client_->capabilities().contains("project-repair-v1")) return;
    // The launch becomes part of both the request id and the parameters, so anything that is not a
    // UUID is dropped before it reaches them.
    if (!isUuid(launch)) return;
    submitInstruction(std::string(kRepairText), std::nullopt, launch);
}

// A run already in the transcript is selected at once. Any other is read from history first and
// merged, and the selection follows in the reply.
void WorkspaceWindowModel::showProjectRepair(const std::string& run) {
    if (!client_->isReady() || conversations_->switchingConversation() || closing_) return;
    const auto& runs = transcript_->runs();
    const bool known = std::any_of(runs.begin(), runs.end(), [&](const Json& stored) {
        const auto* id = jsonText(stored, "id");
        return id && *id == run;
    });
    if (known) {
        showWalkthrough();
        if (c_.walkthrough) c_.walkthrough->selectRecordedRun(run);
        return;
    }
    // Remembered for comparison in the reply: if the user has moved to another conversation by
    // then, the record is discarded and not merged into the wrong transcript.
    const auto conversation = conversations_->currentConversation();
    const auto client = client_;
    client->request("history.read", {{"run", run}}, newRequestId(),
                    boundReply(shared_from_this(), [conversation, run](WorkspaceWindowModel& self,
                                                                       RequestResult result) {
                        if (self.closing_ || self.conversations_->switchingConversation() ||
                            self.conversations_->currentConversation() != conversation)
                            return;
                        if (!result) {
                            self.showNotice(errorMessage(result.error()));
                            return;
                        }
                        // Null when the reply has no run object. In the test below, only an
                        // explicit false for the output flag counts as a placeholder; a record
                        // without the flag is shown.
                        const auto* record =
                            jsonObject(*result, "run") ? &(*result)["run"] : nullptr;
                        // An unknown run reads back as a placeholder without output: nothing to
                        // show.
                        if (!record || jsonBool(*record, "outputAvailable") == false) return;
                        // Merged before the selection, so the walkthrough has a recorded run to
                        // select.
                        self.transcript_->mergeRun(*record);
                        self.transcript_->rebuildRows();
                        self.showWalkthrough();
                        if (self.c_.walkthrough) self.c_.walkthrough->selectRecordedRun(run);
                    }));
}

// Has three results: nothing for text that is not a side question, an empty string for the prefix
// alone, and otherwise the trimmed question. "/btw  why?" gives "why?", while "/BTW why?" gives
// nothing because case matters.
std::optional<std::string> WorkspaceWindowModel::sideQuestion(std::string_view text) {
    constexpr std::string_view kPrefix = "/btw";
    if (text == kPrefix) return std::string();
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const auto rest = text.substr(kPrefix.size());
    // The trimmed view points into rest, so comparing their start addresses shows whether leading
    // white space was removed. For " why" the trimmed start lies one further on; for "x" both are
    // equal and the text is no side question. A rest of only white space is accepted by the
    // separate empty test.
    const auto trimmed = trimWhiteSpace(rest);
    // Only white space may follow the prefix: "/btwx" is an instruction.
    const bool spaced = !rest.empty() && (trimmed.empty() || trimmed.data() != rest.data());
    if (!spaced) return std::nullopt;
    return std::string(trimmed);
}

// Works beside the instruction path: it has its own pending field, so a question can be asked
// while a run is active. Every refusal shows a notice and keeps the composer. The composer is
// cleared once the request has left, without waiting for the answer.
void WorkspaceWindowModel::askSideQuestion(const std::string& question,
                                           const std::string& original) {
    if (question.empty()) {
        showNotice(std::string(kEmptySideQuestionText));
        return;
    }
    if (!client_->isReady() || !client_->capabilities().contains("side-query-v1") ||
        !conversations_->currentConversation() || conversations_->switchingConversation() ||
        closing_) {
        showNotice(std::string(kSideUnavailableText));
        return;
    }
    if (sideQuestionPending_) {
        showNotice(std::string(kSideBusyText));
        return;
    }
    // The query carries only the conversation and the question, so attachments would be silently
    // lost if they were let through.
    if (!c_.attachmentBar->urls().empty()) {
        showNotice(std::string(kSideAttachmentsText));
        return;
    }
    if (static_cast<std::int64_t>(utf16Length(question)) > client_->instructionLimit()) {
        showNotice(std::string(kSideTooLongText));
        return;
    }

    const auto id = newRequestId();
    const auto conversation = *conversations_->currentConversation();
    sideQuestionPending_ = id;
    // Stored without an answer before the request goes out, so the question appears at once and
    // even an immediate completion finds its entry.
    sideQuestions_.push_back({id, conversation, question, std::nullopt, false, false});
    // Trims from the front, so the oldest entries go and the new one stays. Positions shift, which
    // is why entries are later found by id and not by index.
    if (sideQuestions_.size() > kRetainedSideQuestions)
        sideQuestions_.erase(sideQuestions_.begin(),
                             sideQuestions_.end() -
                                 static_cast<std::ptrdiff_t>(kRetainedSideQuestions));
    transcript_->rebuildRows();

    // A refusal inside the call is handled here once it returns, not by the completion.
    struct Inside {
        // True only while the request call is on the stack, which is how the completion tells an
        // immediate refusal from a later failure. The struct is shared because the completion can
        // outlive this method.
        bool calling = true;
        std::optional<std::string> refusal;
    };
    const auto inside = std::make_shared<Inside>();
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    const auto client = client_;
    client->request("side.query", {{"conversation", conversation}, {"question", question}}, id,
                    [weak, serial, inside, id, conversation](RequestResult result) {
                        const auto self = weak.lock();
                        if (!self) return;
                        // Cleared before the serial is compared, unlike in boundReply: after a
                        // change of client the answer is dropped, but the next side question must
                        // not stay blocked.
                        if (self->sideQuestionPending_ == id) self->sideQuestionPending_.reset();
                        if (self->clientSerial_ != serial) return;
                        // Only a failure is handed back this way. A success inside the call fills
                        // in the entry below like any later reply.
                        if (inside->calling && !result) {
                            inside->refusal = errorMessage(result.error());
                            return;
                        }
                        const auto entry =
                            std::find_if(self->sideQuestions_.begin(), self->sideQuestions_.end(),
                                         [&](const SideQuestion& side) { return side.id == id; });
                        if (entry == self->sideQuestions_.end()) {
                            self->updateStatus(); // dropped by the limit meanwhile
                            return;
                        }
                        if (!result) {
                            // A late failure becomes the answer text of its own entry, so it
                            // appears beside the question it belongs to.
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
                        self->transcript_->rebuildRows();
                    });
    // From here on a failing reply belongs to the entry in the transcript and no longer to this
    // method.
    inside->calling = false;
    // An immediate refusal is undone completely: the pending mark and the entry are removed and
    // the composer still holds the question, as if it had not been asked.
    if (inside->refusal) {
        if (sideQuestionPending_ == id) sideQuestionPending_.reset();
        std::erase_if(sideQuestions_, [&](const SideQuestion& side) { return side.id == id; });
        transcript_->rebuildRows();
        showNotice(*inside->refusal);
        return;
    }
    // Attachments are left alone: there were none when the question was checked, so any present
    // now were added for something else.
    clearComposerIfUnchanged(original, false);
    saveDraft();
    updateStatus();
}

// Sends no text, but occupies pendingRequest_ like an instruction, so neither an instruction nor a
// second compaction can start until it is answered.
void WorkspaceWindowModel::compactContext() {
    if (!client_->capabilities().contains("context-compact-v1") ||
        !conversations_->currentConversation()) {
        showNotice(std::string(kCompactUnavailableText));
        return;
    }
    if (!canRequestRecovery() || pendingRequest_) {
        showNotice(std::string(kCompactBusyText));
        return;
    }
    if (!c_.attachmentBar->urls().empty()) {
        showNotice(std::string(kCompactAttachmentsText));
        return;
    }
    const auto id = newRequestId();
    const auto conversation = *conversations_->currentConversation();
    // Set ahead of the request for the same reason as in submitInstruction: the completion may run
    // inside the call and must find the mark to clear.
    pendingRequest_ = id;
    updateStatus();
    const auto client = client_;
    client->request(
        "context.compact", {{"conversation", conversation}}, id,
        boundReply(shared_from_this(), [id, conversation](WorkspaceWindowModel& self,
                                                          RequestResult result) {
            if (self.pendingRequest_ == id) self.pendingRequest_.reset();
            if (!result) {
                self.showNotice(errorMessage(result.error()));
            } else {
                // The command is removed only if the same conversation is open and the composer
                // still holds just "/compact". A draft typed since, or one belonging to another
                // conversation, is kept.
                if (self.conversations_->currentConversation() == conversation &&
                    trimWhiteSpace(self.composerText()) == "/compact")
                    self.setComposerText("");
                // A reply without the flag is reported as already minimal. With 40 before and 12
                // after, the notice begins "Context compacted: 40 to 12 active messages."; a
                // missing count reads as 0.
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
            // Reached after failure as well as success, so the cleared pending mark always shows
            // in the window.
            self.saveDraft();
            self.updateStatus();
        }));
}

} // namespace vaveviv::core
