// ctest-labels: s18
// The workspace window's state, predicates, window reactions and its binding to the client.
#include <gtest/gtest.h>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/engine/RunSleepAssertion.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/tasks/TaskContextModel.hpp"

#include "drafts/SubmissionControllerTestAccess.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::Json;
using vaveviv::core::SubmissionControllerTestAccess;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

TEST(WorkspaceWindowState, HasWorkCountsUnfinishedRunsAndAnUnansweredSubmission) {
    struct Case {
        const char* name;
        std::vector<Json> runs;
        bool pending;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no runs", {}, false, false},
        {"a run without state", {Json{{"id", "a"}}}, false, true},
        {"a state that is not text", {Json{{"id", "a"}, {"state", 3}}}, false, true},
        {"queued", {runRecord("a", "queued")}, false, true},
        {"cancelling", {runRecord("a", "cancelling")}, false, true},
        {"all terminal", {runRecord("a", "completed"), runRecord("b", "timed_out")}, false, false},
        {"all terminal, submission unanswered", {runRecord("a", "failed")}, true, true},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.model->transcript().mutableRuns() = c.runs;
        if (c.pending)
            SubmissionControllerTestAccess::setPendingRequest(h.model->submission(),
                                                              "submission-1");
        EXPECT_EQ(h.model->hasWork(), c.expected) << c.name;
    }
}

TEST(WorkspaceWindowState, PredicatesFollowConnectionCapabilitiesSheetsAndClosing) {
    WindowHarness h;
    EXPECT_FALSE(h.model->canChooseModels()) << "not ready";
    h.connect({"model-selection-v1", "file-search-v1", "conversations"});
    EXPECT_TRUE(h.model->canChooseModels());
    EXPECT_TRUE(h.model->canOpenFile());
    EXPECT_TRUE(h.model->conversations().canSwitchConversation());
    EXPECT_FALSE(h.model->canToggleAgentDefer()) << "the engine allows no deferral";
    EXPECT_FALSE(h.model->approvals().canReview()) << "nothing waits";

    h.reasoning.isPending = true;
    EXPECT_FALSE(h.model->canChooseModels());
    h.reasoning.isPending = false;

    h.view.sheet = true;
    EXPECT_FALSE(h.model->canChooseModels());
    EXPECT_FALSE(h.model->canOpenFile());
    EXPECT_TRUE(h.model->conversations().canSwitchConversation())
        << "a sheet does not block switching";
    h.view.sheet = false;

    SubmissionControllerTestAccess::setUncertainSubmission(
        h.model->submission(), vaveviv::core::WorkspaceDraftSubmission{"s", "t", {}});
    EXPECT_FALSE(h.model->conversations().canSwitchConversation());
    SubmissionControllerTestAccess::setUncertainSubmission(h.model->submission(), std::nullopt);
    h.model->transcript().mutableRuns() = {runRecord("a", "running")};
    EXPECT_FALSE(h.model->conversations().canSwitchConversation()) << "work in progress";
    h.model->transcript().mutableRuns().clear();

    h.model->setClosing();
    EXPECT_FALSE(h.model->canChooseModels());
    EXPECT_FALSE(h.model->canOpenFile());
    EXPECT_FALSE(h.model->canToggleAgentDefer());
    EXPECT_FALSE(h.model->approvals().canReview());
    EXPECT_FALSE(h.model->conversations().canSwitchConversation());
}

TEST(WorkspaceWindowState, ReviewAndDeferPredicatesNeedTheirOwnState) {
    WindowHarness h;
    h.connect();
    h.client->reply("task.deferStatus", {{"enabled", false}, {"deferred", true}});
    EXPECT_TRUE(h.model->canToggleAgentDefer()) << "a deferred swarm can be resumed";
    h.model->transcript().mutableRuns() = {
        runRecord("a", "awaiting_approval",
                  {{"approval", {{"operation", "write"}, {"tool", "write_file"}}}})};
    h.model->transcript().rebuildRows();
    EXPECT_TRUE(h.model->approvals().canReview());
    h.view.sheet = true;
    EXPECT_FALSE(h.model->approvals().canReview());
}

TEST(WorkspaceWindowState, BecomingKeyRebuildsStaleRowsAndAsksForASnapshotWhenReady) {
    WindowHarness h;
    h.model->refreshOnActivation();
    EXPECT_EQ(h.client->snapshots, 0) << "not connected";
    h.connect();
    h.model->refreshOnActivation();
    EXPECT_EQ(h.client->snapshots, 1);
    EXPECT_EQ(h.navigation.count("checkViewportBranch"), 1);
    h.model->setClosing();
    h.model->refreshOnActivation();
    EXPECT_EQ(h.client->snapshots, 1) << "no snapshot while closing";
}

