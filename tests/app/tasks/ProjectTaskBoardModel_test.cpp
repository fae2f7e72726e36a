// ctest-labels: s22
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tasks/ProjectTaskBoardModel.hpp"
#include <gmock/gmock.h>

namespace {

using vaveviv::core::ProjectTask;
using vaveviv::core::ProjectTaskBoardModel;
using vaveviv::core::ProjectTaskFilter;
using vaveviv::core::ProjectTaskSnapshot;
using Mode = ProjectTaskBoardModel::Mode;
using Field = ProjectTaskFilter::Field;
using Strings = std::vector<std::string>;

// Board id and board name are fixed; "Main" comes back in the accessibility label. Owner and tags
// default to empty, so a test names them only when they matter.
ProjectTask boardTask(std::string id, std::string title, std::string status, std::string owner = {},
                      Strings tags = {}) {
    return {"b",
            "Main",
            std::move(id),
            std::move(title),
            std::move(status),
            std::move(owner),
            std::move(tags)};
}

// The parameters run offset, next, total, but the snapshot takes total first. All three are plain
// integers, so a swapped pair would still compile and would show only as wrong page numbers.
ProjectTaskSnapshot taskSnapshot(std::vector<ProjectTask> tasks, bool limited = false,
                                 std::int64_t offset = 0, std::int64_t next = 0,
                                 std::int64_t total = 0) {
    return {1, total, offset, next, limited, std::move(tasks)};
}

TEST(ProjectTaskBoardModel, BoardPageOfTheScenario) {
    const auto snapshot = taskSnapshot(
        {boardTask("1", "", "blocked", "ana", {"ui"}), boardTask("2", "Ship", "archived")}, true, 0,
        2, 3);
    // The range runs from offset + 1 to the next offset: 0 and 2 give "1–2", out of the total of
    // 3. The scrolling hint is added for the board; the list notices below lack it.
    EXPECT_EQ(ProjectTaskBoardModel::notice(&snapshot, "", 2, false, Mode::board),
              "Tasks 1–2 of 3. · Scroll horizontally for all columns");
    // Offset 0 has no page before it, and a next offset of 2 is below the total of 3, so only
    // forward paging is enabled.
    const auto paging = ProjectTaskBoardModel::paging(&snapshot);
    EXPECT_TRUE(paging.visible);
    EXPECT_FALSE(paging.previousEnabled);
    EXPECT_TRUE(paging.nextEnabled);
    const auto columns = ProjectTaskBoardModel::columns(snapshot.tasks);
    Strings headers;
    for (const auto& c : columns) headers.push_back(c.header);
    // Headers count the tasks placed in each column, empty columns included. Blocked is counted
    // under Backlog and archived under Done.
    EXPECT_EQ(headers, (Strings{"Backlog · 1", "In Progress · 0", "Review · 0", "Done · 1"}));
    const auto& first = snapshot.tasks[0];
    EXPECT_EQ(ProjectTaskBoardModel::cardTitle(first), "Untitled task");
    EXPECT_EQ(ProjectTaskBoardModel::detailLine(first), "Blocked · ana · ui");
    // The label uses the raw title, not the card's placeholder, so an untitled task starts with a
    // comma.
    EXPECT_EQ(ProjectTaskBoardModel::accessibilityLabel(first), ", Blocked · ana · ui, Main");
    // Missing owner and tags take their separators with them.
    EXPECT_EQ(ProjectTaskBoardModel::detailLine(snapshot.tasks[1]), "Archived");
}

TEST(ProjectTaskBoardModel, Notices) {
    const auto empty = taskSnapshot({});
    const auto one = taskSnapshot({boardTask("1", "A", "todo")});
    const auto two = taskSnapshot({boardTask("1", "A", "todo"), boardTask("2", "B", "done")});
    const auto emptyPage = taskSnapshot({}, true, 100, 100, 250);
    const auto middle = taskSnapshot({boardTask("1", "A", "todo")}, true, 100, 200, 250);
    // With no snapshot there is nothing to count, so the given message is the notice.
    EXPECT_EQ(
        ProjectTaskBoardModel::notice(nullptr, "Loading project tasks…", 0, false, Mode::board),
        "Loading project tasks…");
    EXPECT_EQ(ProjectTaskBoardModel::notice(&empty, "", 0, false, Mode::list),
              "No project tasks yet.");
    // The snapshot has a task but none is on show. The fourth argument, true here, chooses the
    // wording about filters over the one about an empty project.
    EXPECT_EQ(ProjectTaskBoardModel::notice(&one, "", 0, true, Mode::list),
              "No tasks match these filters.");
    EXPECT_EQ(ProjectTaskBoardModel::notice(&one, "", 1, false, Mode::list), "1 task");
    EXPECT_EQ(ProjectTaskBoardModel::notice(&two, "", 2, false, Mode::list), "2 tasks");
    // An empty page of a larger set gets its own wording, because the project does have tasks: 250
    // in this case.
    EXPECT_EQ(ProjectTaskBoardModel::notice(&emptyPage, "", 0, false, Mode::list),
              "No tasks on this page.");
    // The range comes from the offsets 100 and 200, not from the single task in the snapshot or
    // the count on show.
    EXPECT_EQ(ProjectTaskBoardModel::notice(&middle, "", 1, false, Mode::list),
              "Tasks 101–200 of 250.");
    auto paging = ProjectTaskBoardModel::paging(&middle);
    EXPECT_TRUE(paging.previousEnabled && paging.nextEnabled && paging.visible);
    // The next offset equals the total, which marks the last page: going back stays possible,
    // going forward does not.
    const auto last = taskSnapshot({boardTask("1", "A", "todo")}, true, 200, 250, 250);
    paging = ProjectTaskBoardModel::paging(&last);
    EXPECT_TRUE(paging.previousEnabled);
    EXPECT_FALSE(paging.nextEnabled);
    // Paging hides when the snapshot is not limited, and also when there is none.
    EXPECT_FALSE(ProjectTaskBoardModel::paging(&two).visible);
    EXPECT_FALSE(ProjectTaskBoardModel::paging(nullptr).visible);
}

TEST(ProjectTaskBoardModel, ColumnsOfEveryStatus) {
    // The numbers are column positions: Backlog, In Progress, Review, Done. A status the board
    // does not know lands in the first column, so the task stays visible instead of vanishing.
    const std::vector<std::pair<std::string, std::size_t>> rows = {
        {"triage", 0},      {"backlog", 0},  {"todo", 0},   {"ready", 0},
        {"in_progress", 1}, {"blocked", 0},  {"review", 2}, {"done", 3},
        {"canceled", 3},    {"archived", 3}, {"strange", 0}};
    for (const auto& [status, column] : rows) {
        const std::vector<ProjectTask> tasks = {boardTask("1", "A", status)};
        const auto columns = ProjectTaskBoardModel::columns(tasks);
        EXPECT_EQ(columns[column].tasks.size(), 1U) << status;
    }
}

TEST(ProjectTaskBoardModel, ChoicesSortByCodePoint) {
    // Upper and lower case and accents are not folded: "Z" (U+005A) sorts before "é" (U+00E9), and
    // "B" and "b" are separate tags. The repeated "b" is listed once, and the task without an
    // owner adds no empty choice.
    const auto snapshot = taskSnapshot({boardTask("1", "A", "todo", "émile", {"b", "B"}),
                                        boardTask("2", "B", "todo", "Zed", {"b", "😀"}),
                                        boardTask("3", "C", "todo", "", {"\uFF21"})});
    EXPECT_EQ(ProjectTaskBoardModel::choices(Field::owner, &snapshot), (Strings{"Zed", "émile"}));
    // UTF-16 order would put U+1F600 (a surrogate pair) before U+FF21.
    EXPECT_EQ(ProjectTaskBoardModel::choices(Field::tag, &snapshot),
              (Strings{"B", "b", "\uFF21", "😀"}));
    EXPECT_TRUE(ProjectTaskBoardModel::choices(Field::tag, nullptr).empty());
    // Statuses are fixed choices and need no snapshot, unlike owners and tags. The superset check
    // lets further statuses be added, while the first and last places are pinned below.
    const auto statuses = ProjectTaskBoardModel::choices(Field::status, nullptr);
    EXPECT_THAT(statuses,
                ::testing::IsSupersetOf({"Triage", "Backlog", "Todo", "Ready", "In Progress",
                                         "Blocked", "Review", "Done", "Canceled", "Archived"}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Triage");
    EXPECT_EQ(statuses.back(), "Archived");
}

TEST(ProjectTaskBoardModel, SelectedFiltersAndLocalFiltering) {
    // A row whose value is only white space counts as not chosen and yields no filter. The others
    // are trimmed, so " ana\n" becomes "ana".
    const std::vector<ProjectTaskBoardModel::FilterRow> rows = {
        {Field::status, "is", "  "}, {Field::owner, "is not", " ana\n"}, {Field::tag, "is", "ui"}};
    const auto filters = ProjectTaskBoardModel::selectedFilters(rows);
    ASSERT_EQ(filters.size(), 2U);
    EXPECT_EQ(filters[0].field, Field::owner);
    EXPECT_EQ(filters[0].operation, ProjectTaskFilter::Operator::isNot);
    EXPECT_EQ(filters[0].value, "ana");
    const auto snapshot = taskSnapshot({boardTask("1", "A", "todo", "ana", {"ui"}),
                                        boardTask("2", "B", "todo", "bo", {"ui"}),
                                        boardTask("3", "C", "todo", "bo", {})});
    // "Owner is not ana" leaves tasks 2 and 3, and "tag is ui" then leaves only 2. With the last
    // argument true, as on the next line, the filters are not applied and all three tasks come
    // back.
    EXPECT_EQ(ProjectTaskBoardModel::tasksOnShow(snapshot, filters, false).size(), 1U);
    EXPECT_EQ(ProjectTaskBoardModel::tasksOnShow(snapshot, filters, true).size(), 3U);
}

TEST(ProjectTaskBoardModel, MoveMenuAndMoving) {
    // The first item is a heading with no status, so choosing it moves nothing. The four columns
    // follow in board order.
    const auto items = ProjectTaskBoardModel::moveItems(boardTask("1", "A", "review"));
    ASSERT_EQ(items.size(), 5U);
    EXPECT_EQ(items[0].title, "Move…");
    EXPECT_FALSE(items[0].status);
    Strings titles;
    for (const auto& item : items) titles.push_back(item.title);
    EXPECT_EQ(titles, (Strings{"Move…", "Backlog", "In Progress", "Review", "Done"}));
    EXPECT_EQ(items[3].status, std::optional<std::string>("review"));
    // The item for the column the task is already in is disabled; the others, such as Done, stay
    // open.
    EXPECT_FALSE(items[3].enabled);
    EXPECT_TRUE(items[4].enabled);
    // This is the one combination here that moves a task. Each line below spoils a single
    // argument, which shows that none of them can be left out.
    EXPECT_TRUE(ProjectTaskBoardModel::moves(true, true, "done", true));
    EXPECT_FALSE(ProjectTaskBoardModel::moves(false, true, "done", true));
    EXPECT_FALSE(ProjectTaskBoardModel::moves(true, true, std::nullopt, true));
    EXPECT_FALSE(ProjectTaskBoardModel::moves(true, false, "done", true));
    EXPECT_FALSE(ProjectTaskBoardModel::moves(true, true, "done", false));
}

TEST(ProjectTaskBoardModel, DocumentSize) {
    // The board's width of 784 follows neither 900 nor 300. In all three cases the height is the
    // larger of the last two numbers, here 500 over 200.
    EXPECT_EQ(ProjectTaskBoardModel::documentSize(Mode::board, 900, 300, 200, 500),
              (std::array<double, 2>{784, 500}));
    // The list is not narrower than 260: the second number, 120, is raised to it, while the 320 of
    // the next case is used as it is.
    EXPECT_EQ(ProjectTaskBoardModel::documentSize(Mode::list, 100, 120, 600, 1),
              (std::array<double, 2>{260, 600}));
    EXPECT_EQ(ProjectTaskBoardModel::documentSize(Mode::list, 300, 320, 600, 1),
              (std::array<double, 2>{320, 600}));
}

} // namespace
