// ctest-labels: s18
// Checkpoint restore: through the window, a restore confirmed only by a fresh snapshot, the
// turns it took back and the browser it opens; alone, with a fake window, replies that act
// only while their client and window stand.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "conversations/ConversationsTestSupport.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;

// Walks a restore by hand through its stages: a test calls the browser's restore service, answers
// checkpoint.restore on the fake client, completes the snapshots, and looks at the state between
// the steps. This fixture's tests begin with a connected window, one completed run and a browser
// open on cp-1; the plain tests below build their own harness or a fake window that logs its
// calls. The outcome has two layers: an empty optional means the callback has not run, while a
// filled one holds either success or an error text. So a test can tell a restore still waiting
// from one that failed.
struct Restore : ::testing::Test {
    RunControlHarness h;
    std::optional<vaveviv::core::CheckpointRestore::RestoreOutcome> outcome;
    // Both capabilities are given because the tests need the browser to open and restore to be
    // allowed. The last check is an ASSERT: if no browser opened, googletest skips the test body,
    // which would index browsers[0].
    void SetUp() override {
        h.connect({"checkpoints-v1", "conversations"});
        h.showRuns({runRecord("r1", "completed")});
        h.model->checkpointRestore().openCheckpoints(std::string("cp-1"));
        ASSERT_EQ(h.browsers.size(), 1u);
    }
    // The callback may run during this call, as it does when a restore is refused, or later from a
    // reply or a snapshot. It writes through this, so the result lands in the fixture's outcome
    // either way.
    void restore() {
        h.browsers[0]->services.restore("cp-1", "token-1",
                                        [this](auto result) { outcome = std::move(result); });
    }
};

TEST_F(Restore, ConfirmedByTheSnapshotShowingTheConversationTheReplyNamed) {
    EXPECT_EQ(h.browsers[0]->selected, "cp-1");
    EXPECT_TRUE(h.browsers[0]->services.canRestore());
    // Both generations are read first because only their step counts here, not the values that
    // connecting left them at.
    const auto navigationBefore = h.model->navigatorRequests().navigationGeneration();
    const auto walkthroughBefore = h.model->taskContext().walkthroughLoadGeneration();
    restore();
    EXPECT_TRUE(h.model->conversations().switchingConversation());
    // One restore blocks the next: while the switch runs, the browser is told it cannot restore.
    EXPECT_FALSE(h.browsers[0]->services.canRestore());
    // Both generations move on by exactly one when the restore starts, before any reply has come,
    // so the step does not depend on the restore succeeding.
    EXPECT_EQ(h.model->navigatorRequests().navigationGeneration(), navigationBefore + 1);
    EXPECT_EQ(h.model->taskContext().walkthroughLoadGeneration(), walkthroughBefore + 1);
    EXPECT_EQ(h.sentOf("checkpoint.restore")[0]->params,
              (Json{{"id", "cp-1"}, {"token", "token-1"}}));
    h.client->reply("checkpoint.restore",
                    {{"conversation", "c1"}, {"message", "Checkpoint restored."}});
    EXPECT_FALSE(outcome) << "not before the snapshot confirms it";
    h.showRuns({}, 9);
    // The outcome arrives here and not with the reply: the reply names c1, and the snapshot has to
    // show c1 too.
    h.client->completeSnapshots();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->has_value());
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    EXPECT_EQ(h.model->presentation().notice, "Checkpoint restored.");
    // This counts from the creation of the harness, so it includes calls made before the restore.
    // A confirmed restore in the fake window further down counts one.
    EXPECT_EQ(h.navigation.count("loadConversations"), 2);
}

