#pragma once
// Whether a workspace window may close now. A window whose worker still runs work asks first,
// stops that work, lets the worker flush its history through "shutdown" and closes once it has
// exited; a window whose worker is gone closes at once. One close alert shows at a time, and no
// other close is decided while it shows or while stop-and-close waits for the worker.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGateHost.hpp"

namespace vaveviv::core {

class ClosingGate {
public:
    enum class CloseDecision { close, refuse, ask };
    static constexpr std::string_view kCloseAlertMessage = "Stop work and close this workspace?";
    static constexpr std::string_view kCloseAlertInformation =
        "Keep Running leaves the window open. Stop and Close waits for ZIVI to finish "
        "cancellation. Existing edits are retained.";
    static constexpr std::string_view kStoppingAndFlushing = "Stopping and flushing workspace…";

    // The host outlives the gate or detaches it first.
    ClosingGate(ClosingGateHost& host, const Closing& closing, StatusPass& statusPass);
    ClosingGate(const ClosingGate&) = delete;
    ClosingGate& operator=(const ClosingGate&) = delete;

    // The client whose worker a close waits for.
    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    // The window goes: nothing reaches it any more.
    void detach();

    // Decided at once; "ask" means the window shows the alert and reports the answer through
    // closeAlertAnswered(). Further requests are refused while the alert shows or while closing.
    CloseDecision decideClose();
    void closeAlertAnswered(bool stopAndCloseChosen);
    bool closeAlertShown() const { return closeAlertShown_; }
    void stopAndClose();
    // The window closes now (the worker exited, or the close needed no wait).
    void finishClosing();
    // The status line while stop-and-close waits for the worker.
    const std::optional<std::string>& closingStatus() const { return closingStatus_; }

private:
    ClosingGateHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    StatusPass* statusPass_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t clientSerial_ = 0;
    bool closeAlertShown_ = false;
    std::optional<std::string> closingStatus_;
};

} // namespace vaveviv::core
