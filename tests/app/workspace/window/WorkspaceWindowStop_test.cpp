// ctest-labels: s18
// Stop, Force Stop after five unconfirmed seconds, stop-and-send and reconnect, on virtual time
// with a fake client whose process handle records what it was sent.
#include <gtest/gtest.h>

#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;

// Passing this set to connect() gives the fake the workspace-stop capability; the model then stops
// with one task.cancelAll and waits for its reply. Without it, stopping falls back to a
// task.cancel per unfinished run.
const std::set<std::string> kWorkspaceStop = {"workspace-stop"};

TEST(WorkspaceWindowStop, ASecondPressWhileStoppingSendsNothing) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.model->stop();
    // Four seconds keeps the second press short of the five at which the same stop() call becomes
    // a force stop and ends the connection.
    h.main.advanceBy(4s);
    h.model->stop();
    ASSERT_EQ(h.sentOf("task.cancelAll").size(), 1u);
    EXPECT_EQ(h.sentOf("task.cancelAll")[0]->params, Json::object());
    EXPECT_TRUE(h.model->cancelRequested());
    EXPECT_FALSE(h.model->stopEnabled()) << "Stop is disabled while a stop is in progress";
}

TEST(WorkspaceWindowStop, WithoutWorkspaceStopEachUnfinishedRunIsCancelledInOrder) {
    RunControlHarness h;
    h.connect();
    // Of six records, three may be cancelled: r1, r2 and r3 are running, queued and awaiting
    // approval, so none has finished. The completed run is passed over for its state, the " \t" id
    // for being blank, and the last record for having no id at all.
    h.showRuns({runRecord("r1", "running"), runRecord("done", "completed"),
                runRecord("r2", "queued"), runRecord(" \t", "running"),
                runRecord("r3", "awaiting_approval"), Json{{"state", "running"}}});
    h.model->stop();
    std::vector<std::string> cancelled;
    for (const auto* sent : h.sentOf("task.cancel")) {
        EXPECT_EQ(sent->params.size(), 1u) << sent->params.dump();
        cancelled.push_back(sent->params.value("run", ""));
    }
    EXPECT_EQ(cancelled, (std::vector<std::string>{"r1", "r2", "r3"}))
        << "a blank or missing run id is never sent";
    EXPECT_TRUE(h.sentOf("task.cancelAll").empty());
    EXPECT_TRUE(h.model->stopAcknowledged()) << "no acknowledgement comes without workspace-stop";
}

TEST(WorkspaceWindowStop, WithWorkspaceStopOneCancelAllWhateverTheRuns) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running"), runRecord("r2", "queued"), runRecord("r3", "running")});
    h.model->stop();
    // Comparing the whole list also shows that no task.cancel went out beside the task.cancelAll.
    // The first two requests were there before stop().
    EXPECT_EQ(
        h.client->methods(),
        (std::vector<std::string>{"agentSwarm.settings", "task.deferStatus", "task.cancelAll"}));
    EXPECT_FALSE(h.model->stopAcknowledged());
}

