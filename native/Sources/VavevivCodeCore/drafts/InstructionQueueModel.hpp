#pragma once
// The Up Next list of a workspace window: the instructions the engine keeps until the current
// work is done, in queue order, their removal (one request per entry at a time) and the sheet
// that edits one, saved only against the revision the user read. Replies act only while the
// model is attached to its window, not torn down, and the client they were sent through is
// still the bound one.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/drafts/InstructionQueueHost.hpp"
#include "VavevivCodeCore/drafts/QueuedInstructions.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"

namespace vaveviv::core {

class InstructionQueueModel : public std::enable_shared_from_this<InstructionQueueModel> {
public:
    // The host and the services outlive the model or detach it first. The queued runs of
    // `runLog` are the list.
    InstructionQueueModel(InstructionQueueHost& host, const Closing& closing, Notices& notices,
                          const RequestIds& requestIds, const ConversationState& conversation,
                          const WindowFacts& window, RunLog& runLog);
    InstructionQueueModel(const InstructionQueueModel&) = delete;
    InstructionQueueModel& operator=(const InstructionQueueModel&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    // The window is torn down: the edit sheet ends, the popover closes and no reply acts.
    void dispose();
    // A new connection: a removal whose reply died with the old client would otherwise leave its
    // entry disabled for good.
    void forgetConnection() { removing_.clear(); }

    // Shows the popover, or closes it when it is shown.
    void show();
    // Brings the list and an open edit sheet up to date.
    void update();
    void edit(const QueuedInstruction& instruction);
    void remove(const QueuedInstruction& instruction);
    // The queued runs in queue order (then creation, ties as recorded); an entry without a
    // usable id or text is left out.
    std::vector<QueuedInstruction> instructions() const;
    const std::set<std::string>& removing() const { return removing_; }
    const std::optional<QueuedInstruction>& editing() const { return editing_; }
    const std::shared_ptr<QueuedInstructionEditor>& editor() const { return editor_; }

private:
    bool replyCurrent(std::uint64_t serial) const;
    bool ready() const { return client_ && client_->isReady(); }

    InstructionQueueHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    const ConversationState* conversation_ = nullptr;
    const WindowFacts* window_ = nullptr;
    RunLog* runLog_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    bool disposed_ = false;

    std::set<std::string> removing_;
    std::optional<QueuedInstruction> editing_;
    std::shared_ptr<QueuedInstructionEditor> editor_;
};

} // namespace vaveviv::core
