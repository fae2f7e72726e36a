#pragma once
// What a command row is run with: the posture, the text or the continuation its palette entry
// chose. Apart from the palette's entries, so that the rows can name it without the builder.

#include <optional>
#include <string>

#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace vaveviv::core {

struct WorkspaceCommandArgument {
    std::optional<ExecutionPostureStop> posture;
    std::string text;
    std::optional<WorkspaceContinuation> continuation;
};

} // namespace vaveviv::core
