// The window's side of the draft file: writing it when something changed, restoring it when
// the window opens, refusing to close while it cannot be written, and settling an instruction
// whose acceptance is unknown by asking the engine whether it recorded it. Nothing is ever
// resubmitted automatically: either the engine confirms the instruction or the user decides.
#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kRestoredCheckingText =
    "Draft restored. Checking whether ZIVI recorded the previous instruction before you can "
    "send again.";
constexpr std::string_view kRestoredText = "Draft restored. Review it when you’re ready to send.";
constexpr std::string_view kMemoryDirtyText = WorkspaceWindowModel::kMemoryDraftNotice;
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
    // Sets a file that restores something apart from one that only lists shown runs. A
    // conversations map whose drafts are all empty strings counts as nothing, so {"a": "", "b":
    // ""} gives false and {"a": "", "b": "x"} gives true.
    if (!draft.text.empty() || draft.submission) return true;
    if (draft.attachments && !draft.attachments->empty()) return true;
    if (!draft.conversations) return false;
    return std::any_of(draft.conversations->begin(), draft.conversations->end(),
                       [](const auto& entry) { return !entry.second.empty(); });
}

} // namespace

// Returns true when nothing needed writing or the write succeeded, and false only when the store
// refused. prepareToClose passes that result on, so a false here keeps the window open.
bool WorkspaceWindowModel::saveDraft() {
    // This call does the work of a pending delayed save, so its timer is dropped before anything
    // else, even when nothing turns out to have changed.
    if (draftTimer_ && c_.main) c_.main->cancel(*draftTimer_);
    draftTimer_.reset();
    const auto paths = attachmentPaths();
    const auto text = composerText();
    auto shownRuns = transcript_->shownRunIds();
    // A change of conversation alone does not write; a failed write is always retried.
    if (text == savedDraftText_ && recoverySubmission_ == savedSubmission_ &&
        paths == savedDraftAttachments_ && shownRuns == transcript_->savedShownRuns() && !draftSaveFailed_ &&
        !draftRewriteNeeded_)
        return true;
    // The composer's text is filed under the current conversation before the store is called, so
    // the map written agrees with the text written beside it.
    if (conversations_->currentConversation())
        draftByConversation_[*conversations_->currentConversation()] = text;
    if (c_.draftStore) {
        auto saved =
            c_.draftStore->save(text, recoverySubmission_, conversations_->currentConversation(),
                                draftByConversation_, paths, shownRuns);
        if (!saved) {
            // The flag defeats the unchanged check above, so the next call writes again even if
            // the user typed nothing since. The saved copies are left alone because they describe
            // the last successful write.
            draftSaveFailed_ = true;
            showNotice("Draft could not be saved. " + saved.error().message +
                       " Keep this window open and copy your text before quitting.");
            updateStatus();
            return false;
        }
    }
    // From here the saved copies match what was written, and the next call compares against them.
    // Without a draft store they advance too, and the call succeeds.
    savedDraftText_ = text;
    savedDraftAttachments_ = paths;
    savedSubmission_ = recoverySubmission_;
    transcript_->setSavedShownRuns(std::move(shownRuns));
    draftSaveFailed_ = false;
    draftRewriteNeeded_ = false;
    updateStatus();
    return true;
}

// Each call replaces the pending timer, so a run of quick edits ends in one save, kDraftSaveDelay
// after the last of them.
void WorkspaceWindowModel::scheduleDraftSave() {
    if (!c_.main) return;
    if (draftTimer_) c_.main->cancel(*draftTimer_);
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    draftTimer_ = c_.main->postAt(
        c_.main->now() + std::chrono::duration_cast<MainQueue::Duration>(kDraftSaveDelay), [weak] {
            const auto self = weak.lock();
            if (!self) return;
            // The timer has already fired; forgetting it first keeps saveDraft from cancelling a
            // spent one.
            self->draftTimer_.reset();
            ++self->draftSaves_;
            self->saveDraft();
        });
}

