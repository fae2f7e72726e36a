#pragma once
// The run-control state a test sets directly, for tests of the send path and the status line:
// the model itself changes it only through stop, its replies and the Force Stop watchdog.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

struct WorkspaceWindowModelTestAccess {
    static void setCancelRequested(WorkspaceWindowModel& model, bool value) {
        model.runControl_->cancelRequested_ = value;
    }
    static void setStopAcknowledged(WorkspaceWindowModel& model, bool value) {
        model.runControl_->stopAcknowledged_ = value;
    }
    static void setForceAvailable(WorkspaceWindowModel& model, bool value) {
        model.runControl_->forceAvailable_ = value;
    }
};

} // namespace vaveviv::core
