// ctest-labels: s18
// The transcript rows derived from run records and side questions, the activity, diff and
// streaming rows, the table updates and the turn rail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/transcript/TranscriptModel.hpp"

#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::TableUpdate;
using vaveviv::testing::activityRecord;
using vaveviv::testing::recordRuns;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

TEST(WorkspaceWindowRows, WelcomeRowStandsAloneWithoutRunsOrSideQuestions) {
    WindowHarness h;
    // The question belongs to the conversation "other", which is not the one shown, so it adds no
    // rows and does not displace the welcome row.
    h.model->submission().sideQuestions().push_back(
        {"q", "other", "why?", std::nullopt, false, false});
    h.model->transcript().rebuildRows();
    ASSERT_EQ(h.rowIds(), std::vector<std::string>{"welcome"});
    const auto& row = h.model->transcript().rows()[0];
    EXPECT_EQ(row.title, "What would you like to work on?");
    EXPECT_EQ(row.text, "Describe what you want to build, fix, or understand. ZIVI will work with "
                        "you here.\n\nFollow its activity in Walkthrough. Browse project files "
                        "and review changes in Task context.");
    EXPECT_FALSE(row.user);
}

// A side question or a specialist team is drawn where it started among the turns: after the
// turn that was the latest then, before every turn sent while it worked.
TEST(WorkspaceWindowRows, SideQuestionsAndTeamsStandWhereTheyStartedAmongTheTurns) {
    using Side = vaveviv::core::SideQuestion;
    // An empty `after` with placed set means the start came before the first turn. That differs
    // from having no place at all, which is what the unplaced question below stands for.
    const auto asked = [](std::string id, std::string after, bool team) {
        Side side{id, "c1", "why " + id, std::string("because"), false, false, team};
        // Without this mark startedAfterRun is not used and the question goes to the end, as the
        // last case shows for "late".
        side.placed = true;
        side.startedAfterRun = std::move(after);
        return side;
    };
    Side unplaced{"late", "c1", "why late", std::string("because"), false, false};
    struct Case {
        const char* name;
        std::vector<Side> sides;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"a team started before the first turn",
         {asked("t", "", true)},
         {"t-team-user", "t-team-reports", "a-user", "a-result", "b-user", "b-result"}},
        {"a team started after the first turn, before the second",
         {asked("t", "a", true)},
         {"a-user", "a-result", "t-team-user", "t-team-reports", "b-user", "b-result"}},
        {"a side question after the last turn",
         {asked("q", "b", false)},
         {"a-user", "a-result", "b-user", "b-result", "q-side-user", "q-side-answer"}},
        {"two after one turn keep their order",
         {asked("t", "a", true), asked("q", "a", false)},
         {"a-user", "a-result", "t-team-user", "t-team-reports", "q-side-user", "q-side-answer",
          "b-user", "b-result"}},
        {"one after a turn no longer shown, and one without a place, come last",
         {asked("t", "gone", true), unplaced},
         {"a-user", "a-result", "b-user", "b-result", "t-team-user", "t-team-reports",
          "late-side-user", "late-side-answer"}},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        // The questions belong to "c1", and questions of another conversation are left out, so
        // that conversation must be the current one before rows are built.
        h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
        h.main.runPending();
        // Set ahead of recordRuns because that call rebuilds the rows, and the rebuild reads the
        // list.
        h.model->submission().sideQuestions() = c.sides;
        recordRuns(h, {runRecord("a", "completed", {{"response", "done a"}}),
                       runRecord("b", "completed", {{"response", "done b"}})});
        EXPECT_EQ(h.rowIds(), c.rows) << c.name;
    }
}

TEST(WorkspaceWindowRows, InstructionTitlesFollowStateAndOrigin) {
    struct Case {
        Json run;
        std::string title;
        bool user;
        bool automatic;
    };
    // The title depends on whether the instruction has left the queue. A checkpoint activity under
    // way or a start time counts as having left; a cancelled run with neither was not sent. An
    // automatic repair keeps one title in both states tried here.
    const std::vector<Case> cases = {
        {runRecord("a", "queued"), "You · Queued", true, false},
        {runRecord("a", "running"), "You", true, false},
        // Capturing the workspace for its turn: it has left the queue.
        {runRecord("a", "queued",
                   {{"activities", {activityRecord("a-checkpoint", 1, {{"status", "running"}})}}}),
         "You", true, false},
        // Stopped before its turn: never sent. Once started it was.
        {runRecord("a", "cancelled"), "You · Cancelled · not sent", true, false},
        {runRecord("a", "cancelled", {{"startedAt", 5.0}}), "You", true, false},
        {Json{{"id", "a"}}, "You", true, false},
        {runRecord("a", "queued", {{"origin", "automatic_repair"}}), "ZIVI · Automatic repair",
         false, true},
        {runRecord("a", "completed", {{"origin", "automatic_repair"}}), "ZIVI · Automatic repair",
         false, true},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        // The second run has a number as its id. The loop below shows that it is passed over
        // instead of failing the rebuild or leaving a row without an owner.
        recordRuns(h, {c.run, Json{{"id", 7}, {"state", "running"}}});
        ASSERT_EQ(h.model->transcript().rows()[0].id, "a-user") << c.run;
        // None of the cases passes a response. A result row has no runID, as the next test shows,
        // and would fail this check.
        for (const auto& row : h.model->transcript().rows())
            EXPECT_EQ(row.runID, "a") << "a run without a text id has no rows";
        EXPECT_EQ(h.model->transcript().rows()[0].title, c.title) << c.run;
        EXPECT_EQ(h.model->transcript().rows()[0].user, c.user) << c.run;
        EXPECT_EQ(h.model->transcript().rows()[0].automatic, c.automatic) << c.run;
        EXPECT_EQ(h.model->transcript().rows()[0].runID, "a");
    }
}

TEST(WorkspaceWindowRows, FinalAnswerTitleEvidenceAndCheckpoints) {
    WindowHarness h;
    // Three endings side by side: "a" timed out with checkpoints on both sides, "b" names its
    // model, authority and review decision, and "c" has a decision although its review was
    // unavailable.
    recordRuns(h, {runRecord("a", "timed_out",
                       {{"response", "Done."},
                        {"checkpointBefore", "cp1"},
                        {"checkpointAfter", "cp2"},
                        {"checkpointError", "Disk full."}}),
             runRecord("b", "completed",
                       {{"response", "Ok"},
                        {"modelSelection", {{"model", "gpt-5"}}},
                        {"executionAuthority", "autonomous"},
                        {"criticalReviewDecision", "approve"}}),
             runRecord("c", "completed",
                       {{"response", "Ok"},
                        {"review", "unavailable"},
                        {"criticalReviewDecision", "approve"}})});
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{"a-user", "a-result", "a-checkpoint-error",
                                                    "b-user", "b-result", "c-user", "c-result"}));
    const auto* a = h.rowById("a-result");
    // Only the first letter of the state is raised and the underscore stays. The turn rail formats
    // the same state differently, as "Timed Out".
    EXPECT_EQ(a->title, "ZIVI · Timed_out");
    ASSERT_TRUE(a->evidence);
    // The front of the evidence is not pinned down here, so just its end is compared.
    EXPECT_TRUE(a->evidence->ends_with(" · Not reviewed")) << *a->evidence;
    // The checkpoint taken after the run goes on the reply and the one taken before it on the
    // user's message, so each button sits beside the state it restores.
    EXPECT_EQ(a->checkpoint, "cp2");
    EXPECT_FALSE(a->runID);
    EXPECT_EQ(h.rowById("a-user")->checkpoint, "cp1");
    EXPECT_EQ(h.rowById("a-checkpoint-error")->title, "Checkpoint unavailable");
    EXPECT_EQ(h.rowById("a-checkpoint-error")->text, "Disk full.");
    EXPECT_TRUE(
        h.rowById("b-result")
            ->evidence->ends_with(" · Model: gpt-5 · Autonomous · Critical review · approve"));
    // An unavailable review takes precedence: the recorded "approve" does not appear.
    EXPECT_TRUE(h.rowById("c-result")->evidence->ends_with(" · Critical review unavailable"));
}