void WorkspaceWindowModel::restoreDraft() {
    if (!c_.draftStore) return;
    auto loaded = c_.draftStore->load();
    if (!loaded) {
        // The file stays where it is; the user is told where.
        showNotice("Could not restore the saved draft: " + loaded.error().message +
                   " The saved file is retained at " + c_.draftStore->file() + ".");
        return;
    }
    // The load succeeded but there is no draft to restore, so the window keeps its initial state
    // without a notice.
    if (!*loaded) return;
    const auto& draft = **loaded;
    // Taken over before the holdsDraft check, so shown runs survive even when there is no draft
    // text to bring back.
    transcript_->mutableEarlierLaunchRuns() = draft.shownRuns.value_or(std::vector<std::string>());
    transcript_->setSavedShownRuns(transcript_->earlierLaunchRuns());
    // A file kept only by the shown runs restores no draft: the window opens as it would without.
    if (!holdsDraft(draft)) return;
    setComposerText(draft.text);
    // Recording the restored values as already saved keeps the next saveDraft from rewriting the
    // file when nothing has changed.
    savedDraftText_ = draft.text;
    conversations_->restoreConversation(draft.conversation);
    draftByConversation_ = draft.conversations.value_or(std::map<std::string, std::string>());
    recoverySubmission_ = draft.submission;
    savedSubmission_ = draft.submission;
    c_.attachmentBar->removeAll();
    for (const auto& path : draft.attachments.value_or(std::vector<std::string>()))
        c_.attachmentBar->add(path); // a path stored twice comes back once
    // Read back from the bar rather than copied from the file, since saveDraft compares with what
    // the bar holds. With a path stored twice, the file's list would differ from the bar's and
    // look like an edit.
    savedDraftAttachments_ = attachmentPaths();
    if (draft.submission) {
        // While this is set canRequestRecovery stays false; lookupReplied clears it once the
        // engine has answered.
        uncertainSubmission_ = draft.submission;
        showNotice(std::string(kRestoredCheckingText));
    } else {
        showNotice(std::string(kRestoredText));
    }
}

// Unsaved, uncertain or still saving memory edits refuse the close before the draft is touched,
// and their window is brought forward.
bool WorkspaceWindowModel::prepareToClose() {
    if (c_.memoryWindow) {
        const auto state = c_.memoryWindow->state();
        if (state.dirty || state.uncertain || state.saving) {
            showNotice(std::string(kMemoryDirtyText));
            c_.memoryWindow->present();
            return false;
        }
    }
    // A window whose draft cannot be written does not close.
    return saveDraft();
}

bool WorkspaceWindowModel::canRequestRecovery() const {
    return client_->isReady() && !hasWork() && !conversations_->switchingConversation() &&
           !uncertainSubmission_ && !closing_ && !cancelRequested_;
}

void WorkspaceWindowModel::reconcileSubmission() {
    if (!client_->isReady() || closing_ || checkingSubmission_ || !uncertainSubmission_) return;
    // Set before the request goes out, so a second call returns early while a lookup is under way.
    checkingSubmission_ = true;
    updateStatus();
    const auto submission = *uncertainSubmission_;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    // The reply is dropped if clientSerial_ has changed by the time it arrives, so an answer from
    // an earlier client cannot settle the submission.
    const auto serial = clientSerial_;
    const auto client = client_;
    client->request("task.lookup", {{"request", submission.id}}, newRequestId(),
                    [weak, serial, submission](RequestResult result) {
                        const auto self = weak.lock();
                        if (!self || self->clientSerial_ != serial) return;
                        self->lookupReplied(submission, std::move(result));
                    });
}

void WorkspaceWindowModel::lookupReplied(const WorkspaceDraftSubmission& submission,
                                         RequestResult result) {
    // The id is compared because the uncertain submission may have been settled or replaced while
    // the lookup was out.
    if (closing_ || !uncertainSubmission_ || uncertainSubmission_->id != submission.id) return;
    checkingSubmission_ = false;
    // A failed lookup proves nothing either way, so the submission stays uncertain and
    // reconcileSubmission can ask again.
    if (!result) {
        showNotice(client_->isReady() ? std::string(kLookupFailedText)
                                      : errorMessage(result.error()));
        updateStatus();
        return;
    }
    uncertainSubmission_.reset();
    recoverySubmission_.reset();
    const Json* run = jsonObject(*result, "run") ? &(*result)["run"] : nullptr;
    // Both a true "found" and a run object are needed; a missing "found" is not equal to true and
    // takes the other branch.
    if (jsonBool(*result, "found") == true && run) {
        transcript_->mergeRun(*run);
        if (submission.preservesDraft != true) clearComposerIfUnchanged(submission.text, true);
        showNotice(std::string(kRecordedText));
        transcript_->rebuildRows();
        if (c_.walkthrough) c_.walkthrough->followCurrentInstruction();
    } else {
        showNotice(std::string(kNotRecordedText));
    }
    // recoverySubmission_ is now empty and differs from the saved one, so this write also takes
    // the settled submission out of the file.
    saveDraft();
    updateStatus();
}

} // namespace vaveviv::core
