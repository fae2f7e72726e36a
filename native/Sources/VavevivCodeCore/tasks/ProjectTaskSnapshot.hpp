#pragma once
// One page of the project's tasks, the result of `project.tasks.list`. A page that breaks any
// rule is refused whole, so the board never shows part of an inconsistent reply.

#include <cstdint>
#include <optional>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/tasks/ProjectTask.hpp"

namespace vaveviv::core {

struct ProjectTaskSnapshot {
    static constexpr std::size_t kMaxTasks = 100;

    std::int64_t revision = 0;
    std::int64_t total = 0;
    std::int64_t offset = 0;
    std::int64_t nextOffset = 0;
    bool limited = false;
    std::vector<ProjectTask> tasks;

    static std::optional<ProjectTaskSnapshot> parse(const Json& object);

    friend bool operator==(const ProjectTaskSnapshot&, const ProjectTaskSnapshot&) = default;
};

} // namespace vaveviv::core