TEST(WorkspaceWindowState, TableDataSourceAnswersOutsideTheRowsWithNothing) {
    WindowHarness h;
    h.model->transcript().rebuildRows();
    EXPECT_EQ(h.model->transcript().rowCount(), 1U);
    EXPECT_EQ(h.model->transcript().row(1), nullptr);
    EXPECT_FALSE(h.model->transcript().rowExpanded(5));
    h.model->transcript().toggleRow(7); // nothing happens
    EXPECT_TRUE(h.model->transcript().expandedActions().empty());
}

TEST(WorkspaceWindowState, ToggleExpandsARowAndOpenActionFollowsOrPinsTheRun) {
    WindowHarness h;
    h.model->transcript().mutableRuns() = {
        runRecord("done", "completed",
                  {{"activities", {vaveviv::testing::activityRecord("a1", 1)}}}),
        runRecord("live", "running",
                  {{"activities", {vaveviv::testing::activityRecord("a2", 1)}}})};
    h.model->transcript().rebuildRows();
    const auto ids = h.rowIds();
    const auto summary = std::find(ids.begin(), ids.end(), "done-activity") - ids.begin();
    h.model->transcript().toggleRow(static_cast<std::size_t>(summary));
    EXPECT_TRUE(h.model->transcript().expandedActions().contains("done-activity"));
    EXPECT_NE(h.rowById("done-a1"), nullptr) << "the step rows appear";
    h.model->transcript().openRowAction(static_cast<std::size_t>(summary));
    EXPECT_EQ(h.walkthrough.selectedRuns, std::vector<std::string>{"done"});
    const auto after = h.rowIds();
    const auto liveSummary = std::find(after.begin(), after.end(), "live-activity") - after.begin();
    const int follows = h.walkthrough.follows;
    h.model->transcript().openRowAction(static_cast<std::size_t>(liveSummary));
    EXPECT_GT(h.walkthrough.follows, follows + 1) << "the active run is followed";
}

TEST(WorkspaceWindowState, ViewportBranchIsCheckedEveryTenSecondsWhileShown) {
    WindowHarness h;
    h.main.advanceBy(std::chrono::seconds(10));
    EXPECT_EQ(h.navigation.count("checkViewportBranch"), 1);
    h.view.minimized = true;
    h.main.advanceBy(std::chrono::seconds(10));
    EXPECT_EQ(h.navigation.count("checkViewportBranch"), 1);
    h.view.minimized = false;
    h.model->setClosing();
    h.main.advanceBy(std::chrono::seconds(10));
    EXPECT_EQ(h.navigation.count("checkViewportBranch"), 1);
}

// Connection.

TEST(WorkspaceWindowConnection, ConnectedSendsTheFiveRequestsInOrderGatedByCapability) {
    WindowHarness h;
    h.connect({"model-selection-v1", "posture-dial-v1", "agent-profiles-v1"});
    EXPECT_EQ(h.client->methods(),
              (std::vector<std::string>{"agentSwarm.settings", "task.deferStatus", "models.list",
                                        "posture.get", "profile.get"}));
    EXPECT_EQ(h.client->sent[0].params, (Json{{"action", "get"}}));
    EXPECT_EQ(h.client->sent[1].params, Json::object());
    EXPECT_EQ(h.client->sent[0].id, "request-1");
    EXPECT_EQ(h.probe.connections, 0) << "no probe attached";

    WindowHarness bare(true);
    bare.connect();
    EXPECT_EQ(bare.client->methods(),
              (std::vector<std::string>{"agentSwarm.settings", "task.deferStatus"}));
    EXPECT_EQ(bare.probe.connections, 1);
    EXPECT_EQ(bare.navigation.count("refreshNavigation"), 1);
    EXPECT_EQ(bare.navigation.count("loadConversations"), 1);
    EXPECT_EQ(bare.navigation.count("refreshProjectTasks"), 1);
}

TEST(WorkspaceWindowConnection, SwarmSettingsRepliesFollowTheEnabledRule) {
    struct Case {
        Json reply;
        bool critical;
        bool diridu;
        std::int64_t specialists;
    };
    const std::vector<Case> cases = {
        {{{"enabled", true}, {"criticalCompletionReview", false}}, true, true, 4},
        {{{"enabled", false}, {"criticalCompletionReview", true}, {"maxSpecialists", 6}}, true, false, 6},
        {{{"diridu", true}, {"maxSpecialists", 2.5}}, false, true, 4},
        {{{"enabled", 1}, {"maxSpecialists", true}}, false, false, 4},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.connect();
        ASSERT_TRUE(h.client->reply("agentSwarm.settings", c.reply));
        EXPECT_EQ(h.model->swarm().criticalReviewEnabled(), c.critical) << c.reply;
        EXPECT_EQ(h.model->swarm().diriduEnabled(), c.diridu) << c.reply;
        EXPECT_EQ(h.model->swarm().maxSpecialists(), c.specialists) << c.reply;
    }
}

