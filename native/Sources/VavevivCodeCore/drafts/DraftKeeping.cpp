// The window's side of the draft file: writing it when something changed, restoring it when
// the window opens, refusing to close while it cannot be written, and settling an instruction
// whose acceptance is unknown by asking the engine whether it recorded it. Nothing is ever
// resubmitted automatically: either the engine confirms the instruction or the user decides.
#include "VavevivCodeCore/drafts/SubmissionController.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kRestoredCheckingText =
    "Draft restored. Checking whether ZIVI recorded the previous instruction before you can "
    "send again.";
constexpr std::string_view kRestoredText = "Draft restored. Review it when you’re ready to send.";
constexpr std::string_view kLookupFailedText =
    "Could not confirm the instruction yet. Choose Check Status to retry. Your draft is "
    "preserved and nothing will be resubmitted.";
constexpr std::string_view kRecordedText =
    "ZIVI recorded the instruction. Its recovered state is shown below; it was not resubmitted.";
constexpr std::string_view kNotRecordedText =
    "ZIVI has no acceptance record for that instruction. Review your draft and send it when "
    "ready.";

// Whether the file holds anything of the composer's, beside the runs it names.
bool holdsDraft(const WorkspaceDraft& draft) {
    if (!draft.text.empty() || draft.submission) return true;
    if (draft.attachments && !draft.attachments->empty()) return true;
    if (!draft.conversations) return false;
    return std::any_of(draft.conversations->begin(), draft.conversations->end(),
                       [](const auto& entry) { return !entry.second.empty(); });
}

} // namespace

bool SubmissionController::saveDraft() {
    if (draftTimer_ && main_) main_->cancel(*draftTimer_);
    draftTimer_.reset();
    if (!host_) return false;
    const auto paths = attachmentPaths();
    const auto text = composer_->composerText();
    auto shownRuns = host_->runsShown();
    // A change of conversation alone does not write; a failed write is always retried.
    if (text == savedDraftText_ && recoverySubmission_ == savedSubmission_ &&
        paths == savedDraftAttachments_ && shownRuns == savedShownRuns_ && !draftSaveFailed_ &&
        !draftRewriteNeeded_)
        return true;
    const auto& conversation = conversation_->currentConversation();
    if (conversation) draftByConversation_[*conversation] = text;
    if (auto* store = host_->draftStore()) {
        auto saved = store->save(text, recoverySubmission_, conversation, draftByConversation_,
                                 paths, shownRuns);
        if (!saved) {
            draftSaveFailed_ = true;
            showNotice("Draft could not be saved. " + saved.error().message +
                       " Keep this window open and copy your text before quitting.");
            stateChanged();
            return false;
        }
    }
    savedDraftText_ = text;
    savedDraftAttachments_ = paths;
    savedSubmission_ = recoverySubmission_;
    savedShownRuns_ = std::move(shownRuns);
    draftSaveFailed_ = false;
    draftRewriteNeeded_ = false;
    stateChanged();
    return true;
}

void SubmissionController::scheduleDraftSave() {
    if (!main_) return;
    if (draftTimer_) main_->cancel(*draftTimer_);
    std::weak_ptr<SubmissionController> weak = weak_from_this();
    draftTimer_ = main_->postAt(
        main_->now() + std::chrono::duration_cast<MainQueue::Duration>(kDraftSaveDelay), [weak] {
            const auto self = weak.lock();
            if (!self) return;
            self->draftTimer_.reset();
            ++self->draftSaves_;
            self->saveDraft();
        });
}

void SubmissionController::cancelDraftSave() {
    if (draftTimer_ && main_) main_->cancel(*draftTimer_);
    draftTimer_.reset();
}

void SubmissionController::composerTextChanged() {
    scheduleDraftSave();
    stateChanged();
}

