// ctest-labels: s23
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/swarm/WorkspaceFormation.hpp"

namespace {

using namespace vaveviv::core;

TEST(FormationStatusLabel, KnownStatusesHaveLabelsOthersAreCapitalised) {
    // Known words match exactly, in lower case. "COMPLETED" therefore misses "Finished" and takes
    // the general path, which raises the first letter of each word and lowers the rest. That path
    // turns underscores into spaces but keeps other white space, so the tab survives and still
    // starts a new word. An empty status stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"completed", "Finished"},
        {"deferred", "Paused"},
        {"partial_failure", "Finished with issues"},
        {"needs_reconciliation", "Needs review"},
        {"reconciling", "Recovery in progress"},
        {"running", "In progress"},
        {"pending", "Waiting"},
        {"failed", "Needs attention"},
        {"skipped", "Skipped"},
        {"", ""},
        {"unknown", "Unknown"},
        {"needs_more_input", "Needs More Input"},
        {"COMPLETED", "Completed"},
        {"two\twords", "Two\tWords"},
    };
    for (const auto& [status, label] : cases) EXPECT_EQ(formationStatusLabel(status), label);
}

TEST(FormationRoadmapText, OnlyAStatusGivesOneLine) {
    EXPECT_EQ(formationRoadmapText({{"status", "deferred"}}), "Status: Paused");
    // A missing status and one that is not text are treated alike: the number 3 is not printed but
    // read as unknown.
    EXPECT_EQ(formationRoadmapText(Json::object()), "Status: Unknown");
    EXPECT_EQ(formationRoadmapText({{"status", 3}}), "Status: Unknown");
}

TEST(FormationRoadmapText, WritesEveryPartOfARoadmapInOrder) {
    // The record mixes filled, empty and absent parts to show which lines disappear. The empty
    // error and the empty outstanding work leave no trace, and the reports under `result` are not
    // printed beside the roadmap's assignments. Empty lists are spelled `Json::array()` because
    // bare braces would not make an array.
    const Json record = {
        {"status", "needs_reconciliation"},
        {"objective", "Ship it"},
        {"reason", "Engine restarted"},
        {"error", ""},
        {"roadmap",
         {{"synchronizationStatus", "in_sync_now"},
          {"completedWork", {"plan", "tests"}},
          {"outstandingWork", Json::array()},
          {"assignments",
           {{{"role", "Verifier"}, {"status", "failed"}, {"dependsOn", {"a", "b"}}},
            {{"id", "x2"},
             {"replacementRole", "Fixer"},
             {"childSessionId", "s-1"},
             {"reason", "blocked"},
             {"summary", "half done"}},
            {{"replacementRole", "Other"},
             {"attempts", 4},
             {"reason", ""},
             {"summary", ""},
             {"dependsOn", Json::array()}}}},
          {"blockers", {"CI down"}},
          {"nextActions", {"retry", "ask"}}}},
        {"result", {{"reports", {{{"role", "Ignored"}}}}}},
    };
    // A specialist is named by role, then by id, then by the word "specialist", and one without a
    // status is waiting. A rerouted one with no attempt count is shown with 2 attempts, while a
    // stored 4 is printed as 4. Empty reasons, summaries and dependencies add nothing here. The
    // closing advice comes with this status; the records with other statuses in these tests end
    // without it.
    EXPECT_EQ(formationRoadmapText(record),
              "Status: Needs review\n"
              "Objective: Ship it\n"
              "Recovery: Engine restarted\n"
              "Synchronization: in sync now\n"
              "Completed: plan, tests\n"
              "\nSpecialists\n"
              "• Verifier · Needs attention · after a, b\n"
              "• x2 · Waiting\n"
              "  Rerouted to: Fixer · 2 attempts\n"
              "  Stream: s-1\n"
              "  Blocker: blocked\n"
              "  Report: half done\n"
              "• specialist · Waiting\n"
              "  Rerouted to: Other · 4 attempts\n"
              "\nBlockers\n• CI down\n"
              "\nNext actions\n• retry\n• ask\n"
              "\nInspect child streams and workspace effects before retrying. Uncertain "
              "operations are not replayed automatically.");
}

// An empty objective drops its line, but an empty synchronization status still prints its label,
// with the trailing space. A blocker list holding only a number gives no section, not even a
// heading, and neither does an empty assignment list.
TEST(FormationRoadmapText, EmptyTextsAndListsFollowTheirOwnRules) {
    EXPECT_EQ(
        formationRoadmapText(
            {{"status", "running"},
             {"objective", ""},
             {"roadmap",
              {{"synchronizationStatus", ""}, {"assignments", Json::array()}, {"blockers", {1}}}}}),
        "Status: In progress\nSynchronization: ");
}

