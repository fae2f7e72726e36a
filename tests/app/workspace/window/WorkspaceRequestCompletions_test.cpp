// ctest-labels: s16
// The request side of the workspace's panel requests: paged reads and their first-page
// fallback, folder listings, conversation switches, reports, the branch check, git actions, the
// code tutor and the swarm's main-queue hop, with refusals inside `request` and late replies.
#include <gtest/gtest.h>

#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::WindowHarness;

// Expected verbatim inside notices, sidebar lines and tutor answers below, so the client's wording
// must pass through the model unchanged; a test that expects a prefix adds it in front of this
// text.
constexpr const char* kRefusal =
    "ZIVI is unavailable or has too many pending requests. Your draft is preserved.";

// Turns each navigation call into one line of text, so a single comparison checks which calls were
// made, their order and the arguments that matter. Calls it does not override go to the base class
// and leave no trace in the log.
struct Recorder final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    // Settable, because the model asks for the destination when a folder listing fails and fills
    // the sidebar only while files are shown.
    core::WorkspaceDestination shown = core::WorkspaceDestination::files;
    core::WorkspaceDestination destination() const override { return shown; }
    // Flags become words: a refused listing of src reads "entries 0 src [message] back", and one
    // that cannot go back ends in "-". The words more and previous are appended only when their
    // flag is set.
    void showEntries(const Json& entries, const std::string& location, const std::string& message,
                     bool canGoBack, bool more, bool hasPrevious) override {
        calls.push_back("entries " + std::to_string(entries.size()) + " " + location + " [" +
                        message + "] " + (canGoBack ? "back" : "-") + (more ? " more" : "") +
                        (hasPrevious ? " previous" : ""));
    }
    // The listing and its last argument are left unnamed and unrecorded, so a match proves the
    // path alone.
    void showDirectory(const Json&, const std::string& path, std::int64_t) override {
        calls.push_back("directory " + path);
    }
    void showPage(const std::string& method, const Json&, std::int64_t offset,
                  const std::vector<std::int64_t>&) override {
        calls.push_back("page " + method + " " + std::to_string(offset));
    }
    void showReport(const std::string& method, const Json&) override {
        calls.push_back("report " + method);
    }
    // The flag tells whether the failure takes the place of the page (initial) or leaves the
    // earlier page on screen (later).
    void inspectionFailed(const std::string& message, bool initial) override {
        calls.push_back("failed [" + message + "] " + (initial ? "initial" : "later"));
    }
    void saveViewport() override { calls.push_back("saveViewport"); }
    void loadChanges() override { calls.push_back("loadChanges"); }
    void reinspectFile(const std::string& path) override { calls.push_back("reinspect " + path); }
    void renderConversations() override { calls.push_back("renderConversations"); }
    void refreshNavigation() override { calls.push_back("refreshNavigation"); }
    void loadWalkthrough() override { calls.push_back("loadWalkthrough"); }
};

// Runs each test against a connected window whose navigation is the recorder instead of the
// harness's own.
struct Requests : ::testing::Test {
    WindowHarness h;
    Recorder navigation;
    // The recorder goes in before connecting, and both logs are cleared afterwards, so whatever
    // the connection itself sends or renders does not count towards the exact lists the tests
    // compare.
    void SetUp() override {
        h.model->collaborators().navigation = &navigation;
        h.connect({"workspace-branch-v1", "side-query-v1", "conversations"});
        h.client->sent.clear();
        navigation.calls.clear();
    }
    // Members are destroyed in reverse order, so the recorder dies before the harness and its
    // model. Pointing the model back at the harness's own navigation keeps it from holding a dead
    // pointer meanwhile. The check is needed because the tutor test destroys the model itself.
    void TearDown() override {
        if (h.model) h.model->collaborators().navigation = &h.navigation;
    }
    // Needs at least one sent request, since the log is empty after SetUp. The reference points
    // into that log, so read it before the next request goes out.
    const FakeWorkspaceClient::Sent& last() const { return h.client->sent.back(); }
    // A hidden notice reads as empty, so text left over in the presentation is not mistaken for
    // something the user sees.
    std::string notice() const {
        return h.model->presentation().noticeVisible ? h.model->presentation().notice : "";
    }
};

