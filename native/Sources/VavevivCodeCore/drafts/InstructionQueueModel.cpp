// The Up Next queue (instructions the engine keeps until the current work is done), edited
// only against the revision the user read.
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughProjection.hpp"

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

// Waiting behind other work; a queued run that captures the workspace for its turn has left
// the queue.
bool isQueued(const Json& run) { return WalkthroughProjection::waitingInQueue(run); }

// Sort key of a queued run. createdAt stands in only where queueOrder is missing and does not
// break ties: queueOrder 3 gives 3 whatever the creation time, and a run with neither number gets
// 0.
double queueKey(const Json& run) {
    if (const auto order = jsonNumber(run, "queueOrder")) return *order;
    if (const auto created = jsonNumber(run, "createdAt")) return *created;
    return 0;
}

} // namespace

InstructionQueueModel::InstructionQueueModel(InstructionQueueHost& host, const Closing& closing,
                                             Notices& notices, const RequestIds& requestIds,
                                             const ConversationState& conversation,
                                             const WindowFacts& window, RunLog& runLog)
    : host_(&host), windowClosing_(&closing), notices_(&notices), requestIds_(&requestIds),
      conversation_(&conversation), window_(&window), runLog_(&runLog) {}

// All seven pointers go null together, so the other methods test host_ alone to know whether any
// of them may be used. client_ stays, which is why a reply can still arrive and has to pass
// replyCurrent.
void InstructionQueueModel::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    conversation_ = nullptr;
    window_ = nullptr;
    runLog_ = nullptr;
}

void InstructionQueueModel::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

// Gate for each reply. A request sent under serial 4 is ignored once bind has stored 5, even if
// the old client still delivers its answer.
bool InstructionQueueModel::replyCurrent(std::uint64_t serial) const {
    return host_ != nullptr && !disposed_ && clientSerial_ == serial;
}

void InstructionQueueModel::dispose() {
    disposed_ = true;
    // The member is emptied before end() runs, so a call that comes back into the model while the
    // sheet closes finds no editor.
    if (auto sheet = std::exchange(editor_, nullptr)) sheet->end();
    if (host_ == nullptr) return;
    auto* list = host_->queueList();
    if (list && list->popoverShown()) list->closePopover();
}

std::vector<QueuedInstruction> InstructionQueueModel::instructions() const {
    std::vector<QueuedInstruction> entries;
    if (host_ == nullptr) return entries;
    // Pointers into the run log avoid copying the JSON while sorting; they hold only while the log
    // is unchanged, so nothing may merge runs before the loop below is done.
    std::vector<const Json*> queued;
    for (const auto& run : runLog_->runs())
        if (isQueued(run)) queued.push_back(&run);
    std::stable_sort(queued.begin(), queued.end(),
                     [](const Json* a, const Json* b) { return queueKey(*a) < queueKey(*b); });
    for (const auto* run : queued) {
        const auto* id = jsonText(*run, "id");
        const auto* text = jsonText(*run, "text");
        // An entry without a usable id could only be removed by a request naming no run.
        if (!id || !text || trimWhiteSpace(*id).empty()) continue;
        // A run without an integer revision is listed with 0. That value is for display state
        // only: edit reads the revision again from the engine before a save can use it.
        entries.push_back({*id, *text, jsonInteger(*run, "revision").value_or(0)});
    }
    return entries;
}

// Recomputes both views from the run log and the connection, so it can be called after any change.
// The open sheet is judged first because it may exist where the host has no list.
void InstructionQueueModel::update() {
    if (host_ == nullptr) return;
    if (editing_ && editor_ && editor_->attached()) {
        const Json* found = nullptr;
        for (const auto& run : runLog_->runs()) {
            const auto* id = jsonText(run, "id");
            if (id && *id == editing_->id) {
                found = &run;
                break;
            }
        }
        // The first matching reason wins: connection, then stopping, then the state of the run.
        // With none, the empty value is passed on below, which lifts an earlier reason, for
        // example after a reconnect.
        std::optional<std::string> reason;
        if (!ready()) {
            reason = kEditDisconnected;
        } else if (host_->cancelRequested() || windowClosing_->closing()) {
            reason = kEditStopping;
        } else if (found && isQueued(*found)) {
            // The sheet holds the revision it was opened with. If it read 3 and the log now has 4,
            // the edit is stale; a revision that is missing or not an integer counts as changed
            // too.
            const auto* revision = jsonMember(*found, "revision");
            const bool same = revision && revision->is_number_integer() &&
                              jsonInteger(revision) == editing_->revision;
            if (!same) reason = kEditChanged;
        } else {
            reason = kEditGone;
        }
        editor_->setUnavailable(reason);
    }
    auto* list = host_->queueList();
    if (!list) return;
    const bool enabled = ready() && !host_->cancelRequested() && !windowClosing_->closing();
    const auto& capabilities = client_->capabilities();
    list->update(instructions(), enabled, capabilities.contains("queue-edit"),
                 capabilities.contains("queue-remove"), removing_);
}

// Refused while a sheet is attached, because the sheet and the popover share the window.
void InstructionQueueModel::show() {
    if (host_ == nullptr || window_->sheetAttached()) return;
    // The list is filled before it is opened, so the popover does not appear with old entries.
    update();
    auto* list = host_->queueList();
    if (!list) return;
    if (list->popoverShown())
        list->closePopover();
    else
        list->showPopover();
}

