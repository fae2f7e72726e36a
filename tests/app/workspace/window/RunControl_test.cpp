// ctest-labels: s18
// Stop, Force Stop after five unconfirmed seconds, stop-and-send and reconnect, on virtual time
// with a fake client whose process handle records what it was sent.
#include <gtest/gtest.h>

#include "drafts/SubmissionControllerTestAccess.hpp"
#include <algorithm>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/window/RunControl.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::core::SubmissionControllerTestAccess;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;

// With this capability a stop is one task.cancelAll that the engine acknowledges; without it, run
// control sends a task.cancel for each run.
const std::set<std::string> kWorkspaceStop = {"workspace-stop"};

TEST(WorkspaceWindowStop, ASecondPressWhileStoppingSendsNothing) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.model->runControl().stop();
    // Four seconds is still inside the five-second delay. One second later the same press would be
    // a Force Stop instead of a press that does nothing.
    h.main.advanceBy(4s);
    h.model->runControl().stop();
    ASSERT_EQ(h.sentOf("task.cancelAll").size(), 1u);
    // The request carries an empty object, not null and not a list of runs.
    EXPECT_EQ(h.sentOf("task.cancelAll")[0]->params, Json::object());
    EXPECT_TRUE(h.model->runControl().cancelRequested());
    EXPECT_FALSE(h.model->runControl().stopEnabled())
        << "Stop is disabled while a stop is in progress";
}

TEST(WorkspaceWindowStop, TheMenuItemAndThePaletteEntryAreOneRowThatStopsOnce) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    const auto* item = vaveviv::testing::menuItem("Stop ZIVI");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->command, "runControl.stop");
    const auto actions = h.model->commands().buildActions();
    const auto at = vaveviv::testing::indexOf(actions, "Stop All Work");
    ASSERT_GE(at, 0);
    // The index was checked to be zero or more first, because a negative one would turn into a
    // huge unsigned value in this cast.
    actions[static_cast<std::size_t>(at)].perform();
    // run returns true although this second stop sends nothing: the result says that the command
    // was accepted, not that a request went out.
    EXPECT_TRUE(h.model->commands().run(item->command, {}));
    EXPECT_EQ(h.sentOf("task.cancelAll").size(), 1u);
}

TEST(WorkspaceWindowStop, WithoutWorkspaceStopEachUnfinishedRunIsCancelledInOrder) {
    RunControlHarness h;
    h.connect();
    // Six records of which three qualify: "done" has already ended, one id is only white space and
    // the last record has no id. The blank and the missing id belong to running records, so it is
    // the id and not the state that keeps them out.
    h.showRuns({runRecord("r1", "running"), runRecord("done", "completed"),
                runRecord("r2", "queued"), runRecord(" \t", "running"),
                runRecord("r3", "awaiting_approval"), Json{{"state", "running"}}});
    h.model->runControl().stop();
    std::vector<std::string> cancelled;
    for (const auto* sent : h.sentOf("task.cancel")) {
        // Exactly one parameter, the run id, goes with each cancel.
        EXPECT_EQ(sent->params.size(), 1u) << sent->params.dump();
        cancelled.push_back(sent->params.value("run", ""));
    }
    EXPECT_EQ(cancelled, (std::vector<std::string>{"r1", "r2", "r3"}))
        << "a blank or missing run id is never sent";
    EXPECT_TRUE(h.sentOf("task.cancelAll").empty());
    // There is no cancelAll reply to wait for on this path, so the stop counts as acknowledged
    // straight away.
    EXPECT_TRUE(h.model->runControl().stopAcknowledged())
        << "no acknowledgement comes without workspace-stop";
}

TEST(WorkspaceWindowStop, WithWorkspaceStopOneCancelAllWhateverTheRuns) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running"), runRecord("r2", "queued"), runRecord("r3", "running")});
    h.model->runControl().stop();
    // The list covers the whole life of the client. The first two requests belong to the window's
    // start; the stop itself adds just the last, although three runs are unfinished.
    EXPECT_EQ(
        h.client->methods(),
        (std::vector<std::string>{"agentSwarm.settings", "task.deferStatus", "task.cancelAll"}));
    EXPECT_FALSE(h.model->runControl().stopAcknowledged());
}

TEST(WorkspaceWindowStop, ForceStopIsArmedAtFiveSecondsOnlyWithWorkLeft) {
    // Each case chooses what is left when the delay ends. Force Stop needs either unfinished work
    // or a closing window whose worker still lives, so the third case is armed without having
    // shown a single run.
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
        h.model->runControl().stop();
        if (c.finishRunsFirst) {
            // The stop is complete only after three things: the run has ended, the engine has
            // acknowledged, and the snapshot asked for after the acknowledgement has arrived. With
            // sequence 2 the event follows the snapshot's 1.
            h.event("run.state", runRecord("r1", "cancelled"), 2);
            h.client->reply("task.cancelAll", Json::object());
            h.client->completeSnapshots();
        }
        // 4999 ms and then 1 ms more pin the boundary: nothing may show before exactly five
        // seconds.
        h.main.advanceBy(4999ms);
        EXPECT_FALSE(h.model->runControl().forceAvailable());
        h.main.advanceBy(1ms);
        EXPECT_EQ(h.model->runControl().forceAvailable(), c.armed);
        EXPECT_EQ(h.model->runControl().stopTitle(), c.armed ? "Force Stop" : "Stop");
        if (c.armed) {
            // Stop was disabled while the stop was in progress, so arming has to enable the button
            // again or Force Stop could not be pressed.
            EXPECT_TRUE(h.model->runControl().stopEnabled());
        }
        if (c.finishRunsFirst) {
            EXPECT_FALSE(h.model->runControl().cancelRequested());
        }
    }
}

