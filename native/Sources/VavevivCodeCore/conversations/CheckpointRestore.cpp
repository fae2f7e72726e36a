// Checkpoint restore, which counts as done only once a fresh snapshot shows the conversation
// the engine said it continues in, and the checkpoint browser whose requests go through the
// window's current client.
#include "VavevivCodeCore/conversations/CheckpointRestore.hpp"

#include <string_view>
#include <utility>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"

namespace vaveviv::core {

namespace {

// Refusals and failures reach the browser as plain text through `complete`. This one is given
// before anything has changed, so there is nothing to undo.
constexpr std::string_view kRestoreRefused =
    "Finish or stop ZIVI before restoring. Your draft is preserved.";
constexpr std::string_view kDraftNotSaved =
    "Your draft could not be saved, so the checkpoint was not restored. Copy or clear the draft, "
    "then restore again.";
// Given after the connection has already been ended, which is why it asks for a reconnect rather
// than a retry.
constexpr std::string_view kRestoreUnconfirmed =
    "Restore could not be confirmed. Reconnect before sending.";
// The engine rewinds the current conversation in place; it starts no new one.
constexpr std::string_view kRestored = "Checkpoint restored.";

} // namespace

CheckpointRestore::CheckpointRestore(CheckpointRestoreHost& host, const Closing& closing,
                                     Notices& notices, const RequestIds& requestIds, RunLog& runLog,
                                     StatusPass& statusPass)
    : host_(&host), windowClosing_(&closing), notices_(&notices), requestIds_(&requestIds),
      runLog_(&runLog), statusPass_(&statusPass) {}

// Client and serial change together. Every Captured taken under a different serial stops locking
// from here on, so replies of the previous client are dropped. openCheckpoints() and
// restoreCheckpoint() use client_ without a null check, so a client has to be bound before either
// runs.
void CheckpointRestore::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    serial_ = serial;
}

// Gives the model back only while it lives, is open and still has the serial of the capture. A
// request sent under serial 3 whose reply arrives after bind() set 4 gets nullptr and must do
// nothing. The returned pointer also keeps the model alive for the rest of the callback.
std::shared_ptr<CheckpointRestore> CheckpointRestore::Captured::lock() const {
    auto self = model.lock();
    if (!self || self->serial_ != serial || !self->open()) return nullptr;
    return self;
}

bool CheckpointRestore::canRestoreCheckpoint() const {
    return host_ && host_->conversations().canSwitchConversation() && !host_->projectAppRunning();
}

void CheckpointRestore::openCheckpoints(const std::optional<std::string>& selected) {
    if (!host_ || !client_->isReady() || !client_->capabilities().contains("checkpoints-v1"))
        return;
    // A second switch must not start on top of a running one, and the browser needs a window that
    // can take a sheet. These cases return silently, like the ones above.
    if (host_->conversations().switchingConversation() || !host_->canPresentSheet()) return;
    host_->navigation().dismissQuickOpen();
    // Only a visible browser is reused. One that exists but is off screen falls through and is
    // replaced by a new one.
    if (window_ && window_->visible()) {
        if (selected) window_->selectCheckpoint(*selected);
        window_->bringToFront();
        return;
    }
    const auto& factory = host_->checkpointWindowFactory();
    if (!factory) return;
    // The model owns the window and the window is handed these closures, so they hold the model
    // weakly. A strong pointer could form a cycle that keeps both alive.
    std::weak_ptr<CheckpointRestore> weak = weak_from_this();
    CheckpointWindow::Services services;
    services.request = [weak](const std::string& method, Json params, Completion completion) {
        // client_ is read when the request is made, so a browser that stays open across bind()
        // sends through the new client. Once the window is gone the completion still runs, at
        // once, with the closed text, so the caller is not left waiting.
        const auto self = weak.lock();
        if (!self || !self->open()) {
            completion(std::unexpected(BridgeError{std::string(kWorkspaceClosedText)}));
            return;
        }
        self->client_->request(method, std::move(params), self->requestIds_->newRequestId(),
                               std::move(completion));
    };
    services.canRestore = [weak] {
        const auto self = weak.lock();
        return self && self->open() && self->canRestoreCheckpoint();
    };
    services.restore = [weak](const std::string& id, const std::string& token,
                              std::function<void(RestoreOutcome)> complete) {
        const auto self = weak.lock();
        if (!self || !self->open()) return;
        self->restoreCheckpoint(id, token, std::move(complete));
    };
    window_ = factory(std::move(services), selected);
    if (window_) window_->present();
}

