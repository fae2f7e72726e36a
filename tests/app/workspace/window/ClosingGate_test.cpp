// ctest-labels: s18
// Closing: the decision, stop-and-close waiting for the worker, and a teardown after which
// nothing calls back into the window.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGate.hpp"
#include "conversations/ConversationsModelTestAccess.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::Json;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;
using Decision = vaveviv::core::ClosingGate::CloseDecision;

TEST(WorkspaceWindowClosing, TheDecisionTable) {
    // The four flags describe the window before the question is put. The rows cover their order of
    // precedence: a worker that does not run closes even while work is listed, and closing is
    // looked at before work.
    struct Case {
        const char* name;
        bool workerRunning;
        bool exited;
        bool work;
        bool closing;
        Decision expected;
    };
    const std::vector<Case> cases = {
        {"the worker exited", false, true, true, false, Decision::close},
        {"no worker was launched", false, false, true, false, Decision::close},
        {"already closing", true, false, true, true, Decision::refuse},
        {"work runs", true, false, true, false, Decision::ask},
        {"idle worker: stop-and-close, then close later", true, false, false, false,
         Decision::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunControlHarness h;
        h.connect({"workspace-stop"});
        if (c.work) h.showRuns({runRecord("r1", "running")});
        // Set after connecting, so the window has been connected and has its runs when the worker
        // turns out not to be running.
        h.client->running = c.workerRunning;
        if (c.exited) h.client->exit();
        if (c.closing) h.model->setClosing();
        // More than a query: it may raise the alert or, with an idle worker, start stop-and-close
        // by itself.
        EXPECT_EQ(h.model->closingGate().decideClose(), c.expected);
        // The idle case is the one whose name starts with 'i', and the one in which deciding
        // already sends the shutdown. In the others nothing may be sent before an answer.
        EXPECT_TRUE(h.sentOf("shutdown").size() == (c.name[0] == 'i' ? 1u : 0u));
    }
}

TEST(WorkspaceWindowClosing, WhileTheAlertShowsOrWhileClosingNoSecondAlert) {
    RunControlHarness h;
    h.connect({"workspace-stop"});
    h.showRuns({runRecord("r1", "running")});
    EXPECT_EQ(h.model->closingGate().decideClose(), Decision::ask);
    // The alert is still open, so a second close request is refused and no second alert appears on
    // top of the first.
    EXPECT_EQ(h.model->closingGate().decideClose(), Decision::refuse);
    h.model->closingGate().closeAlertAnswered(false); // Keep Running
    EXPECT_FALSE(h.model->closing());
    EXPECT_TRUE(h.client->sent.size() == 2u) << "nothing was stopped";
    // Answering has cleared the alert, so the question can be put again. If the flag stayed set,
    // the window could not be closed any more.
    EXPECT_EQ(h.model->closingGate().decideClose(), Decision::ask);
    h.model->closingGate().closeAlertAnswered(true); // Stop and Close
    EXPECT_TRUE(h.model->closing());
    EXPECT_EQ(h.model->closingGate().decideClose(), Decision::refuse);
    // Still one: the close request made while closing was refused and did not send a second
    // shutdown.
    EXPECT_EQ(h.sentOf("shutdown").size(), 1u);
}

TEST(WorkspaceWindowClosing, StopAndCloseCancelsShutsDownAndClosesWhenTheWorkerExits) {
    RunControlHarness h;
    h.connect({"workspace-stop"});
    h.showRuns({runRecord("r1", "running")});
    h.view.composer = "keep me";
    // Leaves a send waiting for the stop to finish. Closing has to drop it, as the stopThenSend
    // check below shows, or the text would be sent to a worker that is shutting down.
    h.model->runControl().stopAndSend();
    h.model->closingGate().stopAndClose();
    EXPECT_TRUE(h.model->closing());
    EXPECT_FALSE(h.model->composerEditable());
    EXPECT_FALSE(h.model->runControl().stopThenSend());
    EXPECT_EQ(h.model->closingGate().closingStatus(), "Stopping and flushing workspace…");
    const auto methods = h.client->methods();
    // Compares the last two requests because connecting and stopAndSend may have sent others
    // before them. The order counts: the work is cancelled before the worker is told to shut down.
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(methods.end() - 2, methods.end()),
              (std::vector<std::string>{"task.cancelAll", "shutdown"}));
    EXPECT_TRUE(h.model->runControl().stopEnabled()) << "Stop stays usable while the worker runs";

    // The watchdog arms Force Stop while the worker still has not exited.
    h.main.advanceBy(5s);
    EXPECT_TRUE(h.model->runControl().forceAvailable());

    // The reply closes the client but not the window, because the worker may still be running
    // after it has answered.
    h.client->reply("shutdown", {{"stopped", true}});
    EXPECT_TRUE(h.client->closed());
    EXPECT_EQ(h.view.closes, 0) << "the window waits for the worker";
    h.client->exit();
    EXPECT_EQ(h.view.closes, 1);
    // view.closes counts requests to close the window and h.closed counts calls of onClosed. The
    // second comes from finishClosing, which the test calls itself after the view was asked to
    // close.
    h.model->closingGate().finishClosing();
    EXPECT_EQ(h.closed, 1);
    h.model->closingGate().finishClosing();
    EXPECT_EQ(h.closed, 1) << "onClosed is called once";
}

