#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"

#include <set>
#include <string_view>
#include <utility>

namespace vaveviv::core {

std::optional<ProjectTaskSnapshot> ProjectTaskSnapshot::parse(const Json& object) {
    ProjectTaskSnapshot snapshot;
    for (auto [key, field] :
         {std::pair{"revision", &snapshot.revision}, std::pair{"total", &snapshot.total},
          std::pair{"offset", &snapshot.offset}, std::pair{"nextOffset", &snapshot.nextOffset}}) {
        const auto value = jsonInteger(object, key);
        if (!value || *value < 0) return std::nullopt;
        *field = *value;
    }

    const auto limited = jsonBool(object, "limited");
    if (!limited) return std::nullopt;
    snapshot.limited = *limited;

    const auto* tasks = jsonArray(object, "tasks");
    if (tasks == nullptr || tasks->size() > kMaxTasks) return std::nullopt;
    snapshot.tasks.reserve(tasks->size());
    for (const auto& entry : *tasks) {
        if (!entry.is_object()) return std::nullopt;
        auto task = ProjectTask::parse(entry);
        if (!task) return std::nullopt;
        snapshot.tasks.push_back(std::move(*task));
    }

    // The page must sit inside the matching sequence, end where its tasks end, be empty only
    // at the end, and say "limited" exactly when it does not hold every matching task.
    const auto n = static_cast<std::int64_t>(snapshot.tasks.size());
    std::int64_t end = 0;
    if (snapshot.total < snapshot.offset) return std::nullopt;
    if (__builtin_add_overflow(snapshot.offset, n, &end) || snapshot.nextOffset != end)
        return std::nullopt;
    if (snapshot.total < snapshot.nextOffset) return std::nullopt;
    if (snapshot.nextOffset < snapshot.total && n == 0) return std::nullopt;
    if (snapshot.limited != (n < snapshot.total)) return std::nullopt;

    // A task is known by its board and id together. The pair is compared as a pair rather
    // than as one joined text, so a NUL inside a board or id cannot make two tasks collide.
    std::set<std::pair<std::string_view, std::string_view>> keys;
    for (const auto& task : snapshot.tasks) {
        if (!keys.emplace(task.board, task.id).second) return std::nullopt;
    }
    return snapshot;
}

} // namespace vaveviv::core