TEST(WorkspaceWindowStop, ForceStopKillsTheWorkerTreeFailsTheClientAndSaysSo) {
    for (const bool workerRunning : {true, false}) {
        SCOPED_TRACE(workerRunning ? "worker running" : "worker gone");
        RunControlHarness h;
        h.connect(kWorkspaceStop);
        h.showRuns({runRecord("r1", "running")});
        h.view.composer = "follow up";
        // stopAndSend rather than stop, so that a text is waiting to be sent. Force Stop has to
        // drop that pending send and yet leave the draft in the composer.
        h.model->runControl().stopAndSend();
        h.main.advanceBy(5s);
        ASSERT_TRUE(h.model->runControl().forceAvailable());
        // Changed only after Force Stop was armed, so both rounds reach the second press in the
        // same state and differ only in whether there is a process left to signal.
        h.client->running = workerRunning;
        h.model->runControl().stop();
        EXPECT_EQ(h.client->forceStops, workerRunning ? 1 : 0)
            << "signals go through the handle only while the worker runs";
        // The client is closed in both rounds, even when no signal was sent.
        EXPECT_TRUE(h.client->closed());
        EXPECT_EQ(h.model->connection(), "Disconnected · Connection closed.");
        EXPECT_EQ(h.model->presentation().notice,
                  "Force Stop interrupted ZIVI. Existing edits remain; remote effects may be "
                  "unknown.");
        EXPECT_FALSE(h.model->runControl().stopThenSend());
        EXPECT_TRUE(h.model->runControl().cancelRequested())
            << "the stop state stays until reconnection";
        EXPECT_EQ(h.view.composer, "follow up");
    }
}

TEST(WorkspaceWindowStop, AFailedCancelWhileConnectedAbandonsTheStop) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.view.composer = "next";
    h.model->runControl().stopAndSend();
    ASSERT_TRUE(h.model->runControl().stopThenSend());
    // The connection still stands here, so the engine is known to have refused the stop. Run
    // control shows the error and goes back to its resting state, in which stopAcknowledged is
    // true because no stop is waiting.
    h.client->replyFailure("task.cancelAll", "The input queue is full.");
    EXPECT_EQ(h.model->presentation().notice, "The input queue is full.");
    EXPECT_FALSE(h.model->runControl().stopThenSend());
    EXPECT_FALSE(h.model->runControl().cancelRequested());
    EXPECT_TRUE(h.model->runControl().stopAcknowledged());
    EXPECT_EQ(h.model->runControl().stopTitle(), "Stop");
    EXPECT_TRUE(h.model->runControl().stopEnabled());
    // r1 is still running, so unfinished work alone would have armed Force Stop at five seconds.
    // Ten seconds without it show that the timer was tied to the stop that was given up.
    h.main.advanceBy(10s);
    EXPECT_FALSE(h.model->runControl().forceAvailable())
        << "the watchdog of an abandoned stop does nothing";
}

TEST(WorkspaceWindowStop, ACancelFailedWithTheConnectionKeepsTheStopUntilReconnection) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.model->runControl().stop();
    // The pending cancelAll fails here too, but because the connection went. Whether the engine
    // took the stop is then unknown, so the stop state is kept, unlike after a refusal on a live
    // connection.
    h.client->fail("Disconnected · ZIVI stopped.");
    EXPECT_TRUE(h.model->runControl().cancelRequested());
    EXPECT_FALSE(h.model->runControl().stopAcknowledged());
}

TEST(WorkspaceWindowStop, ACancelAllReplyAfterAReconnectionIsIgnored) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.model->runControl().stop();
    auto old = h.client;
    // Reconnecting is refused while the worker runs, so it has to be gone before reconnect is
    // called.
    old->running = false;
    h.client->fail("Disconnected · ZIVI stopped.");
    h.model->runControl().reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    const int snapshotsBefore = old->snapshots;
    // The old client's pending table was failed already; a stray late success changes nothing.
    old->sent.back().answered = false;
    // Marking the request as unanswered lets the fake deliver a second reply to it. Had run
    // control accepted that reply, it would have asked the old client for a snapshot, which is why
    // the snapshot count is compared.
    old->reply("task.cancelAll", Json::object());
    EXPECT_EQ(old->snapshots, snapshotsBefore);
    EXPECT_FALSE(h.model->runControl().cancelRequested());
    EXPECT_TRUE(h.model->runControl().stopAcknowledged());
}