TEST(WorkspaceWindowClosing, StopAndCloseWithoutAWorkerClosesAtOnce) {
    RunControlHarness h;
    h.connect();
    // With no worker there is no exit to wait for, so the window closes inside the call and no
    // shutdown is sent.
    h.client->running = false;
    h.model->closingGate().stopAndClose();
    EXPECT_EQ(h.view.closes, 1);
    EXPECT_TRUE(h.sentOf("shutdown").empty());
}

TEST(WorkspaceWindowClosing, DisposeReleasesEverythingThatCouldCallBack) {
    RunControlHarness h;
    h.connect({"workspace-stop", "checkpoints-v1", "queue-edit"});
    // Gives the window one run that needs an approval and one queued run, so that the review, the
    // checkpoint browser and the queue each have something open at the teardown.
    h.showRuns({vaveviv::testing::awaitingApproval("r1", "op"),
                runRecord("q1", "queued", {{"revision", 1}})});
    h.model->approvals().showReview();
    h.view.sheet = false;
    h.model->checkpointRestore().openCheckpoints(std::nullopt);
    h.model->instructionQueue().show();
    ASSERT_EQ(h.reviews.size(), 1u);
    ASSERT_EQ(h.browsers.size(), 1u);
    // A reply counts only while the generation it was asked under is current. Raising the number
    // is how a teardown makes replies still under way come too late, so the values are noted here
    // to be compared afterwards.
    const auto before = h.model->inspector().generations();
    const auto walkthroughBefore = h.model->taskContext().walkthroughLoadGeneration();
    // The generations the feature models keep of their own.
    const auto featureGenerations = [&h] {
        using Access = vaveviv::core::ConversationsModelTestAccess;
        return std::array<std::int64_t, 3>{h.model->navigatorRequests().navigationGeneration(),
                                           Access::listGeneration(h.model->conversations()),
                                           Access::switchGeneration(h.model->conversations())};
    };
    const auto featuresBefore = featureGenerations();
    // Leaves an approval under way at the teardown, next to the stop requested on the following
    // line.
    h.model->approvals().allowOnce();
    h.model->runControl().stop(); // arms the Force Stop watchdog

    // Called without stopAndClose before it, as when the window goes away directly. The teardown
    // has to end the client and mark the window closing by itself.
    h.model->closingGate().finishClosing();
    const auto after = h.model->inspector().generations();
    const auto featuresAfter = featureGenerations();
    for (const auto& [was, is] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {before.viewportBranch, after.viewportBranch},
             {featuresBefore[0], featuresAfter[0]},
             {before.inspection, after.inspection},
             {featuresBefore[1], featuresAfter[1]},
             {featuresBefore[2], featuresAfter[2]},
             {walkthroughBefore, h.model->taskContext().walkthroughLoadGeneration()}})
        EXPECT_GT(is, was);
    EXPECT_FALSE(h.model->transcript().layoutTimerPending());
    // With the callbacks emptied the client cannot reach the window, even if something else keeps
    // the client alive.
    EXPECT_FALSE(h.client->callbacks.onEvent);
    EXPECT_FALSE(h.client->callbacks.onConnection);
    EXPECT_EQ(h.reviews[0]->dismissals, 1);
    EXPECT_FALSE(h.model->approvals().review());
    EXPECT_EQ(h.browsers[0]->disposals, 1);
    EXPECT_FALSE(h.queue.shown);
    EXPECT_TRUE(h.client->closed()) << "a close that skipped stop-and-close still ends the client";
    EXPECT_EQ(h.closed, 1);
    EXPECT_FALSE(h.main.nextTimer()) << "no timer of the window is left";
}

TEST(WorkspaceWindowClosing, LateRepliesAfterTheTeardownAreDropped) {
    RunControlHarness h;
    h.connect({"workspace-stop", "queue-remove"});
    h.showRuns({runRecord("r1", "running"), runRecord("q1", "queued")});
    h.model->instructionQueue().remove({"q1", "do q1", 0});
    h.model->runControl().stop();
    // Both requests are unanswered at this point, so the replies that follow find a window that is
    // already torn down.
    h.model->dispose();
    // Answered late, as a client still flushing might.
    for (auto& s : h.client->sent) h.client->sent.answer(&s, Json::object());
    // Counts the snapshots asked for after the late replies: a reply that was still handled could
    // have requested one.
    EXPECT_EQ(h.client->snapshots, 0);
    EXPECT_FALSE(h.model->instructionQueue().removing().empty()) << "the reply was dropped";
    // Well past the 5 seconds after which the watchdog arms Force Stop in the test above, so a
    // timer that survived the teardown would show here.
    h.main.advanceBy(10s);
    EXPECT_FALSE(h.model->runControl().forceAvailable());
}

