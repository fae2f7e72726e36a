#pragma once
// The conversations of a workspace window: the list's pages, the current conversation, and
// switching it with the engine (new, select, delete). A switch is confirmed only by the engine's
// recorded state naming the conversation its reply named; until then nothing can be sent, and
// an unconfirmed one fails the client. A reply acts only while the model lives, the client it
// was sent through is still the bound one and the window is neither closing nor gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/conversations/ConversationListing.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// What the conversations ask of the window they belong to.
class ConversationsHost {
public:
    virtual ~ConversationsHost() = default;
    // Read at each use: the window may hand in another one.
    virtual WorkspaceNavigation& navigation() = 0;
    // Milliseconds since 1970 by the window's clock.
    virtual std::int64_t epochMillis() const = 0;
    // Work runs, or an instruction sent awaits its confirmation: the conversation stays.
    virtual bool conversationBusy() const = 0;
    // The text of the first run shown: the chat's title while the list does not know it.
    virtual std::optional<std::string> firstRunText() const = 0;
    // Whether a sheet may be shown now: the window is there and shows none.
    virtual bool canPresentSheet() const = 0;
    virtual bool saveDraft() = 0;
    // A switch begins: the lists, inspector and walkthrough of the conversation being left
    // drop the replies they still await.
    virtual void dropConversationReplies() = 0;
    // A switch begins: what the engine is told of the session starts afresh.
    virtual void renewSessionContext() = 0;
    // A switch failed: the walkthrough of the conversation kept comes back.
    virtual void reloadWalkthrough() = 0;
    // A deleted conversation's draft goes, and the draft file is written again.
    virtual void forgetDraft(const std::string& conversation) = 0;
    // The draft file must be written although the composer did not change.
    virtual void requireDraftRewrite() = 0;
    // The engine's state cannot be trusted: nothing more is sent on this connection.
    virtual void endConnection() = 0;
    // A confirmed switch hands the keyboard back to the composer of a key window.
    virtual void focusComposerIfKey() = 0;
    // The conversation changes from `from` to `to`: the composer's draft is kept for the
    // one left and the draft of the one entered comes back.
    virtual void carryDraft(const std::optional<std::string>& from, const std::string& to) = 0;
    // The conversation changed: the transcript, inspector and walkthrough start over.
    virtual void conversationAdopted(bool hadConversation) = 0;
};

// It is the window's ConversationState: the other features read the conversation from it.
class ConversationsModel : public std::enable_shared_from_this<ConversationsModel>,
                           public ConversationState {
    // Tests read the stale-reply generations through it (defined with the tests).
    friend struct ConversationsModelTestAccess;

public:
    static constexpr std::int64_t kConversationPageSize = 100;
    static constexpr std::string_view kConversationUnconfirmed =
        "The conversation could not be confirmed. Reconnect before sending.";
    static constexpr std::string_view kConversationDeleted =
        "Conversation deleted. Project files and checkpoints are kept.";
    static constexpr std::string_view kOpeningConversation = "Opening conversation…";

    // What the conversation list shows after a successful load or any other render.
    struct ConversationListState {
        std::vector<ConversationSummary> conversations;
        std::optional<std::string> selected;
        bool hasEarlier = false; // "Earlier conversations" shown
        bool hasLatest = false; // "Latest conversations" shown
        bool canSwitch = false;
        bool supportsDeletion = false;
        std::string chatTitle;
    };
    struct DeleteConversationSheet {
        std::string message;
        std::string informative;
    };

    // The host and the services outlive the model or detach it first. Replies that arrive
    // while the window closes, or after it was torn down, go nowhere.
    ConversationsModel(ConversationsHost& host, const Closing& closing, Notices& notices,
                       const RequestIds& requestIds, StatusPass& statusPass, Composer& composer);
    ConversationsModel(const ConversationsModel&) = delete;
    ConversationsModel& operator=(const ConversationsModel&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();

    void loadConversations(bool next);
    ConversationListState conversationListState() const;
    const std::vector<ConversationSummary>& conversationList() const { return list_; }
    std::int64_t conversationOffset() const { return offset_; }
    bool moreConversations() const { return more_; }
    void setConversationTimeFormat(ConversationTimeFormat format) {
        timeFormat_ = std::move(format);
    }
    // The confirmation to show before deleting `conversation`; nothing when it may not be
    // deleted now.
    std::optional<DeleteConversationSheet> deleteConversationSheet(
        const std::string& conversation) const;

    bool canSwitchConversation() const;
    void newConversation() { switchConversation(std::nullopt, false); }
    void switchConversation(std::optional<std::string> conversation, bool deleting);
    // Makes an engine-confirmed conversation the window's own.
    void adoptConversation(const std::string& conversation);
    // The conversation the draft file was saved in, before the engine named any.
    void restoreConversation(std::optional<std::string> conversation) {
        current_ = std::move(conversation);
    }
    const std::optional<std::string>& currentConversation() const override { return current_; }

    // A switch in progress and the conversation the engine's reply named; snapshots of any
    // other conversation are ignored meanwhile.
    bool switchingConversation() const override { return switching_; }
    const std::optional<std::string>& expectedConversation() const { return expected_; }
    void beginConversationSwitch(std::optional<std::string> expected) {
        switching_ = true;
        expected_ = std::move(expected);
    }
    void expectConversation(std::optional<std::string> expected) {
        expected_ = std::move(expected);
    }
    void endConversationSwitch() {
        switching_ = false;
        expected_.reset();
    }

    // Drops the replies of every list request sent so far.
    void dropListReplies() { ++listGeneration_; }
    // Drops the replies of every list and switch request sent so far.
    void dropReplies() {
        ++listGeneration_;
        ++switchGeneration_;
    }

private:
    struct Captured {
        std::weak_ptr<ConversationsModel> model;
        std::uint64_t serial = 0;
        // The model while the reply may still act on it, else null.
        std::shared_ptr<ConversationsModel> lock() const;
    };
    Captured capture() { return Captured{weak_from_this(), serial_}; }
    void confirmConversationSwitch(const std::optional<std::string>& conversation, bool deleting);
    bool supportsDeletion() const;

    ConversationsHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    Composer* composer_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t serial_ = 0;

    std::optional<std::string> current_;
    std::optional<std::string> expected_;
    bool switching_ = false;
    std::vector<ConversationSummary> list_;
    std::int64_t offset_ = 0;
    bool more_ = false;
    std::optional<ConversationTimeFormat> timeFormat_;
    std::int64_t listGeneration_ = 0;
    std::int64_t switchGeneration_ = 0;
};

} // namespace vaveviv::core