TEST_F(Requests, AFailedReadAtASavedPositionFallsBackToTheFirstPageOnce) {
    h.model->setViewportBranch("main");
    // Offset 3 with the earlier offsets 0, 1 and 2 stands for a reader on a later page, which is
    // what makes a fallback to offset 0 visible in the second request.
    core::WorkspaceWindowModel::SavedViewport saved{"a.txt", "main", 3, {0, 1, 2}};
    h.model->setCurrentViewport(saved);
    // Passing the saved viewport as the last argument is what arms the fallback. No revision is
    // known yet, so the request carries the branch instead.
    h.model->showPage("files.read", {{"path", "a.txt"}}, 3, {0, 1, 2}, std::nullopt, saved);
    // Starting the read drops the current viewport; until a page arrives there is no position on
    // screen to save.
    EXPECT_EQ(h.model->currentViewport(), std::nullopt);
    EXPECT_EQ(last().params, (Json{{"path", "a.txt"}, {"offset", 3}, {"branch", "main"}}));
    // The model retries from inside this failure callback, so the second request is already in the
    // log when the call returns.
    h.client->replyFailure("files.read", "Read failed.");
    EXPECT_EQ(notice(), "The saved position could not be restored. Showing the first page. "
                        "Read failed.");
    ASSERT_EQ(h.client->methods(), (std::vector<std::string>{"files.read", "files.read"}));
    EXPECT_EQ(last().params, (Json{{"path", "a.txt"}, {"offset", 0}, {"branch", "main"}}));
    // Each of the two reads saved the viewport first. The failed restore itself is not reported to
    // navigation, because the retry is still under way.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"saveViewport", "saveViewport"}));
    // The retry carries no fallback of its own. Its failure goes to the inspector as an initial
    // one and the count stays at two requests, which is what stops an endless loop of retries.
    h.client->replyFailure("files.read", "Still failing.");
    EXPECT_EQ(navigation.calls.back(), "failed [Still failing.] initial");
    EXPECT_EQ(h.client->sent.size(), 2u);
}

TEST_F(Requests, PageFailuresWithoutAFallback) {
    // A later page of a known revision keeps the page on screen; other reads never fall back.
    h.model->showPage("files.read", {{"path", "a.txt"}}, 2, {0, 1}, "rev-1", std::nullopt);
    EXPECT_EQ(last().params["revision"], "rev-1");
    // The read had a revision and offset 2, so an earlier page of the same content is still there
    // to keep, and the failure is marked later.
    h.client->replyFailure("files.read", "gone");
    h.model->showPage("changes.read", {{"path", "a.txt"}, {"staged", false}}, 3, {}, std::nullopt,
                      core::WorkspaceWindowModel::SavedViewport{"a.txt", "main", 3, {}});
    // Only the file read above pins a branch; a diff goes out without one even though a saved
    // viewport was passed.
    EXPECT_FALSE(last().params.contains("branch"));
    h.client->replyFailure("changes.read", "no diff");
    // One saveViewport for two reads: the file read saved its position, the diff read did not. The
    // diff also had a saved viewport at offset 3, yet its failure is reported at once instead of
    // retried from page 0.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"saveViewport", "failed [gone] later",
                                                          "failed [no diff] initial"}));
    EXPECT_EQ(notice(), "");
    // A reply to a page the user has since left changes nothing.
    h.model->showPage("artifact.read", {{"run", "r1"}}, 0, {}, std::nullopt, std::nullopt);
    h.model->showPage("artifact.read", {{"run", "r2"}}, 0, {}, std::nullopt, std::nullopt);
    // The fake answers the oldest pending request of a method first, so this failure belongs to r1
    // and the reply after it to r2.
    h.client->replyFailure("artifact.read", "late");
    h.client->reply("artifact.read", Json::object());
    EXPECT_EQ(navigation.calls.back(), "page artifact.read 0");
    // Three calls from before plus the page for r2. A fifth entry would mean that the late failure
    // of r1 had reached the inspector.
    EXPECT_EQ(navigation.calls.size(), 4u);
}

