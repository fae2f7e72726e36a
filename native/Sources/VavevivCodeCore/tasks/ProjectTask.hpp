#pragma once
// One task of the workspace project, as `project.tasks.list` reports it. Text limits are in
// characters (grapheme clusters), not bytes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct ProjectTask {
    // The board columns statuses fall into.
    enum class Column { backlog, inProgress, review, done };

    struct Status {
        std::string_view value; // as the engine writes it
        std::string_view label; // the status filter's choice
        Column column;
        std::optional<std::string_view> moveTarget; // the title when offered as a move target
    };

    static constexpr std::size_t kMaxBoardCharacters = 128;
    static constexpr std::size_t kMaxBoardTitleCharacters = 160;
    static constexpr std::size_t kMaxIdCharacters = 128;
    static constexpr std::size_t kMaxTitleCharacters = 400;
    static constexpr std::size_t kMaxOwnerCharacters = 128;
    static constexpr std::size_t kMaxTags = 12;
    static constexpr std::size_t kMaxTagCharacters = 80;

    std::string board;
    std::string boardTitle;
    std::string id;
    std::string title;
    std::string status;
    std::string owner;
    std::vector<std::string> tags;

    // The ten statuses in the order the application uses them everywhere.
    static const std::array<Status, 10>& statuses();
    // The row of `value` (case-sensitive), or nullptr.
    static const Status* statusInfo(std::string_view value);

    static std::optional<ProjectTask> parse(const Json& object);

    friend bool operator==(const ProjectTask&, const ProjectTask&) = default;
};

} // namespace vaveviv::core