// A checkpoint taken before a run takes back that run and those after it; one taken after a run
// keeps that run. With r1, r2, r3, cp-before-2 cuts at r2 and cp-after-1 cuts behind r1, so both
// keep r1, while cp-before-1 keeps nothing.
TEST_F(Restore, TheRestoredAwayTurnsLeaveTheTranscriptAndTheReceiptBar) {
    struct Case {
        const char* name;
        const char* checkpoint;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"the checkpoint taken before the second turn", "cp-before-2", {"r1"}},
        {"the checkpoint taken after the first turn", "cp-after-1", {"r1"}},
        {"the checkpoint taken before the first turn", "cp-before-1", {}},
    };
    const std::vector<Json> engineRuns = {
        runRecord("r1", "completed",
                  {{"checkpointBefore", "cp-before-1"}, {"checkpointAfter", "cp-after-1"}}),
        runRecord("r2", "completed", {{"checkpointBefore", "cp-before-2"}}),
        runRecord("r3", "completed", {{"checkpointBefore", "cp-before-3"}})};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own window, because runs taken back stay hidden and would carry over
        // into the next case.
        RunControlHarness w;
        w.connect({"checkpoints-v1", "conversations"});
        w.showRuns(engineRuns);
        // Gives r3 a receipt and checks that it shows. Without this step the later check that no
        // receipt is shown would pass for a window that had none to begin with.
        w.event("run.state", runRecord("r3", "completed", {{"receipt", {{"turnId", "t3"}}}}), 2);
        ASSERT_TRUE(w.model->shownReceipt());
        w.model->checkpointRestore().openCheckpoints(std::string(c.checkpoint));
        std::optional<vaveviv::core::CheckpointRestore::RestoreOutcome> done;
        w.browsers[0]->services.restore(c.checkpoint, "t",
                                        [&](auto result) { done = std::move(result); });
        w.client->reply("checkpoint.restore", {{"conversation", "c1"}});
        // The engine keeps the records of the runs it took back.
        w.showRuns(engineRuns, 9);
        w.client->completeSnapshots();
        ASSERT_TRUE(done && done->has_value());
        std::vector<std::string> kept;
        for (const auto& run : w.model->transcript().runs()) kept.push_back(run.value("id", ""));
        EXPECT_EQ(kept, c.kept);
        // r1's row is left out here because its fate differs by case; the list of kept runs covers
        // it.
        EXPECT_FALSE(w.rowById("r2-user"));
        EXPECT_FALSE(w.rowById("r3-user"));
        EXPECT_FALSE(w.model->shownReceipt()) << "no Undo Turn for a turn that is gone";

        // A later snapshot or event of the engine does not bring them back.
        w.showRuns(engineRuns, 10);
        // The snapshot and the event carry 10 and 11, above the 9 of the confirming snapshot, and
        // still r2 and r3 stay away.
        w.event("run.state", runRecord("r3", "completed"), 11);
        kept.clear();
        for (const auto& run : w.model->transcript().runs()) kept.push_back(run.value("id", ""));
        EXPECT_EQ(kept, c.kept);
    }
}

// The reply names c9 while the window stays on c1, so the completed snapshots cannot confirm it.
// The engine may then hold another state than the window shows, which is why the client is closed
// instead of carrying on.
TEST_F(Restore, AMismatchFailsTheClientAndReportsIt) {
    restore();
    h.client->reply("checkpoint.restore", {{"conversation", "c9"}});
    h.showRuns({}, 9); // still c1: dropped while switching
    h.client->completeSnapshots();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), "Restore could not be confirmed. Reconnect before sending.");
    EXPECT_TRUE(h.client->closed());
    EXPECT_EQ(h.model->connection(), "Disconnected · Connection closed.");
    // The switch ends on failure too; otherwise canRestore would stay false for good.
    EXPECT_FALSE(h.model->conversations().switchingConversation());
}

TEST_F(Restore, RefusedWhileWorkRunsOrTheProjectAppRuns) {
    h.event("run.state", runRecord("r2", "running"), 2);
    EXPECT_FALSE(h.browsers[0]->services.canRestore());
    // Calls the service although canRestore has just said no. The restore makes its own check,
    // answers at once with the reason and sends no request, so it does not rely on the browser
    // having asked first.
    restore();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), "Finish or stop ZIVI before restoring. Your draft is preserved.");
    EXPECT_TRUE(h.sentOf("checkpoint.restore").empty());
}

