// The conversations of the workspace in the navigator: loading their pages, switching the
// current one with the engine (new, select, delete), and making an engine-confirmed
// conversation the window's own. A switch drops every reply that belongs to the conversation
// being left, so late replies of its lists, inspector and walkthrough go nowhere; only a
// snapshot that names the conversation the engine's reply named ends it.
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"

#include <algorithm>
#include <utility>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// Until bind() supplies a client, client_ is null, and loading, switching and the list state call
// through it untested, so bind() comes first.
ConversationsModel::ConversationsModel(ConversationsHost& host, const Closing& closing,
                                       Notices& notices, const RequestIds& requestIds,
                                       StatusPass& statusPass, Composer& composer)
    : host_(&host), windowClosing_(&closing), notices_(&notices), requestIds_(&requestIds),
      statusPass_(&statusPass), composer_(&composer) {}

// Each bind needs a serial not used before: a reply captured under serial 1 is dropped once
// serial_ is 2, but would pass if 1 were handed in again. The list and the current conversation
// survive a rebind.
void ConversationsModel::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    serial_ = serial;
}

std::shared_ptr<ConversationsModel> ConversationsModel::Captured::lock() const {
    auto self = model.lock();
    // host_ is tested before windowClosing_ because detach() clears both. A window that is merely
    // closing still passes here, so the callers test closing() themselves.
    if (!self || !self->host_ || self->serial_ != serial || self->windowClosing_->disposed())
        return nullptr;
    return self;
}

bool ConversationsModel::supportsDeletion() const {
    return client_->capabilities().contains("conversation-delete-v1");
}

// host_ comes first so that a detached model answers false before windowClosing_, null by then, is
// read.
bool ConversationsModel::canSwitchConversation() const {
    return host_ && client_->isReady() && client_->capabilities().contains("conversations") &&
           !host_->conversationBusy() && !switching_ && !windowClosing_->closing();
}

void ConversationsModel::loadConversations(bool next) {
    if (!host_ || !client_->isReady() || !client_->capabilities().contains("conversations")) return;
    // Only the newest load may land: with loads 4 and 5 outstanding, reply 4 finds listGeneration_
    // at 5 and returns.
    const auto generation = ++listGeneration_;
    // From offset 0 the next page starts at 100, then 200; passing false returns to 0. offset_
    // moves only when a reply succeeds, so two quick calls for the next page both ask for the same
    // one.
    const auto offset = next ? offset_ + kConversationPageSize : 0;
    const auto captured = capture();
    client_->request(
        "conversation.list", Json{{"offset", offset}}, requestIds_->newRequestId(),
        [captured, generation, offset](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->windowClosing_->closing() || self->listGeneration_ != generation)
                return;
            if (!result) {
                // The page on screen stays; the list says why nothing newer came.
                self->host_->navigation().conversationListFailed(errorMessage(result.error()));
                return;
            }
            // The user's time format is looked up once, at the first successful load; one set
            // earlier through setConversationTimeFormat is kept.
            if (!self->timeFormat_) self->timeFormat_ = ConversationTimeFormat::user();
            self->list_ = conversationSummaries(
                *result, static_cast<double>(self->host_->epochMillis()), *self->timeFormat_);
            // Stored together with the list, so a failed load leaves the offset matching the page
            // still on screen.
            self->offset_ = offset;
            self->more_ = jsonBool(*result, "more").value_or(false);
            self->host_->navigation().renderConversations();
        });
}

ConversationsModel::ConversationListState ConversationsModel::conversationListState() const {
    ConversationListState state;
    state.conversations = list_;
    state.selected = current_;
    state.hasEarlier = more_;
    state.hasLatest = offset_ > 0;
    state.canSwitch = canSwitchConversation();
    state.supportsDeletion = supportsDeletion();
    // Only the loaded page is searched. A current conversation on another page is not found, and
    // the title falls back to the first run's text, then to the fixed one.
    const auto current = std::ranges::find_if(
        list_, [&](const auto& summary) { return current_ && summary.id == *current_; });
    if (current != list_.end()) {
        state.chatTitle = current->title;
    } else if (auto text = host_ ? host_->firstRunText() : std::nullopt) {
        state.chatTitle = std::move(*text);
    } else {
        state.chatTitle = "New conversation";
    }
    return state;
}

std::optional<ConversationsModel::DeleteConversationSheet> ConversationsModel::
    deleteConversationSheet(const std::string& conversation) const {
    if (!canSwitchConversation() || !supportsDeletion() || !host_->canPresentSheet())
        return std::nullopt;
    // Only a conversation on the loaded page can be offered for deletion, since its title is taken
    // from there.
    const auto entry = std::ranges::find(list_, conversation, &ConversationSummary::id);
    if (entry == list_.end()) return std::nullopt;
    const bool current = current_ == conversation;
    return DeleteConversationSheet{
        "Delete conversation?",
        "\u201C" + entry->title +
            "\u201D will be removed from the sidebar and its draft discarded. Project files and "
            "saved checkpoints are kept.\n\n" +
            (current ? "A new conversation will open."
                     : "Your current conversation will stay open.")};
}

