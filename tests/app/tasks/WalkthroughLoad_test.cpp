// ctest-labels: s20
// The walkthrough's full activity list for the run it shows, and the task board's moves and
// update events, with a navigation that hands the loads back to the model as the window does.
#include <gtest/gtest.h>

#include "VavevivCodeCore/tasks/TaskContextModel.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughPanelModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::activityRecord;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

// Both overrides act within the call that asks for the load, so a reload the model requests
// through its navigation is already in the client's log when that call returns, and the tests can
// count requests straight away.
struct ForwardingNavigation final : core::WorkspaceNavigation {
    // A weak pointer, so this object adds no ownership of the model. Once the model is gone,
    // lock() yields null and both overrides do nothing.
    std::weak_ptr<core::WorkspaceWindowModel> model;
    void loadWalkthrough() override {
        if (const auto m = model.lock()) m->taskContext().loadWalkthrough();
    }
    void refreshProjectTasks() override {
        if (const auto m = model.lock()) m->taskContext().refreshProjectTasks();
    }
};

// Puts the forwarding navigation in place of the harness's own before a test connects. Runs,
// capabilities and the shown run are left to each test.
struct Hookups : ::testing::Test {
    WindowHarness h;
    ForwardingNavigation navigation;
    void SetUp() override {
        navigation.model = h.model;
        h.model->collaborators().navigation = &navigation;
    }
    // The collaborators hold a raw pointer, and `navigation` is declared after `h`, so it is
    // destroyed first. Putting the harness's navigation back keeps the model from holding a
    // dangling pointer while the harness goes down.
    void TearDown() override { h.model->collaborators().navigation = &h.navigation; }
    // Picks the requests of one method out of the client's log, in sending order. The pointers
    // lead into that log, so ask again after anything that may send instead of keeping the result.
    std::vector<const vaveviv::testing::FakeWorkspaceClient::Sent*> sentOf(
        const std::string& method) const {
        std::vector<const vaveviv::testing::FakeWorkspaceClient::Sent*> found;
        for (const auto& s : h.client->sent)
            if (s.method == method) found.push_back(&s);
        return found;
    }
    // Gives 0 both for a run that is not held and for one without activities; a test that must
    // tell these apart asks recorded() first.
    std::size_t loadedActivities(const std::string& id) const {
        const auto* run = recorded(id);
        return run ? run->value("activities", Json::array()).size() : 0;
    }
    // Returns the address of the transcript's own record, or nullptr when the run is not held.
    // Look it up again after an event or a reply, since either can change the list.
    const Json* recorded(const std::string& id) const {
        for (const auto& run : h.model->transcript().runs())
            if (run.value("id", "") == id) return &run;
        return nullptr;
    }
    // Builds a reply body whose counters agree with its list: ("r1", 3) gives r1-1, r1-2 and r1-3,
    // with the sequence and the count both 3.
    static Json activities(const std::string& run, std::int64_t count) {
        Json list = Json::array();
        for (std::int64_t i = 1; i <= count; ++i)
            list.push_back(activityRecord(run + "-" + std::to_string(i), i));
        return {{"run", run},
                {"activities", list},
                {"activitySequence", count},
                {"activityCount", count}};
    }
};

TEST_F(Hookups, TheShownRunIsLoadedOnceAndAStaleReplyIsDropped) {
    h.connect({"walkthrough-v1"});
    h.snapshot({{"runs", {runRecord("r1", "completed"), runRecord("r2", "completed")}}});
    h.walkthrough.shown = "r1";
    h.model->taskContext().loadWalkthrough();
    // The first request is still unanswered here, so asking again for the same run must not send a
    // second one.
    h.model->taskContext().loadWalkthrough();
    ASSERT_EQ(sentOf("activity.list").size(), 1u);
    EXPECT_EQ(sentOf("activity.list")[0]->params, (Json{{"run", "r1"}}));

    h.walkthrough.shown = "r2";
    h.model->taskContext().loadWalkthrough();
    ASSERT_EQ(sentOf("activity.list").size(), 2u);
    // This answers the request made for r1, and the body fits it. It is dropped solely because r2
    // is shown by now.
    ASSERT_TRUE(h.client->reply("activity.list", activities("r1", 3)));
    EXPECT_EQ(loadedActivities("r1"), 0u) << "the panel moved on";
    // A reply naming another run than asked is not taken either.
    ASSERT_TRUE(h.client->reply("activity.list", activities("r1", 2)));
    EXPECT_EQ(loadedActivities("r1"), 0u);
    EXPECT_EQ(loadedActivities("r2"), 0u);
    // A dropped reply must not report success or failure either, or the panel would show a result
    // that does not belong to r2.
    EXPECT_TRUE(h.walkthrough.loadMessages.empty());
}

