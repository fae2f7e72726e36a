// The conversations of the workspace in the navigator: loading their pages, switching the
// current one with the engine (new, select, delete), one unsent draft per conversation, and
// making an engine-confirmed conversation the window's own. A switch raises every generation
// that belongs to the conversation being left, so late replies of its lists, inspector and
// walkthrough are dropped; only a snapshot that names the conversation the engine's reply
// named ends it.
#include <algorithm>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {
namespace {

std::string destinationTitle(WorkspaceDestination destination) {
    switch (destination) {
    case WorkspaceDestination::files: return "Files";
    case WorkspaceDestination::changes: return "Source Control";
    case WorkspaceDestination::sessions: return "Recorded Runs";
    }
    return "Files";
}

} // namespace

void WorkspaceWindowModel::loadConversations(bool next) {
    if (!client_->isReady() || !client_->capabilities().contains("conversations")) return;
    const auto generation = ++generations_.conversation;
    const auto offset = next ? conversationOffset_ + kConversationPageSize : 0;
    const auto captured = capture();
    client_->request(
        "conversation.list", Json{{"offset", offset}}, newRequestId(),
        [captured, generation, offset](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->closing_ || self->generations_.conversation != generation) return;
            if (!result) {
                // The page on screen stays; the list says why nothing newer came.
                self->c_.navigation->conversationListFailed(errorMessage(result.error()));
                return;
            }
            if (!self->conversationTimeFormat_)
                self->conversationTimeFormat_ = ConversationTimeFormat::user();
            self->conversationList_ = conversationSummaries(
                *result, static_cast<double>(self->status_->epochMillis()), *self->conversationTimeFormat_);
            self->conversationOffset_ = offset;
            self->moreConversations_ = jsonBool(*result, "more").value_or(false);
            self->c_.navigation->renderConversations();
        });
}

WorkspaceWindowModel::ConversationListState WorkspaceWindowModel::conversationListState() const {
    ConversationListState state;
    state.conversations = conversationList_;
    state.selected = currentConversation_;
    state.hasEarlier = moreConversations_;
    state.hasLatest = conversationOffset_ > 0;
    state.canSwitch = canSwitchConversation();
    state.supportsDeletion = client_->capabilities().contains("conversation-delete-v1");
    const auto current = std::ranges::find_if(conversationList_, [&](const auto& summary) {
        return currentConversation_ && summary.id == *currentConversation_;
    });
    if (current != conversationList_.end()) {
        state.chatTitle = current->title;
    } else if (const auto* text = transcript_->runs().empty() ? nullptr : jsonText(transcript_->runs().front(), "text")) {
        state.chatTitle = *text;
    } else {
        state.chatTitle = "New conversation";
    }
    return state;
}

std::optional<WorkspaceWindowModel::DeleteConversationSheet>
WorkspaceWindowModel::deleteConversationSheet(const std::string& conversation) const {
    if (!canSwitchConversation() ||
        !client_->capabilities().contains("conversation-delete-v1") || !view() ||
        !view()->hasWindow() || view()->hasAttachedSheet())
        return std::nullopt;
    const auto entry = std::ranges::find(conversationList_, conversation, &ConversationSummary::id);
    if (entry == conversationList_.end()) return std::nullopt;
    const bool current = currentConversation_ == conversation;
    return DeleteConversationSheet{
        "Delete conversation?",
        "\u201C" + entry->title +
            "\u201D will be removed from the sidebar and its draft discarded. Project files and "
            "saved checkpoints are kept.\n\n" +
            (current ? "A new conversation will open." : "Your current conversation will stay open.")};
}

