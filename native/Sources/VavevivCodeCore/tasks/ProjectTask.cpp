/*
 * Holds the table of known statuses and turns one JSON object into a checked task. Parsing reads
 * the fields in turn and gives up at the first one that is missing, of the wrong type or over its
 * limit, so a caller gets a complete task or nothing. A status is accepted only if it has a row in
 * the table, which the board also uses for filter choices, columns and move targets.
 */
#include "VavevivCodeCore/tasks/ProjectTask.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

using Column = ProjectTask::Column;

// Row order is visible: the filter choices and the move menu follow it. A row without a move
// target still has a column, so "blocked" cards sit in Backlog and "canceled" ones in Done, though
// neither can be picked as a move.
constexpr std::array<ProjectTask::Status, 10> kStatuses = {{
    {"triage", "Triage", Column::backlog, std::nullopt},
    {"backlog", "Backlog", Column::backlog, "Backlog"},
    {"todo", "Todo", Column::backlog, std::nullopt},
    {"ready", "Ready", Column::backlog, std::nullopt},
    {"in_progress", "In Progress", Column::inProgress, "In Progress"},
    {"blocked", "Blocked", Column::backlog, std::nullopt},
    {"review", "Review", Column::review, "Review"},
    {"done", "Done", Column::done, "Done"},
    {"canceled", "Canceled", Column::done, std::nullopt},
    {"archived", "Archived", Column::done, std::nullopt},
}};

// The text at `key` when it has at most `maxCharacters` characters (and is not empty when
// `required`), else nullptr.
const std::string* text(const Json& object, std::string_view key, std::size_t maxCharacters,
                        bool nonEmpty) {
    const auto* value = jsonText(object, key);
    if (value == nullptr || (nonEmpty && value->empty()) ||
        !hasAtMostGraphemes(*value, maxCharacters))
        return nullptr;
    return value;
}

} // namespace

const std::array<ProjectTask::Status, 10>& ProjectTask::statuses() { return kStatuses; }

const ProjectTask::Status* ProjectTask::statusInfo(std::string_view value) {
    for (const auto& row : kStatuses)
        if (row.value == value) return &row;
    // A found row points into the constant table, so callers may keep the pointer.
    return nullptr;
}

std::optional<ProjectTask> ProjectTask::parse(const Json& object) {
    ProjectTask task;
    const auto* board = text(object, "board", kMaxBoardCharacters, true);
    if (board == nullptr) return std::nullopt;
    const auto* boardTitle = text(object, "boardTitle", kMaxBoardTitleCharacters, false);
    if (boardTitle == nullptr) return std::nullopt;
    const auto* id = text(object, "id", kMaxIdCharacters, true);
    if (id == nullptr) return std::nullopt;
    // An empty title is accepted here; cardTitle supplies the "Untitled task" text later.
    const auto* title = text(object, "title", kMaxTitleCharacters, false);
    if (title == nullptr) return std::nullopt;
    const auto* statusText = jsonText(object, "status");
    if (statusText == nullptr || statusInfo(*statusText) == nullptr) return std::nullopt;
    const auto* owner = text(object, "owner", kMaxOwnerCharacters, false);
    if (owner == nullptr) return std::nullopt;
    // Tags are never cut to fit: a thirteenth tag, or one tag of 81 characters, rejects the whole
    // task.
    auto tags = jsonTextList(jsonMember(object, "tags"));
    if (!tags || tags->size() > kMaxTags) return std::nullopt;
    for (const auto& tag : *tags)
        if (!hasAtMostGraphemes(tag, kMaxTagCharacters)) return std::nullopt;

    task.board = *board;
    task.boardTitle = *boardTitle;
    task.id = *id;
    task.title = *title;
    task.status = *statusText;
    task.owner = *owner;
    task.tags = std::move(*tags);
    return task;
}

} // namespace vaveviv::core