// Reports are worded differently from roadmap assignments. Only the first letter of the status is
// raised, so "partial_failure" keeps its underscore instead of becoming "Finished with issues",
// and a missing status is "Unknown" rather than "Waiting". An empty reason still prints "Blocker:
// ", while an empty response prints nothing. The last entry has neither role nor id and falls back
// to "Specialist"; its summary is not used.
TEST(FormationRoadmapText, ResultReportsShowTheEngineStatusWordCapitalised) {
    const Json record = {
        {"status", "completed"},
        {"result",
         {{"reports",
           {{{"id", "a"}, {"status", "partial_failure"}, {"reason", ""}, {"response", "Fixed"}},
            {{"role", "Tester"}, {"response", ""}},
            {{"summary", "not shown"}}}}}},
    };
    EXPECT_EQ(formationRoadmapText(record), "Status: Finished\n\nSpecialist reports\n"
                                            "• a · Partial_failure\n  Blocker: \n  Report: Fixed\n"
                                            "• Tester · Unknown\n"
                                            "• Specialist · Unknown");
}

TEST(FormationRoadmapText, ReportsAtTheTopLevelOfAFinishedFormationAreShown) {
    // The answer of a formation that has just run carries its reports beside its status.
    const Json record = {
        {"status", "completed"},
        {"objective", "Fix the parser"},
        {"reports", {{{"role", "Implementer"}, {"status", "completed"}, {"response", "Done"}}}},
    };
    EXPECT_EQ(formationRoadmapText(record), "Status: Finished\nObjective: Fix the parser\n\n"
                                            "Specialist reports\n"
                                            "• Implementer · Completed\n  Report: Done");
    // A result object, when there is one, is what is shown.
    Json both = record;
    // The top-level reports stay in the record, so the expected text shows that the two lists are
    // not joined: Verifier replaces Implementer.
    both["result"] = {{"reports", {{{"role", "Verifier"}, {"status", "completed"}}}}};
    EXPECT_EQ(formationRoadmapText(both), "Status: Finished\nObjective: Fix the parser\n\n"
                                          "Specialist reports\n• Verifier · Completed");
}

TEST(FormationRoadmapText, IsCutToSixThousandCharactersWithoutAMarker) {
    // The thumb and its skin tone take eight bytes, so counting bytes, scalars or characters would
    // each cut at a different place.
    const std::string emoji = "\U0001F44D\U0001F3FD"; // one character of two scalars
    std::string objective;
    for (int i = 0; i < 7000; ++i) objective += emoji;
    const auto text = formationRoadmapText({{"status", "running"}, {"objective", objective}});
    EXPECT_EQ(graphemeCount(text), kFormationRoadmapCharacters);
    // This heading is 31 characters, all ASCII, so bytes and characters agree here. It counts
    // toward the limit: 6000 - 31 leaves room for 5969 of the 7000 emoji.
    EXPECT_EQ(text.substr(0, 31), "Status: In progress\nObjective: ");
    // Ending on a whole emoji shows that the cut did not part the thumb from its skin tone, and
    // that no ellipsis was added.
    EXPECT_EQ(text.substr(text.size() - emoji.size()), emoji);

    // A record that is not an object is shown directly: text as it is, without quotes, and other
    // values as compact JSON.
    EXPECT_EQ(formationRoadmapText("plain"), "plain");
    EXPECT_EQ(formationRoadmapText(Json::array({1, "a"})), "[1,\"a\"]");
    // The limit holds for plain text too: 6001 characters become 6000.
    EXPECT_EQ(graphemeCount(formationRoadmapText(std::string(6001, 'x'))), 6000U);
}

TEST(FormationAssignments, MergeKeepsThePlanAndAddsRoadmapSpecialists) {
    // The saved plan has no status, so the roadmap's is taken, but its role "Architect" stands
    // against the roadmap's "X". Specialist "b" is known only to the roadmap and is appended after
    // the plan, while the roadmap entry without an id cannot be matched and is dropped.
    const Json::array_t saved = {{{"id", "a"}, {"role", "Architect"}}};
    const Json::array_t roadmap = {
        {{"id", "a"}, {"role", "X"}, {"status", "completed"}}, {{"id", "b"}}, {{"role", "no id"}}};
    EXPECT_EQ(Json(mergeFormationAssignments(saved, roadmap)),
              Json::parse(R"([{"id":"a","role":"Architect","status":"completed"},{"id":"b"}])"));
}

