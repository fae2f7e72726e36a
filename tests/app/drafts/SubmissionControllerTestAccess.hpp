#pragma once
// Sets the request in flight and the instruction of unknown acceptance directly, for tests of
// what depends on them.

#include <optional>
#include <string>

#include "VavevivCodeCore/drafts/SubmissionController.hpp"

namespace vaveviv::core {

struct SubmissionControllerTestAccess {
    static void setPendingRequest(SubmissionController& controller, std::optional<std::string> id) {
        controller.pendingRequest_ = std::move(id);
    }
    static void setUncertainSubmission(SubmissionController& controller,
                                       std::optional<WorkspaceDraftSubmission> submission) {
        controller.uncertainSubmission_ = std::move(submission);
    }
};

} // namespace vaveviv::core
