#pragma once
// The posture control beside a workspace window's title and turn undo. The window keeps its own
// copy of the posture, changes it at once when the user acts and tells the engine; a reply may
// correct the copy only while no later local change (and no new client) came after its request.
// One undo is in flight at a time, and its outcome is shown only in the conversation it was asked
// for. A reply acts only while the control lives, the client it was made for is still the bound
// one and the window has not been torn down.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace vaveviv::core {

// How the control beside the title shows a posture.
struct PostureControlPresentation {
    std::string title;
    std::string symbol;
    std::string toolTip;
    std::string accessibility;
};

// What the posture control asks of the window it sits in.
class PostureControlHost {
public:
    virtual ~PostureControlHost() = default;
    virtual bool hasWork() const = 0;
    // The posture changed: the control shows `control` (its presentation() now) and the status
    // line follows.
    virtual void postureChanged(const PostureControlPresentation& control) = 0;
    // An undo restored the last turn's files: the receipt goes, `notice` shows, the navigator
    // and the inspected file are read again, and the turn the engine names as reverted (none
    // when nothing was) is marked undone.
    virtual void turnEditsReverted(const std::string& notice,
                                   const std::optional<std::string>& revertedTurn) = 0;
    // Whether the turn the engine names is the newest one shown (or one the window does not
    // know); false when a later turn stands after it.
    virtual bool latestShownTurn(const std::string& turn) const {
        (void)turn;
        return true;
    }
};

class PostureControl : public std::enable_shared_from_this<PostureControl> {
public:
    // The host and the services outlive the control or detach it first. While the window
    // closes, replies that arrive change nothing.
    PostureControl(PostureControlHost& host, const Closing& closing, Notices& notices,
                   const RequestIds& requestIds, const ConversationState& conversation);
    PostureControl(const PostureControl&) = delete;
    PostureControl& operator=(const PostureControl&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    // The window is torn down: replies to anything asked before are dropped.
    void dispose();
    // A new connection: a posture read or change asked before it no longer applies and no undo
    // is in flight.
    void connectionReset();

    static ExecutionPostureStop nextPosture(ExecutionPostureStop posture);
    // The next stop of the cycle, told to a connected engine.
    void stepPosture();
    // A posture change by the user: the posture read of the connection no longer applies.
    void applyPosture(ExecutionPostureStop posture);
    // The same, and with `syncRemote` also tells a connected engine.
    void applyPosture(ExecutionPostureStop posture, bool syncRemote);
    // The engine's posture is read at connection: the read answers a new generation, and its
    // reply is taken only while no posture change came after it.
    std::int64_t beginPostureRead() { return ++postureGeneration_; }
    void adoptPostureRead(std::int64_t generation, const Json& result);
    void undoLastTurn();
    bool undoPending() const { return undoPending_; }
    ExecutionPostureStop activePosture() const { return activePosture_; }
    const std::string& activeProfileID() const { return activeProfileID_; }
    // The engine made another agent profile active.
    void adoptActiveProfile(std::string id) { activeProfileID_ = std::move(id); }
    std::int64_t postureGeneration() const { return postureGeneration_; }

    // What the control shows for `posture` (the control sizes itself for every stop's title).
    static PostureControlPresentation presentation(ExecutionPostureStop posture);
    // What the control shows now: the posture button draws it as it is.
    const PostureControlPresentation& presentation() const { return shown_; }

private:
    // Shows the posture held now on the control.
    void refreshPostureControl();
    void undoReplied(const RequestResult& result);
    // Whether a reply made for the client of `serial` may still act.
    bool current(std::uint64_t serial) const;

    PostureControlHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    const ConversationState* conversation_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    bool disposed_ = false;

    ExecutionPostureStop activePosture_{ExecutionPostureStop::autoReview};
    std::string activeProfileID_ = "ruzedozev-architect";
    std::int64_t postureGeneration_ = 0;
    bool undoPending_ = false;
    PostureControlPresentation shown_ = presentation(activePosture_);
};

} // namespace vaveviv::core