TEST(WorkspaceWindowRows, ReviewSectionsAreAppendedInOrderUnlessTheRunIsAReview) {
    Json tasks = Json::array();
    for (int i = 1; i <= 12; ++i)
        tasks.push_back({{"title", "T" + std::to_string(i)}, {"priority", "HIGH"}});
    // An empty task tests the defaults: it is listed as a medium "Corrective task" for the same
    // implementer instead of being skipped.
    tasks[1] = Json::object();
    const Json run = runRecord(
        "a", "completed",
        {{"response", "Answer"},
         {"review", "complete"},
         {"criticalReviewReport", "Report"},
         {"criticalReviewCorrectiveTasks", tasks},
         {"criticalReviewRoadmap",
          {{"remedialFormation",
            {{"status", "partially_dispatched"}, {"undispatchedTaskIds", {"t1", "t2"}}}}}}});
    WindowHarness h;
    recordRuns(h, {run});
    const auto& text = h.rowById("a-result")->text;
    // The sections follow the response in a fixed order: review heading, report, tasks, formation.
    // No decision was given, so the heading says so, and "HIGH" is written as "High".
    EXPECT_TRUE(
        text.starts_with("Answer\n\nCritical completion review · Decision unavailable\n"
                         "Report\n\nCorrective tasks\n• [High] T1 · diridu_implementer\n  \n"
                         "• [Medium] Corrective task · diridu_implementer\n  \n"))
        << text;
    // Twelve tasks go in. The eighth is found and the ninth is not, which places the cut exactly.
    EXPECT_NE(text.find("T8 ·"), std::string::npos);
    EXPECT_EQ(text.find("T9 ·"), std::string::npos) << "only the first 8 tasks";
    // The 2 is the number of ids in undispatchedTaskIds, and the status loses its underscore.
    EXPECT_TRUE(text.ends_with("\n\nRemedial specialist formation · partially dispatched · 2 "
                               "task(s) remain in the roadmap"))
        << text;

    // A run that is itself a review of another run keeps its plain response, though it carries the
    // same report, tasks and roadmap as before.
    Json review = run;
    review["reviewOf"] = "x";
    WindowHarness r;
    recordRuns(r, {review});
    EXPECT_EQ(r.rowById("a-result")->text, "Answer");

    // Here the response already opens with the review's verdict, so the report is not added again.
    // Tasks and roadmap are taken out, which leaves the report as the one section that could still
    // have appeared.
    Json acted = run;
    acted["response"] = "Critical completion review requires action: fix";
    acted.erase("criticalReviewCorrectiveTasks");
    acted.erase("criticalReviewRoadmap");
    WindowHarness q;
    recordRuns(q, {acted});
    EXPECT_EQ(q.rowById("a-result")->text, "Critical completion review requires action: fix");
}

TEST(WorkspaceWindowRows, ActiveRunAndApprovalComeFromTheLaterRuns) {
    WindowHarness h;
    const auto waiting = [](const std::string& id, Json approval) {
        return runRecord(id, "awaiting_approval", {{"approval", std::move(approval)}});
    };
    // The active run and the approval are chosen separately. "d" is only queued, so "c" is the
    // latest run under way; "c" already has a decision, so the latest open approval is that of
    // "b".
    recordRuns(h,
         {waiting("a", {{"operation", "write"}, {"args", "{}"}}),
          waiting("b", {{"operation", "run"},
                        {"tool", "shell"},
                        {"scope", "src"},
                        {"reason", "why"},
                        {"args", "ls"}}),
          waiting("c", {{"operation", "run"}, {"decision", "allow"}}), runRecord("d", "queued")});
    EXPECT_EQ(h.model->active(), "c");
    ASSERT_TRUE(h.model->approvals().current());
    EXPECT_EQ(*h.model->approvals().current(),
              (vaveviv::core::ApprovalRequest{"b", "run", "shell", "src", "why", "ls"}));
    // An approval that gives only its operation gets "Operation" as its tool and the workspace
    // folder as its scope, while reason and arguments stay empty.
    recordRuns(h, {waiting("a", {{"operation", "write"}})});
    EXPECT_EQ(*h.model->approvals().current(),
              (vaveviv::core::ApprovalRequest{"a", "write", "Operation", "/work/folder", "", ""}));
    // Once no run waits, both values are cleared. A request left over here would keep asking about
    // a finished run.
    recordRuns(h, {runRecord("a", "completed")});
    EXPECT_FALSE(h.model->approvals().current());
    EXPECT_FALSE(h.model->active());
}

TEST(WorkspaceWindowRows, SideQuestionsFollowAllRunGroups) {
    WindowHarness h;
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    auto& side = h.model->submission().sideQuestions();
    // After the question come the answer and two flags, failed and recent context. An absent
    // answer means the reply is still awaited; the flags lead to the "Side question failed" title
    // and the "recent context only" evidence below.
    side.push_back({"q1", "c1", "why?", std::nullopt, false, false});
    side.push_back({"q2", "c1", "how?", "Like this.", false, true});
    side.push_back({"q3", "c1", "what?", "No.", true, false});
    // Belongs to another conversation, so no "q4" rows are expected.
    side.push_back({"q4", "c2", "hidden", std::nullopt, false, false});
    recordRuns(h, {runRecord("a", "running")});
    // These questions have no place among the turns and therefore follow the runs, even the
    // waiting row of a run still working.
    EXPECT_EQ(h.rowIds(),
              (std::vector<std::string>{"a-user", "a-waiting", "q1-side-user", "q1-side-answer",
                                        "q2-side-user", "q2-side-answer", "q3-side-user",
                                        "q3-side-answer"}));
    EXPECT_EQ(h.rowById("q1-side-user")->title, "You · Side question");
    EXPECT_TRUE(h.rowById("q1-side-user")->user);
    EXPECT_EQ(h.rowById("q1-side-answer")->title, "ZIVI · Answering");
    EXPECT_EQ(h.rowById("q1-side-answer")->text,
              "Answering without tools. You can continue the conversation.");
    EXPECT_EQ(h.rowById("q1-side-answer")->evidence,
              "Temporary · not added to conversation context · no tools");
    EXPECT_EQ(h.rowById("q2-side-answer")->title, "ZIVI · Side answer");
    EXPECT_EQ(h.rowById("q2-side-answer")->evidence, "Temporary · recent context only · no tools");
    EXPECT_EQ(h.rowById("q3-side-answer")->title, "Side question failed");
}

TEST(WorkspaceWindowRows, LimitsDropTheOldestRows) {
    WindowHarness h;
    std::vector<Json> runs;
    // Each run gives two rows, a message and a reply: 250 in all. Dropping the first 50 removes 25
    // whole runs, so r25's message comes first.
    for (int i = 0; i < 125; ++i)
        runs.push_back(runRecord("r" + std::to_string(i), "running", {{"response", "x"}}));
    recordRuns(h, runs);
    EXPECT_EQ(h.model->transcript().rows().size(), 200U) << "250 rows keep the last 200";
    EXPECT_EQ(h.model->transcript().rows().front().id, "r25-user");

    // The amount of text is bounded as well as the number of rows. Three messages of 3 MiB exceed
    // the bound and two do not, so the oldest one goes as a whole instead of being cut.
    const std::string big(3 * 1024 * 1024, 'a');
    recordRuns(h, {runRecord("a", "running", {{"text", big}}), runRecord("b", "running", {{"text", big}}),
             runRecord("c", "running", {{"text", big}})});
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{"b-user", "b-waiting", "c-user", "c-waiting"}))
        << "a's waiting row goes with its message";
}