TEST(WorkspaceWindowStop, StopAndSendSendsOnlyOnceEveryStoppedRunEndedAndNoWorkIsLeft) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running"), runRecord("r2", "queued")});
    h.view.composer = "  do this instead \n";
    h.model->runControl().stopAndSend();
    ASSERT_TRUE(h.model->runControl().stopThenSend());
    EXPECT_EQ(h.model->runControl().stopThenSend()->first, "do this instead");
    // The second part holds the ids of the runs that were unfinished at the moment of the press.
    // The text waits for these to end, whatever runs turn up later.
    EXPECT_EQ(h.model->runControl().stopThenSend()->second, (std::set<std::string>{"r1", "r2"}));

    // The conditions for sending are met one at a time from here on: first the stopped runs end,
    // then the engine acknowledges, then the submission in flight goes, and last the unrelated run
    // r3 ends. After each step but the last nothing may have been submitted.
    h.event("run.state", runRecord("r1", "cancelled"), 2);
    h.event("run.state", runRecord("r2", "cancelled"), 3);
    EXPECT_TRUE(h.sentOf("task.submit").empty()) << "the stop is not acknowledged yet";

    h.client->reply("task.cancelAll", Json::object());
    ASSERT_EQ(h.client->snapshotWaiters.size(), 1u);
    // The acknowledgement alone is not enough; it leads to a snapshot request marked afterPending,
    // and the stop goes on waiting for that snapshot.
    EXPECT_TRUE(h.client->snapshotWaiters[0].afterPending);
    // Set before the snapshot completes, so that the check made on its arrival finds a submission
    // still in flight.
    SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), std::string("other"));
    h.client->completeSnapshots();
    EXPECT_TRUE(h.sentOf("task.submit").empty()) << "a submission in flight is work";

    SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), std::nullopt);
    // r3 is not among the stopped runs, yet it holds the text back, because the window as a whole
    // must have no work left. Its end at sequence 5 is what lets the text go.
    h.event("run.state", runRecord("r3", "running"), 4);
    EXPECT_TRUE(h.sentOf("task.submit").empty()) << "another run still works";
    h.event("run.state", runRecord("r3", "completed"), 5);
    ASSERT_EQ(h.sentOf("task.submit").size(), 1u);
    EXPECT_EQ(h.sentOf("task.submit")[0]->params.value("text", ""), "do this instead");
    EXPECT_FALSE(h.model->runControl().stopThenSend());
    // Sending the text also ends the stop: the requested flag and the token are cleared, so a
    // later press starts a new stop.
    EXPECT_FALSE(h.model->runControl().cancelRequested());
    EXPECT_FALSE(h.model->runControl().cancellationToken());
}

TEST(WorkspaceWindowStop, AnInterruptedStoppedRunCancelsTheSend) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running")});
    h.view.composer = "next";
    h.model->runControl().stopAndSend();
    h.client->reply("task.cancelAll", Json::object());
    // "interrupted" ends the run, but leaves open how far it got. The text is therefore not sent
    // on its own, even though the run has ended and the stop was acknowledged.
    h.event("run.state", runRecord("r1", "interrupted"), 2);
    h.client->completeSnapshots();
    EXPECT_TRUE(h.sentOf("task.submit").empty());
    EXPECT_FALSE(h.model->runControl().stopThenSend());
    EXPECT_EQ(h.model->presentation().notice,
              "The stopping boundary is unknown. Review the interrupted run before sending your "
              "preserved draft.");
    EXPECT_EQ(h.view.composer, "next");
}

TEST(WorkspaceWindowStop, StopAndSendWithoutUnfinishedRunsIsAnOrdinarySend) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    // The one run has already ended, so there is nothing to stop and the trimmed text is submitted
    // at once, without waiting for an acknowledgement.
    h.showRuns({runRecord("r1", "completed")});
    h.view.composer = " send me ";
    h.model->runControl().stopAndSend();
    EXPECT_TRUE(h.sentOf("task.cancelAll").empty());
    ASSERT_EQ(h.sentOf("task.submit").size(), 1u);
    EXPECT_EQ(h.sentOf("task.submit")[0]->params.value("text", ""), "send me");
}

TEST(WorkspaceWindowStop, StopAndSendRefusesWhatCannotBeSent) {
    struct Case {
        const char* name;
        std::string text;
        bool marked;
        bool pending;
        bool ready;
    };
    // Each case breaks one condition and leaves the others intact. The 16001 letters contain no
    // white space, so trimming cannot make that text shorter.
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
        if (c.pending)
            SubmissionControllerTestAccess::setPendingRequest(h.model->submission(),
                                                              std::string("p"));
        // Lowered only after the window has connected and shown its run, so that the press itself
        // is what meets the missing connection.
        h.client->ready = c.ready;
        // Counting requests of any kind also shows that r1 was not cancelled: a text that cannot
        // be sent must not stop the work either.
        const auto before = h.client->sent.size();
        h.model->runControl().stopAndSend();
        EXPECT_EQ(h.client->sent.size(), before);
        EXPECT_FALSE(h.model->runControl().stopThenSend());
    }
}