// The gate alone, with the window reduced to what the gate asks of it.
class GateAloneHost final : public vaveviv::core::ClosingGateHost,
                            public vaveviv::core::Closing,
                            public vaveviv::core::StatusPass {
public:
    bool isClosing = false;
    bool mayClose = true;
    bool isStopped = false;
    bool work = true;
    std::vector<std::string> steps; // what the gate asked, in order

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    // Sets the flag as well as noting the step, because the gate reads closing() again on later
    // calls.
    void setClosing() override {
        isClosing = true;
        steps.push_back("setClosing");
    }
    bool prepareToClose() override { return mayClose; }
    bool stopped() const override { return isStopped; }
    bool hasWork() const override { return work; }
    // The work is not really stopped; the call is only noted. Requests that reach the client in
    // these tests therefore come from the gate itself.
    void stopWorkForClose() override { steps.push_back("stopWork"); }
    void closeWindow() override { steps.push_back("closeWindow"); }
    void updateStatus() override { steps.push_back("updateStatus"); }
    void tearDown() override { steps.push_back("tearDown"); }
};

struct GateAloneRig {
    GateAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    // One host plays all three roles the gate asks for. It is declared before the gate, so it
    // exists when the gate takes it and is destroyed after it.
    vaveviv::core::ClosingGate gate{host, host, host};
    GateAloneRig() {
        client->ready = true;
        gate.bind(client, 1);
    }
};

TEST(ClosingGateAlone, TheDecisionFollowsTheWindowAndItsWorker) {
    struct Case {
        const char* name;
        std::function<void(GateAloneRig&)> arrange;
        Decision expected;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"work runs: ask", [](GateAloneRig&) {}, Decision::ask, {}},
        {"the draft cannot be kept",
         [](GateAloneRig& t) { t.host.mayClose = false; },
         Decision::refuse,
         {}},
        {"the worker was stopped",
         [](GateAloneRig& t) { t.host.isStopped = true; },
         Decision::close,
         {}},
        {"no worker runs", [](GateAloneRig& t) { t.client->running = false; }, Decision::close, {}},
        {"already closing", [](GateAloneRig& t) { t.host.isClosing = true; }, Decision::refuse, {}},
        {"idle: stop-and-close begins",
         [](GateAloneRig& t) { t.host.work = false; },
         Decision::refuse,
         {"setClosing", "stopWork", "updateStatus"}},
        {"a gate whose window went closes",
         [](GateAloneRig& t) {
             // Detached first, then told that closing is not allowed. An attached gate would
             // refuse, as in the second case, so the close shows that the host is no longer asked.
             t.gate.detach();
             t.host.mayClose = false;
         },
         Decision::close,
         {}},
    };
    for (const auto& c : cases) {
        GateAloneRig t;
        c.arrange(t);
        EXPECT_EQ(t.gate.decideClose(), c.expected) << c.name;
        EXPECT_EQ(t.host.steps, c.steps) << c.name;
        // The alert counts as shown exactly when the decision was to ask, since it is an answer to
        // that question the gate then waits for.
        EXPECT_EQ(t.gate.closeAlertShown(), c.expected == Decision::ask) << c.name;
    }
}

TEST(ClosingGateAlone, StopAndCloseStopsBeforeTheShutdownAndTheTeardownComesLast) {
    GateAloneRig t;
    ASSERT_EQ(t.gate.decideClose(), Decision::ask);
    t.gate.closeAlertAnswered(true);
    // Closing is marked first, so whatever stopping the work sets off already finds the window
    // closing; the status comes last and can show the result.
    EXPECT_EQ(t.host.steps, (std::vector<std::string>{"setClosing", "stopWork", "updateStatus"}));
    EXPECT_EQ(t.client->methods(), (std::vector<std::string>{"shutdown"}));
    EXPECT_EQ(t.gate.closingStatus(), "Stopping and flushing workspace…");
    EXPECT_FALSE(t.gate.closeAlertShown());
    t.gate.closeAlertAnswered(true);
    EXPECT_EQ(t.client->methods().size(), 1u) << "an answer without an alert does nothing";

    // Cleared so that the next comparison holds the steps of finishClosing alone.
    t.host.steps.clear();
    t.gate.finishClosing();
    EXPECT_EQ(t.host.steps, (std::vector<std::string>{"setClosing", "tearDown"}));
    t.gate.detach();
    // The second call comes after detach, when the window may be gone, so the count has to stay at
    // the two steps from before.
    t.gate.finishClosing();
    EXPECT_EQ(t.host.steps.size(), 2u) << "nothing reaches a window that went";
}

} // namespace
