#pragma once
// The conversation header as the window's status pass decides it: the line under the title
// (what the conversation is doing) and whether Checkpoints can be opened.

#include <string>

namespace vaveviv::core {

struct ConversationHeaderState {
    std::string subtitle = "Tell ZIVI what you want to build."; // also its tooltip
    bool checkpointsEnabled = false;

    friend bool operator==(const ConversationHeaderState&,
                           const ConversationHeaderState&) = default;
};

} // namespace vaveviv::core