// With a refusal set, the client fails the request while it is being made, so the error handling
// runs inside loadDirectory and must not depend on anything set after the call.
TEST_F(Requests, ARefusedFolderListingFillsTheSidebarBeforeLoadDirectoryReturns) {
    h.client->refusal = kRefusal;
    h.model->loadDirectory(".", 0);
    h.model->loadDirectory("src", 0);
    // The refusal is shown as an empty listing with a message. The root "." has nowhere to go back
    // to, while src does, so a user can still leave a folder that failed to load.
    EXPECT_EQ(navigation.calls,
              (std::vector<std::string>{std::string("entries 0 . [") + kRefusal + "] -",
                                        std::string("entries 0 src [") + kRefusal + "] back"}));
    navigation.calls.clear();
    // With changes on screen the sidebar belongs to another list, so a failed folder listing must
    // not overwrite it.
    navigation.shown = core::WorkspaceDestination::changes;
    h.model->loadDirectory("src", 0);
    EXPECT_TRUE(navigation.calls.empty());
    h.client->refusal.reset();
    navigation.shown = core::WorkspaceDestination::files;
    // The filter typed in the sidebar travels with the listing as its query; the refused calls
    // before this had none set.
    h.model->navigationQuery = "main";
    h.model->loadDirectory("src", 20);
    EXPECT_EQ(last().params, (Json{{"path", "src"}, {"offset", 20}, {"query", "main"}}));
    h.client->reply("files.list", {{"entries", Json::array()}});
    // A successful listing goes through showDirectory, not through the showEntries path used for
    // failures.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"directory src"}));
}

TEST_F(Requests, AFailedConversationSwitchKeepsTheConversation) {
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    navigation.calls.clear();
    // Takes the id to select; the same method called without an id further down asks for a new
    // conversation.
    h.model->conversations().switchConversation("c2", false);
    EXPECT_TRUE(h.model->conversations().switchingConversation());
    EXPECT_EQ(last().method, "conversation.select");
    EXPECT_EQ(last().params, (Json{{"id", "c2"}}));
    h.client->replyFailure("conversation.select", "No such conversation.");
    // The failure has to clear both the switching flag and the expected id. Either one left behind
    // would keep the window waiting for a conversation that is not coming, while c1 is still the
    // current one.
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    EXPECT_EQ(h.model->conversations().expectedConversation(), std::nullopt);
    EXPECT_EQ(h.model->conversations().currentConversation(), "c1");
    EXPECT_EQ(notice(), "No such conversation.");
    // The log was cleared before the switch, so these three calls cover its start and its failure
    // together, with the walkthrough loaded again last.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"renderConversations",
                                                          "refreshNavigation", "loadWalkthrough"}));

    h.model->conversations().switchConversation(std::nullopt, false);
    EXPECT_EQ(last().method, "conversation.create");
    // Taken before the reply, so the check below counts just the refresh that the reply causes.
    const int snapshots = h.client->snapshots;
    h.client->reply("conversation.create", {{"conversation", "c3"}});
    // The id from the reply is first held as the expected one, and a snapshot is requested to
    // bring in the conversation's records.
    EXPECT_EQ(h.model->conversations().expectedConversation(), "c3");
    EXPECT_EQ(h.client->snapshots, snapshots + 1);
}

// A report reply counts only while the inspector still waits for that same report in the same
// conversation. Both ways of going stale are covered: another report opened, and another
// conversation shown.
TEST_F(Requests, LateReportsAreDropped) {
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    navigation.calls.clear();
    // The second argument means different things by method: here it is sent as the conversation,
    // while for the code check below it is a file sent as a one-element list of paths.
    h.model->inspectReport("state.inspect", "c1");
    EXPECT_EQ(last().params, (Json{{"conversation", "c1"}}));
    h.model->inspectReport("dazazod.check", "src/a.ts");
    EXPECT_EQ(last().params, (Json{{"paths", {"src/a.ts"}}}));
    h.client->replyFailure("state.inspect", "late"); // the inspector moved on
    EXPECT_TRUE(navigation.calls.empty());
    h.client->refusal = "Discovery is busy. Try again shortly; task controls and navigation "
                        "remain available.";
    h.model->inspectReport("dazazod.check", "src/a.ts");
    // A refusal arrives before inspectReport returns and is still shown, so the report has to be
    // marked as the awaited one before the request is made.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{
                                    "failed [Discovery is busy. Try again shortly; task controls "
                                    "and navigation remain available.] initial"}));
    h.client->refusal.reset();
    navigation.calls.clear();
    h.model->inspectReport("context.inspect", "c1");
    // The snapshot moves the window from c1 to c2 while the report for c1 is pending. The log is
    // cleared after it, because the snapshot may make navigation calls of its own.
    h.snapshot({{"conversation", "c2"}, {"runs", Json::array()}});
    navigation.calls.clear();
    h.client->replyFailure("context.inspect", "for c1");
    EXPECT_TRUE(navigation.calls.empty());
}