TEST_F(Hookups, ALoadedListIsMergedIntoItsRun) {
    h.connect({"walkthrough-v1"});
    h.snapshot({{"runs", {runRecord("r1", "completed")}}});
    h.walkthrough.shown = "r1";
    h.model->taskContext().loadWalkthrough();
    // Read after the request has gone out, so the difference checked below counts just the update
    // caused by the reply.
    const int updates = h.walkthrough.updates;
    ASSERT_TRUE(h.client->reply("activity.list", activities("r1", 3)));
    ASSERT_NE(recorded("r1"), nullptr);
    EXPECT_EQ((*recorded("r1"))["activities"].size(), 3u);
    EXPECT_EQ((*recorded("r1"))["activityCount"], 3);
    EXPECT_EQ(h.walkthrough.updates, updates + 1);
    EXPECT_EQ(h.walkthrough.lastRuns, h.model->transcript().runs());
    ASSERT_EQ(h.walkthrough.loadMessages.size(), 1u);
    // Success reaches the panel as a message without text, whereas a failed load carries
    // kLoadFailure.
    EXPECT_EQ(h.walkthrough.loadMessages[0], std::nullopt);
    EXPECT_EQ(sentOf("activity.list").size(), 1u) << "the same run is not asked again";
}

TEST_F(Hookups, AReplyForARunTrimmedMeanwhileIsDropped) {
    h.connect({"walkthrough-v1"});
    h.snapshot({{"runs", {runRecord("r0", "completed")}}});
    h.walkthrough.shown = "r0";
    h.model->taskContext().loadWalkthrough();
    // With r0 already finished, this many more finished runs exceed the limit by one, which pushes
    // out the oldest, r0.
    for (int i = 1; i <= static_cast<int>(core::TranscriptModel::kRetainedFinishedRuns); ++i)
        h.event("run.state", runRecord("n" + std::to_string(i), "completed"));
    // The precondition of the test: if r0 were still held, the reply below would be merged
    // properly and prove nothing.
    ASSERT_EQ(recorded("r0"), nullptr);
    // A copy taken before the reply. Comparing whole lists shows both that r0 does not come back
    // and that no other run is altered.
    const auto runs = h.model->transcript().runs();
    ASSERT_TRUE(h.client->reply("activity.list", activities("r0", 2)));
    EXPECT_EQ(h.model->transcript().runs(), runs);
    EXPECT_TRUE(h.walkthrough.loadMessages.empty());
}

TEST_F(Hookups, RetryAfterAFailureReloadsTheSameRun) {
    h.connect({"walkthrough-v1"});
    h.snapshot({{"runs", {runRecord("r1", "completed")}}});
    h.walkthrough.shown = "r1";
    h.model->taskContext().loadWalkthrough();
    ASSERT_TRUE(h.client->replyFailure("activity.list", "busy"));
    ASSERT_EQ(h.walkthrough.loadMessages.size(), 1u);
    EXPECT_EQ(h.walkthrough.loadMessages[0], core::WalkthroughPanelModel::kLoadFailure);
    // The failure is remembered for the run shown, so the ordinary load stays quiet until the
    // retry callback is used.
    h.model->taskContext().loadWalkthrough();
    EXPECT_EQ(sentOf("activity.list").size(), 1u) << "nothing reloads by itself";
    h.model->taskContext().walkthroughCallbacks().onRetryLoad();
    ASSERT_EQ(sentOf("activity.list").size(), 2u);
    EXPECT_EQ(sentOf("activity.list")[1]->params, (Json{{"run", "r1"}}));
}

// Each harness lacks one condition: `h` shows a run but has no capability, while `other` has the
// capability but shows no run.
TEST_F(Hookups, NoActivityRequestWithoutTheCapabilityOrARun) {
    h.connect({});
    h.snapshot({{"runs", {runRecord("r1", "completed")}}});
    h.walkthrough.shown = "r1";
    h.model->taskContext().loadWalkthrough();
    WindowHarness other;
    other.connect({"walkthrough-v1"});
    other.model->taskContext().loadWalkthrough();
    EXPECT_TRUE(sentOf("activity.list").empty());
    // sentOf() looks only at the client of `h`, so the second harness is counted through its own
    // method list.
    EXPECT_EQ(std::ranges::count(other.client->methods(), "activity.list"), 0);
}

// An empty page in which just the revision varies. Its offset is 0 whichever page was asked for.
Json taskPage(std::int64_t revision) {
    return {{"revision", revision}, {"total", 0},       {"offset", 0},
            {"nextOffset", 0},      {"limited", false}, {"tasks", Json::array()}};
}

