// ctest-labels: s22
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tasks/ProjectTask.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::ProjectTask;
using vaveviv::core::ProjectTaskSnapshot;

// Checks how a task and a page of tasks are read from JSON. Helpers build a valid object, each
// case changes a little of it, and most checks look at whether parse returns a value. A page is
// refused as a whole when one task is bad, when its numbers disagree with the count of its tasks,
// or when a board and id pair occurs twice. No state is shared between cases, since each helper
// call builds a new object.
Json task(const std::string& board = "main", const std::string& id = "T-1") {
    return Json{{"board", board},   {"boardTitle", "Main"}, {"id", id},      {"title", "Fix it"},
                {"status", "todo"}, {"owner", "ana"},       {"tags", {"ui"}}};
}

template <class Edit>
Json editedTask(Edit edit) {
    auto object = task();
    edit(object);
    return object;
}

// Repeats whole pieces, so a character of several bytes is never cut: 400 emoji come to 3200
// bytes.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Takes the numbers as given, without making them agree, so callers can build pages that break a
// rule. The ids start at T-0 whatever the offset is, and stay distinct within the page.
Json page(std::int64_t total, std::int64_t offset, int n, std::int64_t nextOffset, bool limited) {
    Json tasks = Json::array();
    for (int i = 0; i < n; ++i) tasks.push_back(task("main", "T-" + std::to_string(i)));
    return Json{{"revision", 1},      {"total", total},
                {"offset", offset},   {"nextOffset", nextOffset},
                {"limited", limited}, {"tasks", tasks}};
}

TEST(ProjectTask, ParsesEveryField) {
    auto parsed = ProjectTask::parse(task());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ProjectTask{"main", "Main", "T-1", "Fix it", "todo", "ana", {"ui"}}));
}