// Runs in two round trips: the restore request, then a snapshot that has to show the expected
// conversation. `complete` is called before this returns when the restore is refused, later when
// the engine answers, and not at all when the model went stale or the window began closing in
// between.
void CheckpointRestore::restoreCheckpoint(const std::string& id, const std::string& token,
                                          std::function<void(RestoreOutcome)> complete) {
    // The restore rewrites the conversation: a draft that could not be saved first would be
    // lost with it, so the restore waits until it can be.
    if (!host_ || !host_->conversations().canSwitchConversation()) {
        complete(std::unexpected(std::string(kRestoreRefused)));
        return;
    }
    // Saved before the switch begins, so a failure here can return without ending a switch.
    if (!host_->saveDraft()) {
        complete(std::unexpected(std::string(kDraftNotSaved)));
        return;
    }
    auto& conversations = host_->conversations();
    // No conversation is named yet: it is learned from the reply and handed to
    // expectConversation() below. Replies still on their way from before the restore are dropped
    // next, so they cannot act on the conversation being rewound.
    conversations.beginConversationSwitch(std::nullopt);
    host_->dropConversationReplies();
    conversations.dropListReplies();
    statusPass_->updateStatus();

    const auto captured = capture();
    client_->request("checkpoint.restore", {{"id", id}, {"token", token}},
                     requestIds_->newRequestId(), [captured, complete, id](RequestResult result) {
                         const auto self = captured.lock();
                         // lock() rules out a disposed window, but not one that is still closing,
                         // so that is checked separately.
                         if (!self || !self->host_ || self->windowClosing_->closing()) return;
                         auto& switched = self->host_->conversations();
                         if (!result) {
                             // The switch ends before the status pass, so the status is worked out
                             // without it. The caller then gets the engine's own error text.
                             switched.endConversationSwitch();
                             self->statusPass_->updateStatus();
                             complete(std::unexpected(errorMessage(result.error())));
                             return;
                         }
                         const auto* conversation = jsonText(*result, "conversation");
                         switched.expectConversation(conversation
                                                         ? std::optional<std::string>(*conversation)
                                                         : std::nullopt);
                         const auto* message = jsonText(*result, "message");
                         const std::string notice = message ? *message : std::string(kRestored);
                         // The reply alone proves nothing about what the window shows, so success
                         // waits for this snapshot. The callback locks the same capture again,
                         // because the client may be rebound or the window closed between the two
                         // replies.
                         self->client_->requestSnapshot(true, [captured, complete, notice, id] {
                             const auto model = captured.lock();
                             if (!model || !model->host_ || model->windowClosing_->closing())
                                 return;
                             auto& host = *model->host_;
                             auto& restored = host.conversations();
                             // Compared before endConversationSwitch(), so the answer cannot
                             // depend on what ending the switch does to the expectation. If the
                             // engine named "b" and the snapshot shows "a", the restore is
                             // unconfirmed.
                             const bool confirmed =
                                 restored.currentConversation() == restored.expectedConversation();
                             restored.endConversationSwitch();
                             if (!confirmed) {
                                 // The engine's files and conversation may not be what the window
                                 // shows: nothing more is sent on this connection.
                                 model->statusPass_->updateStatus();
                                 host.endConnection();
                                 complete(std::unexpected(std::string(kRestoreUnconfirmed)));
                                 return;
                             }
                             // Runs are taken back only after confirmation; an unconfirmed restore
                             // leaves the run log and restoredAwayRuns_ untouched.
                             model->dropRunsRestoredAway(id);
                             model->notices_->showTurnNotice(notice);
                             host.navigation().loadConversations(false);
                             host.navigation().refreshNavigation();
                             model->statusPass_->updateStatus();
                             complete({});
                             host.navigation().focusComposer();
                         });
                     });
}

// window_ is emptied before dispose() runs, so a call back into the model finds no browser, and a
// second disposeWindow() does nothing.
void CheckpointRestore::disposeWindow() {
    if (auto browser = std::exchange(window_, nullptr)) browser->dispose();
}

void CheckpointRestore::dropRunsRestoredAway(const std::string& checkpoint) {
    // The checkpoint taken before a run, or after it, marks where the restored conversation
    // ends: that run (or the one after it) and every later one are gone.
    const auto& runs = runLog_->runs();
    // With run 0 holding checkpoints c1 before and c2 after, and run 1 holding c3 and c4: c1 gives
    // 0 and drops both, c2 gives 1 and drops only run 1, c4 gives 2, which is past the end and
    // drops nothing. The first match wins.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < runs.size() && !first; ++i) {
        const auto* before = jsonText(runs[i], "checkpointBefore");
        const auto* after = jsonText(runs[i], "checkpointAfter");
        if (before && *before == checkpoint)
            first = i;
        else if (after && *after == checkpoint)
            first = i + 1;
    }
    if (!first || *first >= runs.size()) return;
    // The ids are noted while the log still holds the runs, before the host drops them. A run
    // without a text id leaves the transcript too, but cannot be recognised by restoredAway()
    // later.
    for (std::size_t i = *first; i < runs.size(); ++i)
        if (const auto* run = jsonText(runs[i], "id")) restoredAwayRuns_.insert(*run);
    host_->dropRunsFrom(*first);
}

bool CheckpointRestore::restoredAway(const Json& run) const {
    const auto* id = jsonText(run, "id");
    return id && restoredAwayRuns_.contains(*id);
}

// After this open() is false on its null host_ and does not reach windowClosing_, so late replies
// fail to lock and the browser's requests get the closed text. client_ and window_ stay;
// disposeWindow() releases the browser.
void CheckpointRestore::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    runLog_ = nullptr;
    statusPass_ = nullptr;
}

} // namespace vaveviv::core