TEST(FormationAssignments, MergeRules) {
    // An empty saved list gives the roadmap as it is, entries without ids included.
    const Json::array_t roadmapOnly = {{{"role", "no id"}}, {{"id", "b"}}};
    EXPECT_EQ(mergeFormationAssignments({}, roadmapOnly), roadmapOnly);

    // Each saved entry tests one rule: a role of blanks and an empty dependency list count as
    // missing and may be filled, an entry without an id passes through untouched, and "d", which
    // the roadmap does not mention, keeps its own status.
    const Json::array_t saved = {
        {{"id", "a"}, {"role", "  "}, {"objective", "Build"}, {"dependsOn", {"z"}}},
        {{"role", "unnamed"}},
        {{"id", "c"}, {"dependsOn", Json::array()}, {"status", "pending"}},
        {{"id", "d"}, {"status", "pending"}},
    };
    // When an id repeats, the later entry supplies the values for the saved specialist, so "a"
    // gets "Later wins" and 3 attempts. Repeats of an id that is not in the plan are both
    // appended, as "e" shows. An empty id is treated like none and dropped.
    const Json::array_t roadmap = {
        {{"id", "a"}, {"role", "Roadmap role"}, {"objective", "Other"}, {"dependsOn", {"y"}}},
        {{"id", "a"}, {"role", "Later wins"}, {"attempts", 3}},
        {{"id", "c"}, {"dependsOn", {"q"}}, {"status", "running"}},
        {{"id", "e"}},
        {{"id", "e"}, {"n", 2}},
        {{"id", ""}},
    };
    // Status goes the other way from role and objective: the roadmap's "running" replaces the
    // saved "pending" of "c". The result keeps the plan's order, with the additions at the end.
    EXPECT_EQ(Json(mergeFormationAssignments(saved, roadmap)), Json::parse(R"([
        {"id":"a","role":"Later wins","objective":"Build","dependsOn":["z"],"attempts":3},
        {"role":"unnamed"},
        {"id":"c","dependsOn":["q"],"status":"running"},
        {"id":"d","status":"pending"},
        {"id":"e"},
        {"id":"e","n":2}])"));
}

TEST(FormationAssignments, RoadmapAssignmentsComeFromTheFirstListOfObjects) {
    const Json assignment = {{"id", "r"}};
    const Json report = {{"id", "p"}};
    const Json top = {{"id", "t"}};
    // The places are tried in the order roadmap assignments, result reports, top-level reports. A
    // list counts only if it holds nothing but objects: `[1]` is passed over for the next place,
    // and a list of one object and a number gives nothing rather than the one object. A `result`
    // that is text is skipped without harm.
    const std::vector<std::pair<Json, Json>> cases = {
        {{{"roadmap", {{"assignments", Json::array({assignment})}}},
          {"result", {{"reports", Json::array({report})}}}},
         Json::array({assignment})},
        {{{"roadmap", {{"assignments", Json::array({1})}}},
          {"result", {{"reports", Json::array({report})}}},
          {"reports", Json::array({top})}},
         Json::array({report})},
        {{{"result", "x"}, {"reports", Json::array({top})}}, Json::array({top})},
        {{{"reports", {top, 2}}}, Json::array()},
        {Json::object(), Json::array()},
    };
    for (const auto& [record, expected] : cases)
        EXPECT_EQ(Json(formationRoadmapAssignments(record)), expected) << record.dump();
}

TEST(FormationAssignments, InspectableSpecialistsPreferThoseWithWork) {
    // Lays the extra fields over an entry that has only an id, so each case shows just what makes
    // it differ.
    const auto specialist = [](const std::string& id, const Json& extra) {
        Json entry = {{"id", id}};
        entry.update(extra);
        return entry;
    };
    // Work shows as a status beyond waiting or skipped, a child session, or a summary. So "c"
    // counts although it is pending, and "f" is found although only the roadmap lists it. The
    // completed entry has no id and is left out.
    const Json record = {
        {"assignments",
         {specialist("a", {{"status", "pending"}}), specialist("b", {{"status", "skipped"}}),
          specialist("c", {{"status", "pending"}, {"childSessionId", "s"}}),
          specialist("d", {{"status", "reconciling"}}), specialist("e", Json::object()),
          Json{{"status", "completed"}}}},
        {"roadmap", {{"assignments", {specialist("f", {{"summary", "done"}})}}}},
    };
    std::vector<std::string> ids;
    for (const auto& entry : inspectableSpecialists(record)) ids.push_back(entry["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "d", "f"}));

    EXPECT_TRUE(inspectableSpecialists({{"assignments",
                                         {specialist("a", {{"status", "pending"}}),
                                          specialist("b", {{"status", "skipped"}})}}})
                    .empty());
    // With no one showing work, an entry without a status is offered instead, but a pending one
    // still is not. In the record above the same kind of entry, "e", was left out because others
    // had work.
    const auto fallback = inspectableSpecialists(
        {{"assignments",
          {specialist("a", {{"status", "pending"}}), specialist("n", Json::object())}}});
    // Stops the test here on a wrong size, since the next line indexes the list.
    ASSERT_EQ(fallback.size(), 1U);
    EXPECT_EQ(fallback[0]["id"], "n");
    // A response, a reason or a partial failure is each enough alone to count as work, and then
    // the bare entry "y" is no longer offered.
    for (const auto& extra :
         {Json{{"response", "r"}}, Json{{"reason", "r"}}, Json{{"status", "partial_failure"}}}) {
        const auto found = inspectableSpecialists(
            {{"reports", {specialist("x", extra), specialist("y", Json::object())}}});
        ASSERT_EQ(found.size(), 1U) << extra.dump();
        EXPECT_EQ(found[0]["id"], "x");
    }
}

} // namespace