TEST(WorkspaceWindowRows, ARunningTurnWaitsUnderItsMessageUntilItsFirstActivity) {
    WindowHarness h;
    recordRuns(h, {runRecord("a", "running")});
    ASSERT_EQ(h.rowIds(), (std::vector<std::string>{"a-user", "a-waiting"}));
    const auto& waiting = *h.rowById("a-waiting");
    EXPECT_EQ(waiting.title, "Waiting for the model\u2026");
    EXPECT_TRUE(waiting.activity);
    EXPECT_EQ(waiting.runID, "a");

    recordRuns(h, {runRecord("a", "running", {{"activities", {activityRecord("x", 1)}}})});
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{"a-user", "a-activity"}))
        << "the first activity takes its place";

    struct Case {
        const char* what;
        Json run;
    };
    // Being a run under way is not enough for the waiting row. A pause, a stop or a response ends
    // the wait, and so does an activity count above zero, because it shows there are steps even
    // before they are loaded.
    const std::vector<Case> settled = {
        {"queued", runRecord("a", "queued")},
        {"paused for review", runRecord("a", "awaiting_approval")},
        {"stopping", runRecord("a", "cancelling")},
        {"ended", runRecord("a", "completed")},
        {"answered", runRecord("a", "running", {{"response", "Done."}})},
        {"activities not loaded yet", runRecord("a", "running", {{"activityCount", 3}})},
    };
    // The harness is reused, so a waiting row must also disappear when the record changes, not
    // just be absent from a fresh transcript.
    for (const auto& c : settled) {
        recordRuns(h, {c.run});
        EXPECT_EQ(h.rowById("a-waiting"), nullptr) << c.what;
    }
}

// A long capture of the workspace before the turn (reported while the run may still be queued)
// stands in the waiting row, not among the steps, until the turn's first real activity.
TEST(WorkspaceWindowRows, TheWaitingRowShowsTheCapturesProgressUntilItEnds) {
    // Builds a capture report for run "a": its activity id is the run's id plus "-checkpoint", its
    // scope is "snapshot", and the step numbers say how far it has come.
    const auto report = [](std::int64_t sequence, std::int64_t done, const std::string& text) {
        return activityRecord("a-checkpoint", sequence,
                              {{"phase", "planning"},
                               {"status", "in_progress"},
                               {"message", text},
                               {"metadata", {{"scope", "snapshot"}, {"completedSteps", done}, {"totalSteps", 20000}}}});
    };
    struct Step {
        const char* what;
        Json run;
        std::vector<std::string> rows;
        std::optional<std::string> waiting;
    };
    // The steps are applied in turn to one harness, so they describe the life of a single row. A
    // queued run normally has none, but a capture in progress brings it up.
    const std::vector<Step> steps = {
        {"no report", runRecord("a", "running"), {"a-user", "a-waiting"}, "Waiting for the model\u2026"},
        {"a report while queued",
         runRecord("a", "queued", {{"activities", {report(1, 12000, "Snapshotting 12,000 of 20,000 files\u2026")}}}),
         {"a-user", "a-waiting"},
         "Snapshotting 12,000 of 20,000 files\u2026"},
        {"the last report",
         runRecord("a", "running", {{"activities", {report(2, 20000, "Snapshotting 20,000 of 20,000 files\u2026")}}}),
         {"a-user", "a-waiting"},
         "Waiting for the model\u2026"},
        {"a real activity", runRecord("a", "running", {{"activities", {activityRecord("x", 3)}}}),
         {"a-user", "a-activity"},
         std::nullopt},
    };
    WindowHarness h;
    for (const auto& step : steps) {
        recordRuns(h, {step.run});
        EXPECT_EQ(h.rowIds(), step.rows) << step.what;
        // The row may be missing. Turning the pointer into an optional title lets one comparison
        // cover both its absence and its text.
        const auto* waiting = h.rowById("a-waiting");
        EXPECT_EQ(waiting ? std::optional(waiting->title) : std::nullopt, step.waiting) << step.what;
    }
    WindowHarness ended;
    // The same unfinished report on a failed run brings up no waiting row: the state of the run
    // outweighs an activity left open.
    recordRuns(ended, {runRecord("b", "failed", {{"activities", {report(1, 12000, "Snapshotting")}}})});
    EXPECT_EQ(ended.rowById("b-waiting"), nullptr) << "an ended run waits for nothing";
}

TEST(WorkspaceWindowRows, TheWaitingRowPushesNoRealRowPastTheLimits) {
    WindowHarness h;
    std::vector<Json> runs;
    // 100 finished runs make 200 rows and the message of "w" is the 201st, so exactly one has to
    // go: r0's message. The waiting row is added on top and does not count towards the limit.
    for (int i = 0; i < 100; ++i)
        runs.push_back(runRecord("r" + std::to_string(i), "completed", {{"response", "x"}}));
    runs.push_back(runRecord("w", "running"));
    recordRuns(h, runs);
    const auto& rows = h.model->transcript().rows();
    ASSERT_EQ(rows.size(), 201U) << "200 real rows and the waiting one";
    EXPECT_EQ(rows.front().id, "r0-result") << "only the one real row over the limit goes";
    EXPECT_EQ(rows.back().id, "w-waiting");
}

// Activity, diff and streaming rows.

Json expandedRun(WindowHarness& h, Json run) {
    // Step rows are built only for an expanded activity row, so its id must be in the set before
    // the run is recorded. A rebuild drops entries whose row does not exist, which makes this
    // useful only for a run that has activities.
    h.model->transcript().mutableExpandedActions().insert(run["id"].get<std::string>() +
                                                          "-activity");
    return run;
}

TEST(WorkspaceWindowActivityRows, StepFactsComeInOrder) {
    WindowHarness h;
    // The three steps cover the facts and their omissions. A first attempt is not mentioned but a
    // second is; an exit code of 0 is shown; 1500 bytes read as 1.5 KB; one line takes the
    // singular.
    auto run = expandedRun(
        h, runRecord("r", "completed",
                     {{"activities",
                       {activityRecord(
                            "s1", 1,
                            {{"message", "Run tests"},
                             {"metadata", {{"attempt", 2}, {"exitCode", 1}, {"outputLines", 1}}}}),
                        activityRecord("s2", 2,
                                       {{"message", "Read"},
                                        {"status", "in_progress"},
                                        {"metadata",
                                         {{"attempt", 1},
                                          {"exitCode", 0},
                                          {"outputBytes", 1500},
                                          {"outputLines", 3}}}}),
                        activityRecord("s3", 3,
                                       {{"message", "Quiet"},
                                        {"elapsedMs", 1500},
                                        {"metadata", {{"attempt", 1}, {"worker", "w1"}}}})}}}));
    recordRuns(h, {run});
    EXPECT_EQ(h.rowById("r-s1")->title, "Run tests · completed · Attempt 2 · Exit 1 · 1 line");
    EXPECT_EQ(h.rowById("r-s2")->title, "Read · in progress · Exit 0 · 1.5 KB received · 3 lines");
    // The worker's name goes in front in brackets, and 1500 ms becomes 1.5s. The single attempt is
    // left out here too.
    EXPECT_EQ(h.rowById("r-s3")->title, "[w1] Quiet · completed · 1.5s");
    EXPECT_EQ(h.rowById("r-s1")->activityID, "s1");
    EXPECT_EQ(h.rowById("r-s1")->text, "") << "a step row is collapsed by default";
    EXPECT_FALSE(h.rowById("r-s1")->actionTitle);
    // The summary row is expanded and so has its note and button, while the step rows stay
    // collapsed until they are opened themselves.
    EXPECT_EQ(h.rowById("r-activity")->text,
              "Details below · code, commands and results are in Walkthrough");
    EXPECT_EQ(h.rowById("r-activity")->actionTitle, "Open in Walkthrough");
}

