// ctest-labels: s18
// Engine events and snapshots reaching a workspace window, and the run records they change.
#include <gtest/gtest.h>

#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

// True for the empty string as well, since the search then finds nothing either: "" and "  \n"
// give true, "my own text" gives false.
bool trimmedEmpty(const std::string& text) {
    return text.find_first_not_of(" \n\t") == std::string::npos;
}

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::testing::activityRecord;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

// Keeps the transcript's order, so comparing with a list checks places as well as membership. A
// run without an id shows up as "?" instead of being passed over.
std::vector<std::string> runIds(const WindowHarness& h) {
    std::vector<std::string> ids;
    for (const auto& run : h.model->transcript().runs()) ids.push_back(run.value("id", "?"));
    return ids;
}

TEST(WorkspaceWindowEvents, AGapAsksOneSnapshotAndKeepsTheEventsUntilItComes) {
    WindowHarness h;
    h.event("run.state", runRecord("a", "running"), 1);
    h.event("run.state", runRecord("b", "running"), 2);
    // Number 3 is missing, so this event is held back: the sequence stays at 2, c is not shown,
    // and one snapshot is asked for.
    h.event("run.state", runRecord("c", "running"), 4);
    EXPECT_EQ(h.client->snapshots, 1);
    EXPECT_EQ(h.model->sequence(), 2);
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "b"}));
    // Number 2 has been applied already, so d is dropped for good; it does not turn up after the
    // snapshot either.
    h.event("run.state", runRecord("d", "running"), 2);
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "b"})) << "an equal seq is old";
    h.event("run.state", runRecord("e", "running"));
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "b", "e"})) << "no seq, no check";
    h.event("run.state", runRecord("f", "running"), 5);
    EXPECT_EQ(h.client->snapshots, 1) << "one snapshot for the gap";
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "b", "e"})) << "held behind the gap";

    // The snapshot covers the missing number 3 and replaces the list, so b and e, which it does
    // not name, go. The held events 4 and 5 then follow on from 3 without a break, add c and f,
    // and bring the sequence to 5.
    h.snapshot({{"seq", 3}, {"runs", {runRecord("a", "completed"), runRecord("x", "running")}}});
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "x", "c", "f"}))
        << "the held events follow it";
    EXPECT_EQ(h.model->sequence(), 5);
    EXPECT_EQ(h.client->snapshots, 1);
    h.event("run.state", runRecord("g", "running"), 6);
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "x", "c", "f", "g"})) << "live again";

    // After 6 comes 8, which asks for the second snapshot. That one stands at 6 and so does not
    // cover 7; event 8 is still behind a gap, h stays out of the list, and a third snapshot is
    // asked for.
    h.event("run.state", runRecord("h", "running"), 8);
    h.snapshot({{"seq", 6}, {"runs", {runRecord("a", "completed")}}});
    EXPECT_EQ(h.client->snapshots, 3) << "a number still missing after the snapshot asks again";
    EXPECT_EQ(runIds(h), std::vector<std::string>{"a"});
}

// Turn after turn of a worker that numbers its events one after the other: each turn's
// activities reach its run as they come, and no snapshot is asked for.
TEST(WorkspaceWindowEvents, EveryTurnsActivitiesApplyLiveWhenEventsComeInOrder) {
    WindowHarness h;
    h.snapshot({{"seq", 0}, {"runs", Json::array()}});
    // Taken after the opening snapshot, so the comparison at the end concerns the turns alone.
    const auto asked = h.client->snapshots;
    for (int turn = 1; turn <= 3; ++turn) {
        const std::string id = "run_1_" + std::to_string(turn);
        h.workerEvent("run.state", runRecord(id, "queued"));
        h.workerEvent("run.state", runRecord(id, "running"));
        Json activity = activityRecord(id + "-a", 1, {{"status", "in_progress"}});
        // The activity names its run in its own payload, which is where the window looks for it.
        activity["run"] = id;
        h.workerEvent("activity", activity);
        // Fetched after the activity was applied and not used past the next event, which may
        // replace the record it refers to.
        const auto& run = h.model->transcript().runs().back();
        EXPECT_EQ(run.value("id", ""), id);
        EXPECT_EQ(run.value("activities", Json::array()).size(), 1u) << "turn " << turn;
        // The closing record carries the same activity again, as a finished run's full record
        // would.
        h.workerEvent("run.state", runRecord(id, "completed", {{"activities", {activity}}}));
    }
    EXPECT_EQ(h.client->snapshots, asked);
    // Equal numbers mean that every event the worker numbered was taken in, with none held back or
    // skipped.
    EXPECT_EQ(h.model->sequence(), h.workerSeq);
}