void SubmissionController::restoreDraft() {
    auto* store = host_ ? host_->draftStore() : nullptr;
    if (!store) return;
    auto loaded = store->load();
    if (!loaded) {
        // The file stays where it is; the user is told where.
        showNotice("Could not restore the saved draft: " + loaded.error().message +
                   " The saved file is retained at " + store->file() + ".");
        return;
    }
    if (!*loaded) return;
    const auto& draft = **loaded;
    savedShownRuns_ = draft.shownRuns.value_or(std::vector<std::string>());
    host_->reopenEarlierLaunch(savedShownRuns_);
    // A file kept only by the shown runs restores no draft: the window opens as it would without.
    if (!holdsDraft(draft)) return;
    composer_->setComposerText(draft.text);
    savedDraftText_ = draft.text;
    host_->adoptDraftConversation(draft.conversation);
    draftByConversation_ = draft.conversations.value_or(std::map<std::string, std::string>());
    recoverySubmission_ = draft.submission;
    savedSubmission_ = draft.submission;
    auto& bar = host_->attachmentBar();
    bar.removeAll();
    for (const auto& path : draft.attachments.value_or(std::vector<std::string>()))
        bar.add(path); // a path stored twice comes back once
    savedDraftAttachments_ = attachmentPaths();
    if (draft.submission) {
        uncertainSubmission_ = draft.submission;
        showNotice(std::string(kRestoredCheckingText));
    } else {
        showNotice(std::string(kRestoredText));
    }
}

bool SubmissionController::prepareToClose() {
    if (!host_ || host_->holdMemoryDraft()) return false;
    // A window whose draft cannot be written does not close.
    return saveDraft();
}

bool SubmissionController::canRequestRecovery() const {
    return host_ && client_->isReady() && !host_->hasWork() &&
           !conversation_->switchingConversation() && !uncertainSubmission_ &&
           !windowClosing_->closing() && !host_->cancelRequested();
}

void SubmissionController::switchDraft(const std::optional<std::string>& from,
                                       const std::string& to) {
    const auto typed = composer_->composerText();
    if (from) {
        draftByConversation_[*from] = typed;
    } else if (!typed.empty()) {
        // Text typed before any conversation existed belongs to the first one, unless that
        // one has a draft of its own.
        auto& draft = draftByConversation_[to];
        if (draft.empty()) draft = typed;
    }
    const auto draft = draftByConversation_.find(to);
    composer_->setComposerText(draft != draftByConversation_.end() ? draft->second : std::string());
}

void SubmissionController::reconcileSubmission() {
    if (!host_ || !client_->isReady() || windowClosing_->closing() || checkingSubmission_ ||
        !uncertainSubmission_)
        return;
    checkingSubmission_ = true;
    stateChanged();
    const auto submission = *uncertainSubmission_;
    const auto client = client_;
    client->request("task.lookup", {{"request", submission.id}}, requestIds_->newRequestId(),
                    boundReply([submission](SubmissionController& self, RequestResult result) {
                        self.lookupReplied(submission, std::move(result));
                    }));
}

void SubmissionController::lookupReplied(const WorkspaceDraftSubmission& submission,
                                         RequestResult result) {
    if (windowClosing_->closing() || !uncertainSubmission_ ||
        uncertainSubmission_->id != submission.id)
        return;
    checkingSubmission_ = false;
    if (!result) {
        showNotice(client_->isReady() ? std::string(kLookupFailedText)
                                      : errorMessage(result.error()));
        stateChanged();
        return;
    }
    uncertainSubmission_.reset();
    recoverySubmission_.reset();
    const Json* run = jsonObject(*result, "run") ? &(*result)["run"] : nullptr;
    if (jsonBool(*result, "found") == true && run) {
        runLog_->mergeRun(*run);
        if (submission.preservesDraft != true) clearComposerIfUnchanged(submission.text, true);
        showNotice(std::string(kRecordedText));
        runLog_->rebuildRows();
        host_->followCurrentInstruction();
    } else {
        showNotice(std::string(kNotRecordedText));
    }
    saveDraft();
    stateChanged();
}

} // namespace vaveviv::core
