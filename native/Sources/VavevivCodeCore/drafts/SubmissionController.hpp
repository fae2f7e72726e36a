#pragma once
// A workspace window's sending and its draft file. Send reads what the composer holds (a local
// command, a posture word, a side question or an instruction), checks it, gives it its identity
// and sends it; side questions and context compaction go the same way. Every instruction is
// written into the draft file before it leaves, and one whose acceptance is unknown blocks
// further sends until the engine has been asked about it, so typed text is never lost and an
// instruction is never sent twice. The draft file is written a moment after the last edit, when
// something changed, restored when the window opens, and must be writable before it closes.
// Replies act only while the controller lives, is attached to its window and the client they
// were sent through is still the bound one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/drafts/AttachmentTokenBar.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftSubmission.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/transcript/SideQuestion.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// What sending and the draft file ask of the window they serve.
class SubmissionHost {
public:
    virtual ~SubmissionHost() = default;
    // The composer's attachments and the draft file (none: nothing is written).
    virtual AttachmentTokenBar& attachmentBar() = 0;
    virtual WorkspaceDraftStore* draftStore() = 0;
    // The memory editor holds unsaved, uncertain or in-flight work: it is brought forward with
    // the notice, and the window stays open.
    virtual bool holdMemoryDraft() = 0;

    // The window's state as far as a send depends on it: work runs or awaits confirmation, a
    // stop of it was asked for and has not ended.
    virtual bool hasWork() const = 0;
    virtual bool cancelRequested() const = 0;
    virtual bool reasoningPending() const = 0;
    virtual ExecutionPostureStop postureForInstruction() const = 0;

    // What a send or a reply changes in the window.
    // An instruction leaves: the transcript goes to it, and runs of a gone engine still on
    // screen are dropped.
    virtual void instructionLeaving() = 0;
    // The walkthrough follows the instruction that runs now.
    virtual void followCurrentInstruction() = 0;
    virtual void showRecordedRun(const std::string& run) = 0;
    virtual void switchPosture(ExecutionPostureStop posture) = 0;
    virtual void undoLastTurn() = 0;
    virtual WorkspaceNavigation& navigation() = 0;
    // The draft file's ids of the runs shown, and those an earlier launch showed: a new message
    // settles them (taken), a failed write puts them back, a restored draft file names them.
    virtual std::vector<std::string> runsShown() const = 0;
    virtual std::vector<std::string> settleEarlierLaunch() = 0;
    virtual void reopenEarlierLaunch(std::vector<std::string> runs) = 0;
    virtual void adoptDraftConversation(std::optional<std::string> conversation) = 0;
};

class SubmissionController : public std::enable_shared_from_this<SubmissionController> {
    // Tests set the request in flight and the uncertain submission directly through it.
    friend struct SubmissionControllerTestAccess;

public:
    using SideQuestion = vaveviv::core::SideQuestion;

    static constexpr std::string_view kContinueText =
        "Continue the saved work. Complete the original instruction and check the project, "
        "preserving existing changes.";
    static constexpr std::string_view kRepairText =
        "Investigate and fix why the app stopped. Use its recorded failure, preserve existing "
        "work, and run the project checks. Tell me what is ready and whether app startup has "
        "been confirmed.";
    static constexpr std::size_t kRetainedSideQuestions = 12;
    static constexpr auto kDraftSaveDelay = std::chrono::milliseconds(300);
    static constexpr std::uintmax_t kMaxAttachmentBytes = 20971520;

