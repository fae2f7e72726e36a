// Checkpoint restore, which counts as done only once a fresh snapshot shows the conversation
// the engine said it continues in.
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kRestoreRefused =
    "Finish or stop ZIVI before restoring. Your draft is preserved.";
constexpr std::string_view kRestoreUnconfirmed =
    "Restore could not be confirmed. Reconnect before sending.";
// The engine rewinds the current conversation in place; it starts no new one.
constexpr std::string_view kRestored = "Checkpoint restored.";
constexpr std::string_view kWorkspaceClosed = "Workspace closed.";

} // namespace

bool WorkspaceWindowModel::canRestoreCheckpoint() const {
    return canSwitchConversation() && !(c_.projectRun && c_.projectRun->running());
}

void WorkspaceWindowModel::openCheckpoints(const std::optional<std::string>& selected) {
    if (!client_->isReady() || !client_->capabilities().contains("checkpoints-v1")) return;
    if (switchingConversation_ || !view() || !view()->hasWindow() || view()->hasAttachedSheet())
        return;
    c_.navigation->dismissQuickOpen();
    if (checkpointWindow_ && checkpointWindow_->visible()) {
        if (selected) checkpointWindow_->selectCheckpoint(*selected);
        checkpointWindow_->bringToFront();
        return;
    }
    if (!panels_.makeCheckpointWindow) return;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    CheckpointWindow::Services services;
    services.request = [weak](const std::string& method, Json params, Completion completion) {
        const auto self = weak.lock();
        if (!self || self->disposed_) {
            completion(std::unexpected(BridgeError{std::string(kWorkspaceClosed)}));
            return;
        }
        self->client_->request(method, std::move(params), self->newRequestId(),
                               std::move(completion));
    };
    services.canRestore = [weak] {
        const auto self = weak.lock();
        return self && !self->disposed_ && self->canRestoreCheckpoint();
    };
    services.restore = [weak](const std::string& id, const std::string& token,
                              std::function<void(RestoreOutcome)> complete) {
        const auto self = weak.lock();
        if (!self || self->disposed_) return;
        self->restoreCheckpoint(id, token, std::move(complete));
    };
    checkpointWindow_ = panels_.makeCheckpointWindow(std::move(services), selected);
    if (checkpointWindow_) checkpointWindow_->present();
}

void WorkspaceWindowModel::restoreCheckpoint(const std::string& id, const std::string& token,
                                             std::function<void(RestoreOutcome)> complete) {
    if (!canSwitchConversation()) {
        complete(std::unexpected(std::string(kRestoreRefused)));
        return;
    }
    saveDraft();
    switchingConversation_ = true;
    expectedConversation_.reset();
    ++generations_.navigation;
    ++generations_.inspection;
    ++generations_.conversation;
    ++generations_.walkthroughLoad;
    updateStatus();

    const auto captured = capture();
    client_->request(
        "checkpoint.restore", {{"id", id}, {"token", token}}, newRequestId(),
        [captured, complete, id](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->closing_) return;
            if (!result) {
                self->switchingConversation_ = false;
                self->expectedConversation_.reset();
                self->updateStatus();
                complete(std::unexpected(errorMessage(result.error())));
                return;
            }
            const auto* conversation = jsonText(*result, "conversation");
            self->expectedConversation_ =
                conversation ? std::optional<std::string>(*conversation) : std::nullopt;
            const auto* message = jsonText(*result, "message");
            const std::string notice = message ? *message : std::string(kRestored);
            self->client_->requestSnapshot(true, [captured, complete, notice, id] {
                const auto model = captured.lock();
                if (!model || model->closing_) return;
                const bool confirmed = model->currentConversation_ == model->expectedConversation_;
                model->switchingConversation_ = false;
                model->expectedConversation_.reset();
                if (!confirmed) {
                    // The engine's files and conversation may not be what the window shows:
                    // nothing more is sent on this connection.
                    model->updateStatus();
                    if (!model->client_->closed())
                        model->client_->fail(std::string(kConnectionClosed));
                    complete(std::unexpected(std::string(kRestoreUnconfirmed)));
                    return;
                }
                model->dropRunsRestoredAway(id);
                model->showNotice(notice);
                model->c_.navigation->loadConversations(false);
                model->c_.navigation->refreshNavigation();
                model->updateStatus();
                complete({});
                model->c_.navigation->focusComposer();
            });
        });
}

void WorkspaceWindowModel::dropRunsRestoredAway(const std::string& checkpoint) {
    // The checkpoint taken before a run, or after it, marks where the restored conversation
    // ends: that run (or the one after it) and every later one are gone.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < runs_.size() && !first; ++i) {
        const auto* before = jsonText(runs_[i], "checkpointBefore");
        const auto* after = jsonText(runs_[i], "checkpointAfter");
        if (before && *before == checkpoint) first = i;
        else if (after && *after == checkpoint) first = i + 1;
    }
    if (!first || *first >= runs_.size()) return;
    for (std::size_t i = *first; i < runs_.size(); ++i)
        if (const auto* run = jsonText(runs_[i], "id")) restoredAwayRuns_.insert(*run);
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(*first), runs_.end());
    // The receipt shown is the newest turn's, which the restore took back: its Undo Turn
    // would have nothing to undo.
    shownReceipt_.reset();
    if (c_.receiptBar) c_.receiptBar->update(std::nullopt);
    rebuildRows();
}

bool WorkspaceWindowModel::restoredAway(const Json& run) const {
    const auto* id = jsonText(run, "id");
    return id && restoredAwayRuns_.contains(*id);
}

} // namespace vaveviv::core