TEST_F(Hookups, ANewerTaskRevisionGoesBackToTheFirstPageAndAnOlderOneDoesNothing) {
    h.connect({"project-tasks-v1"});
    // Connecting with this capability has already sent the first list request, which this answers.
    // The counts further down include it.
    ASSERT_TRUE(h.client->reply("project.tasks.list", taskPage(3)));
    h.model->taskContext().nextProjectTaskPage(50);
    ASSERT_TRUE(h.client->reply("project.tasks.list", taskPage(3)));
    // The reply said offset 0, yet the model stays at 50: the position follows the page asked for.
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 50);

    // Revision 3 is accepted, so 2 is older and 3 is already known; neither may cause a request.
    // The 4 that follows is newer and does.
    h.event("project.tasks_updated", {{"revision", 2}});
    h.event("project.tasks_updated", {{"revision", 3}});
    EXPECT_EQ(sentOf("project.tasks.list").size(), 2u);
    h.event("project.tasks_updated", {{"revision", 4}});
    ASSERT_EQ(sentOf("project.tasks.list").size(), 3u);
    EXPECT_EQ(sentOf("project.tasks.list").back()->params["offset"], 0);
    EXPECT_EQ(h.model->taskContext().projectTaskOffset(), 0);
    EXPECT_TRUE(h.model->taskContext().projectTaskPreviousOffsets().empty());
    // No reply for revision 4 has arrived yet, so the number comes from the event itself.
    EXPECT_EQ(h.model->taskContext().projectTaskRevision(), 4);
}

struct TaskMoves : Hookups {
    core::ProjectTask task;
    void SetUp() override {
        // Must run before connect(), which already sends a list request; the forwarding navigation
        // has to be in place by then.
        Hookups::SetUp();
        task.board = "main";
        task.id = "t1";
        h.connect({"project-tasks-v1", "project-tasks-move-v1"});
    }
    std::size_t moves() const { return sentOf("project.tasks.move").size(); }
};

TEST_F(TaskMoves, NothingIsSentBeforeAnAcceptedListOrWhileAMoveIsPending) {
    // The list request from SetUp is still unanswered, so there is no revision a move could be
    // based on.
    h.model->taskContext().moveProjectTask(task, "done");
    EXPECT_EQ(moves(), 0u) << "no list accepted yet";
    ASSERT_TRUE(h.client->reply("project.tasks.list", taskPage(7)));
    h.model->taskContext().moveProjectTask(task, "done");
    ASSERT_EQ(moves(), 1u);
    // The 7 comes from the accepted page, not from the task, whose fields here are just board and
    // id.
    EXPECT_EQ(sentOf("project.tasks.move")[0]->params,
              (Json{{"board", "main"}, {"id", "t1"}, {"status", "done"}, {"revision", 7}}));
    EXPECT_TRUE(h.model->taskContext().projectTaskMovePending());
    h.model->taskContext().moveProjectTask(task, "blocked");
    EXPECT_EQ(moves(), 1u);
    ASSERT_TRUE(h.client->reply("project.tasks.move", Json::object()));
    EXPECT_FALSE(h.model->taskContext().projectTaskMovePending());
    // One request from connecting and one after the move was answered.
    EXPECT_EQ(sentOf("project.tasks.list").size(), 2u) << "the list is asked for again";
    EXPECT_FALSE(h.model->presentation().noticeVisible);
}

TEST_F(TaskMoves, ARefusedMoveShowsTheEnginesTextAndListsAgain) {
    ASSERT_TRUE(h.client->reply("project.tasks.list", taskPage(1)));
    // Goes through the panel's callback instead of the direct call, and must lead to the same
    // single request.
    h.model->taskContext().walkthroughCallbacks().onMoveProjectTask(task, "done");
    ASSERT_EQ(moves(), 1u);
    ASSERT_TRUE(h.client->replyFailure("project.tasks.move", "Task 't1' was not found."));
    EXPECT_EQ(h.model->presentation().notice, "Task 't1' was not found.");
    EXPECT_TRUE(h.model->presentation().noticeVisible);
    // A refused move also refreshes the list and ends the pending state, so another move is
    // possible afterwards.
    EXPECT_EQ(sentOf("project.tasks.list").size(), 2u);
    EXPECT_FALSE(h.model->taskContext().projectTaskMovePending());
}

TEST_F(TaskMoves, AReconnectForgetsTheAcceptedRevision) {
    ASSERT_TRUE(h.client->reply("project.tasks.list", taskPage(1)));
    auto next = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    h.model->replaceClient(next);
    // The new client is ready and has both capabilities, so the forgotten revision is the one
    // thing left that holds the move back.
    next->capabilityNames = {"project-tasks-v1", "project-tasks-move-v1"};
    next->ready = true;
    h.model->taskContext().moveProjectTask(task, "done");
    EXPECT_TRUE(next->sent.empty());
}

} // namespace
