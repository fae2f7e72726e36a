#pragma once
// Stopping work in a workspace window: Stop asks the engine to cancel every unfinished run and
// arms a watchdog; when work is still running five seconds later the same control becomes Force
// Stop, which kills the worker and everything it started. Stop-and-send keeps the composer's text
// and sends it once every stopped run has ended. Reconnect replaces a client whose worker is gone.
// A reply or a timer acts only while the control lives, the client it was made for is still the
// bound one and the window has not been torn down.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VavevivCodeCore/approvals/ApprovalReview.hpp"
#include "VavevivCodeCore/conversations/CheckpointWindow.hpp"
#include "VavevivCodeCore/drafts/QueuedInstructions.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"

namespace vaveviv::core {

// The panels and hooks of the window that run control and its neighbours work with.
struct RunControlPanels {
    // A new client for the same folder (no overrides, 15 s requests, a new sleep assertion).
    std::function<std::shared_ptr<WorkspaceClient>()> makeClient;
    ApprovalReview::Factory makeApprovalReview;
    QueuedInstructions* queue = nullptr;
    QueuedInstructionEditor::Factory makeQueueEditor;
    CheckpointWindow::Factory makeCheckpointWindow;
    std::function<void()> onClosed;
    std::function<void()> onProjects;
    std::function<void()> onAccount;
};

// What run control asks of the window it sits in.
class RunControlHost {
public:
    virtual ~RunControlHost() = default;
    // The worker was stopped for good.
    virtual bool stopped() const = 0;
    virtual bool hasWork() const = 0;
    virtual const std::optional<std::string>& pendingRequest() const = 0;
    // Every run change passes through stop-and-send: the approval banner and the queue follow.
    virtual void followRunChange() = 0;
    // Sends the composer's text (there is no work to stop first).
    virtual void submit() = 0;
    virtual void sendInstruction(const std::string& text) = 0;
    // Whether an instruction's acceptance is unknown, and its lookup on the connected engine.
    virtual bool submissionUncertain() const = 0;
    virtual void reconcileSubmission() = 0;
    // Reconnect made `client`: the window binds it, forgets what belonged to the old one and
    // starts it.
    virtual void connectReplacement(std::shared_ptr<WorkspaceClient> client) = 0;
};

class RunControl : public std::enable_shared_from_this<RunControl> {
    // Tests set the stop state directly through it (defined with the tests).
    friend struct WorkspaceWindowModelTestAccess;

public:
    static constexpr auto kForceStopDelay = std::chrono::milliseconds(5000);
    static constexpr std::string_view kConnectionClosed = "Disconnected · Connection closed.";
    static constexpr std::string_view kForceStopNotice =
        "Force Stop interrupted ZIVI. Existing edits remain; remote effects may be unknown.";
    static constexpr std::string_view kInterruptedNotice =
        "The stopping boundary is unknown. Review the interrupted run before sending your "
        "preserved draft.";
    // The composer's text and the runs it waits for.
    using StopThenSend = std::pair<std::string, std::set<std::string>>;

    // `main` is not owned (null: no Force Stop watchdog); the host outlives the control or
    // detaches it first.
    RunControl(MainQueue* main, RunControlHost& host, const Closing& closing, Notices& notices,
               const RequestIds& requestIds, RunLog& runLog, StatusPass& statusPass,
               Composer& composer);
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The client requests go through and the serial the window gave it: replies to requests
    // sent through an earlier client are dropped.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();
    // The window is torn down: the watchdog stops, replies are dropped and the application's
    // commands are let go.
    void dispose();

    void setPanels(RunControlPanels panels) { panels_ = std::move(panels); }
    RunControlPanels& panels() { return panels_; }
    void stop();
    void stopAndSend();
    // Run records changed: a stop that has ended settles, and stop-and-send sends once every
    // run it waits for has ended.
    void finishStopAndSend();
    // A stop ends once the engine acknowledged it and nothing is left running.
    void settleStop();
    void reconnect();
    bool cancelRequested() const { return cancelRequested_; }
    bool stopAcknowledged() const { return stopAcknowledged_; }
    bool forceAvailable() const { return forceAvailable_; }
    const std::optional<std::string>& cancellationToken() const { return cancellationToken_; }
    // Names the engine session decisions are made in; a new one for each client and
    // conversation.
    const std::string& sessionContextID() const { return sessionContextID_; }
    void renewSessionContext() { sessionContextID_ = makeUuid(); }
    // The Stop control: "Force Stop" while armed; enabled when armed, when work runs and no stop
    // is in progress, or while closing with the worker alive.
    const std::string& stopTitle() const { return stopTitle_; }
    bool stopEnabled() const;
    const std::optional<StopThenSend>& stopThenSend() const { return stopThenSend_; }
    void setStopThenSend(std::optional<StopThenSend> value) { stopThenSend_ = std::move(value); }

private:
    // Replies and timers hold the control weakly and the client serial they were made for;
    // lock() answers null once either is gone or the window was torn down.
    struct Captured {
        std::weak_ptr<RunControl> control;
        std::uint64_t serial = 0;
        std::shared_ptr<RunControl> lock() const;
    };
    Captured capture();
    void cancelFailed(const std::string& message, bool stillReady);
    void armForceStopWatchdog(const std::string& token);
    void resetStop();

    MainQueue* main_ = nullptr;
    RunControlHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    RunLog* runLog_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    Composer* composer_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    bool disposed_ = false;

    RunControlPanels panels_;
    bool cancelRequested_ = false;
    std::optional<std::string> cancellationToken_;
    bool stopAcknowledged_ = true;
    bool forceAvailable_ = false;
    std::string stopTitle_ = "Stop";
    std::optional<MainQueue::TimerId> forceStopTimer_;
    std::string sessionContextID_ = makeUuid();
    std::optional<StopThenSend> stopThenSend_;
};

} // namespace vaveviv::core
