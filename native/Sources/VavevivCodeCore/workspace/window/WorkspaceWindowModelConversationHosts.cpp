// What the conversations, checkpoint restore and the navigator's requests ask of the window:
// the drafts, transcript, inspector and walkthrough that follow a change of conversation, and
// the layout a navigator destination opens.
#include <cstddef>
#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {
namespace {

// The navigator's title while the entered conversation's lists load.
std::string openingListTitle(WorkspaceDestination destination) {
    switch (destination) {
    case WorkspaceDestination::files: return "Files";
    case WorkspaceDestination::changes: return "Source Control";
    case WorkspaceDestination::sessions: return "Recorded Runs";
    }
    return "Files";
}

} // namespace

bool WorkspaceWindowModel::conversationBusy() const {
    return hasWork() || submission_->uncertainSubmission().has_value();
}

std::optional<std::string> WorkspaceWindowModel::firstRunText() const {
    const auto& runs = transcript_->runs();
    const auto* text = runs.empty() ? nullptr : jsonText(runs.front(), "text");
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool WorkspaceWindowModel::canPresentSheet() const {
    return view() && view()->hasWindow() && !view()->hasAttachedSheet();
}

void WorkspaceWindowModel::dropConversationReplies() {
    navigatorRequests_->raiseNavigationGeneration();
    inspector_->beginInspection();
    taskContext_->dropWalkthroughReplies();
}

void WorkspaceWindowModel::renewSessionContext() { runControl_->renewSessionContext(); }

void WorkspaceWindowModel::reloadWalkthrough() {
    taskContext_->forgetWalkthroughLoad();
    if (c_.walkthrough) c_.walkthrough->update(transcript_->runs(), client_->isReady());
    c_.navigation->updateWalkthroughVisibility();
    c_.navigation->loadWalkthrough();
    if (c_.probe && c_.walkthrough) c_.probe->walkthroughChanged(c_.walkthrough->stage());
}

void WorkspaceWindowModel::forgetDraft(const std::string& conversation) {
    submission_->forgetDraftOf(conversation);
    submission_->requireDraftRewrite();
}

void WorkspaceWindowModel::endConnection() {
    if (!client_->closed()) client_->fail(std::string(RunControl::kConnectionClosed));
}

void WorkspaceWindowModel::focusComposerIfKey() {
    if (view() && view()->isKey()) view()->focusComposer();
}

void WorkspaceWindowModel::carryDraft(const std::optional<std::string>& from,
                                      const std::string& to) {
    submission_->switchDraft(from, to);
}

void WorkspaceWindowModel::conversationAdopted(bool hadConversation) {
    runControl_->renewSessionContext();
    transcript_->mutableRuns().clear();
    active_.reset();
    transcript_->mutableExpandedActions().clear();

    c_.navigation->resetConversationInspection();
    c_.navigation->showEntries(Json::array(), openingListTitle(c_.navigation->destination()),
                               std::string(ConversationsModel::kOpeningConversation), false, false,
                               false);
    // Attachments made before the first conversation stay with it.
    if (hadConversation) c_.attachmentBar->removeAll();

    // A receipt belongs to the conversation whose turn it describes, and so does a notice
    // about its last turn ("Checkpoint restored.").
    if (c_.receiptBar) c_.receiptBar->hide();
    if (hadConversation && noticeEndsWithTurn_) {
        noticeEndsWithTurn_ = false;
        if (p_.noticeVisible) hideNotice();
    }
    if (c_.walkthrough) c_.walkthrough->reset();
    taskContext_->forgetWalkthroughLoad();
    taskContext_->dropWalkthroughReplies();

    // Leaving a conversation writes its draft now. The first conversation of an opened window
    // writes only what changed: the draft file it was restored from stays as it is.
    if (hadConversation) submission_->requireDraftRewrite();
    submission_->saveDraft();
}

bool WorkspaceWindowModel::projectAppRunning() const {
    return c_.projectRun && c_.projectRun->running();
}

void WorkspaceWindowModel::dropRunsFrom(std::size_t first) {
    auto& runs = transcript_->mutableRuns();
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.end());
    // The receipt shown is the newest turn's, which the restore took back: its Undo Turn
    // would have nothing to undo.
    shownReceipt_.reset();
    if (c_.receiptBar) c_.receiptBar->update(std::nullopt);
    transcript_->followLatest();
    transcript_->rebuildRows();
}

void WorkspaceWindowModel::browseTaskContext(bool changesTab) {
    layout_->enterBrowsing(changesTab);
}

} // namespace vaveviv::core
