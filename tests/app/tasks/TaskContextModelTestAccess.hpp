#pragma once
// The task context's state a test sets directly: the board's page while a list is in flight and
// the run whose activity list counts as loaded. The model itself changes them only through its
// pages, filters, updates and replies.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "VavevivCodeCore/tasks/TaskContextModel.hpp"

namespace vaveviv::core {

struct TaskContextModelTestAccess {
    static void setProjectTaskOffset(TaskContextModel& model, std::int64_t offset) {
        model.projectTaskOffset_ = offset;
    }
    static void setWalkthroughLoaded(TaskContextModel& model, std::optional<std::string> run) {
        model.walkthroughLoaded_ = std::move(run);
    }
};

} // namespace vaveviv::core