// An error reply needs no snapshot: the outcome comes with the reply, in the engine's own words.
// Unlike the mismatch above, the client stays open.
TEST_F(Restore, AFailedRestoreEndsTheSwitchAndPassesTheErrorOn) {
    restore();
    h.client->replyFailure("checkpoint.restore", "The checkpoint changed since the preview.");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), "The checkpoint changed since the preview.");
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    EXPECT_FALSE(h.client->closed());
}

// SetUp has already opened the browser on cp-1, so the second call reuses it: the selection moves
// to cp-2 and the count of browsers stays at one. The first opening does not count as bringing it
// forward.
TEST_F(Restore, OpeningAgainBringsTheVisibleBrowserForward) {
    h.model->checkpointRestore().openCheckpoints(std::string("cp-2"));
    EXPECT_EQ(h.browsers.size(), 1u);
    EXPECT_EQ(h.browsers[0]->selected, "cp-2");
    EXPECT_EQ(h.browsers[0]->fronts, 1);
}

TEST_F(Restore, AProjectsStateChangeMakesTheOpenBrowserReadRestoreAgain) {
    h.model->taskContext().projectRunStateChanged();
    EXPECT_EQ(h.browsers[0]->selectionChanges, 1);
    // A hidden browser is not told, so the count stays at the 1 from the visible round.
    h.browsers[0]->isVisible = false;
    h.model->taskContext().projectRunStateChanged();
    EXPECT_EQ(h.browsers[0]->selectionChanges, 1);
}

TEST(WorkspaceWindowCheckpoints, NothingOpensWithoutTheCapabilityOrConnection) {
    RunControlHarness h;
    h.connect({"conversations"});
    h.model->checkpointRestore().openCheckpoints(std::nullopt);
    // Adds the capability that was lacking and takes readiness away, so each of the two calls is
    // stopped by one missing condition.
    h.client->capabilityNames.insert("checkpoints-v1");
    h.client->ready = false;
    h.model->checkpointRestore().openCheckpoints(std::nullopt);
    EXPECT_TRUE(h.browsers.empty());
}

TEST(WorkspaceWindowCheckpoints, TheBrowsersRequestsFailOnceTheWindowIsGone) {
    // Declared outside the block so that the copied services outlive the harness, which is
    // destroyed at the closing brace.
    std::optional<vaveviv::core::CheckpointWindow::Services> services;
    {
        RunControlHarness h;
        h.connect({"checkpoints-v1"});
        h.model->checkpointRestore().openCheckpoints(std::nullopt);
        services = h.browsers[0]->services;
    }
    std::optional<std::string> failure;
    // The copied service must answer without the window: it runs the callback with an error during
    // the call, so a caller is not left waiting. A success would leave failure empty and fail the
    // comparison.
    services->request("checkpoint.list", Json::object(),
                      [&](const vaveviv::core::RequestResult& r) {
                          if (!r) failure = vaveviv::core::errorMessage(r.error());
                      });
    EXPECT_EQ(failure, "Workspace closed.");
    EXPECT_FALSE(services->canRestore());
}

// --- Checkpoint restore alone, in a fake window ----------------------------------------------

using vaveviv::testing::FakeConversationWindow;
using vaveviv::testing::FakeWorkspaceClient;
using Outcome = vaveviv::core::CheckpointRestore::RestoreOutcome;

const std::set<std::string> kRestoring = {"checkpoints-v1", "conversations"};