TEST(WorkspaceWindowReconnect, CheckStatusAsksTheEngineOnceInsteadOfReconnecting) {
    RunControlHarness h;
    h.connect();
    // The window now holds a submission of which it does not know whether the engine received it.
    // In that state reconnect settles the question first and makes no new client; the
    // RunControlAlone cases below cover the same choice with the worker gone.
    SubmissionControllerTestAccess::setUncertainSubmission(
        h.model->submission(), vaveviv::core::WorkspaceDraftSubmission{"s1", "t", {}});
    h.model->runControl().reconnect();
    EXPECT_TRUE(h.madeClients.empty());
}

TEST(WorkspaceWindowReconnect, ThePalettesCheckStatusEntryComesFirstAndLooksTheRequestUp) {
    RunControlHarness h;
    h.connect();
    SubmissionControllerTestAccess::setUncertainSubmission(
        h.model->submission(), vaveviv::core::WorkspaceDraftSubmission{"s1", "t", {}});
    const auto actions = h.model->commands().buildActions();
    // The entry has to be at index 0, and the call to front below relies on that. The lookup
    // carries only the id of the uncertain request, "s1".
    ASSERT_EQ(vaveviv::testing::indexOf(actions, "Check Instruction Status"), 0);
    actions.front().perform();
    ASSERT_EQ(h.sentOf("task.lookup").size(), 1u);
    EXPECT_EQ(h.sentOf("task.lookup")[0]->params, (Json{{"request", "s1"}}));
}

TEST(WorkspaceWindowReconnect, ReplacesTheClientAndResetsThePerConnectionState) {
    RunControlHarness h;
    // The steps up to the first reconnect build up each kind of state tied to one connection: a
    // removal under way, a decision not yet answered, and a stop with Force Stop armed. A
    // reconnection that forgot one of them would leave it waiting for a reply that cannot come.
    h.connect({"workspace-stop", "queue-remove"});
    h.showRuns({runRecord("r1", "running"), runRecord("q1", "queued"),
                vaveviv::testing::awaitingApproval("r2", "op-1")},
               7);
    h.model->instructionQueue().remove({"q1", "do q1", 0});
    ASSERT_TRUE(h.model->approvals().resolve(*h.model->approvals().current(), "allow"));
    h.model->runControl().stop();
    h.main.advanceBy(5s);
    ASSERT_TRUE(h.model->runControl().forceAvailable());
    const auto context = h.model->runControl().sessionContextID();
    const auto oldSerial = h.model->clientSerial();

    // The first attempt comes while the worker still runs and must change nothing, so the same
    // state is there for the second attempt.
    h.model->runControl().reconnect();
    EXPECT_TRUE(h.madeClients.empty()) << "a running worker is not replaced";

    // The worker dies; the replies to the removal and the decision never come.
    auto old = h.client;
    // Both flags are lowered before the callbacks run, so whatever handles the disconnection
    // already sees a client that is neither ready nor running.
    old->ready = false;
    old->running = false;
    old->callbacks.onConnection("Disconnected · ZIVI stopped.");
    old->exit();
    ASSERT_TRUE(h.model->stopped());
    // The loss of the worker does not clear the removal. This makes sure that the empty set seen
    // later is the work of the reconnection.
    ASSERT_FALSE(h.model->instructionQueue().removing().empty());
    // Reconnecting clears the callbacks of the old client. The copy taken here stands for an event
    // that was already on its way at that moment.
    const auto oldOnEvent = old->callbacks.onEvent;
    h.model->runControl().reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    auto fresh = h.madeClients[0];
    EXPECT_EQ(fresh->starts, (std::vector<std::string>{"/work/folder"}));
    EXPECT_FALSE(old->callbacks.onEvent) << "the old client was detached";
    EXPECT_TRUE(fresh->callbacks.onEvent);
    // A new serial and a new session context let late replies be told apart from those that belong
    // to the new connection.
    EXPECT_NE(h.model->clientSerial(), oldSerial);
    EXPECT_NE(h.model->runControl().sessionContextID(), context);
    EXPECT_FALSE(h.model->approvals().deciding());
    EXPECT_FALSE(h.model->approvals().failure());
    EXPECT_FALSE(h.model->stopped());
    // The sequence had reached 7 with the old engine. The new session counts from the start, so
    // its event number 1 below has to be accepted as new.
    EXPECT_EQ(h.model->sequence(), 0);
    EXPECT_FALSE(h.model->runControl().cancelRequested());
    EXPECT_TRUE(h.model->runControl().stopAcknowledged());
    EXPECT_FALSE(h.model->runControl().cancellationToken());
    EXPECT_FALSE(h.model->runControl().forceAvailable());
    EXPECT_EQ(h.model->runControl().stopTitle(), "Stop");
    EXPECT_TRUE(h.model->instructionQueue().removing().empty())
        << "no entry stays disabled for good";
    EXPECT_TRUE(h.model->recovering());
    EXPECT_TRUE(h.model->presentation().reconnectHidden);
    EXPECT_EQ(h.model->transcript().runs().size(), 3u) << "the runs are kept";

    // Nothing of the old client reaches the window; the new session's first event does.
    const auto rows = h.model->transcript().runs();
    // Number 8 would be the next one after the old session's 7, so the sequence alone would not
    // mark this event as stale; it has to be turned away because its client is no longer the
    // current one.
    oldOnEvent({{"kind", "event"},
                {"type", "run.state"},
                {"seq", 8},
                {"payload", runRecord("r1", "completed")}});
    // Late replies to the old client's requests must not touch the approval state or the runs
    // either.
    old->reply("task.cancel", Json::object());
    old->reply("approval.resolve", Json::object());
    EXPECT_FALSE(h.model->approvals().deciding());
    EXPECT_EQ(h.model->transcript().runs(), rows);
    // The same change to r1 as in the ignored event, now from the new client. It takes effect,
    // which shows that the earlier one was refused for its source and not for its content.
    fresh->event({{"kind", "event"},
                  {"type", "run.state"},
                  {"seq", 1},
                  {"payload", runRecord("r1", "completed")}});
    EXPECT_EQ(h.model->sequence(), 1);
    EXPECT_EQ(*vaveviv::core::jsonText(h.model->transcript().runs()[0], "state"), "completed");

    // The notice is checked only after the new client has connected; until then the window counted
    // as recovering.
    fresh->connect();
    EXPECT_EQ(h.model->presentation().notice,
              "Reconnected. Recorded history is restored; no work was restarted.");
}