// No id creates a conversation and an id selects it, or deletes it when `deleting` is set. The
// work spans two round trips: the request, then a snapshot that must agree with its reply.
void ConversationsModel::switchConversation(std::optional<std::string> conversation,
                                            bool deleting) {
    // Nothing is sent while work runs, and nothing before the draft is safely written.
    if (!canSwitchConversation() || !host_->saveDraft()) return;
    // Blocks a second switch through canSwitchConversation() until endConversationSwitch() runs.
    switching_ = true;
    expected_.reset();
    host_->renewSessionContext();
    host_->dropConversationReplies();
    // List replies still under way are dropped; a confirmed switch loads the first page again.
    ++listGeneration_;
    const auto generation = ++switchGeneration_;
    host_->navigation().dismissQuickOpen();
    statusPass_->updateStatus();

    Json params = Json::object();
    if (conversation) params["id"] = *conversation;
    const std::string method = deleting       ? "conversation.delete"
                               : conversation ? "conversation.select"
                                              : "conversation.create";
    const auto captured = capture();
    client_->request(
        method, std::move(params), requestIds_->newRequestId(),
        [captured, generation, conversation, deleting](RequestResult result) {
            const auto self = captured.lock();
            if (!self || !self->host_ || self->windowClosing_->closing() ||
                self->switchGeneration_ != generation)
                return;
            auto& host = *self->host_;
            if (!result) {
                // The current conversation stays; its navigator and walkthrough come back.
                self->endConversationSwitch();
                self->notices_->showNotice(errorMessage(result.error()));
                // Rendered only after the switch has ended, because the list state reads
                // switching_ to decide whether switching is allowed.
                host.navigation().renderConversations();
                host.navigation().refreshNavigation();
                host.reloadWalkthrough();
                self->statusPass_->updateStatus();
                return;
            }
            if (deleting && conversation) {
                host.forgetDraft(*conversation);
                // Adoption keeps the composer's text as the draft of the conversation left, so the
                // deleted one's text must be gone before the snapshot arrives. Deleting another
                // conversation leaves the typed text alone.
                if (self->current_ == conversation) self->composer_->setComposerText("");
            }
            host.requireDraftRewrite();
            // A reply without this text leaves expected_ empty, as the start of the switch set it.
            if (const auto* next = jsonText(*result, "conversation")) self->expected_ = *next;
            const auto confirm = captured;
            // The checks are repeated in the callback, since the window may close or another
            // switch begin while the snapshot is awaited.
            self->client_->requestSnapshot(true, [confirm, generation, conversation, deleting] {
                const auto model = confirm.lock();
                if (!model || !model->host_ || model->windowClosing_->closing() ||
                    model->switchGeneration_ != generation)
                    return;
                model->confirmConversationSwitch(conversation, deleting);
            });
            self->statusPass_->updateStatus();
        });
}

void ConversationsModel::confirmConversationSwitch(const std::optional<std::string>& conversation,
                                                   bool deleting) {
    auto& host = *host_;
    // If the reply named "b" while current_ is still "a", the switch is refused.
    if (current_ != expected_) {
        // The engine's recorded state names another conversation than its reply did: whatever
        // is sent next could land in the wrong one, so this connection ends here.
        endConversationSwitch();
        statusPass_->updateStatus();
        host.endConnection();
        notices_->showNotice(std::string(kConversationUnconfirmed));
        return;
    }
    if (deleting && conversation) {
        // Forgotten a second time, because adopting the next conversation may have stored an entry
        // for the deleted one again.
        host.forgetDraft(*conversation);
        // Success is announced only once the draft file is written.
        if (host.saveDraft()) notices_->showNotice(std::string(kConversationDeleted));
    }
    endConversationSwitch();
    host.navigation().loadConversations(false);
    host.navigation().refreshNavigation();
    statusPass_->updateStatus();
    host.focusComposerIfKey();
}

void ConversationsModel::adoptConversation(const std::string& conversation) {
    // Repeated calls with the same id do nothing, so the transcript does not start over.
    if (!host_ || current_ == conversation) return;
    const bool hadConversation = current_.has_value();
    // Must run before current_ is assigned: it receives current_ as the conversation being left.
    host_->carryDraft(current_, conversation);
    current_ = conversation;
    host_->conversationAdopted(hadConversation);
}

// Clearing host_ also makes Captured::lock() return null, so outstanding replies stop there.
void ConversationsModel::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    statusPass_ = nullptr;
    composer_ = nullptr;
}

} // namespace vaveviv::core
