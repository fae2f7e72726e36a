// The posture control and turn undo. The window keeps its own copy of the posture, changes it at
// once when the user acts and tells the engine; a reply may correct the copy only while no later
// local change (and no new client) came after its request. One undo is in flight at a time, and
// its outcome is shown only in the conversation it was asked for.
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"

#include <utility>

#include "VavevivCodeCore/foundation/Format.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kUndoRefused =
    "Finish or stop active work before undoing the last turn.";
constexpr std::string_view kUndoBlocked = "Undo blocked to protect manual edits: ";

// The files an undo reply says it restored: a count, else the length of the list, else 0.
std::int64_t restoredCount(const Json& result) {
    if (const auto count = jsonFirstInteger(result, {"restoredCount", "restored_count"}))
        return *count;
    if (const auto list = jsonTextList(jsonMember(result, "restoredFiles")))
        return static_cast<std::int64_t>(list->size());
    return 0;
}

} // namespace

PostureControl::PostureControl(PostureControlHost& host, const Closing& closing, Notices& notices,
                               const RequestIds& requestIds, const ConversationState& conversation)
    : host_(&host), windowClosing_(&closing), notices_(&notices), requestIds_(&requestIds),
      conversation_(&conversation) {}

void PostureControl::bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial) {
    client_ = std::move(client);
    clientSerial_ = serial;
}

void PostureControl::dispose() {
    ++postureGeneration_;
    disposed_ = true;
}

void PostureControl::connectionReset() {
    ++postureGeneration_;
    undoPending_ = false;
}

bool PostureControl::current(std::uint64_t serial) const {
    return host_ && !disposed_ && serial == clientSerial_;
}

ExecutionPostureStop PostureControl::nextPosture(ExecutionPostureStop posture) {
    using S = ExecutionPostureStop;
    switch (posture.value) {
    case S::ask: return {S::acceptEdits};
    case S::acceptEdits: return {S::plan};
    case S::plan: return {S::autoReview};
    case S::autoReview: return {S::fullAccess};
    case S::fullAccess: return {S::ask};
    }
    return {S::ask};
}

void PostureControl::stepPosture() { applyPosture(nextPosture(activePosture_), true); }

void PostureControl::applyPosture(ExecutionPostureStop posture) {
    ++postureGeneration_;
    activePosture_ = posture;
    refreshPostureControl();
}

void PostureControl::applyPosture(ExecutionPostureStop posture, bool syncRemote) {
    applyPosture(posture);
    if (!syncRemote || !client_ || !client_->isReady() || !host_ || windowClosing_->closing())
        return;
    const auto generation = postureGeneration_;
    const auto serial = clientSerial_;
    std::weak_ptr<PostureControl> weak = weak_from_this();
    client_->request(
        "posture.set", {{"posture", std::string(posture.rawValue())}}, requestIds_->newRequestId(),
        [weak, serial, generation](RequestResult result) {
            const auto self = weak.lock();
            // A failure shows nothing: the stop the user chose stays and goes with the next
            // instruction.
            if (!self || !self->current(serial) || self->postureGeneration_ != generation ||
                self->windowClosing_->closing() || !result)
                return;
            const auto* word = jsonText(*result, "posture");
            const auto adopted = word ? ExecutionPostureStop::parse(*word) : std::nullopt;
            if (!adopted || *adopted == self->activePosture_) return;
            self->activePosture_ = *adopted;
            self->refreshPostureControl();
        });
}

void PostureControl::adoptPostureRead(std::int64_t generation, const Json& result) {
    // A posture the user chose meanwhile wins over this read.
    if (postureGeneration_ != generation) return;
    const auto* word = jsonText(result, "posture");
    if (!word) return;
    const auto posture = ExecutionPostureStop::parse(*word);
    if (!posture) return;
    activePosture_ = *posture;
    refreshPostureControl();
}

PostureControlPresentation PostureControl::presentation(ExecutionPostureStop posture) {
    return {"Posture: " + std::string(posture.label()), std::string(posture.symbol()),
            std::string(posture.toolTip()),
            "Execution posture " + std::string(posture.label()) + ". Press Shift Tab to cycle."};
}

void PostureControl::refreshPostureControl() {
    shown_ = presentation(activePosture_);
    if (host_) host_->postureChanged(shown_);
}

void PostureControl::undoLastTurn() {
    if (!host_) return;
    if (!client_ || !client_->isReady() || host_->hasWork() || windowClosing_->closing() ||
        conversation_->switchingConversation()) {
        notices_->showNotice(std::string(kUndoRefused));
        return;
    }
    if (undoPending_) return;
    // Set before sending: a completion may run inside request().
    undoPending_ = true;
    const auto conversation = conversation_->currentConversation();
    const auto serial = clientSerial_;
    std::weak_ptr<PostureControl> weak = weak_from_this();
    client_->request("turn.undo", {{"force", false}}, requestIds_->newRequestId(),
                     [weak, serial, conversation](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || !self->current(serial)) return;
                         self->undoPending_ = false;
                         if (self->conversation_->currentConversation() != conversation ||
                             self->windowClosing_->closing())
                             return;
                         self->undoReplied(result);
                     });
}

void PostureControl::undoReplied(const RequestResult& result) {
    if (!result) {
        notices_->showNotice(errorMessage(result.error()));
        return;
    }
    const Json& reply = *result;
    if (const auto* error = jsonText(reply, "error"); error && !error->empty()) {
        // The engine marks a refusal that protects edits with wouldBlock; other refusals
        // (nothing to undo) are its message alone.
        const bool protectsEdits = jsonBool(reply, "wouldBlock") != false;
        notices_->showNotice(protectsEdits ? std::string(kUndoBlocked) + *error : *error);
        return;
    }
    const auto count = restoredCount(reply);
    // Only a revert that put files back undid a turn; the engine names the turn it was.
    const auto* turn = jsonText(reply, "turn");
    const auto reverted =
        count >= 1 && turn && !turn->empty() ? std::optional<std::string>(*turn) : std::nullopt;
    const bool last = !reverted || host_->latestShownTurn(*reverted);
    host_->turnEditsReverted(
        count < 1 ? std::string("No turn file mutations needed reverting.")
                  : "Reverted " + formatInteger(count) + " file" + (count == 1 ? "" : "s") +
                        (last ? " from the last turn." : " from an earlier turn."),
        reverted);
}

void PostureControl::detach() {
    host_ = nullptr;
    windowClosing_ = nullptr;
    notices_ = nullptr;
    requestIds_ = nullptr;
    conversation_ = nullptr;
}

} // namespace vaveviv::core