TEST(WorkspaceWindowActivityRows, QuietFactCountsWholeSecondsOnlyForALiveActiveStep) {
    // 7999 ms is just short of eight seconds, so "Quiet 7s" shows that the value is cut down and
    // not rounded.
    const Json quiet = activityRecord(
        "s", 1,
        {{"message", "Build"}, {"status", "in_progress"}, {"metadata", {{"outputIdleMs", 7999}}}});
    WindowHarness h;
    recordRuns(h, {expandedRun(h, runRecord("r", "running", {{"activities", {quiet}}}))});
    EXPECT_EQ(h.rowById("r-s")->title, "Build · in progress · Quiet 7s");
    EXPECT_TRUE(h.rowById("r-activity")->evidence.value_or("").ends_with("Quiet 7s"));
    // The step itself is unchanged and still marked in progress. Only the run has ended, and that
    // alone removes the quiet fact.
    recordRuns(h, {expandedRun(h, runRecord("r", "completed", {{"activities", {quiet}}}))});
    EXPECT_EQ(h.rowById("r-s")->title, "Build · in progress");
    Json short_ = quiet;
    // Just under five seconds is too short a silence to mention.
    short_["metadata"]["outputIdleMs"] = 4999;
    recordRuns(h, {expandedRun(h, runRecord("r", "running", {{"activities", {short_}}}))});
    EXPECT_EQ(h.rowById("r-s")->title, "Build · in progress");
}

TEST(WorkspaceWindowActivityRows, SummaryCountsLoadedOrRecordedAndSwarmUpdates) {
    Json activities = Json::array();
    // Three of the forty messages begin with "Worker", and those are the three swarm updates in
    // the title. The text after the count is the message of the latest activity.
    for (int i = 1; i <= 40; ++i)
        activities.push_back(activityRecord("a" + std::to_string(i), i,
                                            {{"message", i <= 3 ? "Worker step" : "Step"}}));
    WindowHarness h;
    // The record claims 300 activities while 40 are present, so the title says "loaded". Once the
    // count matches what is there, the wording changes to "recorded".
    auto run = runRecord("r", "completed", {{"activities", activities}, {"activityCount", 300}});
    h.model->transcript().mutableRuns() = {run};
    h.model->transcript().rebuildRows();
    EXPECT_EQ(h.rowById("r-activity")->title, "Activity · 40 loaded [Swarm: 3 updates] · Step");
    run["activityCount"] = 40;
    recordRuns(h, {run});
    EXPECT_EQ(h.rowById("r-activity")->title, "Activity · 40 recorded [Swarm: 3 updates] · Step");
    EXPECT_EQ(h.rowById("r-activity")->text, "");
    EXPECT_EQ(h.rowById("r-a1"), nullptr) << "steps only when expanded";
}

TEST(WorkspaceWindowActivityRows, LiveRunWithOnlyTurnActivityShowsItsStage) {
    // An activity with the scope "turn" describes the turn as a whole and is no step. With nothing
    // else to count, the title names phase and message instead of a number.
    const Json turn = activityRecord("t", 2,
                                     {{"phase", "thinking"},
                                      {"status", "in_progress"},
                                      {"message", "Thinking about it"},
                                      {"detail", "Model stream opened"},
                                      {"metadata", {{"scope", "turn"}}}});
    WindowHarness h;
    recordRuns(h, {runRecord("r", "running", {{"activities", {turn}}})});
    EXPECT_EQ(h.rowById("r-activity")->title, "Activity · Thinking · Thinking about it");
    EXPECT_EQ(h.rowById("r-streaming-reply"), nullptr) << "no stream text yet";
    EXPECT_TRUE(h.rowById("r-activity")->evidence.value_or("").ends_with("Model stream opened"));

    // With phase, status and message all missing, the title falls back to "Starting" and "Recorded
    // activity", so it has no empty part.
    recordRuns(h, {runRecord(
                "r", "running",
                {{"activities", {Json{{"activityId", "x"}, {"metadata", {{"scope", "turn"}}}}}}})});
    EXPECT_EQ(h.rowById("r-activity")->title, "Activity · Starting · Recorded activity");
}

TEST(WorkspaceWindowActivityRows, StreamingRowWhileLiveWithoutAResponseKey) {
    // In the phase "responding" the detail of the turn's activity holds the reply written so far.
    // It becomes the row's text, and the message becomes its evidence.
    const Json streamed = activityRecord("t", 3,
                                         {{"phase", "responding"},
                                          {"status", "in_progress"},
                                          {"message", "Writing"},
                                          {"detail", "Hello wor"},
                                          {"metadata", {{"scope", "turn"}}}});
    WindowHarness h;
    recordRuns(h, {runRecord("r", "running", {{"activities", {streamed}}})});
    const auto* row = h.rowById("r-streaming-reply");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->title, "ZIVI · Streaming…");
    EXPECT_EQ(row->text, "Hello wor");
    EXPECT_EQ(row->evidence, "Writing");
    EXPECT_FALSE(row->runID);
    EXPECT_EQ(h.rowIds().back(), "r-streaming-reply");
    // The presence of the key decides, not its value: a null response already ends the stream,
    // since the reply then belongs in the result row.
    recordRuns(h, {runRecord("r", "running", {{"activities", {streamed}}, {"response", nullptr}})});
    EXPECT_EQ(h.rowById("r-streaming-reply"), nullptr) << "any response entry ends it";
    recordRuns(h, {runRecord("r", "completed", {{"activities", {streamed}}})});
    EXPECT_EQ(h.rowById("r-streaming-reply"), nullptr);
}

TEST(WorkspaceWindowActivityRows, TheStreamingRowEndsWhenTheEngineMovesOn) {
    const Json streamed = activityRecord("t", 3,
                                         {{"phase", "responding"},
                                          {"status", "in_progress"},
                                          {"message", "Drafting run_command (57 B)…"},
                                          {"detail", "Drafting run_command (57 B)…"},
                                          {"metadata", {{"scope", "turn"}}}});
    // Its sequence number, 4, is higher than the stream's 3. That order tells that the engine has
    // moved on, because the streaming activity itself is still marked in progress.
    const Json batch = activityRecord("tools-r1", 4,
                                      {{"phase", "writing"},
                                       {"status", "started"},
                                       {"message", "run_command: make"}});
    struct Case {
        const char* name;
        const char* state;
        std::vector<Json> activities;
    };
    // The stream's record is the same in the three cases; what ends the row is either the state of
    // the run or the later tool.
    const std::vector<Case> cases = {
        {"paused for approval", "awaiting_approval", {streamed}},
        {"stopping", "cancelling", {streamed}},
        {"a tool began after the stream", "running", {streamed, batch}},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        recordRuns(h, {runRecord("r", c.state, {{"activities", c.activities}})});
        EXPECT_EQ(h.rowById("r-streaming-reply"), nullptr) << c.name;
    }
}

