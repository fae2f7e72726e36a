/*
 * Works out what the task board displays from a snapshot, the user's filter rows and the view
 * mode, keeping no state of its own. Filter rows become filters through selectedFilters,
 * tasksOnShow applies them to the page, and columns sorts tasks into the four status columns. The
 * notice and paging read the snapshot's offsets, while the card functions build texts and the move
 * menu from a single task. The status table in ProjectTask decides columns, filter choices and
 * move targets alike.
 */
#include "VavevivCodeCore/tasks/ProjectTaskBoardModel.hpp"

#include <algorithm>
#include <set>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

using Field = ProjectTaskFilter::Field;

std::vector<std::string> ProjectTaskBoardModel::choices(Field field,
                                                        const ProjectTaskSnapshot* snapshot) {
    std::vector<std::string> out;
    if (field == Field::status) {
        // Labels are offered, not the stored values; the status filter later turns "In Progress"
        // back into "in_progress".
        for (const auto& status : ProjectTask::statuses()) out.emplace_back(status.label);
        return out;
    }
    if (snapshot == nullptr) return out;
    // std::string orders by unsigned bytes, which for UTF-8 is code-point order.
    std::set<std::string> distinct;
    for (const auto& task : snapshot->tasks) {
        if (field == Field::owner && !task.owner.empty()) distinct.insert(task.owner);
        if (field == Field::tag) distinct.insert(task.tags.begin(), task.tags.end());
    }
    // Owners were screened for emptiness above, but tags were inserted as they came, so an empty
    // tag may be in the set.
    distinct.erase(std::string());
    return {distinct.begin(), distinct.end()};
}

std::vector<ProjectTaskFilter> ProjectTaskBoardModel::selectedFilters(
    std::span<const FilterRow> rows) {
    std::vector<ProjectTaskFilter> out;
    // The outer loop groups the result by field, whatever order the rows came in: rows for Tag,
    // Status, Tag give Status first, then the two Tag filters in their own order.
    for (const auto field : ProjectTaskFilter::allFields)
        for (const auto& row : rows) {
            if (row.field != field) continue;
            // A row whose operator title is unknown, or whose text is blank, adds no filter, so it
            // does not narrow the list.
            const auto operation = ProjectTaskFilter::operatorFromRawValue(row.operatorTitle);
            if (!operation) continue;
            if (auto filter = ProjectTaskFilter::make(field, *operation, row.text))
                out.push_back(std::move(*filter));
        }
    return out;
}

std::vector<ProjectTask> ProjectTaskBoardModel::tasksOnShow(
    const ProjectTaskSnapshot& snapshot, std::span<const ProjectTaskFilter> filters,
    bool engineFilters) {
    // With engine filtering the page is taken as it stands, and `filters` is not consulted.
    if (engineFilters) return snapshot.tasks;
    std::vector<ProjectTask> out;
    for (const auto& task : snapshot.tasks)
        if (ProjectTaskFilter::includes(filters, task)) out.push_back(task);
    return out;
}

std::string ProjectTaskBoardModel::notice(const ProjectTaskSnapshot* snapshot,
                                          std::string_view unavailable, std::size_t shown,
                                          bool anyFilter, Mode mode) {
    if (snapshot == nullptr) return std::string(unavailable);
    std::string text;
    // A snapshot that is not limited is described by the count `shown`; a limited one by its place
    // in the total, ignoring `shown` and `anyFilter`.
    if (!snapshot->limited) {
        if (shown == 0)
            text = anyFilter ? "No tasks match these filters." : "No project tasks yet.";
        else
            text =
                formatInteger(static_cast<std::int64_t>(shown)) + (shown == 1 ? " task" : " tasks");
    } else if (snapshot->tasks.empty()) {
        text = "No tasks on this page.";
    } else {
        // The offset counts from zero and nextOffset is one past the last task in that count, so
        // only the first gets +1: offset 50, nextOffset 100 and total 230 read "Tasks 51–100 of
        // 230."
        text = "Tasks " + formatInteger(snapshot->offset + 1) + "–" +
               formatInteger(snapshot->nextOffset) + " of " + formatInteger(snapshot->total) + ".";
    }
    if (mode == Mode::board) text += " · Scroll horizontally for all columns";
    return text;
}