// Each case changes one thing between the request and its reply. A failure reply is used because
// it would end an active restore at once, with no snapshot needed; in the four stale cases the
// callback does not run, not even with the error.
TEST(CheckpointRestoreAlone, AReplyActsOnlyWhileItsClientAndWindowStand) {
    struct Case {
        const char* name;
        std::function<void(FakeConversationWindow&)> meanwhile;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](FakeConversationWindow&) {}, true},
        {"another client bound",
         [](FakeConversationWindow& w) { w.bind(std::make_shared<FakeWorkspaceClient>(), 2); },
         false},
        {"the window is closing", [](FakeConversationWindow& w) { w.isClosing = true; }, false},
        {"the window was torn down", [](FakeConversationWindow& w) { w.isDisposed = true; }, false},
        {"the window detached it", [](FakeConversationWindow& w) { w.detach(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConversationWindow w(kRestoring);
        std::optional<Outcome> outcome;
        w.restore->restoreCheckpoint("cp-1", "token",
                                     [&](Outcome result) { outcome = std::move(result); });
        EXPECT_TRUE(w.conversationsModel->switchingConversation());
        // The order matters: the draft is saved before replies are dropped, so a failed save can
        // still stop the restore with nothing else touched.
        EXPECT_EQ(w.calls, (std::vector<std::string>{"saveDraft", "dropConversationReplies",
                                                     "updateStatus"}));
        c.meanwhile(w);
        // The ASSERT proves that the request was still waiting and the reply was delivered, so a
        // missing outcome means it was ignored. This holds as well after another client has been
        // bound.
        ASSERT_TRUE(w.client->replyFailure("checkpoint.restore", "The checkpoint changed."));
        EXPECT_EQ(outcome.has_value(), c.completes);
        if (c.completes) {
            EXPECT_EQ(outcome->error(), "The checkpoint changed.");
            EXPECT_FALSE(w.conversationsModel->switchingConversation());
        }
    }
}

TEST(CheckpointRestoreAlone, ARestoreWhoseDraftCannotBeSavedIsRefusedAndSendsNothing) {
    FakeConversationWindow w(kRestoring);
    w.draftSaved = false;
    std::optional<Outcome> outcome;
    w.restore->restoreCheckpoint("cp-1", "token",
                                 [&](Outcome result) { outcome = std::move(result); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(),
              "Your draft could not be saved, so the checkpoint was not restored. Copy or clear "
              "the draft, then restore again.")
        << "nothing runs: the reason is the draft";
    EXPECT_FALSE(w.conversationsModel->switchingConversation());
    // The list ends at saveDraft: no replies were dropped and no status was updated.
    EXPECT_EQ(w.calls, std::vector<std::string>{"saveDraft"});
    // The fake client returns false when no such request is waiting, which shows that none was
    // sent.
    EXPECT_FALSE(w.client->reply("checkpoint.restore", {{"conversation", "c1"}}));
}

TEST(CheckpointRestoreAlone, AConfirmedRestoreTakesBackTheRunsFromItsCheckpoint) {
    FakeConversationWindow w(kRestoring);
    w.conversationsModel->restoreConversation("c1");
    // The checkpoint belongs to r1 and was taken after it, so r1 stays and the cut falls on the
    // next run.
    w.shownRuns = {runRecord("r1", "completed", {{"checkpointAfter", "cp-after-1"}}),
                   runRecord("r2", "completed"), runRecord("r3", "completed")};
    std::optional<Outcome> outcome;
    w.restore->restoreCheckpoint("cp-after-1", "token",
                                 [&](Outcome result) { outcome = std::move(result); });
    ASSERT_TRUE(w.client->reply("checkpoint.restore", {{"conversation", "c1"}}));
    // After the reply and before the snapshot, the model holds the conversation it now waits to
    // see.
    EXPECT_EQ(w.conversationsModel->expectedConversation(), "c1");
    w.client->completeSnapshots();
    ASSERT_TRUE(outcome && outcome->has_value());
    // An index into shownRuns: r1 at 0 is kept, r2 at 1 is the first to go.
    EXPECT_EQ(w.droppedFrom, 1u);
    // These records are built anew without checkpoint fields, so the answer has to come from what
    // the restore remembered about the runs.
    EXPECT_FALSE(w.restore->restoredAway(runRecord("r1", "completed")));
    EXPECT_TRUE(w.restore->restoredAway(runRecord("r2", "completed")));
    EXPECT_TRUE(w.restore->restoredAway(runRecord("r3", "completed")));
    // The reply carried no message, so this is the text used in its absence.
    EXPECT_EQ(w.notices, (std::vector<std::string>{"Checkpoint restored."}));
    EXPECT_EQ(w.nav.count("loadConversations"), 1);
    // A new engine starts without the old one's restores.
    w.restore->forgetRestoredAwayRuns();
    EXPECT_FALSE(w.restore->restoredAway(runRecord("r2", "completed")));
}

TEST(CheckpointRestoreAlone, AnUnconfirmedRestoreEndsTheConnectionAndKeepsTheRuns) {
    FakeConversationWindow w(kRestoring);
    w.conversationsModel->restoreConversation("c1");
    // cp-1 was taken before r1, so a confirmed restore would drop from index 0. That makes the
    // empty droppedFrom below telling: empty means no drop, which is not the same as 0.
    w.shownRuns = {runRecord("r1", "completed", {{"checkpointBefore", "cp-1"}})};
    std::optional<Outcome> outcome;
    w.restore->restoreCheckpoint("cp-1", "token",
                                 [&](Outcome result) { outcome = std::move(result); });
    ASSERT_TRUE(w.client->reply("checkpoint.restore", {{"conversation", "c2"}}));
    w.client->completeSnapshots();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), "Restore could not be confirmed. Reconnect before sending.");
    EXPECT_EQ(w.count("endConnection"), 1);
    EXPECT_FALSE(w.droppedFrom);
    EXPECT_FALSE(w.restore->restoredAway(runRecord("r1", "completed")));
}