TEST(WorkspaceWindowActivityRows, AnEndedRunsLineSaysWhatWasDoneNotWhatStreamed) {
    const Json done = activityRecord("tools-r1", 2,
                                     {{"phase", "writing"},
                                      {"status", "completed"},
                                      {"message", "view_file (ok, 3ms)"}});
    const Json streaming = activityRecord("d", 5,
                                          {{"phase", "planning"},
                                           {"status", "in_progress"},
                                           {"message", "Streaming arguments for run_command…"}});
    WindowHarness h;
    // The streaming note is newer but was never completed. For a stopped run the line therefore
    // goes back to the last finished step, while the count still includes both.
    recordRuns(h, {runRecord("r", "cancelled", {{"activities", {done, streaming}}})});
    EXPECT_EQ(h.rowById("r-activity")->title, "Activity · 2 recorded · view_file (ok, 3ms)");
    // Without a finished step to name, the line falls back to the run's state.
    recordRuns(h, {runRecord("r", "cancelled", {{"activities", {streaming}}})});
    EXPECT_EQ(h.rowById("r-activity")->title, "Activity · 1 recorded · Cancelled");
    recordRuns(h, {runRecord("r", "running", {{"activities", {done, streaming}}})});
    EXPECT_EQ(h.rowById("r-activity")->title,
              "Activity · 2 recorded · Streaming arguments for run_command…")
        << "while it runs the stream is the news";
    // Paused for review or stopping, the stream has ended: the line says so, or names the step
    // that still runs.
    const Json command = activityRecord("tools-r2-call1", 7,
                                        {{"phase", "tool"},
                                         {"status", "started"},
                                         {"message", "Running: sleep 40"}});
    const struct {
        const char* state;
        std::vector<Json> activities;
        const char* title;
    } paused[] = {
        {"awaiting_approval", {done, streaming}, "Activity · 2 recorded · Paused for review"},
        {"cancelling", {done, streaming}, "Activity · 2 recorded · Stopping\u2026"},
        {"cancelling", {done, streaming, command}, "Activity · 3 recorded · Running: sleep 40"},
    };
    // One harness runs through the cases, so the line must change when the state does, even with
    // the same two activities.
    for (const auto& c : paused) {
        recordRuns(h, {runRecord("r", c.state, {{"activities", c.activities}})});
        EXPECT_EQ(h.rowById("r-activity")->title, c.title) << c.state;
    }
}

// The card counts a call as the walkthrough does: once both have ended, by its batch's record
// alone; and the turn's streaming note says what happens only while the turn runs on it.
TEST(WorkspaceWindowActivityRows, TheCardCountsACallOnceAndItsStreamingNoteEndsWithTheStream) {
    // The call's id is the batch's id followed by "-call1", which is how the two belong together.
    // Both failed, yet they describe one failure and must count as one issue.
    const Json call =
        activityRecord("tools-r1-call1", 3,
                       {{"phase", "tool"}, {"status", "failed"}, {"message", "Running: make"}});
    const Json batch = activityRecord(
        "tools-r1", 4,
        {{"phase", "tool"}, {"status", "failed"}, {"message", "run_command (err, 2ms)"}});
    WindowHarness h;
    recordRuns(h, {runRecord("r", "completed", {{"activities", {call, batch}}})});
    const auto* card = h.rowById("r-activity");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->evidence);
    EXPECT_NE(card->evidence->find("1 issue"), std::string::npos) << *card->evidence;
    // Finding "1 issue" alone would not rule out a second mention elsewhere in the line; this
    // check excludes the double count.
    EXPECT_EQ(card->evidence->find("2 issues"), std::string::npos) << *card->evidence;

    // An in-progress note of the turn, whose detail may appear in the evidence only while it is
    // current. The cases change the run's state or add a later call and leave the note as it is.
    const Json note = activityRecord("turn", 5,
                                     {{"phase", "planning"},
                                      {"status", "in_progress"},
                                      {"message", "Thinking"},
                                      {"detail", "Streaming arguments for run_command…"},
                                      {"metadata", {{"scope", "turn"}}}});
    const Json command = activityRecord(
        "tools-r2-call1", 7,
        {{"phase", "tool"}, {"status", "started"}, {"message", "Running: sleep 40"}});
    const struct {
        const char* what;
        const char* state;
        std::vector<Json> activities;
        bool noted;
    } cases[] = {
        {"streaming", "running", {note}, true},
        {"paused for review", "awaiting_approval", {note}, false},
        {"stopped", "cancelled", {note}, false},
        {"a call began after it", "running", {note, command}, false},
    };
    for (const auto& c : cases) {
        recordRuns(h, {runRecord("r", c.state, {{"activities", c.activities}})});
        const auto* row = h.rowById("r-activity");
        ASSERT_NE(row, nullptr) << c.what;
        const auto evidence = row->evidence.value_or("");
        // Compares presence with the expected flag, so the same line checks that the note is shown
        // when it should be and absent when it should not.
        EXPECT_EQ(evidence.find("Streaming arguments") != std::string::npos, c.noted)
            << c.what << ": " << evidence;
    }
}

TEST(WorkspaceWindowActivityRows, DiffRowsTakeStatsFromTheDiffWhenNeeded) {
    // One removed and two added lines; the "@@" line counts as neither. This is where (+2 / -1)
    // comes from when the metadata has no numbers.
    const std::string diff = "@@ -1 +1,2 @@\n-a\n+b\n+c\n";
    const Json edit = activityRecord(
        "e", 1, {{"phase", "writing"}, {"preview", {{"kind", "diff"}, {"text", diff}}}});
    // Given numbers win and the rest are counted from the diff: 9 added comes from the metadata, 1
    // removed from the text. With two files, the title names the first and the evidence lists
    // both.
    const Json named =
        activityRecord("n", 2,
                       {{"preview", {{"kind", "diff"}, {"text", diff}}},
                        {"metadata", {{"files", {"a.txt", "b.txt"}}, {"linesAdded", 9}}}});
    // The turn's own preview is a diff still being written. Its file comes from the "+++ b/x.c"
    // header, and that header is not counted as an added line, so the result is (+1 / -0).
    const Json turn = activityRecord("t", 3,
                                     {{"metadata", {{"scope", "turn"}}},
                                      {"preview", {{"kind", "diff"}, {"text", "+++ b/x.c\n+y"}}}});
    WindowHarness h;
    recordRuns(h, {runRecord("r", "running", {{"activities", {edit, named, turn}}})});
    const auto* workspace = h.rowById("r-diff-e");
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->title, "Diff · Workspace edit · (+2 / -1)");
    EXPECT_EQ(workspace->diffStats, "(+2 / -1)");
    EXPECT_EQ(workspace->diffText, diff);
    EXPECT_FALSE(workspace->diffFile);
    EXPECT_TRUE(workspace->diffLive);
    EXPECT_EQ(workspace->actionTitle, "Open in Walkthrough");
    const auto* two = h.rowById("r-diff-n");
    EXPECT_EQ(two->title, "Diff · a.txt · (+9 / -1)");
    EXPECT_EQ(two->evidence, "a.txt · b.txt");
    const auto* streaming = h.rowById("r-diff-t");
    ASSERT_NE(streaming, nullptr);
    EXPECT_EQ(streaming->title, "Streaming Diff · x.c · (+1 / -0)");
    // An unfinished turn preview has no button to the walkthrough, unlike the diffs of recorded
    // steps above.
    EXPECT_FALSE(streaming->actionTitle);

    // The step diffs remain after the run ends but lose their live mark, which is what selects the
    // streaming heading on the card.
    recordRuns(h, {runRecord("r", "completed", {{"activities", {edit, named, turn}}})});
    EXPECT_EQ(h.rowById("r-diff-t"), nullptr) << "a turn's preview goes with the turn";
    EXPECT_FALSE(h.rowById("r-diff-e")->diffLive);
}