TEST_F(Requests, GitActionsShowTheirOutcome) {
    // A reply counts as failed when ok is false: its error text is shown, or a general message if
    // it has none. An object without ok counts as success, as the last row shows.
    const std::pair<Json, std::string> replies[] = {
        {{{"ok", false}, {"error", "x"}}, "x"},
        {{{"ok", false}}, "Git operation failed."},
        {Json::object(), "Initialized Git repository."},
    };
    for (const auto& [reply, shown] : replies) {
        navigation.calls.clear();
        // Counts instead of setting a flag, so a success callback that ran twice would fail the
        // check as well.
        int succeeded = 0;
        h.model->runGitAction("git.init", Json::object(), "Initialized Git repository.",
                              [&] { ++succeeded; });
        h.client->reply("git.init", reply);
        EXPECT_EQ(notice(), shown);
        EXPECT_EQ(succeeded, shown == "Initialized Git repository." ? 1 : 0);
        // Success makes exactly one navigation call and failure none, so a failed action does not
        // trigger a refresh.
        EXPECT_EQ(navigation.calls.size(), static_cast<std::size_t>(succeeded));
    }
    h.client->refusal = kRefusal;
    // The success callback may be null. The refusal is shown as it is, without the general failure
    // text in front.
    h.model->runGitAction("git.stage", {{"paths", {"a"}}}, "Staged.", nullptr);
    EXPECT_EQ(notice(), kRefusal);
    // A harness of its own, because the refused stage above has already left a notice visible on
    // the fixture's model. While the window is closing, a failure must not raise one.
    WindowHarness closing;
    closing.connect();
    closing.client->refusal = kRefusal;
    closing.model->setClosing();
    closing.model->runGitAction("git.discard", Json::object(), "Discarded.", nullptr);
    EXPECT_FALSE(closing.model->presentation().noticeVisible);
}

// The check can be repeated while the client keeps refusing, so its failure is shown once and then
// kept quiet until a check succeeds.
TEST_F(Requests, ARefusedBranchCheckShowsItsTextOnce) {
    h.model->setCurrentViewport(core::WorkspaceWindowModel::SavedViewport{"a.pdf", "main", 0, {}});
    h.client->refusal = kRefusal;
    h.model->checkViewportBranchNow();
    // The refusal comes back inside the call, and the pending flag must be down again afterwards;
    // if it stayed up, the next check would be skipped as a second one at a time.
    EXPECT_FALSE(h.model->viewportBranchCheckPending());
    EXPECT_EQ(notice(), std::string("Could not check the current branch. ") + kRefusal);
    // A different text on purpose: the notice keeps the first wording, which shows that the second
    // failure was not displayed rather than displayed again with equal text.
    h.client->refusal = "The input queue is full. Your draft is preserved; try again after ZIVI "
                        "catches up.";
    h.model->checkViewportBranchNow();
    EXPECT_EQ(notice(), std::string("Could not check the current branch. ") + kRefusal);
    // A check that succeeds re-arms the message; another branch reopens the file.
    h.client->refusal.reset();
    h.model->checkViewportBranchNow();
    EXPECT_TRUE(h.model->viewportBranchCheckPending());
    h.model->checkViewportBranchNow(); // one at a time
    // Refused requests do not enter the sent log, and the overlapping check sent nothing, so four
    // calls leave a single entry.
    EXPECT_EQ(h.client->methods(), (std::vector<std::string>{"workspace.branch"}));
    h.client->reply("workspace.branch", {{"branch", "feature"}});
    // The viewport was on main and the reply says feature, so the position is saved first and the
    // file is then opened again. Reopening first would lose the position to be saved.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"saveViewport", "reinspect a.pdf"}));
    h.client->refusal = "again";
    h.model->checkViewportBranchNow();
    EXPECT_EQ(notice(), "Could not check the current branch. again");
}

