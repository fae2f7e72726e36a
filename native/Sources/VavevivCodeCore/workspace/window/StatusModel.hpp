#pragma once
// The status pass of a workspace window: the status line, the conversation state line, the
// composer hint and the states of the controls that depend on the connection and the work in
// progress, decided whole from the window's facts and the main queue's clock. Also the
// one-second elapsed tick, which lives only while something runs in a window that is seen, and
// the notice's dismissal.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceStatus.hpp"

namespace vaveviv::core {

// The facts one status pass decides over, read from the window for that pass.
struct StatusInputs {
    // The engine client: ready, the connection text while not, whether its worker still runs,
    // its limits and what it can do.
    bool connected = false;
    std::string connection = "Preparing";
    bool processRunning = false;
    std::int64_t instructionLimit = 0;
    std::int64_t queueLimit = 0;
    bool checkpointsSupported = false;
    bool autonomousExecution = false;
    bool continuationSupported = false;
    bool repairSupported = false;
    bool selfHealingSupported = false;

    // What the window decided elsewhere.
    bool work = false;
    bool recoverable = false;
    bool canChooseModels = false;
    bool canOpenFile = false;
    bool canSwitchConversation = false;
    bool stopEnabled = false;
    std::string stopTitle = "Stop";

    // The window's state; while Stop and Close waits for the worker, the closing gate's line
    // stands in place of the status line.
    bool closing = false;
    std::optional<std::string> closingStatus;
    bool switchingConversation = false;
    bool folderAccessDenied = false;
    bool submissionUncertain = false;
    bool checkingSubmission = false;
    bool requestPending = false;
    bool cancelRequested = false;
    bool stopThenSendPending = false;
    bool decidingApproval = false;
    bool sideQuestionPending = false;
    bool reasoningPending = false;
    bool deferred = false;
    bool draftSaveFailed = false;

    // The composer's text as typed, and whether its trimmed form asks a side question.
    std::string composerText;
    bool sideQuestion = false;

    // The run records (valid for the pass only), the one under way and the conversation shown.
    std::span<const Json> runs;
    std::optional<std::string> active;
    std::optional<std::string> conversation;
};

// What the status pass asks of the window it sits in.
class StatusHost {
public:
    virtual ~StatusHost() = default;
    virtual StatusInputs statusInputs() const = 0;
    // Before the decisions: what the pass must see settled (a stop the engine acknowledged, the
    // approval banner) and the panels that refresh with every pass.
    virtual void prepareStatusPass() = 0;
    // The decisions are made: the controls and lists that follow them.
    virtual void adoptStatus(const WorkspaceStatus& status) = 0;
    // After the elapsed tick is set: the panels that show the decisions, then the window.
    virtual void presentStatus(const WorkspaceStatus& status) = 0;
    // Something is under way, the engine is ready and the window is seen.
    virtual bool elapsedTickWanted() const = 0;
    virtual void hideNotice() = 0;
};

// It is the window's StatusPass.
class StatusModel : public std::enable_shared_from_this<StatusModel>, public StatusPass {
public:
    static constexpr auto kElapsedTick = std::chrono::seconds(1);

    // `main` is not owned (null: the wall clock and no tick); the host outlives the model or
    // detaches it first.
    StatusModel(MainQueue* main, StatusHost& host);
    StatusModel(const StatusModel&) = delete;
    StatusModel& operator=(const StatusModel&) = delete;
    // The window goes: nothing reaches it any more.
    void detach() { host_ = nullptr; }
    // Stops the tick.
    void dispose();

    // The decisions over `inputs` at `nowMillis`; changes nothing.
    static WorkspaceStatus decide(const StatusInputs& inputs, std::int64_t nowMillis);
    // The status pass's decisions over the window's current state and clock; changes nothing.
    WorkspaceStatus computeStatus() const;
    // The whole pass: the decisions, the controls and panels that follow, the elapsed tick.
    void update();
    void updateStatus() override { update(); }
    const WorkspaceStatus& statusPresentation() const { return status_; }
    // Milliseconds since 1970 by the main queue's clock.
    std::int64_t epochMillis() const;
    bool elapsedTimerRunning() const { return elapsedTimer_.has_value(); }
    // Starts or stops the tick as the window's state asks; a running tick keeps its phase.
    void updateElapsedTimer();
    // The notice goes, unless it is about a submission that is not settled yet.
    void dismissNotice();

private:
    void scheduleElapsedTick();

    MainQueue* main_ = nullptr;
    StatusHost* host_ = nullptr;
    WorkspaceStatus status_;
    std::optional<MainQueue::TimerId> elapsedTimer_;
    mutable std::optional<std::pair<std::int64_t, MainQueue::TimePoint>> clockAnchor_;
};

} // namespace vaveviv::core