TEST(WorkspaceWindowReconnect, TheNoticeSaysWhetherTheNewEngineKnowsTheConversation) {
    struct Case {
        const char* name;
        const char* conversation; // of the new engine's first snapshot
        std::vector<Json> runs;
        const char* notice;
        bool previousShown;
    };
    const std::vector<Case> cases = {
        {"the same engine's history is back",
         "c1",
         {runRecord("r1", "completed")},
         "Reconnected. Recorded history is restored; no work was restarted.",
         false},
        {"a new engine knows nothing of it",
         "fresh",
         {},
         "Reconnected to a new engine. The earlier conversation could not be restored; your "
         "files are unchanged.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunControlHarness h;
        h.connect();
        // The response gives the run a result row, so the second case can check that this row is
        // carried over as well as the user's message.
        h.showRuns({runRecord("r1", "completed", {{"response", "done"}})});
        h.client->ready = false;
        h.client->running = false;
        h.client->exit();
        h.model->runControl().reconnect();
        ASSERT_EQ(h.madeClients.size(), 1u);
        auto fresh = h.madeClients[0];
        // The snapshot comes before connect, so the window knows the new engine's conversation
        // when it picks the notice. "c1" is the conversation shown before; "fresh" is not, so
        // there the earlier transcript is kept apart under the previous engine.
        fresh->event(
            {{"kind", "snapshot"},
             {"payload", {{"conversation", c.conversation}, {"seq", 1}, {"runs", c.runs}}}});
        fresh->connect();
        EXPECT_EQ(h.model->presentation().notice, c.notice);
        const auto* banner = h.rowById("previous-engine");
        // A kept row has the prefix "previous-engine-" in front of its usual id: the user row of
        // r1 becomes "previous-engine-r1-user". The banner's id is the bare "previous-engine".
        const auto* old = h.rowById("previous-engine-r1-user");
        EXPECT_EQ(banner != nullptr, c.previousShown);
        EXPECT_EQ(old != nullptr, c.previousShown);
        // When the engine still knows the conversation there are no kept rows, so old is null and
        // the checks below do not apply.
        if (!c.previousShown) continue;
        EXPECT_EQ(old->title, "You · previous engine");
        EXPECT_EQ(old->text, "do r1");
        EXPECT_FALSE(old->runID) << "nothing of a gone engine's run can be acted on";
        EXPECT_TRUE(h.rowById("previous-engine-r1-result"));

        // Sending a new message ends the old transcript's stay.
        h.view.composer = "next";
        // The new message clears the kept runs in the transcript and not just their rows, so a
        // later rebuild cannot bring them back.
        h.model->submission().submit();
        EXPECT_FALSE(h.rowById("previous-engine"));
        EXPECT_FALSE(h.rowById("previous-engine-r1-user"));
        EXPECT_TRUE(h.model->transcript().previousEngineRuns().empty());
    }
}

TEST(WorkspaceWindowReconnect, EveryFeatureSendsThroughTheNewClient) {
    RunControlHarness h;
    h.connect();
    auto old = h.client;
    old->ready = false;
    old->exit();
    h.model->runControl().reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    auto fresh = h.madeClients[0];
    fresh->connect();
    // Both records are emptied after connecting, so what they hold at the end comes from the
    // features used below and not from the two connections.
    old->sent.forget();
    fresh->sent.forget();

    // Two features that are not part of run control. Either would still send to the old client if
    // it held on to the client it was first given.
    h.model->posture().applyPosture({vaveviv::core::ExecutionPostureStop::plan}, true);
    h.model->swarm().showFormationStatus();
    // Lets work waiting on the main queue run before the requests are read.
    h.main.runPending();
    const auto methods = fresh->methods();
    // Looks for each request by name instead of comparing the full list, so other requests may be
    // sent as well. The old client is held to a stricter rule: its record must stay empty.
    for (const auto* method : {"posture.set", "agentSwarm.formStatus"})
        EXPECT_NE(std::find(methods.begin(), methods.end(), method), methods.end()) << method;
    EXPECT_TRUE(old->sent.empty());
}

TEST(WorkspaceWindowReconnect, NothingHappensWhileClosing) {
    RunControlHarness h;
    h.connect();
    // With the worker gone nothing but the closing window is left to hold the reconnection back.
    h.client->running = false;
    h.model->setClosing();
    h.model->runControl().reconnect();
    EXPECT_TRUE(h.madeClients.empty());
}

// Run control alone, with the window reduced to what run control asks of it: a reply or the
// watchdog acts only while the control's client is the bound one and the window stands.
class RunControlAloneHost final : public vaveviv::core::RunControlHost,
                                  public vaveviv::core::Closing,
                                  public vaveviv::core::Notices,
                                  public vaveviv::core::RequestIds,
                                  public vaveviv::core::RunLog,
                                  public vaveviv::core::StatusPass,
                                  public vaveviv::core::Composer {
public:
    bool isClosing = false;
    bool isStopped = false;
    std::vector<Json> runList;
    std::optional<std::string> pending;
    std::string composer;
    bool uncertain = false;
    std::vector<std::string> notices;
    std::vector<std::string> instructions;
    int statusUpdates = 0;
    int runChanges = 0;
    int submits = 0;
    int reconciliations = 0;
    std::vector<std::shared_ptr<vaveviv::core::WorkspaceClient>> replacements;

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    bool stopped() const override { return isStopped; }
    // A run without a state reads as an empty string, which is not a terminal state, so it counts
    // as work. A pending request counts even when the run list is empty.
    bool hasWork() const override {
        for (const auto& run : runList)
            if (!vaveviv::core::TranscriptModel::terminalStates().contains(run.value("state", "")))
                return true;
        return pending.has_value();
    }
    const std::vector<Json>& runs() const override { return runList; }
    // mergeRun does nothing, so a test changes runList itself and then calls the control, in place
    // of sending events.
    void mergeRun(const Json&) override {}
    void rebuildRows() override {}
    const std::optional<std::string>& pendingRequest() const override { return pending; }
    std::string composerText() const override { return composer; }
    void setComposerText(const std::string& text) override { composer = text; }
    bool composerHasMarkedText() const override { return false; }
    void focusComposer() override {}
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void updateStatus() override { ++statusUpdates; }
    std::string newRequestId() const override { return "request"; }
    void followRunChange() override { ++runChanges; }
    void submit() override { ++submits; }
    // Kept apart from submit so a test can tell which way a text left: sendInstruction carries the
    // text in its argument, while submit takes none.
    void sendInstruction(const std::string& text) override { instructions.push_back(text); }
    bool submissionUncertain() const override { return uncertain; }
    void reconcileSubmission() override { ++reconciliations; }
    // Stores the client without binding it. A test thus sees what reconnect handed over, while the
    // control's own state shows what it reset by itself.
    void connectReplacement(std::shared_ptr<vaveviv::core::WorkspaceClient> client) override {
        replacements.push_back(std::move(client));
    }
};

struct RunControlAloneRig {
    // The queue and the host are declared before the control, which works with both. Members are
    // destroyed in reverse order, so the control goes first.
    vaveviv::core::MainQueue main{vaveviv::core::MainQueue::Time::simulated};
    RunControlAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    // The one host object is passed for each interface the control asks for.
    std::shared_ptr<vaveviv::core::RunControl> control =
        std::make_shared<vaveviv::core::RunControl>(&main, host, host, host, host, host, host,
                                                    host);

    // The client's fields are set directly instead of going through a connection, so its record of
    // requests starts empty and a test can compare the full list after a stop. The serial is 1;
    // cases that bind another client use 2.
    RunControlAloneRig() {
        client->ready = true;
        client->capabilityNames = kWorkspaceStop;
        control->bind(client, 1);
        host.runList = {runRecord("r1", "running")};
    }
};

TEST(RunControlAlone, TheStopsReplyActsOnlyWhileItsClientAndWindowStand) {
    struct Case {
        const char* name;
        std::function<void(RunControlAloneRig&)> meanwhile;
        bool acknowledged;
        // A closing window still takes the acknowledgement but asks for no snapshot, which is why
        // this number is kept apart from acknowledged.
        int snapshots; // asked after the acknowledgement
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](RunControlAloneRig&) {}, true, 1},
        {"another client bound",
         [](RunControlAloneRig& t) {
             // The first client stays alive and its request is still open, so its reply does
             // arrive; the control has to notice that it now serves another client.
             t.control->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false, 0},
        {"the window is closing: no snapshot",
         [](RunControlAloneRig& t) { t.host.isClosing = true; }, true, 0},
        {"the window was torn down", [](RunControlAloneRig& t) { t.control->dispose(); }, false, 0},
        {"the control was detached", [](RunControlAloneRig& t) { t.control->detach(); }, false, 0},
    };
    for (const auto& c : cases) {
        RunControlAloneRig t;
        t.control->stop();
        ASSERT_EQ(t.client->methods(), (std::vector<std::string>{"task.cancelAll"})) << c.name;
        EXPECT_TRUE(t.control->cancelRequested()) << c.name;
        EXPECT_FALSE(t.control->stopAcknowledged()) << c.name;
        c.meanwhile(t);
        // The reply must find its request in every case. Otherwise a case that expects no effect
        // would pass simply because nothing was delivered.
        ASSERT_TRUE(t.client->reply("task.cancelAll", Json::object())) << c.name;
        EXPECT_EQ(t.control->stopAcknowledged(), c.acknowledged) << c.name;
        EXPECT_EQ(t.client->snapshots, c.snapshots) << c.name;
    }
}