TEST(ProjectTask, AcceptsOrRefusesEachField) {
    // A woman with a skin-tone modifier: one character of eight bytes.
    const std::string emoji = "\U0001F469\U0001F3FD";
    // Some rows come in pairs around a limit: a board of 128 is accepted and one of 129 refused.
    // The emoji rows show that a title is counted in visible characters: 400 of them are 800 code
    // points and 3200 bytes, and still fit.
    const struct {
        const char* name;
        Json object;
        bool accepted;
    } cases[] = {
        {"board empty", editedTask([](Json& o) { o["board"] = ""; }), false},
        {"board of 128", editedTask([](Json& o) { o["board"] = std::string(128, 'b'); }), true},
        {"board of 129", editedTask([](Json& o) { o["board"] = std::string(129, 'b'); }), false},
        {"board not text", editedTask([](Json& o) { o["board"] = 1; }), false},
        {"boardTitle empty", editedTask([](Json& o) { o["boardTitle"] = ""; }), true},
        {"boardTitle of 161", editedTask([](Json& o) { o["boardTitle"] = std::string(161, 't'); }),
         false},
        {"boardTitle missing", editedTask([](Json& o) { o.erase("boardTitle"); }), false},
        {"id empty", editedTask([](Json& o) { o["id"] = ""; }), false},
        {"id of 129", editedTask([](Json& o) { o["id"] = std::string(129, 'i'); }), false},
        {"title empty", editedTask([](Json& o) { o["title"] = ""; }), true},
        {"title null", editedTask([](Json& o) { o["title"] = nullptr; }), false},
        {"title of 400 emoji", editedTask([&](Json& o) { o["title"] = repeat(emoji, 400); }), true},
        {"title of 401 emoji", editedTask([&](Json& o) { o["title"] = repeat(emoji, 401); }),
         false},
        {"status In_Progress", editedTask([](Json& o) { o["status"] = "In_Progress"; }), false},
        {"status unknown", editedTask([](Json& o) { o["status"] = "doing"; }), false},
        {"status blocked", editedTask([](Json& o) { o["status"] = "blocked"; }), true},
        {"status triage", editedTask([](Json& o) { o["status"] = "triage"; }), true},
        {"owner empty", editedTask([](Json& o) { o["owner"] = ""; }), true},
        {"owner of 129", editedTask([](Json& o) { o["owner"] = std::string(129, 'o'); }), false},
        {"tags missing", editedTask([](Json& o) { o.erase("tags"); }), false},
        {"tags empty", editedTask([](Json& o) { o["tags"] = Json::array(); }), true},
        {"tags null", editedTask([](Json& o) { o["tags"] = nullptr; }), false},
        {"tags not texts", editedTask([](Json& o) { o["tags"] = {1}; }), false},
        {"12 tags of 80", editedTask([](Json& o) {
             o["tags"] = Json(std::vector<std::string>(12, std::string(80, 'g')));
         }),
         true},
        {"13 tags",
         editedTask([](Json& o) { o["tags"] = Json(std::vector<std::string>(13, "g")); }), false},
        {"tag of 81", editedTask([](Json& o) { o["tags"] = {std::string(81, 'g')}; }), false},
        {"empty tag", editedTask([](Json& o) { o["tags"] = {""}; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectTask::parse(c.object).has_value(), c.accepted);
    }
}

TEST(ProjectTask, StatusTableInOrderWithLabelsColumnsAndMoveTargets) {
    using Column = ProjectTask::Column;
    const struct {
        const char* value;
        const char* label;
        Column column;
        const char* moveTarget;
    } expected[] = {
        {"triage", "Triage", Column::backlog, nullptr},
        {"backlog", "Backlog", Column::backlog, "Backlog"},
        {"todo", "Todo", Column::backlog, nullptr},
        {"ready", "Ready", Column::backlog, nullptr},
        {"in_progress", "In Progress", Column::inProgress, "In Progress"},
        {"blocked", "Blocked", Column::backlog, nullptr},
        {"review", "Review", Column::review, "Review"},
        {"done", "Done", Column::done, "Done"},
        {"canceled", "Canceled", Column::done, nullptr},
        {"archived", "Archived", Column::done, nullptr},
    };
    // Has to stay a reference: statusInfo is compared by address below, and a copy would have
    // elements of its own.
    const auto& statuses = ProjectTask::statuses();
    ASSERT_EQ(statuses.size(), std::size(expected));
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        SCOPED_TRACE(expected[i].value);
        EXPECT_EQ(statuses[i].value, expected[i].value);
        EXPECT_EQ(statuses[i].label, expected[i].label);
        EXPECT_EQ(statuses[i].column, expected[i].column);
        if (expected[i].moveTarget)
            EXPECT_EQ(statuses[i].moveTarget, expected[i].moveTarget);
        else
            EXPECT_FALSE(statuses[i].moveTarget);
        EXPECT_EQ(ProjectTask::statusInfo(expected[i].value), &statuses[i]);
        EXPECT_TRUE(
            ProjectTask::parse(editedTask([&](Json& o) { o["status"] = expected[i].value; })));
    }
}

TEST(ProjectTaskSnapshot, ReadsAValidPage) {
    // Numbers parsed from text become unsigned in the JSON library, while page() stores signed
    // ones; both kinds have to be read.
    auto empty = ProjectTaskSnapshot::parse(Json::parse(
        R"({"revision":1,"total":0,"offset":0,"nextOffset":0,"limited":false,"tasks":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (ProjectTaskSnapshot{1, 0, 0, 0, false, {}}));

    // A page from the middle of the list: 100 + 100 = 200 is nextOffset, 200 of 250 is not the
    // end, and limited is true because tasks are left out.
    auto middle = ProjectTaskSnapshot::parse(page(250, 100, 100, 200, true));
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->tasks.size(), 100u);
    EXPECT_EQ(middle->tasks[0].id, "T-0");
    EXPECT_EQ(middle->tasks[99].id, "T-99");
}

TEST(ProjectTaskSnapshot, RefusesBrokenNumbersAndTasks) {
    // Changes the revision of a page that is valid otherwise. A whole number written as 3.0
    // passes; 1e20 is whole too, but beyond a 64-bit integer, so it has to be refused before any
    // conversion.
    const auto setRevision = [](Json value) {
        auto object = page(1, 0, 1, 1, false);
        object["revision"] = std::move(value);
        return object;
    };
    const struct {
        const char* name;
        Json object;
        bool accepted;
    } cases[] = {
        {"revision true", setRevision(true), false},
        {"revision 3.0", setRevision(3.0), true},
        {"revision -1", setRevision(-1), false},
        {"revision 1.5", setRevision(1.5), false},
        {"revision 1e20", setRevision(1e20), false},
        {"revision string", setRevision("1"), false},
        {"limited missing",
         [] {
             auto o = page(1, 0, 1, 1, false);
             o.erase("limited");
             return o;
         }(),
         false},
        {"limited number",
         [] {
             auto o = page(1, 0, 1, 1, false);
             o["limited"] = 0;
             return o;
         }(),
         false},
        {"tasks missing",
         [] {
             // The numbers fit an empty list, so reading missing tasks as none would let this page
             // through.
             auto o = page(0, 0, 0, 0, false);
             o.erase("tasks");
             return o;
         }(),
         false},
        {"tasks holding a non-object",
         [] {
             auto o = page(1, 0, 1, 1, false);
             o["tasks"].push_back(1);
             return o;
         }(),
         false},
        {"one bad task",
         [] {
             // One unknown status in the second task refuses the page, so a caller does not get a
             // shortened list.
             auto o = page(2, 0, 2, 2, false);
             o["tasks"][1]["status"] = "x";
             return o;
         }(),
         false},
        {"101 tasks", page(101, 0, 101, 101, false), false},
        {"100 tasks", page(100, 0, 100, 100, false), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectTaskSnapshot::parse(c.object).has_value(), c.accepted);
    }
}

TEST(ProjectTaskSnapshot, EachConsistencyRuleRefusesOnItsOwn) {
    // Two tasks on the same board with the same id; the counts still agree, so only the duplicate
    // rule is broken.
    const auto duplicate = [] {
        auto o = page(2, 0, 2, 2, false);
        o["tasks"][1]["id"] = "T-0";
        return o;
    };
    const auto sameIdOtherBoard = [] {
        auto o = page(2, 0, 2, 2, false);
        o["tasks"][1]["id"] = "T-0";
        o["tasks"][1]["board"] = "side";
        return o;
    };
    // The rows leave the other rules intact where they can. With 250, 100, 100, 199 only the sum
    // is off, since 100 + 100 is 200. Limited has to be true just when the page holds fewer tasks
    // than total, so the last page, 50 of 250, is limited as well.
    const struct {
        const char* name;
        Json object;
        bool accepted;
    } cases[] = {
        // total below offset cannot break alone: nextOffset = offset + n and total >= nextOffset
        // already imply it, so this row also has total below nextOffset.
        {"total below offset", page(3, 4, 0, 4, true), false},
        {"nextOffset is not offset plus count", page(250, 100, 100, 199, true), false},
        {"total below nextOffset", page(2, 0, 3, 3, false), false},
        {"empty page before the end", page(5, 0, 0, 0, true), false},
        {"limited false on a partial page", page(250, 100, 100, 200, false), false},
        {"limited true on a full list", page(2, 0, 2, 2, true), false},
        {"same board and id", duplicate(), false},
        {"same id on two boards", sameIdOtherBoard(), true},
        {"last page of several", page(250, 200, 50, 250, true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectTaskSnapshot::parse(c.object).has_value(), c.accepted);
    }
}

TEST(ProjectTaskSnapshot, BoardAndIdAreComparedAsAPair) {
    // Joined with a NUL these two would read the same; as pairs they differ.
    auto o = page(2, 0, 2, 2, false);
    // The length is given because a literal alone would end at its NUL and leave just "a".
    o["tasks"][0]["board"] = std::string("a\0b", 3);
    o["tasks"][0]["id"] = "c";
    o["tasks"][1]["board"] = "a";
    o["tasks"][1]["id"] = std::string("b\0c", 3);
    EXPECT_TRUE(ProjectTaskSnapshot::parse(o));
}

TEST(ProjectTaskSnapshot, HugeOffsetDoesNotOverflow) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The offset plus one task is one more than a 64-bit integer holds, and signed overflow is
    // undefined, so the page has to be refused without relying on that sum.
    EXPECT_FALSE(ProjectTaskSnapshot::parse(page(max, max, 1, max, true)));
}

} // namespace
