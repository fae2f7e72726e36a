#pragma once
// What the workspace window's status pass decides for the screen: the status line, the
// conversation state line, the composer hint, and the titles and states of the controls that
// depend on the connection and the work in progress. Recomputed whole on every pass.

#include <string>

#include "VavevivCodeCore/project_run/ProjectRunView.hpp"

namespace vaveviv::core {

struct WorkspaceStatus {
    std::string status = "Preparing…"; // also its tooltip
    std::string chatState; // also its tooltip
    std::string hint;
    std::string hintTooltip;

    std::string sendTitle = "Send";
    bool sendEnabled = false;
    std::string stopTitle = "Stop";
    bool stopEnabled = false;
    bool stopSendHidden = true;
    bool stopSendEnabled = false;
    std::string queueTitle = "Up Next";
    std::string queueAccessibility = "Up Next, 0 queued instructions";
    std::string reconnectTitle = "Reconnect";
    bool reconnectEnabled = true;
    bool reconnectHidden = true;

    bool modelButtonEnabled = false;
    bool checkpointsEnabled = false;
    bool composerEditable = true;
    bool openFileEnabled = false;
    bool canSwitchConversation = false;

    // The walkthrough's continue offer.
    bool recoverySupported = false;
    bool recoveryEnabled = false;
    std::string recoveryHint;
    // The project run console's repair offer.
    ProjectRepairOffer repair;

    friend bool operator==(const WorkspaceStatus&, const WorkspaceStatus&) = default;
};

} // namespace vaveviv::core