    // `main` is not owned (null: no delayed draft save); the host outlives the controller or
    // detaches it first.
    SubmissionController(MainQueue* main, SubmissionHost& host, const Closing& closing,
                         Notices& notices, const RequestIds& requestIds,
                         const ConversationState& conversation, RunLog& runLog,
                         StatusPass& statusPass, Composer& composer);
    SubmissionController(const SubmissionController&) = delete;
    SubmissionController& operator=(const SubmissionController&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    // A new connection: nothing sent before is in flight on it.
    void forgetRequestsInFlight();
    // The window is disposed: the delayed draft save is called off.
    void cancelDraftSave();

    // Sending: the composer's routing, instructions and their ids, continuation and repair.
    void submit();
    void submitInstruction(const std::string& text,
                           std::optional<WorkspaceContinuation> continuation,
                           std::optional<std::string> repairLaunch);
    void continueWork(const WorkspaceContinuation& continuation);
    void repairProject(const std::string& launch);
    void showProjectRepair(const std::string& run);
    static std::string continuationRequestId(const WorkspaceContinuation& continuation);
    static std::string repairRequestId(const std::optional<std::string>& conversation,
                                       const std::string& launch);
    // Whether an instruction may be sent now (connected, no work, none awaiting confirmation,
    // no switch, stop or close under way).
    bool canRequestRecovery() const;
    const std::optional<WorkspaceDraftSubmission>& recoverySubmission() const {
        return recoverySubmission_;
    }
    // The ICU locale whose digit grouping notices use; empty for the user's own.
    void setNumberLocale(std::string locale) { numberLocale_ = std::move(locale); }
    const std::optional<std::string>& pendingRequest() const { return pendingRequest_; }
    // The request id of the last instruction this window sent, kept after its reply: a run
    // that bears it is this window's own, also when only a snapshot reports its end.
    const std::optional<std::string>& lastSubmittedRequest() const { return lastSubmittedRequest_; }
    const std::optional<WorkspaceDraftSubmission>& uncertainSubmission() const {
        return uncertainSubmission_;
    }
    bool checkingSubmission() const { return checkingSubmission_; }
    // Whether the window may ask whether its instruction arrived: it does not know, and is not
    // asking already.
    bool canCheckStatus() const { return uncertainSubmission_.has_value() && !checkingSubmission_; }
    // The newest continuable run of the window's records, if any.
    std::optional<WorkspaceContinuation> latestContinuation() const;
    // Asks the engine whether it recorded the instruction of unknown acceptance.
    void reconcileSubmission();

    // Side questions and context compaction.
    static std::optional<std::string> sideQuestion(std::string_view text);
    void askSideQuestion(const std::string& question, const std::string& original);
    // A specialist team's reports return to the conversation shown now, beside its side
    // questions and kept as they are. False, keeping nothing, when no conversation is shown.
    bool recordTeamReport(const std::string& objective, const std::string& reports,
                          const std::string& startedAfterRun);
    // The id of the latest run the transcript holds (empty before the first): a side question
    // or a team started now is drawn after it.
    std::string latestRunShown() const;
    void compactContext();
    std::vector<SideQuestion>& sideQuestions() { return sideQuestions_; }
    const std::vector<SideQuestion>& sideQuestions() const { return sideQuestions_; }
    const std::optional<std::string>& sideQuestionPending() const { return sideQuestionPending_; }

    // The draft file: written when something changed (false: it could not be), the debounced
    // save after typing, its restore at opening and the close guard.
    bool saveDraft();
    void scheduleDraftSave();
    void restoreDraft();
    bool prepareToClose();
    // A composer edit: the status line now, one draft save kDraftSaveDelay after the last edit.
    void composerTextChanged();
    bool draftSavePending() const { return draftTimer_.has_value(); }
    std::int64_t draftSaves() const { return draftSaves_; }
    bool draftSaveFailed() const { return draftSaveFailed_; }
    // The run ids the draft file holds as written last.
    const std::vector<std::string>& savedShownRuns() const { return savedShownRuns_; }
    const std::map<std::string, std::string>& draftByConversation() const {
        return draftByConversation_;
    }
    // The composer moves from one conversation's draft to another's: what was typed stays with
    // `from` (or, typed before any conversation, goes with `to` unless it has a draft of its
    // own), and the composer shows `to`'s draft.
    void switchDraft(const std::optional<std::string>& from, const std::string& to);
    void forgetDraftOf(const std::string& conversation) {
        draftByConversation_.erase(conversation);
    }
    // The draft file is written at the next save although the composer did not change (a draft
    // of another conversation was dropped, or the current conversation changed).
    void requireDraftRewrite() { draftRewriteNeeded_ = true; }
    // Whether a dropped file of `size` bytes (none: unknown) may be attached; a larger one
    // gets the notice.
    bool admitDroppedFile(std::optional<std::uintmax_t> size);
    AttachmentTokenBar& attachmentBar() { return host_->attachmentBar(); }

private:
    void submissionReplied(const WorkspaceDraftSubmission& submission,
                           const std::optional<std::string>& repairLaunch, RequestResult result);
    void clearComposerIfUnchanged(const std::string& sent, bool attachmentsToo);
    void lookupReplied(const WorkspaceDraftSubmission& submission, RequestResult result);
    std::vector<std::string> attachmentPaths() const;
    // A request's completion that runs only while the controller lives, is attached and its
    // client is still the one the request went to.
    Completion boundReply(std::function<void(SubmissionController&, RequestResult)> body);
    bool current(std::uint64_t serial) const { return host_ != nullptr && clientSerial_ == serial; }
    void showNotice(const std::string& text) { notices_->showNotice(text); }
    void stateChanged() { statusPass_->updateStatus(); }

    MainQueue* main_ = nullptr;
    SubmissionHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    const ConversationState* conversation_ = nullptr;
    RunLog* runLog_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    Composer* composer_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;

    std::string numberLocale_;
    std::optional<std::string> pendingRequest_;
    std::optional<std::string> lastSubmittedRequest_;
    std::optional<WorkspaceDraftSubmission> recoverySubmission_;
    std::optional<WorkspaceDraftSubmission> uncertainSubmission_;
    bool checkingSubmission_ = false;
    std::vector<SideQuestion> sideQuestions_;
    std::optional<std::string> sideQuestionPending_;

    std::optional<WorkspaceDraftSubmission> savedSubmission_;
    std::string savedDraftText_;
    std::vector<std::string> savedDraftAttachments_;
    std::vector<std::string> savedShownRuns_;
    bool draftSaveFailed_ = false;
    std::map<std::string, std::string> draftByConversation_;
    std::optional<MainQueue::TimerId> draftTimer_;
    bool draftRewriteNeeded_ = false;
    std::int64_t draftSaves_ = 0;
};

} // namespace vaveviv::core
