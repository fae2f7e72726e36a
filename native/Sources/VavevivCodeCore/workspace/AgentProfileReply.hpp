#pragma once
// What a "profile.set" reply changes in the window: the active profile, the name the notice
// gives it, and the posture the engine took over with it (when it reported one it can read).

#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace vaveviv::core {

struct AgentProfileReply {
    std::string id;
    std::string name;
    std::optional<ExecutionPostureStop> posture;

    // A reply without a usable profile still counts: the identifier asked for stands in.
    static AgentProfileReply read(const Json& reply, const std::string& requested);
    // "Active profile switched to <name>."
    std::string notice() const;
};

} // namespace vaveviv::core