// Table refresh and turn rail.

TEST(WorkspaceWindowTable, UpdatesDoAsLittleAsTheyCan) {
    WindowHarness h;
    h.model->transcript().rebuildRows();
    // The table starts empty, so the welcome row counts as an append at index 0.
    EXPECT_EQ(h.view.updates.back(), (TableUpdate{TableUpdate::Kind::append, {0}}));
    const Json a = runRecord("a", "completed", {{"response", "A"}});
    recordRuns(h, {a});
    ASSERT_EQ(h.view.updates.size(), 2U);
    // The first row is replaced by another one, so the old rows are no longer the start of the new
    // list and neither an append nor a reload would do.
    EXPECT_EQ(h.view.updates.back().kind, TableUpdate::Kind::reset) << "the welcome row goes";

    h.model->transcript().rebuildRows();
    EXPECT_EQ(h.view.updates.size(), 2U) << "identical rows: no table call";

    Json running = runRecord("b", "running", {{"activities", {activityRecord("x", 1)}}});
    recordRuns(h, {a, running});
    // "a" holds rows 0 and 1, so the message and the activity row of "b" arrive at 2 and 3.
    EXPECT_EQ(h.view.updates.back(), (TableUpdate{TableUpdate::Kind::append, {2, 3}}));

    // A second activity adds no row, because the steps are collapsed. It changes the summary at
    // index 3, and reloading that one row leaves the others alone.
    running["activities"].push_back(activityRecord("y", 2, {{"message", "Next"}}));
    recordRuns(h, {a, running});
    EXPECT_EQ(h.view.updates.back(), (TableUpdate{TableUpdate::Kind::reloadRows, {3}}))
        << "only the summary changed";

    recordRuns(h, {running});
    EXPECT_EQ(h.view.updates.back().kind, TableUpdate::Kind::reset) << "a run dropped";
}

TEST(WorkspaceWindowTable, ScrollFollowsAtTheBottomAndStaysOtherwise) {
    WindowHarness h;
    // The first two numbers are the bottom of the visible part and the height of the content: 500
    // - 465 = 35 still counts as the bottom. At 464 the distance is 36 and the reader is left in
    // place.
    h.view.scroll = {465, 500, 0, 120};
    recordRuns(h, {runRecord("a", "running")});
    EXPECT_EQ(h.view.jumps, 1) << "within 35 points of the bottom";
    EXPECT_TRUE(h.model->presentation().jumpButtonHidden);
    h.view.scroll = {464, 500, 0, 120};
    recordRuns(h, {runRecord("a", "running"), runRecord("b", "running")});
    EXPECT_EQ(h.view.jumps, 1);
    // The last two numbers of the scroll situation are the position to return to after the table
    // has changed.
    EXPECT_EQ(h.view.restores.back(), (std::pair<double, double>{0, 120}));
    EXPECT_FALSE(h.model->presentation().jumpButtonHidden);
    recordRuns(h, {});
    EXPECT_TRUE(h.model->presentation().jumpButtonHidden) << "no runs, no jump button";
}

TEST(WorkspaceWindowTable, AMessageTheUserSendsIsFollowedWhereverTheTranscriptWasScrolled) {
    WindowHarness h;
    h.connect({"conversations"});
    h.snapshot({{"conversation", "c1"}, {"seq", 1}, {"runs", {runRecord("a", "completed")}}});
    h.view.scroll = {100, 500, 0, 120}; // scrolled up, e.g. left there by the receipt ledger
    // Taken after the snapshot, which may have jumped by itself, so that only jumps caused by
    // sending are counted.
    const auto before = h.view.jumps;
    h.view.composer = "next";
    // Sending marks the transcript to follow once. The reply and the accepted event then bring in
    // the row, and the rebuild for it uses up the mark although the view is 400 points from the
    // bottom.
    h.model->submission().submit();
    h.client->reply("task.submit", {{"run", "b"}});
    h.event("run.accepted", runRecord("b", "queued", {{"conversation", "c1"}}), 2);
    EXPECT_EQ(h.view.jumps, before + 1) << "the new message is shown";
    EXPECT_TRUE(h.model->presentation().jumpButtonHidden);

    // Later rows follow the user's scroll position again.
    h.event("run.state", runRecord("b", "running", {{"conversation", "c1"}}), 3);
    // The reader is still at the old position, and the mark from sending is gone, so a further run
    // does not pull the view down.
    h.event("run.accepted", runRecord("c", "queued", {{"conversation", "c1"}}), 4);
    EXPECT_EQ(h.view.jumps, before + 1);
}

TEST(WorkspaceWindowTable, ExpansionsOfRowsThatAreGoneArePruned) {
    WindowHarness h;
    auto& expanded = h.model->transcript().mutableExpandedActions();
    expanded.insert("a-activity");
    expanded.insert("gone");
    // The activity row of "a" exists after this rebuild and keeps its entry. "gone" matches no
    // row; if such entries stayed, the set would grow with each run that leaves.
    recordRuns(h, {runRecord("a", "running", {{"activities", {activityRecord("x", 1)}}})});
    EXPECT_EQ(h.model->transcript().expandedActions(), std::set<std::string>{"a-activity"});
}

TEST(WorkspaceWindowTable, TurnRailMarksTurnsWithPreviewsAndStates) {
    WindowHarness h;
    h.model->transcript().rebuildRows();
    ASSERT_EQ(h.model->transcript().turns().size(), 1U);
    // The preview is cut at 80 characters, in the middle of "here". The welcome row forms a turn
    // of its own and has no state to show after its number.
    EXPECT_EQ(h.model->transcript().turns()[0].preview,
              "Turn 1: Describe what you want to build, fix, or understand. ZIVI will work with "
              "you her");

    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    h.model->submission().sideQuestions().push_back(
        {"q", "c1", "side?", std::nullopt, false, false});
    // 115 characters, enough for the preview to be cut at 80.
    const std::string longText = "Build a parser " + std::string(100, 'x');
    // Five runs, one of them a repair, and one side question: 4 + 1 = 5 turns. The repair takes no
    // number, so "b" is turn 2 even though it is the third run.
    recordRuns(h, {runRecord("a", "completed", {{"text", longText}, {"response", "Done."}}),
             runRecord("rep", "running", {{"origin", "automatic_repair"}}),
             runRecord("b", "timed_out"), runRecord("c", "awaiting_approval"),
             runRecord("d", "completed",
                       {{"activities", {activityRecord("x", 1, {{"status", "denied"}})}}})});
    const auto& turns = h.model->transcript().turns();
    ASSERT_EQ(turns.size(), 5U) << "automatic repairs are no turns; the side question is";
    EXPECT_EQ(turns[0].preview, "Turn 1 · Completed: " + longText.substr(0, 80));
    EXPECT_EQ(turns[0].rowIndex, 0);
    EXPECT_FALSE(turns[0].isError);
    // The rail writes a state as separate capitalised words, and "do b" is the instruction
    // runRecord supplies when none is given.
    EXPECT_EQ(turns[1].preview, "Turn 2 · Timed Out: do b");
    EXPECT_TRUE(turns[1].isError);
    EXPECT_EQ(turns[2].preview, "Turn 3 · Needs review: do c");
    EXPECT_TRUE(turns[2].isWaitingReview);
    EXPECT_TRUE(turns[2].isActive);
    // The run itself completed, so the error mark comes from its activity alone.
    EXPECT_TRUE(turns[3].isError) << "a denied activity";
    // A side question has no run state, hence no state after the number. The number counts from 1
    // and the index from 0.
    EXPECT_EQ(turns[4].preview, "Turn 5: side?");
    EXPECT_EQ(turns[4].index, 4);
}