// What a snapshot counts but does not hold, as an engine's that lists a running run without its
// activities: the activities that came while it was awaited are applied to the run it lists.
TEST(WorkspaceWindowEvents, ActivitiesHeldForASnapshotReachTheRunItLists) {
    WindowHarness h;
    h.event("run.state", runRecord("r", "running"), 1);
    Json activity = activityRecord("r-1", 1, {{"status", "running"}});
    activity["run"] = "r";
    // Number 2 is missing, so this activity and the next one are held while the snapshot is
    // awaited.
    h.event("activity", activity, 3);
    Json later = activityRecord("r-2", 2, {{"status", "running"}});
    later["run"] = "r";
    h.event("activity", later, 4);
    EXPECT_EQ(h.client->snapshots, 1);
    // By number alone the held events 3 and 4 would be old, since the snapshot stands at 4.
    // Dropping them would lose both activities, because the run is listed here without any.
    h.snapshot({{"seq", 4}, {"runs", {runRecord("r", "running")}}});
    ASSERT_EQ(h.model->transcript().runs().size(), 1u);
    const auto& run = h.model->transcript().runs()[0];
    EXPECT_EQ(run.value("activities", Json::array()).size(), 2u) << run.dump();
    // Both values come from the two activities: the highest activity sequence is 2, and two are
    // stored. They are separate from the event numbers 3 and 4.
    EXPECT_EQ(run.value("activitySequence", 0), 2);
    EXPECT_EQ(run.value("activityCount", 0), 2);
}

TEST(WorkspaceWindowEvents, SnapshotSequenceRulesAreKeptLiterally) {
    WindowHarness h;
    // The outcomes fit a missing seq counting as 0: it applies while the window is at 0, and is
    // stale once event 1 has moved it on.
    h.snapshot({{"runs", {runRecord("a", "completed")}}});
    EXPECT_EQ(runIds(h), std::vector<std::string>{"a"}) << "no seq applies while at 0";
    h.event("run.state", runRecord("b", "running"), 1);
    h.snapshot({{"runs", {runRecord("x", "completed")}}});
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "b"})) << "no seq after events is stale";
    // Applying replaces the whole list, so a goes as well, although nothing was said about it.
    h.snapshot({{"seq", 1}, {"runs", {runRecord("b", "completed")}}});
    EXPECT_EQ(runIds(h), std::vector<std::string>{"b"}) << "an equal seq applies";
    EXPECT_EQ(h.model->transcript().runs()[0]["state"], "completed");
    h.snapshot({{"seq", 0}, {"runs", Json::array()}});
    EXPECT_EQ(runIds(h), std::vector<std::string>{"b"}) << "a lower seq is stale";
}