// Takes one stop per case to the five second mark. What arms Force Stop is work left at that
// moment: a run that has not ended, or a worker still alive while the window closes. An
// acknowledged stop whose runs ended leaves the button as Stop.
TEST(WorkspaceWindowStop, ForceStopIsArmedAtFiveSecondsOnlyWithWorkLeft) {
    struct Case {
        const char* name;
        bool finishRunsFirst;
        bool closingWithoutRuns;
        bool armed;
    };
    const std::vector<Case> cases = {
        {"work still running", false, false, true},
        {"every run ended and the stop was acknowledged", true, false, false},
        {"closing with the worker alive and no run", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunControlHarness h;
        h.connect(kWorkspaceStop);
        if (c.closingWithoutRuns) {
            h.model->setClosing();
        } else {
            h.showRuns({runRecord("r1", "running")});
        }
        h.model->stop();
        if (c.finishRunsFirst) {
            // Three steps finish a stop, in this order: the run ends, the engine acknowledges
            // task.cancelAll, and the snapshot that the model requests on that acknowledgement
            // completes.
            h.event("run.state", runRecord("r1", "cancelled"), 2);
            h.client->reply("task.cancelAll", Json::object());
            h.client->completeSnapshots();
        }
        // 4999 ms and then 1 ms put the clock at exactly 5000 ms, which pins the boundary: not
        // armed just before five seconds, armed at five.
        h.main.advanceBy(4999ms);
        EXPECT_FALSE(h.model->forceAvailable());
        h.main.advanceBy(1ms);
        EXPECT_EQ(h.model->forceAvailable(), c.armed);
        EXPECT_EQ(h.model->stopTitle(), c.armed ? "Force Stop" : "Stop");
        if (c.armed) { EXPECT_TRUE(h.model->stopEnabled()); }
        if (c.finishRunsFirst) { EXPECT_FALSE(h.model->cancelRequested()); }
    }
}

TEST(WorkspaceWindowStop, ForceStopKillsTheWorkerTreeFailsTheClientAndSaysSo) {
    for (const bool workerRunning : {true, false}) {
        SCOPED_TRACE(workerRunning ? "worker running" : "worker gone");
        RunControlHarness h;
        h.connect(kWorkspaceStop);
        h.showRuns({runRecord("r1", "running")});
        h.view.composer = "follow up";
        h.model->stopAndSend();
        h.main.advanceBy(5s);
        ASSERT_TRUE(h.model->forceAvailable());
        // Changed after Force Stop was armed, so the wait is the same in both rounds and just the
        // final press meets a worker that is gone. forceStopWorker() then returns false and counts
        // nothing.
        h.client->running = workerRunning;
        h.model->stop();
        EXPECT_EQ(h.client->forceStops, workerRunning ? 1 : 0)
            << "signals go through the handle only while the worker runs";
        EXPECT_TRUE(h.client->closed());
        EXPECT_EQ(h.model->connection(), "Disconnected · Connection closed.");
        EXPECT_EQ(h.model->presentation().notice,
                  "Force Stop interrupted ZIVI. Existing edits remain; remote effects may be "
                  "unknown.");
        EXPECT_FALSE(h.model->stopThenSend());
        EXPECT_TRUE(h.model->cancelRequested()) << "the stop state stays until reconnection";
        EXPECT_EQ(h.view.composer, "follow up");
    }
}

// A refusal on a live connection ends the attempt, so the model goes back to how it was before the
// press: no send waiting, no cancellation, and an enabled Stop button.
TEST(WorkspaceWindowStop, AFailedCancelWhileConnectedAbandonsTheStop) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.view.composer = "next";
    h.model->stopAndSend();
    ASSERT_TRUE(h.model->stopThenSend());
    h.client->replyFailure("task.cancelAll", "The input queue is full.");
    EXPECT_EQ(h.model->presentation().notice, "The input queue is full.");
    EXPECT_FALSE(h.model->stopThenSend());
    EXPECT_FALSE(h.model->cancelRequested());
    EXPECT_TRUE(h.model->stopAcknowledged());
    EXPECT_EQ(h.model->stopTitle(), "Stop");
    EXPECT_TRUE(h.model->stopEnabled());
    // Ten seconds is past the point where the stop's five second timer was due, so a timer still
    // tied to that stop would have armed Force Stop by now.
    h.main.advanceBy(10s);
    EXPECT_FALSE(h.model->forceAvailable()) << "the watchdog of an abandoned stop does nothing";
}

// fail() marks the client unready and closed before it fails the waiting task.cancelAll, so the
// model meets this failure without a connection. It cannot tell whether the work stopped, and
// keeps the stop unacknowledged instead of abandoning it.
TEST(WorkspaceWindowStop, ACancelFailedWithTheConnectionKeepsTheStopUntilReconnection) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.model->stop();
    h.client->fail("Disconnected · ZIVI stopped.");
    EXPECT_TRUE(h.model->cancelRequested());
    EXPECT_FALSE(h.model->stopAcknowledged());
}

