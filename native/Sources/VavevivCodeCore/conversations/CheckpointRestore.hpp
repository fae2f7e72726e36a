#pragma once
// Checkpoint restore of a workspace window: the checkpoint browser it opens, the restore it
// asks the engine for, which counts as done only once a fresh snapshot shows the conversation
// the engine said it continues in, and the runs the restore took back. A reply acts only while
// the model lives, the client it was sent through is still the bound one and the window is
// neither closing nor gone.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/conversations/CheckpointWindow.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"
#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// What checkpoint restore asks of the window it belongs to.
class CheckpointRestoreHost {
public:
    virtual ~CheckpointRestoreHost() = default;
    virtual WorkspaceNavigation& navigation() = 0;
    virtual bool canPresentSheet() const = 0;
    virtual bool saveDraft() = 0;
    virtual void dropConversationReplies() = 0;
    virtual void endConnection() = 0;
    // A restore is a conversation switch: it waits for the engine's word like one.
    virtual ConversationsModel& conversations() = 0;
    // The project's app runs: its files must not change under it.
    virtual bool projectAppRunning() const = 0;
    // How the browser is made; empty when the window makes none.
    virtual const CheckpointWindow::Factory& checkpointWindowFactory() const = 0;
    // The runs from `first` on were restored away: they leave the transcript, and so does the
    // receipt of the newest turn, whose Undo Turn would have nothing to undo.
    virtual void dropRunsFrom(std::size_t first) = 0;
};

class CheckpointRestore : public std::enable_shared_from_this<CheckpointRestore> {
public:
    using RestoreOutcome = std::expected<void, std::string>;

    // The host outlives the model or detaches it first.
    CheckpointRestore(CheckpointRestoreHost& host, const Closing& closing, Notices& notices,
                      const RequestIds& requestIds, RunLog& runLog, StatusPass& statusPass);
    CheckpointRestore(const CheckpointRestore&) = delete;
    CheckpointRestore& operator=(const CheckpointRestore&) = delete;

    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    void detach();

    bool canRestoreCheckpoint() const;
    // Opens the checkpoint browser, or brings the open one forward with `selected` chosen.
    void openCheckpoints(const std::optional<std::string>& selected);
    void showCheckpoints() { openCheckpoints(std::nullopt); }
    void restoreCheckpoint(const std::string& id, const std::string& token,
                           std::function<void(RestoreOutcome)> complete);
    const std::shared_ptr<CheckpointWindow>& checkpointWindow() const { return window_; }
    // The window closes: the browser goes with it.
    void disposeWindow();

    // Runs a checkpoint restore took back. The engine keeps their records, so its snapshots
    // still list them; the window leaves them out.
    bool restoredAway(const Json& run) const;
    // A new engine: what the old one restored away is its own business.
    void forgetRestoredAwayRuns() { restoredAwayRuns_.clear(); }

private:
    struct Captured {
        std::weak_ptr<CheckpointRestore> model;
        std::uint64_t serial = 0;
        std::shared_ptr<CheckpointRestore> lock() const;
    };
    Captured capture() { return Captured{weak_from_this(), serial_}; }
    // Whether the browser's services may still reach the window.
    bool open() const { return host_ && !windowClosing_->disposed(); }
    void dropRunsRestoredAway(const std::string& checkpoint);

    CheckpointRestoreHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    Notices* notices_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    RunLog* runLog_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t serial_ = 0;
    std::shared_ptr<CheckpointWindow> window_;
    std::set<std::string, std::less<>> restoredAwayRuns_;
};

} // namespace vaveviv::core
