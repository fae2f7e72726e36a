#pragma once
// The task board's rules without its drawing: the filter choices and the filters in force,
// which tasks a page shows, the notice and paging, the four status columns, each card's texts
// and move menu, and the size of the scrolled document.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/tasks/ProjectTask.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskFilter.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"

namespace vaveviv::core {

struct ProjectTaskBoardModel {
    enum class Mode { list, board };

    static constexpr double kListCardWidth = 260;
    static constexpr double kColumnWidth = 190;
    static constexpr double kSpacing = 8;
    static constexpr double kBoardWidth = 4 * kColumnWidth + 3 * kSpacing; // 784
    static constexpr int kFilterDelayMs = 250;
    static constexpr std::string_view kLoading = "Loading project tasks…";
    static constexpr std::string_view kMovePrompt = "Move…";

    // One filter row as the user left it: its field, the operator's title and the value text.
    struct FilterRow {
        ProjectTaskFilter::Field field = ProjectTaskFilter::Field::status;
        std::string operatorTitle = "is";
        std::string text;
    };

    // A field's value choices: every status label for Status; the page's distinct non-empty
    // owners or tags in code-point order otherwise; none without a page.
    static std::vector<std::string> choices(ProjectTaskFilter::Field field,
                                            const ProjectTaskSnapshot* snapshot);
    // The filters in force, in row order; rows without a value are left out.
    static std::vector<ProjectTaskFilter> selectedFilters(std::span<const FilterRow> rows);
    // The page's tasks, all of them when the engine filters, else those passing `filters`.
    static std::vector<ProjectTask> tasksOnShow(const ProjectTaskSnapshot& snapshot,
                                                std::span<const ProjectTaskFilter> filters,
                                                bool engineFilters);

    static std::string notice(const ProjectTaskSnapshot* snapshot, std::string_view unavailable,
                              std::size_t shown, bool anyFilter, Mode mode);

    struct Paging {
        bool visible = false;
        bool previousEnabled = false;
        bool nextEnabled = false;
    };
    static Paging paging(const ProjectTaskSnapshot* snapshot);

    struct Column {
        ProjectTask::Column column;
        std::string header; // "Backlog · 2"
        std::vector<ProjectTask> tasks;
    };
    static std::string_view columnTitle(ProjectTask::Column column);
    // A status's column; any status the board does not know goes to Backlog.
    static ProjectTask::Column columnOf(std::string_view status);
    static std::array<Column, 4> columns(std::span<const ProjectTask> tasks);

    // Card texts.
    static std::string cardTitle(const ProjectTask& task);
    static std::string detailLine(const ProjectTask& task);
    static std::string accessibilityLabel(const ProjectTask& task);

    struct MoveItem {
        std::string title;
        std::optional<std::string> status; // none for the "Move…" prompt
        bool enabled = true;
    };
    static std::vector<MoveItem> moveItems(const ProjectTask& task);
    // Whether a chosen item moves the task.
    static bool moves(bool canMove, bool holdsTask, const std::optional<std::string>& status,
                      bool hasCallback);

    // The scrolled document's size.
    static std::array<double, 2> documentSize(Mode mode, double contentWidth, double scrollWidth,
                                              double contentHeight, double documentHeight);
};

} // namespace vaveviv::core