TEST(WorkspaceWindowEvents, ConversationFiltersForEventsAndSnapshots) {
    WindowHarness h;
    h.snapshot({{"seq", 1}, {"conversation", "c1"}, {"runs", {runRecord("a", "completed", {{"conversation", "c1"}})}}});
    EXPECT_EQ(h.model->conversations().currentConversation(), "c1");
    // The run is filtered out but its number still counts. Otherwise event 3 below would stand
    // behind a gap and c would be held instead of shown.
    h.event("run.state", runRecord("b", "running", {{"conversation", "c2"}}), 2);
    EXPECT_EQ(runIds(h), std::vector<std::string>{"a"}) << "another conversation's run";
    h.event("run.state", runRecord("c", "running"), 3);
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "c"})) << "no conversation: merged";

    // The snapshot names no conversation, so its runs are judged against the current c1. Neither
    // belongs to it, and a and c go because the snapshot no longer lists them.
    h.snapshot({{"seq", 3},
                {"runs", {runRecord("x", "completed", {{"conversation", "c9"}}),
                          runRecord("y", "completed", {{"conversation", "c8"}})}}});
    EXPECT_TRUE(h.model->transcript().runs().empty()) << "all runs of other conversations";

    // A fresh window that has seen no snapshot has no current conversation, so a run that names
    // one has nothing to match and is left out.
    WindowHarness none;
    none.event("run.state", runRecord("b", "running", {{"conversation", "c2"}}));
    EXPECT_TRUE(none.model->transcript().runs().empty())
        << "a named conversation while the window has none";
}

TEST(WorkspaceWindowEvents, SnapshotOfAConversationBeingLeftIsIgnored) {
    WindowHarness h;
    // From here the window expects c2. Neither snapshot has a seq and the sequence is still 0, so
    // the conversation alone decides which of them is taken.
    h.model->conversations().beginConversationSwitch("c2");
    h.snapshot({{"conversation", "c1"}, {"runs", {runRecord("a", "completed")}}});
    EXPECT_TRUE(h.model->transcript().runs().empty());
    h.snapshot({{"conversation", "c2"}, {"runs", {runRecord("b", "completed")}}});
    EXPECT_EQ(runIds(h), std::vector<std::string>{"b"});
}

TEST(WorkspaceWindowEvents, SnapshotMergesPresentRunsAndBoundsNewOnes) {
    WindowHarness h;
    // Stored at revision 5 with one activity, so the snapshot's record of the same run at revision
    // 3 is the older one and must not replace it.
    h.event("run.state", runRecord("a", "running", {{"revision", 5}, {"activities", {activityRecord("x", 1)}}}));
    // The run n is new to the window and comes without totals. They are worked out from its one
    // activity: the sequence 4 is that activity's own, and the count is 1.
    h.snapshot({{"runs", {runRecord("a", "running", {{"revision", 3}}),
                          runRecord("n", "queued", {{"activities", {activityRecord("y", 4)}}})}}});
    ASSERT_EQ(runIds(h), (std::vector<std::string>{"a", "n"}));
    EXPECT_EQ(h.model->transcript().runs()[0]["revision"], 5) << "the present, newer record wins";
    EXPECT_EQ(h.model->transcript().runs()[1]["activitySequence"], 4);
    EXPECT_EQ(h.model->transcript().runs()[1]["activityCount"], 1);
    // The run event does not draw the conversation list; the snapshot does so once.
    EXPECT_EQ(h.navigation.count("renderConversations"), 1);
}

TEST(WorkspaceWindowEvents, ActivityForAnUnknownRunIsIgnored) {
    WindowHarness h;
    h.event("run.state", runRecord("a", "running"));
    h.event("activity", activityRecord("x", 1, {{"run", "other"}}));
    const auto noActivities = [&] {
        return h.model->transcript().runs()[0].value("activities", Json::array()).empty();
    };
    EXPECT_TRUE(noActivities());
    // An ignored activity must not mark the transcript either, or the window would rebuild its
    // rows for nothing.
    EXPECT_FALSE(h.model->transcript().needsRebuild());
    // The run is read from the payload, never from the frame.
    h.client->event({{"kind", "event"}, {"type", "activity"}, {"run", "a"},
                     {"payload", activityRecord("x", 1, {{"run", "other"}})}});
    EXPECT_TRUE(noActivities());
}

