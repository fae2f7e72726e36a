// The posture control and turn undo. The window keeps its own copy of the posture, changes it at
// once when the user acts and tells the engine; a reply may correct the copy only while no later
// local change (and no new client) came after its request. One undo is in flight at a time, and
// its outcome is shown only in the conversation it was asked for.
#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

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

void WorkspaceWindowModel::applyPosture(ExecutionPostureStop posture) {
    ++postureGeneration_;
    activePosture_ = posture;
    refreshPostureControl();
    updateStatus();
}

void WorkspaceWindowModel::applyPosture(ExecutionPostureStop posture, bool syncRemote) {
    applyPosture(posture);
    if (!syncRemote || !client_->isReady() || closing_) return;
    const auto generation = postureGeneration_;
    const auto captured = capture();
    client_->request(
        "posture.set", {{"posture", std::string(posture.rawValue())}}, newRequestId(),
        [captured, generation](RequestResult result) {
            const auto self = captured.lock();
            // A failure shows nothing: the stop the user chose stays and goes with the next
            // instruction.
            if (!self || self->postureGeneration_ != generation || self->closing_ || !result)
                return;
            const auto* word = jsonText(*result, "posture");
            const auto adopted = word ? ExecutionPostureStop::parse(*word) : std::nullopt;
            if (!adopted || *adopted == self->activePosture_) return;
            self->activePosture_ = *adopted;
            self->refreshPostureControl();
            self->updateStatus();
        });
}

void WorkspaceWindowModel::refreshPostureControl() {
    p_.postureTitle = "Posture: " + std::string(activePosture_.label());
    p_.postureSymbol = std::string(activePosture_.symbol());
    p_.postureToolTip = std::string(activePosture_.toolTip());
    p_.postureAccessibility =
        "Execution posture " + std::string(activePosture_.label()) + ". Press Shift Tab to cycle.";
}

void WorkspaceWindowModel::undoLastTurn() {
    if (!client_->isReady() || hasWork() || closing_ || conversations_->switchingConversation()) {
        showNotice(std::string(kUndoRefused));
        return;
    }
    if (undoPending_) return;
    // Set before sending: a completion may run inside request().
    undoPending_ = true;
    const auto conversation = conversations_->currentConversation();
    const auto captured = capture();
    client_->request("turn.undo", {{"force", false}}, newRequestId(),
                     [captured, conversation](RequestResult result) {
                         const auto self = captured.lock();
                         if (!self) return;
                         self->undoPending_ = false;
                         if (self->conversations_->currentConversation() != conversation ||
                             self->closing_)
                             return;
                         self->undoReplied(result);
                     });
}

void WorkspaceWindowModel::undoReplied(const RequestResult& result) {
    if (!result) {
        showNotice(errorMessage(result.error()));
        return;
    }
    const Json& reply = *result;
    if (const auto* error = jsonText(reply, "error"); error && !error->empty()) {
        // The engine marks a refusal that protects edits with wouldBlock; other refusals
        // (nothing to undo) are its message alone.
        const bool protectsEdits = jsonBool(reply, "wouldBlock") != false;
        showNotice(protectsEdits ? std::string(kUndoBlocked) + *error : *error);
        return;
    }
    const auto count = restoredCount(reply);
    if (c_.receiptBar) c_.receiptBar->hide();
    showNotice(count < 1 ? std::string("No turn file mutations needed reverting.")
                         : "Reverted " + formatInteger(count) + " file" + (count == 1 ? "" : "s") +
                               " from the last turn.");
    c_.navigation->refreshNavigation();
    if (inspectedFile_)
        c_.navigation->inspect({InspectionDestination::Kind::file, *inspectedFile_, false}, false);
}

} // namespace vaveviv::core