TEST(RunControlAlone, TheWatchdogArmsForceStopOnlyForTheBoundClient) {
    struct Case {
        const char* name;
        std::function<void(RunControlAloneRig&)> meanwhile;
        bool armed;
    };
    // All cases begin with the same stop, and the change comes before any time passes. The timer
    // therefore has to judge the state at the moment it fires, not the state at the press.
    const std::vector<Case> cases = {
        {"work still runs", [](RunControlAloneRig&) {}, true},
        {"the work ended", [](RunControlAloneRig& t) { t.host.runList.clear(); }, false},
        {"closing with the worker alive",
         [](RunControlAloneRig& t) {
             // The run list is emptied as well, so that closing with a live worker is the only
             // reason left to arm Force Stop.
             t.host.runList.clear();
             t.host.isClosing = true;
         },
         true},
        {"another client bound",
         [](RunControlAloneRig& t) {
             t.control->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
        {"the window was torn down", [](RunControlAloneRig& t) { t.control->dispose(); }, false},
    };
    for (const auto& c : cases) {
        RunControlAloneRig t;
        t.control->stop();
        c.meanwhile(t);
        // The delay is taken from the control's own constant, so the test stays on the boundary:
        // one millisecond short shows nothing, and the next one decides.
        t.main.advanceBy(vaveviv::core::RunControl::kForceStopDelay - 1ms);
        EXPECT_FALSE(t.control->forceAvailable()) << c.name;
        t.main.advanceBy(1ms);
        EXPECT_EQ(t.control->forceAvailable(), c.armed) << c.name;
        EXPECT_EQ(t.control->stopTitle(), c.armed ? "Force Stop" : "Stop") << c.name;
    }
}

TEST(RunControlAlone, StopAndSendSendsTheTextOnceTheStoppedRunsEnded) {
    RunControlAloneRig t;
    t.host.composer = "  next step  ";
    t.control->stopAndSend();
    ASSERT_TRUE(t.control->stopThenSend());
    EXPECT_EQ(t.control->stopThenSend()->first, "next step");
    EXPECT_EQ(t.control->stopThenSend()->second, (std::set<std::string>{"r1"}));
    ASSERT_TRUE(t.client->reply("task.cancelAll", Json::object()));
    // Called by hand, as this host does not report run changes. The stop is acknowledged by now,
    // so r1 is what still holds the text back.
    t.control->finishStopAndSend();
    EXPECT_TRUE(t.host.instructions.empty()) << "r1 still runs";

    t.host.runList = {runRecord("r1", "cancelled")};
    t.control->finishStopAndSend();
    // The text is the one stored and trimmed at the press: "  next step  " goes out as "next
    // step".
    EXPECT_EQ(t.host.instructions, (std::vector<std::string>{"next step"}));
    EXPECT_FALSE(t.control->stopThenSend());
    EXPECT_FALSE(t.control->cancelRequested());
    EXPECT_EQ(t.host.runChanges, 2) << "the banner and the queue follow every run change";
    // The stored text leaves through sendInstruction, so submit is not used on this path.
    EXPECT_EQ(t.host.submits, 0);
}

TEST(RunControlAlone, ReconnectHandsTheWindowANewClientOnlyOnceTheWorkerIsGone) {
    struct Case {
        const char* name;
        std::function<void(RunControlAloneRig&)> arrange;
        std::size_t replacements;
        int reconciliations;
    };
    // The uncertain case also has its worker gone, which alone would bring a replacement. The
    // expected 0 and 1 show that the lookup takes precedence over reconnecting.
    const std::vector<Case> cases = {
        {"the worker runs", [](RunControlAloneRig&) {}, 0, 0},
        {"the worker is gone", [](RunControlAloneRig& t) { t.client->running = false; }, 1, 0},
        {"closing",
         [](RunControlAloneRig& t) {
             t.client->running = false;
             t.host.isClosing = true;
         },
         0, 0},
        {"an uncertain instruction is looked up first",
         [](RunControlAloneRig& t) {
             t.client->running = false;
             t.host.uncertain = true;
         },
         0, 1},
    };
    for (const auto& c : cases) {
        RunControlAloneRig t;
        auto fresh = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
        t.control->panels().makeClient = [fresh] { return fresh; };
        // Any non-empty callback will do; it makes visible whether reconnect detached the old
        // client.
        t.client->callbacks.onEvent = [](const Json&) {};
        // Puts a stop in progress, so there is something to reset when a client is replaced and
        // something to keep when none is.
        t.control->stop();
        const auto context = t.control->sessionContextID();
        c.arrange(t);
        t.control->reconnect();
        ASSERT_EQ(t.host.replacements.size(), c.replacements) << c.name;
        EXPECT_EQ(t.host.reconciliations, c.reconciliations) << c.name;
        if (c.replacements == 0) {
            // A refused reconnection must be without side effects: the stop is still in progress
            // and the old client still delivers its events.
            EXPECT_TRUE(t.control->cancelRequested()) << c.name;
            EXPECT_TRUE(t.client->callbacks.onEvent) << c.name;
            continue;
        }
        EXPECT_EQ(t.host.replacements[0], fresh) << c.name;
        EXPECT_FALSE(t.client->callbacks.onEvent) << "the old client delivers nothing more";
        EXPECT_FALSE(t.control->cancelRequested()) << c.name;
        EXPECT_TRUE(t.control->stopAcknowledged()) << c.name;
        EXPECT_NE(t.control->sessionContextID(), context) << c.name;
    }
}

// A queued message that Stop takes before the engine saw it is shown as not sent, and its
// text goes back to the composer (after the others of the same stop, never over a draft).
TEST(WorkspaceWindowStop, AQueuedMessageTheStopTookIsShownNotSentAndOfferedBack) {
    // One round starts with an empty composer and one with a draft; the returned texts may fill
    // the first but not overwrite the second.
    for (const std::string draft : {"", "my own words"}) {
        RunControlHarness h;
        h.connect(kWorkspaceStop);
        h.view.composer = draft;
        // startedAt is what sets r1 apart: it had begun, so its message was sent. q1 and q2 have
        // no start time, and are therefore marked as not sent once they are cancelled.
        h.showRuns({runRecord("r1", "running", {{"startedAt", 1.0}}), runRecord("q1", "queued"),
                    runRecord("q2", "queued")});
        h.model->runControl().stop();
        h.event("run.state", runRecord("r1", "cancelled", {{"startedAt", 1.0}}));
        h.event("run.state", runRecord("q1", "cancelled"));
        h.event("run.state", runRecord("q2", "cancelled"));
        ASSERT_NE(h.rowById("q1-user"), nullptr);
        EXPECT_EQ(h.rowById("q1-user")->title, "You · Cancelled · not sent");
        EXPECT_EQ(h.rowById("r1-user")->title, "You") << "the running one was sent";
        // With an empty composer the first returned text is "do q1"; the second is added after a
        // blank line, giving "do q1\n\ndo q2". The text of r1 does not come back.
        EXPECT_EQ(h.view.composer, draft.empty() ? "do q1\n\ndo q2" : draft);
    }
    // Taken out of Up Next by the user, it stays out.
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("q1", "queued")});
    // The same change from queued to cancelled as above, but with no stop before it, so the text
    // is not offered back.
    h.event("run.state", runRecord("q1", "cancelled"));
    EXPECT_EQ(h.view.composer, "");
}