TEST(WorkspaceWindowTable, RebuildEndsWithWalkthroughAndStatus) {
    WindowHarness h;
    h.connect();
    // Connecting may already have updated the walkthrough, so the test counts from here.
    const auto updates = h.walkthrough.updates;
    h.model->transcript().rebuildRows();
    EXPECT_EQ(h.walkthrough.updates, updates + 1);
    EXPECT_TRUE(h.walkthrough.lastConnected);
}

// The transcript alone, with the window reduced to what the transcript asks of it: its host and
// the window's services it takes.
class TranscriptAloneHost final : public vaveviv::core::TranscriptHost,
                                  public vaveviv::core::Closing,
                                  public vaveviv::core::Notices,
                                  public vaveviv::core::ConversationState {
public:
    // The plain members up to `uncertain` are what a test sets and the transcript reads; those
    // from `updates` on record what the transcript told its host.
    bool isClosing = false;
    bool isRecovering = false;
    Visibility visibility = Visibility::key;
    // Zero of zero leaves a distance of 0 to the bottom.
    vaveviv::core::ScrollSituation scroll{}; // at the bottom: follows the latest row
    std::optional<std::string> conversation;
    std::vector<vaveviv::core::SideQuestion> sideQuestions;
    std::set<std::string, std::less<>> restored;
    bool draftFile = true;
    std::vector<std::string> saved; // the shown runs the draft file holds
    bool uncertain = false;

    std::vector<TableUpdate> updates;
    int jumps = 0;
    int restores = 0;
    // Empty until the transcript reports a value, which keeps "not told yet" apart from "told to
    // show it".
    std::optional<bool> jumpButtonHidden;
    std::optional<std::string> active;
    std::optional<vaveviv::core::ApprovalRequest> approval;
    std::vector<vaveviv::core::TurnScrubberRail::TurnItem> turns;
    int rebuilds = 0;
    int draftWrites = 0;
    std::vector<std::string> notices;

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    bool recovering() const override { return isRecovering; }
    bool engineReady() const override { return true; }
    Visibility windowVisibility() const override { return visibility; }
    vaveviv::core::ScrollSituation transcriptScroll() const override { return scroll; }
    void updateTranscriptTable(const TableUpdate& update) override { updates.push_back(update); }
    void jumpToLatestRow() override { ++jumps; }
    void restoreTranscriptScroll(double, double) override { ++restores; }
    void setJumpButtonHidden(bool hidden) override { jumpButtonHidden = hidden; }
    // Both values are stored as given, empty ones included, so a rebuild without a run under way
    // clears what an earlier one left.
    void adoptRunState(std::optional<std::string> run,
                       std::optional<vaveviv::core::ApprovalRequest> waiting) override {
        active = std::move(run);
        approval = std::move(waiting);
    }
    void transcriptRebuilt(std::vector<vaveviv::core::TurnScrubberRail::TurnItem> items) override {
        turns = std::move(items);
        ++rebuilds;
    }
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    bool switchingConversation() const override { return false; }
    const std::vector<vaveviv::core::SideQuestion>& shownSideQuestions() const override {
        return sideQuestions;
    }
    // A run without a text id cannot have been restored away, so it is answered with false before
    // the set is searched.
    bool restoredAway(const Json& run) const override {
        const auto* id = vaveviv::core::jsonText(run, "id");
        return id && restored.contains(*id);
    }
    bool hasDraftFile() const override { return draftFile; }
    // Counts the writes and reports success, which lets a test show that no write took place.
    bool saveDraft() override {
        ++draftWrites;
        return true;
    }
    const std::vector<std::string>& savedShownRuns() const override { return saved; }
    bool submissionUncertain() const override { return uncertain; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void showCheckpoint(const std::string&) override {}
    void showInWalkthrough(const std::optional<std::string>&,
                           const std::optional<std::string>&) override {}
    void showDiff(const std::string&) override {}
};

struct TranscriptAloneRig {
    // Simulated time moves only through advanceBy, so delays can be checked to the millisecond.
    // The queue and the host are declared before the transcript, which holds on to both, and are
    // therefore destroyed after it.
    vaveviv::core::MainQueue main{vaveviv::core::MainQueue::Time::simulated};
    TranscriptAloneHost host;
    // The one host is passed four times, once for each interface the transcript asks for.
    std::shared_ptr<vaveviv::core::TranscriptModel> transcript =
        std::make_shared<vaveviv::core::TranscriptModel>(&main, host, host, host, host, "/ws");

    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (const auto& row : transcript->rows()) ids.push_back(row.id);
        return ids;
    }
};

TEST(TranscriptAlone, ActivityIsRebuiltOnceAfterItsDelayAndOnlyWhileTheWindowIsSeenAndOpen) {
    using Visibility = vaveviv::core::TranscriptHost::Visibility;
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        Visibility visibility;
        std::function<void(TranscriptAloneRig&)> meanwhile;
        std::chrono::milliseconds delay;
        // Kept apart from `rebuilt` because a timer can be set and still lead to nothing, when the
        // window closes or the transcript is detached or disposed before it fires.
        bool scheduled;
        bool rebuilt;
    };
    // A seen window waits 100 ms when it is key and 1000 ms in the background. An unseen one sets
    // no timer and keeps its need for a rebuild for later.
    const std::vector<Case> cases = {
        {"the key window", Visibility::key, [](TranscriptAloneRig&) {}, 100ms, true, true},
        {"a background window", Visibility::background, [](TranscriptAloneRig&) {}, 1000ms, true,
         true},
        {"a window nobody sees", Visibility::unseen, [](TranscriptAloneRig&) {}, 1000ms, false,
         false},
        {"the window began closing", Visibility::key,
         [](TranscriptAloneRig& t) { t.host.isClosing = true; }, 100ms, true, false},
        {"the transcript was detached", Visibility::key,
         [](TranscriptAloneRig& t) { t.transcript->detach(); }, 100ms, true, false},
        {"the window was disposed", Visibility::key,
         [](TranscriptAloneRig& t) { t.transcript->dispose(); }, 100ms, true, false},
    };
    for (const auto& c : cases) {
        TranscriptAloneRig t;
        t.host.visibility = c.visibility;
        t.transcript->mutableRuns() = {runRecord("r", "running")};
        t.transcript->markNeedsRebuild();
        // Three requests in a row, as a burst of activity would cause, must share one timer and
        // end in a single rebuild.
        for (int burst = 0; burst < 3; ++burst) t.transcript->scheduleRebuild();
        EXPECT_EQ(t.transcript->layoutTimerPending(), c.scheduled) << c.name;
        c.meanwhile(t);
        // One millisecond short of the delay nothing may have happened, and the next one brings
        // the rebuild. Together they fix the delay exactly.
        t.main.advanceBy(c.delay - 1ms);
        EXPECT_EQ(t.host.rebuilds, 0) << c.name << ": not before its delay";
        t.main.advanceBy(1ms);
        EXPECT_EQ(t.host.rebuilds, c.rebuilt ? 1 : 0) << c.name;
        // The need is cleared by the rebuild itself and not by setting the timer, so a rebuild
        // that was prevented remains due.
        EXPECT_EQ(t.transcript->needsRebuild(), !c.rebuilt) << c.name;
    }
}