TEST(WorkspaceWindowConnection, PostureProfileAndModelRepliesApplyOnlyWhatTheyShould) {
    WindowHarness h;
    h.connect({"model-selection-v1", "posture-dial-v1", "agent-profiles-v1"});
    h.client->reply("posture.get", {{"posture", "accept_edits"}});
    EXPECT_EQ(h.model->posture().activePosture(),
              ExecutionPostureStop{ExecutionPostureStop::acceptEdits});
    EXPECT_EQ(h.model->posture().presentation().title, "Posture: Accept Edits");
    h.client->reply("profile.get", {{"id", ""}});
    EXPECT_EQ(h.model->posture().activeProfileID(), "ruzedozev-architect");
    h.client->reply("models.list", {{"provider", "openai"},
                                    {"model", "gpt-5"},
                                    {"revision", 1},
                                    {"reasoningEffort", "high"}});
    EXPECT_EQ(h.model->modelRow().presentation().activeLabel, "Active: OpenAI API · gpt-5 · high");
    EXPECT_EQ(h.model->modelRow().presentation().buttonTitle, "gpt-5");
    EXPECT_EQ(h.model->modelRow().presentation().buttonTooltip,
              "OpenAI API · gpt-5 · Choose model and provider for this workspace");

    // A second connection: the user changes the posture before the read comes back.
    h.client->connect();
    h.model->posture().applyPosture(ExecutionPostureStop{ExecutionPostureStop::plan});
    h.client->reply("posture.get", {{"posture", "full-access"}});
    EXPECT_EQ(h.model->posture().activePosture(), ExecutionPostureStop{ExecutionPostureStop::plan});
    h.client->reply("profile.get", {{"id", "reviewer"}});
    EXPECT_EQ(h.model->posture().activeProfileID(), "reviewer");
}

TEST(WorkspaceWindowConnection, EffortSuffixIsLeftOutForDefaultOrBlank) {
    for (const char* effort : {"default", "", " \n"}) {
        WindowHarness h;
        vaveviv::core::WorkspaceModelSelection selection;
        selection.provider = "anthropic";
        selection.model = "claude";
        selection.reasoningEffort = effort;
        h.model->updateModel(selection);
        EXPECT_EQ(h.model->modelRow().presentation().activeLabel, "Active: Anthropic · claude");
        EXPECT_EQ(h.model->modelRow().presentation().activeTooltip, "Active: Anthropic · claude");
    }
}

TEST(WorkspaceWindowConnection, FailedPostConnectionRequestsChangeNothing) {
    WindowHarness h;
    h.connect({"posture-dial-v1", "agent-profiles-v1"});
    h.client->replyFailure("agentSwarm.settings", "Request timed out.");
    h.client->replyFailure("posture.get", "Request timed out.");
    EXPECT_EQ(h.model->swarm().maxSpecialists(), 4);
    EXPECT_EQ(h.model->posture().activePosture(),
              ExecutionPostureStop{ExecutionPostureStop::autoReview});
    EXPECT_FALSE(h.model->presentation().noticeVisible);

    WindowHarness refused;
    refused.client->refusal = "The input queue is full.";
    refused.connect({"posture-dial-v1"});
    EXPECT_FALSE(refused.model->presentation().noticeVisible) << "refusals are ignored too";
}

TEST(WorkspaceWindowConnection, RepliesAndCallbacksOfAReplacedClientChangeNothing) {
    WindowHarness h;
    h.connect({"posture-dial-v1", "agent-profiles-v1"});
    auto old = h.client;
    auto fresh = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    h.model->replaceClient(fresh);
    EXPECT_EQ(h.model->clientSerial(), 2U);
    old->reply("agentSwarm.settings", {{"enabled", true}});
    old->reply("posture.get", {{"posture", "ask"}});
    old->reply("profile.get", {{"id", "old"}});
    old->callbacks.onNotice("old notice");
    old->callbacks.onEvent({{"kind", "event"},
                            {"type", "run.state"},
                            {"seq", 1},
                            {"payload", runRecord("r", "running")}});
    old->callbacks.onExit();
    EXPECT_FALSE(h.model->swarm().criticalReviewEnabled());
    EXPECT_EQ(h.model->posture().activePosture(),
              ExecutionPostureStop{ExecutionPostureStop::autoReview});
    EXPECT_EQ(h.model->posture().activeProfileID(), "ruzedozev-architect");
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    EXPECT_TRUE(h.model->transcript().runs().empty());
    EXPECT_EQ(h.model->sequence(), 0);
    EXPECT_FALSE(h.model->stopped());

    // The new client's callbacks do reach the window.
    fresh->callbacks.onNotice("new notice");
    EXPECT_EQ(h.model->presentation().notice, "new notice");
}