TEST(WorkspaceWindowStop, ACancelAllReplyAfterAReconnectionIsIgnored) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.model->stop();
    auto old = h.client;
    // reconnect() does not replace a client whose worker still runs, and fail() leaves this flag
    // as it is, so the test has to clear it.
    old->running = false;
    h.client->fail("Disconnected · ZIVI stopped.");
    h.model->reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    const int snapshotsBefore = old->snapshots;
    // The old client's pending table was failed already; a stray late success changes nothing.
    old->sent.back().answered = false;
    // Clearing the answered mark lets reply() find the old task.cancelAll again. An accepted
    // acknowledgement would ask for a snapshot, so the unchanged count shows that this one was
    // dropped.
    old->reply("task.cancelAll", Json::object());
    EXPECT_EQ(old->snapshots, snapshotsBefore);
    EXPECT_FALSE(h.model->cancelRequested());
    EXPECT_TRUE(h.model->stopAcknowledged());
}

// Puts one obstacle after another in the way of the send: unfinished runs, the acknowledgement,
// its snapshot, a submission in flight, and a run that was not part of the stop.
TEST(WorkspaceWindowStop, StopAndSendSendsOnlyOnceEveryStoppedRunEndedAndNoWorkIsLeft) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running"), runRecord("r2", "queued")});
    h.view.composer = "  do this instead \n";
    h.model->stopAndSend();
    ASSERT_TRUE(h.model->stopThenSend());
    // The pair holds the trimmed draft and the ids of the runs that were unfinished at the press.
    EXPECT_EQ(h.model->stopThenSend()->first, "do this instead");
    EXPECT_EQ(h.model->stopThenSend()->second, (std::set<std::string>{"r1", "r2"}));

    h.event("run.state", runRecord("r1", "cancelled"), 2);
    h.event("run.state", runRecord("r2", "cancelled"), 3);
    EXPECT_TRUE(h.sentOf("task.submit").empty()) << "the stop is not acknowledged yet";

    h.client->reply("task.cancelAll", Json::object());
    // The acknowledgement alone does not release the send: the model first asks for a snapshot
    // with afterPending set and waits for it to complete.
    ASSERT_EQ(h.client->snapshotWaiters.size(), 1u);
    EXPECT_TRUE(h.client->snapshotWaiters[0].afterPending);
    h.model->setPendingRequest(std::string("other"));
    h.client->completeSnapshots();
    EXPECT_TRUE(h.sentOf("task.submit").empty()) << "a submission in flight is work";

    // Clearing the pending request sends nothing by itself; the model looks again when a run event
    // arrives. That event starts r3, which was not among the stopped runs yet still counts as
    // work, so its completion is what releases the send.
    h.model->setPendingRequest(std::nullopt);
    h.event("run.state", runRecord("r3", "running"), 4);
    EXPECT_TRUE(h.sentOf("task.submit").empty()) << "another run still works";
    h.event("run.state", runRecord("r3", "completed"), 5);
    ASSERT_EQ(h.sentOf("task.submit").size(), 1u);
    EXPECT_EQ(h.sentOf("task.submit")[0]->params.value("text", ""), "do this instead");
    EXPECT_FALSE(h.model->stopThenSend());
    EXPECT_FALSE(h.model->cancelRequested());
    EXPECT_FALSE(h.model->cancellationToken());
}

// An interrupted run has ended without telling how far it got, so the waiting send is dropped even
// though the stop was acknowledged and the snapshot completed. The draft stays in the composer.
TEST(WorkspaceWindowStop, AnInterruptedStoppedRunCancelsTheSend) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.view.composer = "next";
    h.model->stopAndSend();
    h.client->reply("task.cancelAll", Json::object());
    h.event("run.state", runRecord("r1", "interrupted"), 2);
    h.client->completeSnapshots();
    EXPECT_TRUE(h.sentOf("task.submit").empty());
    EXPECT_FALSE(h.model->stopThenSend());
    EXPECT_EQ(h.model->presentation().notice,
              "The stopping boundary is unknown. Review the interrupted run before sending your "
              "preserved draft.");
    EXPECT_EQ(h.view.composer, "next");
}

TEST(WorkspaceWindowStop, StopAndSendWithoutUnfinishedRunsIsAnOrdinarySend) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "completed")});
    h.view.composer = " send me ";
    h.model->stopAndSend();
    EXPECT_TRUE(h.sentOf("task.cancelAll").empty());
    ASSERT_EQ(h.sentOf("task.submit").size(), 1u);
    EXPECT_EQ(h.sentOf("task.submit")[0]->params.value("text", ""), "send me");
}