// Opens the sheet in two steps: the run is read from the engine first, and only its reply creates
// the editor. The list may lag behind the engine, so its text and revision are not used for the
// edit.
void InstructionQueueModel::edit(const QueuedInstruction& instruction) {
    if (host_ == nullptr || !ready() || host_->cancelRequested() || windowClosing_->closing())
        return;
    if (window_->sheetAttached()) return;
    if (auto* list = host_->queueList()) list->closePopover();
    std::weak_ptr<InstructionQueueModel> weak = weak_from_this();
    // Serial and conversation are captured now and compared in each later callback, since the user
    // can reconnect or switch conversation while a request is out.
    const auto serial = clientSerial_;
    const auto conversation = conversation_->currentConversation();
    client_->request(
        "history.read", {{"run", instruction.id}}, requestIds_->newRequestId(),
        [weak, serial, conversation, instruction](RequestResult result) {
            const auto self = weak.lock();
            if (!self || !self->replyCurrent(serial)) return;
            auto& host = *self->host_;
            if (self->conversation_->currentConversation() != conversation) return;
            // The checks made before the request are repeated, as a stop, a closing window or
            // another sheet may have come up while it was out. These cases end without a notice.
            if (self->conversation_->switchingConversation() || host.cancelRequested() ||
                self->windowClosing_->closing())
                return;
            if (!self->window_->hasWindow() || self->window_->sheetAttached()) return;
            if (!result) {
                self->notices_->showNotice(errorMessage(result.error()));
                return;
            }
            const auto* run = jsonMember(*result, "run");
            const auto* text = run && run->is_object() ? jsonText(*run, "text") : nullptr;
            const auto* revision = text ? jsonMember(*run, "revision") : nullptr;
            // The run must still be waiting and carry an integer revision; otherwise there is
            // nothing a save could be checked against. The snapshot requested below lets the list
            // catch up.
            if (!text || !isQueued(*run) || !revision || !revision->is_number_integer()) {
                self->notices_->showNotice(std::string(kLeftQueue));
                self->client_->requestSnapshot(false, nullptr);
                return;
            }
            // Merged before editing_ is set, so that the update() at the end compares the sheet
            // with the same revision it was opened on and does not report a change.
            self->runLog_->mergeRun(*run);
            const QueuedInstruction read{instruction.id, *text, *jsonInteger(revision)};
            self->editing_ = read;
            const auto& make = host.queueEditorFactory();
            if (!make) return;
            // The sheet keeps this function, so it holds the model weakly and carries its own copy
            // of what was read. Each way through it calls done, because an editor that has begun a
            // save stays locked until it hears the outcome.
            auto save = [weak, serial, conversation,
                         read](const std::string& edited,
                               std::function<void(QueuedInstructionEditor::Outcome)> done) {
                const auto model = weak.lock();
                if (!model || !model->replyCurrent(serial) ||
                    model->conversation_->currentConversation() != conversation ||
                    !model->ready() || model->host_->cancelRequested() ||
                    model->windowClosing_->closing()) {
                    done(std::unexpected(std::string(kSaveRefused)));
                    return;
                }
                // The revision read at opening goes along with the text, which lets the engine
                // tell an edit of an outdated version from a current one.
                model->client_->request(
                    "task.edit", {{"run", read.id}, {"text", edited}, {"revision", read.revision}},
                    model->requestIds_->newRequestId(),
                    [weak, serial, conversation, done](RequestResult reply) {
                        const auto current = weak.lock();
                        // The connection or conversation changed while the save was out, so its
                        // result is not known here. The sheet gets an error and keeps the text.
                        if (!current || !current->replyCurrent(serial) ||
                            current->conversation_->currentConversation() != conversation) {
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
                            // The reply's run replaces the old text in the log at once; rows and
                            // list are then redrawn without waiting for a snapshot.
                            current->runLog_->mergeRun(*updated);
                            current->runLog_->rebuildRows();
                            current->update();
                        }
                        done({});
                    });
            };
            // The editor is stored before present(), so update() can reach it as soon as the sheet
            // is attached.
            self->editor_ = make(*text, self->client_->instructionLimit(), std::move(save));
            if (self->editor_) self->editor_->present();
            self->update();
        });
}

void InstructionQueueModel::remove(const QueuedInstruction& instruction) {
    if (host_ == nullptr || !ready() || host_->cancelRequested() || windowClosing_->closing())
        return;
    if (trimWhiteSpace(instruction.id).empty()) return;
    // A second click on the same entry is ignored until the first reply arrives; other entries can
    // be removed meanwhile.
    if (removing_.contains(instruction.id)) return;
    removing_.insert(instruction.id);
    // Redraws with the id in removing_, which disables this row's buttons and shows the removal in
    // progress.
    update();
    std::weak_ptr<InstructionQueueModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    const auto id = instruction.id;
    // ifQueued goes along because the run may have left the queue since the list was drawn.
    client_->request("task.cancel", {{"run", id}, {"ifQueued", true}}, requestIds_->newRequestId(),
                     [weak, serial, id](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || !self->replyCurrent(serial) ||
                             self->windowClosing_->closing())
                             return;
                         // Released after success and failure alike, so a refused removal can be
                         // tried again.
                         self->removing_.erase(id);
                         if (!result) self->notices_->showNotice(errorMessage(result.error()));
                         self->update();
                         // The reply is not merged into the run log here, so the snapshot is what
                         // makes a removed entry disappear.
                         self->client_->requestSnapshot(false, nullptr);
                     });
}

} // namespace vaveviv::core
