// The Up Next queue (instructions the engine keeps until the current work is done), edited
// only against the revision the user read, and checkpoint restore, which counts as done only
// once a fresh snapshot shows the conversation the engine said it continues in.
#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kEditDisconnected =
    "ZIVI is disconnected. Your edit is preserved; use Copy Edit to keep it while reconnecting.";
constexpr std::string_view kEditStopping =
    "Work is stopping. Your edit is preserved; use Copy Edit to keep it for a follow-up.";
constexpr std::string_view kEditChanged =
    "This instruction changed while you were editing. Use Copy Edit, then close and reopen it "
    "to review the latest version.";
constexpr std::string_view kEditGone =
    "This instruction is no longer waiting. Your edit is preserved; use Copy Edit to keep it "
    "for a follow-up.";
constexpr std::string_view kLeftQueue =
    "This instruction has already left the queue. Follow its progress in the transcript.";
constexpr std::string_view kSaveRefused =
    "Connect to ZIVI and wait for cancellation to finish before saving.";
constexpr std::string_view kConversationChanged = "Conversation changed before the edit completed.";
constexpr std::string_view kRestoreRefused =
    "Finish or stop ZIVI before restoring. Your draft is preserved.";
constexpr std::string_view kRestoreUnconfirmed =
    "Restore could not be confirmed. Reconnect before sending.";
// The engine rewinds the current conversation in place; it starts no new one.
constexpr std::string_view kRestored = "Checkpoint restored.";
constexpr std::string_view kWorkspaceClosed = "Workspace closed.";

bool isQueued(const Json& run) {
    const auto* state = jsonText(run, "state");
    return state && *state == "queued";
}

double queueKey(const Json& run) {
    if (const auto order = jsonNumber(run, "queueOrder")) return *order;
    if (const auto created = jsonNumber(run, "createdAt")) return *created;
    return 0;
}

} // namespace

std::vector<QueuedInstruction> WorkspaceWindowModel::queuedInstructions() const {
    std::vector<const Json*> queued;
    for (const auto& run : transcript_->runs())
        if (isQueued(run)) queued.push_back(&run);
    std::stable_sort(queued.begin(), queued.end(),
                     [](const Json* a, const Json* b) { return queueKey(*a) < queueKey(*b); });
    std::vector<QueuedInstruction> entries;
    for (const auto* run : queued) {
        const auto* id = jsonText(*run, "id");
        const auto* text = jsonText(*run, "text");
        // An entry without a usable id could only be removed by a request naming no run.
        if (!id || !text || trimWhiteSpace(*id).empty()) continue;
        entries.push_back({*id, *text, jsonInteger(*run, "revision").value_or(0)});
    }
    return entries;
}

void WorkspaceWindowModel::updateQueue() {
    if (editingQueued_ && queueEditor_ && queueEditor_->attached()) {
        const Json* found = nullptr;
        for (const auto& run : transcript_->runs()) {
            const auto* id = jsonText(run, "id");
            if (id && *id == editingQueued_->id) {
                found = &run;
                break;
            }
        }
        std::optional<std::string> reason;
        if (!client_->isReady()) {
            reason = kEditDisconnected;
        } else if (cancelRequested_ || closing_) {
            reason = kEditStopping;
        } else if (found && isQueued(*found)) {
            const auto* revision = jsonMember(*found, "revision");
            const bool same = revision && revision->is_number_integer() &&
                              jsonInteger(revision) == editingQueued_->revision;
            if (!same) reason = kEditChanged;
        } else {
            reason = kEditGone;
        }
        queueEditor_->setUnavailable(reason);
    }
    if (!panels_.queue) return;
    const bool enabled = client_->isReady() && !cancelRequested_ && !closing_;
    const auto& capabilities = client_->capabilities();
    panels_.queue->update(queuedInstructions(), enabled, capabilities.contains("queue-edit"),
                          capabilities.contains("queue-remove"), removingQueued_);
}

void WorkspaceWindowModel::showQueue() {
    if (view() && view()->hasAttachedSheet()) return;
    updateQueue();
    if (!panels_.queue) return;
    if (panels_.queue->popoverShown())
        panels_.queue->closePopover();
    else
        panels_.queue->showPopover();
}