// An engine that stops with messages it never started takes them with it: their texts go
// back to the composer, and after Reconnect they read as not sent.
TEST(WorkspaceWindowStop, MessagesAGoneEngineNeverStartedGoBackToTheComposer) {
    RunControlHarness h;
    h.connect(kWorkspaceStop);
    h.showRuns({runRecord("r1", "running", {{"startedAt", 1.0}}), runRecord("q1", "queued")});
    // The connection fails first and then the process exits. The composer already holds the text
    // of q1 after this, before any reconnection; r1 had started, so its text is not returned.
    h.client->fail("Disconnected · The engine stopped.");
    h.client->exit();
    EXPECT_EQ(h.view.composer, "do q1");
    h.model->runControl().reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    auto fresh = h.madeClients[0];
    // A different conversation without any runs: the new engine knows nothing of q1, so its row
    // can only come from the kept transcript of the previous engine.
    fresh->event({{"kind", "snapshot"},
                  {"payload", {{"conversation", "c2"}, {"seq", 1}, {"runs", Json::array()}}}});
    fresh->connect();
    const auto* row = h.rowById("previous-engine-q1-user");
    ASSERT_NE(row, nullptr) << vaveviv::core::joined(h.rowIds(), ", ");
    // The title carries both facts, that the message was not sent and that it belongs to an engine
    // that is gone.
    EXPECT_EQ(row->title, "You · Not sent · previous engine");
}

} // namespace