// The table takes away one condition at a time from a window that may open the browser. The second
// part follows one copied set of services through a running app, the detaching and the disposal.
TEST(CheckpointRestoreAlone, TheBrowserOpensOnlyWhenItMayAndItsServicesEndWithTheWindow) {
    struct Case {
        const char* name;
        std::function<void(FakeConversationWindow&)> setUp;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"ready, with the capability", [](FakeConversationWindow&) {}, true},
        {"no capability",
         [](FakeConversationWindow& w) { w.client->capabilityNames.erase("checkpoints-v1"); },
         false},
        {"not connected", [](FakeConversationWindow& w) { w.client->ready = false; }, false},
        {"a sheet shows", [](FakeConversationWindow& w) { w.sheetAllowed = false; }, false},
        {"a switch runs",
         [](FakeConversationWindow& w) {
             w.conversationsModel->beginConversationSwitch(std::nullopt);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConversationWindow w(kRestoring);
        c.setUp(w);
        w.restore->showCheckpoints();
        ASSERT_EQ(w.browsers.size(), c.opens ? 1u : 0u);
    }
    FakeConversationWindow w(kRestoring);
    w.restore->openCheckpoints(std::string("cp-1"));
    ASSERT_EQ(w.browsers.size(), 1u);
    auto services = w.browsers[0]->services;
    EXPECT_TRUE(services.canRestore());
    w.appRunning = true;
    EXPECT_FALSE(services.canRestore()) << "the project's app runs";
    // Turned back off so that the refusal after detach cannot be put down to the running app.
    w.appRunning = false;
    w.detach();
    std::optional<std::string> failure;
    services.request("checkpoint.list", Json::object(), [&](const vaveviv::core::RequestResult& r) {
        if (!r) failure = vaveviv::core::errorMessage(r.error());
    });
    EXPECT_EQ(failure, "Workspace closed.");
    EXPECT_FALSE(services.canRestore());
    // Detaching ends the services, but disposing the browser is a step of its own: it is disposed
    // once and the restore lets go of it, while the fake window's list still holds it for the
    // check.
    w.restore->disposeWindow();
    EXPECT_EQ(w.browsers[0]->disposals, 1);
    EXPECT_FALSE(w.restore->checkpointWindow());
}

} // namespace