void WorkspaceWindowModel::switchConversation(std::optional<std::string> conversation,
                                              bool deleting) {
    // Nothing is sent while work runs, and nothing before the draft is safely written.
    if (!canSwitchConversation() || !saveDraft()) return;
    switchingConversation_ = true;
    expectedConversation_.reset();
    sessionContextID_ = makeUuid();
    ++generations_.navigation;
    ++generations_.inspection;
    ++generations_.conversation;
    const auto generation = ++generations_.conversationSwitch;
    ++generations_.walkthroughLoad;
    c_.navigation->dismissQuickOpen();
    updateStatus();

    Json params = Json::object();
    if (conversation) params["id"] = *conversation;
    const std::string method = deleting       ? "conversation.delete"
                               : conversation ? "conversation.select"
                                              : "conversation.create";
    const auto captured = capture();
    client_->request(method, std::move(params), newRequestId(),
                     [captured, generation, conversation, deleting](RequestResult result) {
        const auto self = captured.lock();
        if (!self || self->closing_ || self->generations_.conversationSwitch != generation) return;
        if (!result) {
            // The current conversation stays; its navigator and walkthrough come back.
            self->switchingConversation_ = false;
            self->expectedConversation_.reset();
            self->showNotice(errorMessage(result.error()));
            self->c_.navigation->renderConversations();
            self->c_.navigation->refreshNavigation();
            self->walkthroughLoaded_.reset();
            if (self->c_.walkthrough)
                self->c_.walkthrough->update(self->transcript_->runs(), self->client_->isReady());
            self->c_.navigation->updateWalkthroughVisibility();
            self->c_.navigation->loadWalkthrough();
            if (self->c_.probe && self->c_.walkthrough)
                self->c_.probe->walkthroughChanged(self->c_.walkthrough->stage());
            self->updateStatus();
            return;
        }
        if (deleting && conversation) {
            self->draftByConversation_.erase(*conversation);
            if (self->currentConversation_ == conversation) self->setComposerText("");
        }
        self->draftRewriteNeeded_ = true;
        if (const auto* next = jsonText(*result, "conversation"))
            self->expectedConversation_ = *next;
        const auto confirm = captured;
        self->client_->requestSnapshot(true, [confirm, generation, conversation, deleting] {
            const auto model = confirm.lock();
            if (!model || model->closing_ || model->generations_.conversationSwitch != generation)
                return;
            model->confirmConversationSwitch(conversation, deleting);
        });
        self->updateStatus();
    });
}

void WorkspaceWindowModel::confirmConversationSwitch(const std::optional<std::string>& conversation,
                                                     bool deleting) {
    if (currentConversation_ != expectedConversation_) {
        // The engine's recorded state names another conversation than its reply did: whatever
        // is sent next could land in the wrong one, so this connection ends here.
        switchingConversation_ = false;
        expectedConversation_.reset();
        updateStatus();
        if (!client_->closed()) client_->fail(std::string(kConnectionClosed));
        showNotice(std::string(kConversationUnconfirmed));
        return;
    }
    if (deleting && conversation) {
        draftByConversation_.erase(*conversation);
        draftRewriteNeeded_ = true;
        if (saveDraft()) showNotice(std::string(kConversationDeleted));
    }
    switchingConversation_ = false;
    expectedConversation_.reset();
    c_.navigation->loadConversations(false);
    c_.navigation->refreshNavigation();
    updateStatus();
    if (view() && view()->isKey()) view()->focusComposer();
}

void WorkspaceWindowModel::adoptConversation(const std::string& conversation) {
    if (currentConversation_ == conversation) return;
    const bool hadConversation = currentConversation_.has_value();
    const auto typed = composerText();
    if (currentConversation_) {
        draftByConversation_[*currentConversation_] = typed;
    } else if (!typed.empty()) {
        // Text typed before any conversation existed belongs to the first one, unless that
        // one has a draft of its own.
        auto& draft = draftByConversation_[conversation];
        if (draft.empty()) draft = typed;
    }
    const auto draft = draftByConversation_.find(conversation);
    setComposerText(draft != draftByConversation_.end() ? draft->second : std::string());

    currentConversation_ = conversation;
    sessionContextID_ = makeUuid();
    transcript_->mutableRuns().clear();
    active_.reset();
    transcript_->mutableExpandedActions().clear();

    c_.navigation->resetConversationInspection();
    c_.navigation->showEntries(Json::array(), destinationTitle(c_.navigation->destination()),
                               std::string(kOpeningConversation), false, false, false);
    // Attachments made before the first conversation stay with it.
    if (hadConversation) c_.attachmentBar->removeAll();

    // A receipt belongs to the conversation whose turn it describes.
    if (c_.receiptBar) c_.receiptBar->hide();
    if (c_.walkthrough) c_.walkthrough->reset();
    walkthroughLoaded_.reset();
    ++generations_.walkthroughLoad;

    // Leaving a conversation writes its draft now. The first conversation of an opened window
    // writes only what changed: the draft file it was restored from stays as it is.
    if (hadConversation) draftRewriteNeeded_ = true;
    saveDraft();
}

} // namespace vaveviv::core