TEST(WorkspaceWindowConnection, CallbacksAfterTheWindowIsGoneDoNothing) {
    auto client = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    {
        WindowHarness h;
        client = h.client;
        h.connect();
    }
    // The teardown cleared the client's callbacks; a reply still in flight does nothing.
    EXPECT_FALSE(client->callbacks.onNotice);
    EXPECT_FALSE(client->callbacks.onEvent);
    client->reply("agentSwarm.settings", {{"enabled", true}}); // no crash, no effect
    SUCCEED();
}

TEST(WorkspaceWindowConnection, TheIdleSleepNoticeIsSaidOncePerWindow) {
    const std::string sleep(vaveviv::core::kIdleSleepUnavailableNotice);
    WindowHarness h;
    h.connect();
    h.client->callbacks.onNotice(sleep);
    EXPECT_EQ(h.model->presentation().notice, sleep);
    h.model->status().dismissNotice();
    h.client->callbacks.onNotice(sleep); // the next turn
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    h.client->callbacks.onNotice("another notice");
    EXPECT_EQ(h.model->presentation().notice, "another notice") << "other notices still show";
}

TEST(WorkspaceWindowConnection, ReconnectNoticeOnlyWithoutAnUncertainSubmission) {
    WindowHarness h;
    h.model->setRecovering(true);
    h.connect();
    EXPECT_EQ(h.model->presentation().notice,
              "Reconnected. Recorded history is restored; no work was restarted.");
    EXPECT_FALSE(h.model->recovering());

    WindowHarness uncertain;
    uncertain.model->setRecovering(true);
    SubmissionControllerTestAccess::setUncertainSubmission(
        uncertain.model->submission(), vaveviv::core::WorkspaceDraftSubmission{"s", "t", {}});
    uncertain.connect();
    EXPECT_FALSE(uncertain.model->presentation().noticeVisible);
    EXPECT_FALSE(uncertain.model->recovering());
}

TEST(WorkspaceWindowConnection, ConnectingUpdatesOnlyTheConnectionText) {
    WindowHarness h;
    h.model->conversations().beginConversationSwitch("c2");
    h.client->callbacks.onConnection("Connecting to ZIVI…");
    EXPECT_EQ(h.model->connection(), "Connecting to ZIVI…");
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    EXPECT_TRUE(h.model->presentation().reconnectHidden);
    EXPECT_TRUE(h.model->conversations().switchingConversation());
    EXPECT_EQ(h.navigation.count("dismissQuickOpen"), 0);
}

TEST(WorkspaceWindowConnection, FailureShowsItsTextAndOffersReconnectOnceTheWorkerExited) {
    WindowHarness h;
    h.connect();
    h.model->conversations().beginConversationSwitch("c2");
    h.model->runControl().setStopThenSend(
        std::make_pair(std::string("next"), std::set<std::string>{"r"}));
    h.client->fail("Disconnected · Connection closed.");
    EXPECT_EQ(h.model->presentation().notice, "Disconnected · Connection closed.");
    EXPECT_TRUE(h.model->presentation().noticeVisible);
    EXPECT_TRUE(h.model->presentation().reconnectHidden) << "the worker still runs";
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    EXPECT_FALSE(h.model->conversations().expectedConversation());
    EXPECT_FALSE(h.model->runControl().stopThenSend());
    EXPECT_EQ(h.reasoning.lost, 1);
    EXPECT_EQ(h.navigation.count("dismissQuickOpen"), 1);

    h.client->exit();
    EXPECT_TRUE(h.model->stopped());
    EXPECT_FALSE(h.model->presentation().reconnectHidden);
    EXPECT_EQ(h.view.closes, 0);
}

TEST(WorkspaceWindowConnection, WorkerExitWhileClosingClosesTheWindow) {
    WindowHarness h;
    h.connect();
    h.model->setClosing();
    h.client->exit();
    EXPECT_EQ(h.view.closes, 1);
    EXPECT_TRUE(h.model->presentation().reconnectHidden);
}

TEST(WorkspaceWindowConnection, ConfigureClientResetsPerConnectionState) {
    WindowHarness h;
    SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), "s1");
    const auto navigationBefore = h.model->navigatorRequests().navigationGeneration();
    const auto walkthroughBefore = h.model->taskContext().walkthroughLoadGeneration();
    const auto posture = h.model->posture().postureGeneration();
    h.model->configureClient();
    EXPECT_FALSE(h.model->submission().pendingRequest());
    EXPECT_EQ(h.model->navigatorRequests().navigationGeneration(), navigationBefore + 1);
    EXPECT_EQ(h.model->taskContext().walkthroughLoadGeneration(), walkthroughBefore + 1);
    EXPECT_EQ(h.model->posture().postureGeneration(), posture + 1);
    EXPECT_EQ(h.model->taskContext().projectTaskRevision(), -1);
}

} // namespace