// The returned function can outlive the model, and every path must answer the callback: no
// conversation, a refusal, an unusable reply, a real answer and a closed workspace.
TEST_F(Requests, TheTutorHearsRefusalsBeforeRequestReturns) {
    auto ask = h.model->tutorRequest();
    std::vector<std::string> answers;
    // Writes both sides of the expected value with a prefix, so an error text cannot pass for an
    // answer.
    const auto record = [&](std::expected<std::string, std::string> a) {
        answers.push_back(a ? "answer " + *a : "failure " + a.error());
    };
    ask("What is this?", record); // no conversation yet
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    h.client->refusal = kRefusal;
    ask("What is this?", record);
    h.client->refusal.reset();
    ask("What is this?", record);
    EXPECT_EQ(last().params, (Json{{"conversation", "c1"}, {"question", "What is this?"}}));
    // The response is a number, not text. It must become a failure message rather than be
    // converted or left without an answer.
    h.client->reply("side.query", {{"response", 42}});
    ask("And this?", record);
    h.client->reply("side.query", {{"response", "A parser."}});
    // One entry for each of the four questions so far, in order; the first two were added before
    // their ask call returned.
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "failure Connect to ZIVI in the workspace to use the 1-on-1 Code Tutor.",
                           std::string("failure ") + kRefusal,
                           "failure The tutor did not return an answer.", "answer A parser."}));
    // Destroys the model while the function is still held. The call after it must notice this and
    // answer instead of touching the dead model.
    h.model.reset();
    ask("Still there?", record);
    EXPECT_EQ(answers.back(), "failure Workspace closed.");
}

// Swarm callbacks run from the main queue, not from the call that causes them, so the sender can
// finish its own work before an outcome changes the panel.
TEST_F(Requests, SwarmOutcomesArriveInALaterMainQueueBlock) {
    h.client->refusal = kRefusal;
    std::vector<std::string> handled;
    // The client refuses inside this call. The outcome is still only queued, and the handler sees
    // it once the queue runs.
    h.model->swarm().request("agentSwarm.form", {{"objective", "o"}},
                             [&](core::SwarmPanelModel&, const core::RequestResult& r) {
                                 handled.push_back(r ? "ok" : core::errorMessage(r.error()));
                             });
    EXPECT_TRUE(handled.empty()); // not inside the sender
    h.main.runPending();
    EXPECT_EQ(handled, (std::vector<std::string>{kRefusal}));

    h.model->swarm().saveAgentSwarmSettings({{"diridu", true}});
    // Saving settings uses the same hop: the refusal has already happened here, but the notice
    // waits for the queue.
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    h.main.runPending();
    EXPECT_EQ(notice(), std::string("Could not save Agent Swarm settings. ") + kRefusal);

    h.client->refusal.reset();
    h.model->swarm().saveAgentSwarmSettings({{"diridu", true}, {"maxSpecialists", 6}});
    // The method adds the action itself; the caller passes just the settings.
    EXPECT_EQ(last().params["action"], "set");
    h.client->reply("agentSwarm.settings", {{"diridu", true}, {"maxSpecialists", 6}});
    h.main.runPending();
    // Flag and limit can be read from the model once the reply has passed through the queue, so
    // checking them before runPending would be too early.
    EXPECT_TRUE(h.model->swarm().diriduEnabled());
    EXPECT_EQ(h.model->swarm().maxSpecialists(), 6);
    EXPECT_EQ(notice(), "Agent Swarm settings saved for this machine. CLI and the native app "
                        "will use them.");

    // A reply for a replaced client is dropped.
    handled.clear();
    h.model->swarm().request("agentSwarm.formStatus", Json::object(),
                             [&](core::SwarmPanelModel&, const core::RequestResult&) {
                                 handled.push_back("late");
                             });
    // Keeps the first client reachable, so its pending request can still be answered after the
    // model has moved to another one.
    auto old = h.client;
    h.model->replaceClient(std::make_shared<FakeWorkspaceClient>());
    old->reply("agentSwarm.formStatus", Json::object());
    // Running the queue matters here: without it the empty list would prove only that the outcome
    // had not been delivered yet.
    h.main.runPending();
    EXPECT_TRUE(handled.empty());
}

} // namespace
