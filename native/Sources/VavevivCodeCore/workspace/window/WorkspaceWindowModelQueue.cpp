// The Up Next queue (instructions the engine keeps until the current work is done), edited
// only against the revision the user read.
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
    const auto conversation = conversations_->currentConversation();
    client_->request(
        "history.read", {{"run", instruction.id}}, newRequestId(),
        [captured, conversation, instruction](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->conversations_->currentConversation() != conversation) return;
            if (self->conversations_->switchingConversation() || self->cancelRequested_ || self->closing_) return;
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
                if (!model || model->conversations_->currentConversation() != conversation ||
                    !model->client_->isReady() || model->cancelRequested_ || model->closing_) {
                    done(std::unexpected(std::string(kSaveRefused)));
                    return;
                }
                model->client_->request(
                    "task.edit", {{"run", read.id}, {"text", edited}, {"revision", read.revision}},
                    model->newRequestId(), [captured, conversation, done](RequestResult reply) {
                        const auto current = captured.lock();
                        if (!current || current->conversations_->currentConversation() != conversation) {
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

} // namespace vaveviv::core