ProjectTaskBoardModel::Paging ProjectTaskBoardModel::paging(const ProjectTaskSnapshot* snapshot) {
    if (snapshot == nullptr) return {};
    // Next is off once nextOffset reaches the total, and Previous is off at offset 0.
    return {snapshot->limited, snapshot->offset > 0, snapshot->nextOffset < snapshot->total};
}

std::string_view ProjectTaskBoardModel::columnTitle(ProjectTask::Column column) {
    switch (column) {
    case ProjectTask::Column::backlog: return "Backlog";
    case ProjectTask::Column::inProgress: return "In Progress";
    case ProjectTask::Column::review: return "Review";
    case ProjectTask::Column::done: return "Done";
    }
    return "Backlog";
}

ProjectTask::Column ProjectTaskBoardModel::columnOf(std::string_view status) {
    const auto* info = ProjectTask::statusInfo(status);
    return info != nullptr ? info->column : ProjectTask::Column::backlog;
}

std::array<ProjectTaskBoardModel::Column, 4> ProjectTaskBoardModel::columns(
    std::span<const ProjectTask> tasks) {
    using C = ProjectTask::Column;
    // Tasks are placed by using the enum's value as the index, so these entries must stay in the
    // order of ProjectTask::Column.
    std::array<Column, 4> out = {Column{C::backlog, {}, {}}, Column{C::inProgress, {}, {}},
                                 Column{C::review, {}, {}}, Column{C::done, {}, {}}};
    for (const auto& task : tasks)
        out[static_cast<std::size_t>(columnOf(task.status))].tasks.push_back(task);
    // Headers carry the task count, so they are built after every task is placed.
    for (auto& column : out)
        column.header = std::string(columnTitle(column.column)) + " · " +
                        formatInteger(static_cast<std::int64_t>(column.tasks.size()));
    return out;
}

std::string ProjectTaskBoardModel::cardTitle(const ProjectTask& task) {
    return task.title.empty() ? "Untitled task" : task.title;
}

// Empty parts are dropped before joining, so no stray separator appears: status "in_progress", no
// owner and the tag "ui" give "In Progress · ui".
std::string ProjectTaskBoardModel::detailLine(const ProjectTask& task) {
    std::string status = task.status;
    std::ranges::replace(status, '_', ' ');
    std::vector<std::string> parts;
    for (auto part : {capitalizedWords(status), task.owner})
        if (!part.empty()) parts.push_back(std::move(part));
    for (const auto& tag : task.tags)
        if (!tag.empty()) parts.push_back(tag);
    return joined(parts, " · ");
}

std::string ProjectTaskBoardModel::accessibilityLabel(const ProjectTask& task) {
    return task.title + ", " + detailLine(task) + ", " + task.boardTitle;
}

std::vector<ProjectTaskBoardModel::MoveItem> ProjectTaskBoardModel::moveItems(
    const ProjectTask& task) {
    // The prompt comes first and has no status, which is what makes moves() refuse it.
    std::vector<MoveItem> items = {{std::string(kMovePrompt), std::nullopt, true}};
    // The task's current status is listed but disabled. A "blocked" task matches none of the
    // targets, so all of them are enabled, Backlog included.
    for (const auto& status : ProjectTask::statuses())
        if (status.moveTarget)
            items.push_back({std::string(*status.moveTarget), std::string(status.value),
                             status.value != task.status});
    return items;
}

bool ProjectTaskBoardModel::moves(bool canMove, bool holdsTask,
                                  const std::optional<std::string>& status, bool hasCallback) {
    return canMove && holdsTask && status.has_value() && hasCallback;
}

std::array<double, 2> ProjectTaskBoardModel::documentSize(Mode mode, double contentWidth,
                                                          double scrollWidth, double contentHeight,
                                                          double documentHeight) {
    // The board's width is fixed at 784 whatever the view's size. A list takes the largest of the
    // three widths: content 300 in a 420 wide scroll area gives 420, and neither can bring it
    // below 260.
    const double width =
        mode == Mode::board ? kBoardWidth : std::max({kListCardWidth, contentWidth, scrollWidth});
    return {width, std::max(contentHeight, documentHeight)};
}

} // namespace vaveviv::core