TEST(WorkspaceWindowEvents, ActivityIsFoldedIntoTheRunAndRaisesItsCount) {
    WindowHarness h;
    h.event("run.state", runRecord("a", "running"));
    // The record states a total of 9 although one activity is stored. The larger stated total is
    // kept, so the count can exceed the length of the array.
    h.event("activity", activityRecord("x", 3, {{"run", "a"}, {"activityCount", 9}}));
    const auto& run = h.model->transcript().runs()[0];
    ASSERT_EQ(run["activities"].size(), 1U);
    EXPECT_EQ(run["activitySequence"], 3);
    EXPECT_EQ(run["activityCount"], 9);
    // The activity marks the transcript as out of date; the rebuild itself comes later, from a
    // timer or when the window becomes active.
    EXPECT_TRUE(h.model->transcript().needsRebuild());
    h.event("activity.batch", {{"run", "a"}});
    EXPECT_EQ(h.model->transcript().runs()[0]["activities"].size(), 1U)
        << "an empty batch changes nothing";
}

TEST(WorkspaceWindowEvents, FinishedWritingActivitySchedulesAWorkspaceRefreshOnce) {
    WindowHarness h;
    h.event("run.state", runRecord("a", "running"));
    const auto writing = activityRecord("w", 2, {{"run", "a"}, {"phase", "writing"}});
    h.event("activity", writing);
    EXPECT_EQ(h.navigation.count("scheduleWorkspaceRefresh"), 1);
    // A failed command counts too: what matters is that the activity has ended, not that it
    // succeeded. Here the item type in the metadata calls for the refresh, with no writing phase
    // given.
    h.event("activity", activityRecord("c", 3, {{"run", "a"}, {"status", "failed"},
                                                {"metadata", {{"itemType", "run_command"}}}}));
    EXPECT_EQ(h.navigation.count("scheduleWorkspaceRefresh"), 2);
    // The same activity id at sequence 1, below the stored 2, is an old copy. Refreshing for it
    // would repeat the work on each replay, even though its message differs.
    h.event("activity", activityRecord("w", 1, {{"run", "a"}, {"phase", "writing"}, {"message", "old"}}));
    EXPECT_EQ(h.navigation.count("scheduleWorkspaceRefresh"), 2) << "a replay with an old seq";
    // The sequence 9 is new and the phase is writing, so the started status alone keeps the
    // refresh from being scheduled.
    h.event("activity", activityRecord("r", 9, {{"run", "a"}, {"status", "started"}, {"phase", "writing"}}));
    EXPECT_EQ(h.navigation.count("scheduleWorkspaceRefresh"), 2) << "not finished";
}

