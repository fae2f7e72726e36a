#pragma once
// A side question of a conversation and its answer: asked without tools beside the active
// instruction, shown in the transcript and never added to the conversation's context.

#include <optional>
#include <string>

namespace vaveviv::core {

struct SideQuestion {
    std::string id;
    std::string conversation;
    std::string question;
    std::optional<std::string> answer;
    bool failed = false;
    bool contextLimited = false;
};

} // namespace vaveviv::core