// Every case has a running run and changes a single condition. The refusal must come before the
// cancel, or the work would be stopped with nothing to send after it.
TEST(WorkspaceWindowStop, StopAndSendRefusesWhatCannotBeSent) {
    struct Case {
        const char* name;
        std::string text;
        bool marked;
        bool pending;
        bool ready;
    };
    // The second text is 16001 characters, one over the 16000 that the fake gives as its
    // instruction limit.
    const std::vector<Case> cases = {
        {"empty after trimming", " \n\t", false, false, true},
        {"over the instruction limit", std::string(16001, 'x'), false, false, true},
        {"an input composition", "next", true, false, true},
        {"a submission in flight", "next", false, true, true},
        {"disconnected", "next", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunControlHarness h;
        h.connect(kWorkspaceStop);
        h.showRuns({runRecord("r1", "running")});
        h.view.composer = c.text;
        h.view.markedText = c.marked;
        if (c.pending) h.model->setPendingRequest(std::string("p"));
        h.client->ready = c.ready;
        const auto before = h.client->sent.size();
        h.model->stopAndSend();
        EXPECT_EQ(h.client->sent.size(), before);
        EXPECT_FALSE(h.model->stopThenSend());
    }
}

TEST(WorkspaceWindowReconnect, CheckStatusAsksTheEngineOnceInsteadOfReconnecting) {
    RunControlHarness h;
    h.connect();
    h.model->setUncertainSubmission(vaveviv::core::WorkspaceDraftSubmission{"s1", "t", {}});
    h.model->reconnect();
    EXPECT_TRUE(h.madeClients.empty());
}

TEST(WorkspaceWindowReconnect, ReplacesTheClientAndResetsThePerConnectionState) {
    RunControlHarness h;
    h.connect({"workspace-stop", "queue-remove"});
    h.showRuns({runRecord("r1", "running"), runRecord("q1", "queued"),
                vaveviv::testing::awaitingApproval("r2", "op-1")},
               7);
    h.model->removeQueued({"q1", "do q1", 0});
    ASSERT_TRUE(h.model->resolveApproval(*h.model->currentApproval(), "allow"));
    h.model->stop();
    h.main.advanceBy(5s);
    ASSERT_TRUE(h.model->forceAvailable());
    const auto context = h.model->sessionContextID();
    const auto oldSerial = h.model->clientSerial();

    h.model->reconnect();
    EXPECT_TRUE(h.madeClients.empty()) << "a running worker is not replaced";

    // The worker dies; the replies to the removal and the decision never come.
    auto old = h.client;
    // Set by hand rather than through fail(), which would fail the waiting requests and so settle
    // the removal and the decision. They have to stay unanswered to show that reconnect() clears
    // them.
    old->ready = false;
    old->running = false;
    old->callbacks.onConnection("Disconnected · ZIVI stopped.");
    old->exit();
    ASSERT_TRUE(h.model->stopped());
    ASSERT_FALSE(h.model->removingQueued().empty());
    // Copied now because reconnect() empties the old client's callbacks; the copy lets the test
    // deliver an event that arrives too late.
    const auto oldOnEvent = old->callbacks.onEvent;
    h.model->reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    auto fresh = h.madeClients[0];
    EXPECT_EQ(fresh->starts, (std::vector<std::string>{"/work/folder"}));
    EXPECT_FALSE(old->callbacks.onEvent) << "the old client was detached";
    EXPECT_TRUE(fresh->callbacks.onEvent);
    EXPECT_NE(h.model->clientSerial(), oldSerial);
    EXPECT_NE(h.model->sessionContextID(), context);
    EXPECT_FALSE(h.model->decidingApproval());
    EXPECT_FALSE(h.model->approvalFailure());
    EXPECT_FALSE(h.model->stopped());
    // The new session counts its events from 1, so the old count of 7 must go or its first events
    // would look outdated.
    EXPECT_EQ(h.model->sequence(), 0);
    EXPECT_FALSE(h.model->cancelRequested());
    EXPECT_TRUE(h.model->stopAcknowledged());
    EXPECT_FALSE(h.model->cancellationToken());
    EXPECT_FALSE(h.model->forceAvailable());
    EXPECT_EQ(h.model->stopTitle(), "Stop");
    EXPECT_TRUE(h.model->removingQueued().empty()) << "no entry stays disabled for good";
    EXPECT_TRUE(h.model->recovering());
    EXPECT_TRUE(h.model->presentation().reconnectHidden);
    EXPECT_EQ(h.model->transcript().runs().size(), 3u) << "the runs are kept";

    // Nothing of the old client reaches the window; the new session's first event does.
    const auto rows = h.model->transcript().runs();
    // 8 is the number that would follow the 7 of the old session, so the number gives no reason to
    // refuse this event. It has to be ignored because its client was replaced.
    oldOnEvent({{"kind", "event"},
                {"type", "run.state"},
                {"seq", 8},
                {"payload", runRecord("r1", "completed")}});
    old->reply("task.cancel", Json::object());
    old->reply("approval.resolve", Json::object());
    EXPECT_FALSE(h.model->decidingApproval());
    EXPECT_EQ(h.model->transcript().runs(), rows);
    fresh->event({{"kind", "event"},
                  {"type", "run.state"},
                  {"seq", 1},
                  {"payload", runRecord("r1", "completed")}});
    EXPECT_EQ(h.model->sequence(), 1);
    EXPECT_EQ(*vaveviv::core::jsonText(h.model->transcript().runs()[0], "state"), "completed");

    fresh->connect();
    EXPECT_EQ(h.model->presentation().notice,
              "Reconnected. Recorded history is restored; no work was restarted.");
}

// The first snapshot from the new client decides the notice. If it brings the earlier run back,
// history counts as restored; if it shows another conversation without runs, the old runs stay
// visible as rows marked as the previous engine's.
TEST(WorkspaceWindowReconnect, TheNoticeSaysWhetherTheNewEngineKnowsTheConversation) {
    struct Case {
        const char* name;
        const char* conversation; // of the new engine's first snapshot
        std::vector<Json> runs;
        const char* notice;
        bool previousShown;
    };
    const std::vector<Case> cases = {
        {"the same engine's history is back", "c1", {runRecord("r1", "completed")},
         "Reconnected. Recorded history is restored; no work was restarted.", false},
        {"a new engine knows nothing of it", "fresh", {},
         "Reconnected to a new engine. The earlier conversation could not be restored; your "
         "files are unchanged.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunControlHarness h;
        h.connect();
        h.showRuns({runRecord("r1", "completed", {{"response", "done"}})});
        h.client->ready = false;
        h.client->running = false;
        h.client->exit();
        h.model->reconnect();
        ASSERT_EQ(h.madeClients.size(), 1u);
        auto fresh = h.madeClients[0];
        // Delivered before connect(), so that the model knows the conversation by the time the
        // connection is reported.
        fresh->event({{"kind", "snapshot"},
                      {"payload", {{"conversation", c.conversation}, {"seq", 1}, {"runs", c.runs}}}});
        fresh->connect();
        EXPECT_EQ(h.model->presentation().notice, c.notice);
        const auto* banner = h.rowById("previous-engine");
        const auto* old = h.rowById("previous-engine-r1-user");
        EXPECT_EQ(banner != nullptr, c.previousShown);
        EXPECT_EQ(old != nullptr, c.previousShown);
        if (!c.previousShown) continue;
        EXPECT_EQ(old->title, "You · previous engine");
        EXPECT_EQ(old->text, "do r1");
        EXPECT_FALSE(old->runID) << "nothing of a gone engine's run can be acted on";
        EXPECT_TRUE(h.rowById("previous-engine-r1-result"));

        // Sending a new message ends the old transcript's stay.
        h.view.composer = "next";
        h.model->submit();
        EXPECT_FALSE(h.rowById("previous-engine"));
        EXPECT_FALSE(h.rowById("previous-engine-r1-user"));
        EXPECT_TRUE(h.model->transcript().previousEngineRuns().empty());
    }
}

TEST(WorkspaceWindowReconnect, NothingHappensWhileClosing) {
    RunControlHarness h;
    h.connect();
    // With no running worker, the closing state is what is left to hold reconnect() back.
    h.client->running = false;
    h.model->setClosing();
    h.model->reconnect();
    EXPECT_TRUE(h.madeClients.empty());
}

} // namespace