TEST(WorkspaceWindowEvents, ActivityRebuildsAreCoalescedOnVirtualTime) {
    // An empty rebuildAfter means that no passing of time brings the rebuild; it waits until the
    // window is activated.
    struct Case {
        const char* name;
        bool key, visible, minimized;
        std::optional<std::chrono::milliseconds> rebuildAfter;
    };
    const std::vector<Case> cases = {
        {"key", true, true, false, 100ms},
        {"visible in the background", false, true, false, 1000ms},
        {"minimised", false, true, true, std::nullopt},
        {"covered", false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own window and virtual clock. The view's state is set before the
        // activities, because the delay depends on it when they arrive.
        WindowHarness h;
        h.view.key = c.key;
        h.view.visible = c.visible;
        h.view.minimized = c.minimized;
        h.event("run.state", runRecord("a", "running"));
        // Counted after the run event, so that just the updates caused by the activities are
        // compared.
        const auto updates = h.view.updates.size();
        h.event("activity", activityRecord("x", 1, {{"run", "a"}}));
        h.event("activity", activityRecord("y", 2, {{"run", "a"}}));
        EXPECT_EQ(h.view.updates.size(), updates) << c.name << ": nothing at once";
        if (c.rebuildAfter) {
            // Stops one millisecond short and then takes the last one, which pins the delay from
            // both sides: for the key window nothing has been rebuilt at 99 ms, and it is done at
            // 100 ms.
            h.main.advanceBy(*c.rebuildAfter - 1ms);
            EXPECT_TRUE(h.model->transcript().needsRebuild()) << c.name;
            h.main.advanceBy(1ms);
            EXPECT_FALSE(h.model->transcript().needsRebuild()) << c.name;
            EXPECT_EQ(h.view.updates.size(), updates + 1) << c.name << ": one rebuild for both";
            EXPECT_FALSE(h.model->transcript().layoutTimerPending());
        } else {
            // Five seconds is well past the longest delay in the table, so a timer wrongly set for
            // a hidden window would have fired by now.
            h.main.advanceBy(5s);
            EXPECT_TRUE(h.model->transcript().needsRebuild()) << c.name;
            EXPECT_EQ(h.view.updates.size(), updates) << c.name;
            h.view.minimized = false;
            h.view.visible = true;
            h.view.key = true;
            // Rebuilds within the call, without the virtual clock moving on.
            h.model->refreshOnActivation();
            EXPECT_FALSE(h.model->transcript().needsRebuild()) << c.name;
            EXPECT_EQ(h.view.updates.size(), updates + 1) << c.name << ": rebuilt when key";
        }
    }
}

TEST(WorkspaceWindowEvents, CoalescedRebuildDoesNothingWhileClosing) {
    WindowHarness h;
    h.event("run.state", runRecord("a", "running"));
    h.event("activity", activityRecord("x", 1, {{"run", "a"}}));
    // Set after the activity has asked for its rebuild, so the closing state has to be respected
    // when the delay runs out, not just when the rebuild is requested.
    h.model->setClosing();
    // One second covers both the key window's delay of 100 ms and the background one of 1000 ms.
    // The mark staying set shows that the rebuild was passed over.
    h.main.advanceBy(1s);
    EXPECT_TRUE(h.model->transcript().needsRebuild());
}

TEST(WorkspaceWindowEvents, TerminalRunRestoresRejectedPromptAndShowsTheReceipt) {
    // An empty composer, one with nothing but blanks, and one with the user's text. The prompt
    // goes back into the first two; the third must not be overwritten.
    for (const std::string composer : {"", "  \n", "my own text"}) {
        WindowHarness h(true);
        h.view.composer = composer;
        h.event("run.state", runRecord("a", "failed", {{"unsentAuthRejected", true},
                                                       {"text", "build it"},
                                                       {"receipt", {{"schema", "vaveviv.receipt/v1"},
                                                                    {"turn_id", "t1"}}}}));
        EXPECT_EQ(h.view.composer, trimmedEmpty(composer) ? "build it" : composer);
        // The notice reads the same in all three cases, including the one where the composer kept
        // its own text.
        EXPECT_EQ(h.model->presentation().notice,
                  "The provider refused the credentials — your prompt has been restored to "
                  "the composer.");
        EXPECT_EQ(h.receiptBar.shown, 1);
        EXPECT_EQ(h.navigation.count("scheduleWorkspaceRefresh"), 1);
        EXPECT_EQ(h.probe.outcomes, std::vector<std::string>{"failed"});
        // Another run starting takes the notice down, so it cannot be read as being about the new
        // turn.
        h.event("run.state", runRecord("b", "running"));
        EXPECT_FALSE(h.model->presentation().noticeVisible) << "the notice was that turn's";
    }
}

TEST(WorkspaceWindowEvents, RunAcceptedFollowsTheInstructionAndReloadsConversations) {
    WindowHarness h;
    h.event("run.accepted", runRecord("a", "queued"));
    EXPECT_EQ(h.walkthrough.follows, 1);
    EXPECT_EQ(h.navigation.count("loadConversations"), 1);
    // The state alone does not say which run is meant, so no record is made and the list keeps its
    // one run.
    h.event("approval.requested", {{"state", "awaiting_approval"}});
    EXPECT_EQ(h.model->transcript().runs().size(), 1U) << "without an id the event is ignored";
}

// The conversation list is read again as a turn starts (its conversation takes its title
// from it then), once per turn; and a notice about a turn stays with its conversation.
TEST(WorkspaceWindowEvents,
     ATurnStartingReloadsTheConversationsAndATurnNoticeStaysWithItsConversation) {
    WindowHarness h;
    h.snapshot({{"seq", 0}, {"conversation", "c1"}, {"runs", Json::array()}});
    const auto before = h.navigation.count("loadConversations");
    // Being queued is not yet the start of the turn, so the list is not read again at this point.
    h.event("run.state", runRecord("a", "queued"));
    EXPECT_EQ(h.navigation.count("loadConversations"), before);
    h.event("run.state", runRecord("a", "running"));
    EXPECT_EQ(h.navigation.count("loadConversations"), before + 1) << "the turn started";
    // Returning from an approval makes the run "running" a second time. A reload on every change
    // to that state would count this as another start.
    h.event("run.state", runRecord("a", "awaiting_approval"));
    h.event("run.state", runRecord("a", "running"));
    EXPECT_EQ(h.navigation.count("loadConversations"), before + 1) << "once per turn";

    h.model->showTurnNotice("Checkpoint restored.");
    ASSERT_TRUE(h.model->presentation().noticeVisible);
    // The events above had no numbers, so the sequence is still 0 and this snapshot applies as an
    // equal one. It moves the window to c2, which is what takes the notice down.
    h.snapshot({{"seq", 0}, {"conversation", "c2"}, {"runs", Json::array()}});
    EXPECT_EQ(h.model->conversations().currentConversation(), "c2");
    EXPECT_FALSE(h.model->presentation().noticeVisible) << "it was about the conversation left";
}

TEST(WorkspaceWindowEvents, OtherEventTypes) {
    WindowHarness h;
    // With no message in the payload, a fixed text is shown in its place.
    h.event("runtime.error", Json::object());
    EXPECT_EQ(h.model->presentation().notice, "Runtime state is unknown");
    h.event("runtime.error", {{"message", "Disk full."}});
    EXPECT_EQ(h.model->presentation().notice, "Disk full.");
    // The first event sets revision 4 and refreshes the tasks, the second brings nothing new, and
    // the third is ignored because its revision is text, not a number. That leaves one refresh out
    // of three events.
    h.event("project.tasks_updated", {{"revision", 4}});
    h.event("project.tasks_updated", {{"revision", 4}});
    h.event("project.tasks_updated", {{"revision", "5"}});
    EXPECT_EQ(h.model->taskContext().projectTaskRevision(), 4);
    EXPECT_EQ(h.navigation.count("refreshProjectTasks"), 1);
    h.event("models.changed", {{"provider", "openai"}, {"model", "gpt-5"}, {"revision", 2}});
    EXPECT_EQ(h.model->modelRow().presentation().buttonTitle, "gpt-5");
    // A model that is not text is not taken, so the button keeps the last good name.
    h.event("models.changed", {{"model", 3}});
    EXPECT_EQ(h.model->modelRow().presentation().buttonTitle, "gpt-5");
    // A payload that is not an object, and below it an event type the window has no use for, must
    // both pass without adding a run.
    h.client->event({{"kind", "event"}, {"type", "run.state"}, {"payload", "text"}});
    h.event("deprecation.notice", {{"message", "x"}});
    EXPECT_TRUE(h.model->transcript().runs().empty());
}

// Run merge and retention.

TEST(WorkspaceWindowRuns, MergeRespectsRevisionsAndKeepsPlaces) {
    WindowHarness h;
    h.model->transcript().mergeRun(runRecord("a", "running", {{"revision", 5}, {"text", "five"}}));
    h.model->transcript().mergeRun(runRecord("b", "running"));
    // A copy, not a reference, so the comparison after the next merge is against the list as it
    // was.
    const auto before = h.model->transcript().runs();
    h.model->transcript().mergeRun(runRecord("a", "completed", {{"revision", 3}}));
    EXPECT_EQ(h.model->transcript().runs(), before) << "revision 3 over 5 changes nothing";
    h.model->transcript().mergeRun(
        runRecord("a", "completed", {{"revision", 5}, {"text", "again"}}));
    EXPECT_EQ(runIds(h), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(h.model->transcript().runs()[0]["state"], "completed")
        << "5 over 5 replaces in place";
    EXPECT_EQ(h.model->transcript().runs()[0]["text"], "again");

    // The stored b has no revision, so one that brings revision 4 replaces it. From then on a
    // record without a revision counts as older, which is why "failed" below does not take hold.
    h.model->transcript().mergeRun(runRecord("b", "completed", {{"revision", 4}}));
    EXPECT_EQ(h.model->transcript().runs()[1]["state"], "completed")
        << "a revision over none is taken";
    h.model->transcript().mergeRun(runRecord("b", "failed"));
    EXPECT_EQ(h.model->transcript().runs()[1]["state"], "completed")
        << "none over 4 keeps the stored entries";

    const auto same = h.model->transcript().runs();
    // An empty object, an id that is a number, and a record with no id: without a text id there is
    // nothing to merge by, so the list must stay untouched.
    for (const Json& bad : {Json::object(), Json{{"id", 3}}, Json{{"state", "running"}}}) {
        h.model->transcript().mergeRun(bad);
        EXPECT_EQ(h.model->transcript().runs(), same) << bad;
    }
}

TEST(WorkspaceWindowRuns, ThirteenthFinishedRunRemovesTheOldestFinishedOne) {
    WindowHarness h;
    // Unfinished runs do not count towards the limit of twelve finished ones. Two of them and f0
    // to f11 make the 14 runs checked below.
    h.model->transcript().mergeRun(runRecord("live-first", "running"));
    for (int i = 0; i < 12; ++i)
        h.model->transcript().mergeRun(runRecord("f" + std::to_string(i), "completed"));
    h.model->transcript().mergeRun(runRecord("live-middle", "queued"));
    EXPECT_EQ(h.model->transcript().runs().size(), 14U);
    // The thirteenth finished run pushes out f0, so the size stays at 14: live-first at 0, f1 to
    // f11 at 1 to 11, live-middle at 12 and f12 at 13.
    h.model->transcript().mergeRun(runRecord("f12", "failed"));
    auto ids = runIds(h);
    EXPECT_EQ(ids.size(), 14U);
    EXPECT_EQ(ids.front(), "live-first");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "f0"), 0);
    EXPECT_EQ(ids[1], "f1");
    EXPECT_EQ(ids[12], "live-middle");
    EXPECT_EQ(ids.back(), "f12");

    // The first run finishes late: twelve finished runs stand after it, so it goes at once.
    h.model->transcript().mergeRun(runRecord("live-first", "completed"));
    ids = runIds(h);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "live-first"), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "live-middle"), 1);
}

TEST(WorkspaceWindowRuns, NewRecordIsBoundedWhenStored) {
    WindowHarness h;
    Json activities = Json::array();
    for (int i = 1; i <= 130; ++i) activities.push_back(activityRecord("a" + std::to_string(i), i));
    // Has no sequence, unlike the 130 before it, and must not take up one of the stored places.
    activities.push_back(Json{{"activityId", "broken"}});
    h.model->transcript().mergeRun(runRecord("r", "running", {{"activities", activities}}));
    const auto& run = h.model->transcript().runs()[0];
    EXPECT_EQ(run["activities"].size(), 120U);
    // Of the 130 usable activities the last 120 are kept, so the first 10 go and the array begins
    // with a11. Had the broken entry been stored as well, it would begin with a12.
    EXPECT_EQ(run["activities"][0]["activityId"], "a11");
    // The count stands for the activities seen, not those stored, so it does not shrink to 120
    // with the array.
    EXPECT_GE(run["activityCount"].get<int>(), 130);
    EXPECT_EQ(run["activitySequence"], 130);
}

} // namespace