void WorkspaceWindowModel::editQueued(const QueuedInstruction& instruction) {
    if (!client_->isReady() || cancelRequested_ || closing_) return;
    if (view() && view()->hasAttachedSheet()) return;
    if (panels_.queue) panels_.queue->closePopover();
    const auto captured = capture();
    const auto conversation = currentConversation_;
    client_->request(
        "history.read", {{"run", instruction.id}}, newRequestId(),
        [captured, conversation, instruction](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->currentConversation_ != conversation) return;
            if (self->switchingConversation_ || self->cancelRequested_ || self->closing_) return;
            if (!self->view() || !self->view()->hasWindow() || self->view()->hasAttachedSheet())
                return;
            if (!result) {
                self->showNotice(errorMessage(result.error()));
                return;
            }
            const auto* run = jsonMember(*result, "run");
            const auto* text = run && run->is_object() ? jsonText(*run, "text") : nullptr;
            const auto* revision = text ? jsonMember(*run, "revision") : nullptr;
            if (!text || !isQueued(*run) || !revision || !revision->is_number_integer()) {
                self->showNotice(std::string(kLeftQueue));
                self->client_->requestSnapshot(false, nullptr);
                return;
            }
            self->transcript_->mergeRun(*run);
            const QueuedInstruction read{instruction.id, *text, *jsonInteger(revision)};
            self->editingQueued_ = read;
            if (!self->panels_.makeQueueEditor) return;
            auto save = [captured, conversation,
                         read](const std::string& edited,
                               std::function<void(QueuedInstructionEditor::Outcome)> done) {
                const auto model = captured.lock();
                if (!model || model->currentConversation_ != conversation ||
                    !model->client_->isReady() || model->cancelRequested_ || model->closing_) {
                    done(std::unexpected(std::string(kSaveRefused)));
                    return;
                }
                model->client_->request(
                    "task.edit", {{"run", read.id}, {"text", edited}, {"revision", read.revision}},
                    model->newRequestId(), [captured, conversation, done](RequestResult reply) {
                        const auto current = captured.lock();
                        if (!current || current->currentConversation_ != conversation) {
                            done(std::unexpected(std::string(kConversationChanged)));
                            return;
                        }
                        if (!reply) {
                            done(std::unexpected(errorMessage(reply.error())));
                            current->client_->requestSnapshot(false, nullptr);
                            return;
                        }
                        if (const auto* updated = jsonMember(*reply, "run");
                            updated && updated->is_object()) {
                            current->transcript_->mergeRun(*updated);
                            current->transcript_->rebuildRows();
                            current->updateQueue();
                        }
                        done({});
                    });
            };
            self->queueEditor_ = self->panels_.makeQueueEditor(
                *text, self->client_->instructionLimit(), std::move(save));
            if (self->queueEditor_) self->queueEditor_->present();
            self->updateQueue();
        });
}

void WorkspaceWindowModel::removeQueued(const QueuedInstruction& instruction) {
    if (!client_->isReady() || cancelRequested_ || closing_) return;
    if (trimWhiteSpace(instruction.id).empty()) return;
    if (removingQueued_.contains(instruction.id)) return;
    removingQueued_.insert(instruction.id);
    updateQueue();
    const auto captured = capture();
    const auto id = instruction.id;
    client_->request("task.cancel", {{"run", id}, {"ifQueued", true}}, newRequestId(),
                     [captured, id](RequestResult result) {
                         const auto self = captured.lock();
                         if (!self || self->closing_) return;
                         self->removingQueued_.erase(id);
                         if (!result) self->showNotice(errorMessage(result.error()));
                         self->updateQueue();
                         self->client_->requestSnapshot(false, nullptr);
                     });
}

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
    auto& runs = transcript_->mutableRuns();
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < runs.size() && !first; ++i) {
        const auto* before = jsonText(runs[i], "checkpointBefore");
        const auto* after = jsonText(runs[i], "checkpointAfter");
        if (before && *before == checkpoint) first = i;
        else if (after && *after == checkpoint) first = i + 1;
    }
    if (!first || *first >= runs.size()) return;
    for (std::size_t i = *first; i < runs.size(); ++i)
        if (const auto* run = jsonText(runs[i], "id")) restoredAwayRuns_.insert(*run);
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(*first), runs.end());
    // The receipt shown is the newest turn's, which the restore took back: its Undo Turn
    // would have nothing to undo.
    shownReceipt_.reset();
    if (c_.receiptBar) c_.receiptBar->update(std::nullopt);
    transcript_->rebuildRows();
}

bool WorkspaceWindowModel::restoredAway(const Json& run) const {
    const auto* id = jsonText(run, "id");
    return id && restoredAwayRuns_.contains(*id);
}

} // namespace vaveviv::core
