#pragma once
// What the workspace window's status pass decides for the screen, one value per panel that
// shows it: the status line beside Stop (the toolbar's and the composer's row), the composer's
// controls, the conversation header, the Reconnect / Check Status button, and the few controls
// elsewhere that depend on the connection and the work in progress. Recomputed whole on every
// pass; a panel draws its value as given and decides nothing of its own.

#include <string>

#include "VavevivCodeCore/conversations/ConversationHeaderState.hpp"
#include "VavevivCodeCore/drafts/ComposerControls.hpp"
#include "VavevivCodeCore/project_run/ProjectRunView.hpp"
#include "VavevivCodeCore/workspace/StatusLine.hpp"

namespace vaveviv::core {

struct WorkspaceStatus {
    StatusLine line;
    ComposerControls composer;
    ConversationHeaderState header;
    ReconnectControl reconnect;

    bool modelButtonEnabled = false;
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