TEST(TranscriptAlone, ARebuildTellsTheWindowTheRunUnderWayAndTheApprovalItWaitsFor) {
    TranscriptAloneRig t;
    t.transcript->mutableRuns() = {runRecord("a", "running")};
    // Sets the run of "a" aside as belonging to the previous engine. Its record still says
    // "running", which is why the checks below must show that it counts neither as the active run
    // nor as an active turn.
    t.transcript->keepRunsForNextEngine();
    t.transcript->mutableRuns() = {
        runRecord("done", "completed", {{"response", "Done."}}),
        runRecord("b", "awaiting_approval",
                  {{"approval", {{"operation", "op-1"}, {"tool", "write_file"}}}})};
    t.transcript->rebuildRows();
    EXPECT_EQ(t.host.active, "b") << "a gone engine's running run is not the one under way";
    ASSERT_TRUE(t.host.approval);
    EXPECT_EQ(t.host.approval->operation, "op-1");
    EXPECT_EQ(t.host.approval->scope, "/ws") << "the workspace folder when the engine names none";
    EXPECT_EQ(t.rowIds().front(), "previous-engine");
    // The turn of the earlier engine comes first, then "done" and "b", so index 2 is the run that
    // waits for approval.
    ASSERT_EQ(t.host.turns.size(), 3u);
    EXPECT_FALSE(t.host.turns[0].isActive);
    EXPECT_TRUE(t.host.turns[2].isActive);
    EXPECT_TRUE(t.host.turns[2].isWaitingReview);

    // During recovery the kept runs are held back, so the rows start with "done". Completing "b"
    // in the same rebuild leaves nothing under way, and both reported values are cleared.
    t.host.isRecovering = true;
    t.transcript->mutableRuns()[1]["state"] = "completed";
    t.transcript->rebuildRows();
    EXPECT_EQ(t.host.active, std::nullopt);
    EXPECT_EQ(t.host.approval, std::nullopt);
    EXPECT_EQ(t.rowIds().front(), "done-user") << "while recovering, a gone engine's runs wait";
}

TEST(TranscriptAlone, RecordsAreMergedByRevisionBoundedAndRestoredAwayRunsStayOut) {
    TranscriptAloneRig t;
    // An id restored away must be refused when its record arrives again, or the turn the user took
    // back would reappear.
    t.host.restored.insert("gone");
    t.transcript->mergeRun(runRecord("r", "running", {{"revision", 2}, {"text", "second"}}));
    // Records may arrive out of order. Revision 1 after revision 2 must not bring back the older
    // text.
    t.transcript->mergeRun(runRecord("r", "running", {{"revision", 1}, {"text", "first"}}));
    t.transcript->mergeRun(runRecord("gone", "completed"));
    // A record without an id cannot be matched to a run and is dropped.
    t.transcript->mergeRun(Json::object());
    ASSERT_EQ(t.transcript->runs().size(), 1u);
    EXPECT_EQ(t.transcript->runs()[0]["text"], "second") << "an older revision is ignored";

    // The loop includes the limit itself and so adds one finished run too many. "f0" is trimmed,
    // and the running "r" stays on top of the allowance, which gives the limit plus one.
    for (std::size_t i = 0; i <= vaveviv::core::TranscriptModel::kRetainedFinishedRuns; ++i)
        t.transcript->mergeRun(runRecord("f" + std::to_string(i), "completed"));
    std::vector<std::string> ids;
    for (const auto& run : t.transcript->runs()) ids.push_back(run.value("id", ""));
    EXPECT_EQ(ids.size(), vaveviv::core::TranscriptModel::kRetainedFinishedRuns + 1);
    EXPECT_EQ(ids.front(), "r") << "a run under way is never trimmed";
    EXPECT_EQ(ids[1], "f1") << "the oldest finished run goes first";
    EXPECT_TRUE(t.transcript->showsRun("f12"));
    EXPECT_FALSE(t.transcript->showsRun("f0"));
}

TEST(TranscriptAlone, TheTableFollowsTheRowsAndTheReaderStaysWhereTheyScrolled) {
    TranscriptAloneRig t;
    t.transcript->rebuildRows();
    ASSERT_EQ(t.rowIds(), std::vector<std::string>{"welcome"});
    t.transcript->mutableRuns() = {runRecord("a", "completed", {{"response", "A."}})};
    t.transcript->rebuildRows();
    // A rebuild without a change. It adds no entry to the updates, but it does count as one of the
    // five jumps.
    t.transcript->rebuildRows();
    // "a" has a message and a reply at 0 and 1, so the message of "b" is appended at 2. Changing
    // its text then reloads that same index.
    t.transcript->mutableRuns().push_back(runRecord("b", "queued"));
    t.transcript->rebuildRows();
    t.transcript->mutableRuns()[1]["text"] = "changed";
    t.transcript->rebuildRows();
    const std::vector<TableUpdate> updates = {
        {TableUpdate::Kind::append, {0}}, // the welcome row into the empty table
        {TableUpdate::Kind::reset, {}},
        {TableUpdate::Kind::append, {2}},
        {TableUpdate::Kind::reloadRows, {2}},
    };
    EXPECT_EQ(t.host.updates, updates) << "an unchanged rebuild updates nothing";
    EXPECT_EQ(t.host.jumps, 5) << "a reader at the bottom follows";

    // With 1000 points to the bottom the reader is clearly elsewhere: the position is restored and
    // the jump button offered instead of moving the view.
    t.host.scroll = {0, 1000, 0, 0}; // scrolled far up
    t.transcript->mutableRuns()[1]["text"] = "again";
    t.transcript->rebuildRows();
    EXPECT_EQ(t.host.jumps, 5);
    EXPECT_EQ(t.host.restores, 1);
    EXPECT_EQ(t.host.jumpButtonHidden, false);

    // Sets a mark for the next rebuild only. The run "c" uses it up, and "d" arrives with the view
    // left where it is.
    t.transcript->messageSent();
    t.transcript->mutableRuns().push_back(runRecord("c", "queued"));
    t.transcript->rebuildRows();
    EXPECT_EQ(t.host.jumps, 6) << "a message just sent is shown wherever the reader was";
    t.transcript->mutableRuns().push_back(runRecord("d", "queued"));
    t.transcript->rebuildRows();
    EXPECT_EQ(t.host.jumps, 6) << "only the first rebuild after sending";
}

TEST(TranscriptAlone, AnEarlierLaunchsRunsAreSettledOnceAtTheFirstConnection) {
    struct Case {
        const char* name;
        bool known;
        bool uncertain;
        bool told;
    };
    // Known runs are settled at once and taken off the list. Unknown ones stay on it and lead to a
    // notice, unless an instruction is still being looked up, since that lookup may yet explain
    // them.
    const std::vector<Case> cases = {
        {"the engine knows them", true, false, false},
        {"the engine does not know them", false, false, true},
        {"an instruction is being looked up", false, true, false},
    };
    for (const auto& c : cases) {
        TranscriptAloneRig t;
        t.host.uncertain = c.uncertain;
        t.transcript->mutableEarlierLaunchRuns() = {"old"};
        // The file already holds the same run as the one shown, so there is nothing new to save.
        t.host.saved = {"old"};
        if (c.known) t.transcript->mutableRuns() = {runRecord("old", "completed")};
        t.transcript->checkEarlierLaunch();
        // The second call must change nothing: the notice appears once, not again at a later
        // connection.
        t.transcript->checkEarlierLaunch();
        EXPECT_EQ(t.transcript->earlierLaunchRuns().empty(), c.known) << c.name;
        EXPECT_EQ(t.host.notices.size(), c.told ? 1u : 0u) << c.name;
        if (c.told) {
            EXPECT_EQ(t.host.notices[0], vaveviv::core::TranscriptModel::kNewEngineNotice);
        }
        EXPECT_EQ(t.host.draftWrites, 0) << c.name << ": the shown runs are what the file holds";
    }
}

} // namespace
