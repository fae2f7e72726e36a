#pragma once
// How a run's workspace verification is presented.

#include <string>

#include "VavevivCodeCore/Json.hpp"

namespace vaveviv::core {

struct WorkspaceVerificationPresentation {
    // The verification label of a run record, from its "workspaceVerification" entry.
    static std::string label(const Json& run);
};

} // namespace vaveviv::core
