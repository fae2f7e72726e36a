#pragma once
// The composer's controls as the window's status pass decides them: whether the editor takes
// text, Send, Stop & Send, Up Next and the hint under it. The composer draws this value as
// given.

#include <string>

namespace vaveviv::core {

struct ComposerControls {
    bool editable = true;
    std::string sendTitle = "Send";
    bool sendEnabled = false;
    bool stopSendHidden = true;
    bool stopSendEnabled = false;
    std::string queueTitle = "Up Next";
    std::string queueAccessibility = "Up Next, 0 queued instructions";
    std::string hint;
    std::string hintTooltip;

    friend bool operator==(const ComposerControls&, const ComposerControls&) = default;
};

} // namespace vaveviv::core
