// ctest-labels: s16
// The inspector's requests: paged reads and their first-page fallback, folder listings, reports,
// the branch check, git actions and the code tutor, with refusals inside `request` and late
// replies, through the window and alone; and, through the window, conversation switches and the
// swarm's main-queue hop.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "VavevivCodeCore/conversations/ConversationContextReport.hpp"
#include "VavevivCodeCore/inspector/InspectorModel.hpp"

#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::WindowHarness;

// The text the fake client refuses with. The tests compare it word for word, to show that a
// refusal reaches the user unchanged, whether in a notice, in the sidebar or through a callback.
constexpr const char* kRefusal =
    "ZIVI is unavailable or has too many pending requests. Your draft is preserved.";

// Turns each navigation call into one string, so a single vector comparison checks which calls
// came, their arguments and their order. Changing a format here means changing the expected
// strings in the tests below.
struct Recorder final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    // Tests set this to pretend that the user has moved the sidebar to another list while a folder
    // listing was being asked for.
    core::WorkspaceDestination shown = core::WorkspaceDestination::files;
    core::WorkspaceDestination destination() const override { return shown; }
    // A refused listing of "src" logs "entries 0 src [text] back": no entries, the location, the
    // message in brackets, and a way back. " more" and " previous" are added when there are
    // further pages on either side.
    void showEntries(const Json& entries, const std::string& location, const std::string& message,
                     bool canGoBack, bool more, bool hasPrevious) override {
        calls.push_back("entries " + std::to_string(entries.size()) + " " + location + " [" +
                        message + "] " + (canGoBack ? "back" : "-") + (more ? " more" : "") +
                        (hasPrevious ? " previous" : ""));
    }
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
    // The second word tells a failure that leaves nothing to show ("initial") from one that
    // happens with a page already on screen ("later").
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

// A connected window whose navigation is the recorder and whose client is a fake: requests wait in
// the client until a test replies, fails them or sets a refusal.
struct Requests : ::testing::Test {
    WindowHarness h;
    Recorder navigation;
    void SetUp() override {
        h.model->collaborators().navigation = &navigation;
        h.connect({"workspace-branch-v1", "side-query-v1", "conversations"});
        // Connecting may itself send requests and call the navigation. Both logs are emptied so
        // that the tests can compare them whole.
        h.client->sent.forget();
        navigation.calls.clear();
    }
    // The recorder is declared after the harness and so is destroyed before it. Without this the
    // model would be left pointing at a dead recorder while the window closes. The model may
    // already be gone, as the tutor test resets it.
    void TearDown() override {
        if (h.model) h.model->collaborators().navigation = &h.navigation;
    }
    // Needs at least one recorded request; a refused request is not recorded, so this does not
    // show it.
    const FakeWorkspaceClient::Sent& last() const { return h.client->sent.back(); }
    // A notice that is not visible reads as empty, so old text left in the presentation cannot
    // satisfy a test.
    std::string notice() const {
        return h.model->presentation().noticeVisible ? h.model->presentation().notice : "";
    }
};

// Traces the fallback: the read at offset 3 fails, a read at offset 0 follows by itself, and when
// that fails too the failure is shown and nothing more is sent.
TEST_F(Requests, AFailedReadAtASavedPositionFallsBackToTheFirstPageOnce) {
    // The window's branch goes out as the "branch" parameter of the file reads below. The saved
    // position was taken on the same branch, so it is still worth restoring.
    h.model->inspector().setViewportBranch("main");
    core::InspectorModel::SavedViewport saved{"a.txt", "main", 3, {0, 1, 2}};
    h.model->inspector().setCurrentViewport(saved);
    h.model->inspector().showPage("files.read", {{"path", "a.txt"}}, 3, {0, 1, 2}, std::nullopt,
                                  saved);
    // The old viewport is dropped as soon as the page is asked for, before any reply, so it cannot
    // describe a page that is not on screen.
    EXPECT_EQ(h.model->inspector().currentViewport(), std::nullopt);
    EXPECT_EQ(last().params, (Json{{"path", "a.txt"}, {"offset", 3}, {"branch", "main"}}));
    // This failure is absorbed: it becomes a notice and a new read, and the navigation hears no
    // "failed".
    h.client->replyFailure("files.read", "Read failed.");
    EXPECT_EQ(notice(), "The saved position could not be restored. Showing the first page. "
                        "Read failed.");
    ASSERT_EQ(h.client->methods(), (std::vector<std::string>{"files.read", "files.read"}));
    EXPECT_EQ(last().params, (Json{{"path", "a.txt"}, {"offset", 0}, {"branch", "main"}}));
    // One saveViewport for each of the two reads, the fallback included.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"saveViewport", "saveViewport"}));
    // The read at offset 0 has no earlier page to fall back to, so its failure reaches the
    // navigation and the request count stays at two.
    h.client->replyFailure("files.read", "Still failing.");
    EXPECT_EQ(navigation.calls.back(), "failed [Still failing.] initial");
    EXPECT_EQ(h.client->sent.size(), 2u);
}

// A fallback needs a file read with a saved position. The first read here has no saved position
// and the second is not a file read, so both failures go straight to the navigation.
TEST_F(Requests, PageFailuresWithoutAFallback) {
    // A later page of a known revision keeps the page on screen; other reads never fall back.
    h.model->inspector().showPage("files.read", {{"path", "a.txt"}}, 2, {0, 1}, "rev-1",
                                  std::nullopt);
    // The revision travels with the request, so later pages can be held to the text that the first
    // page came from.
    EXPECT_EQ(last().params["revision"], "rev-1");
    h.client->replyFailure("files.read", "gone");
    h.model->inspector().showPage("changes.read", {{"path", "a.txt"}, {"staged", false}}, 3, {},
                                  std::nullopt,
                                  core::InspectorModel::SavedViewport{"a.txt", "main", 3, {}});
    // The saved position names a branch, but a diff request carries none.
    EXPECT_FALSE(last().params.contains("branch"));
    h.client->replyFailure("changes.read", "no diff");
    // The first failure is "later" because the read continued a known revision; the diff read had
    // no revision, so its failure is "initial" even at offset 3. The diff read also adds no
    // saveViewport, unlike the file read.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"saveViewport", "failed [gone] later",
                                                          "failed [no diff] initial"}));
    EXPECT_EQ(notice(), "");
    // A reply to a page the user has since left changes nothing.
    h.model->inspector().showPage("artifact.read", {{"run", "r1"}}, 0, {}, std::nullopt,
                                  std::nullopt);
    // Asking for r2 makes the r1 request stale. Of the two replies that follow, the failure
    // answers r1 and is dropped, and the success answers r2 and is shown.
    h.model->inspector().showPage("artifact.read", {{"run", "r2"}}, 0, {}, std::nullopt,
                                  std::nullopt);
    h.client->replyFailure("artifact.read", "late");
    h.client->reply("artifact.read", Json::object());
    EXPECT_EQ(navigation.calls.back(), "page artifact.read 0");
    // The three calls from before plus the page: neither the late failure nor the artifact
    // requests themselves left a call.
    EXPECT_EQ(navigation.calls.size(), 4u);
}

// A client with a refusal set answers inside the request, so the sidebar is filled with no reply
// step in the test. Code that starts a load must be ready for its outcome before the call returns.
TEST_F(Requests, ARefusedFolderListingFillsTheSidebarBeforeLoadDirectoryReturns) {
    h.client->refusal = kRefusal;
    h.model->inspector().loadDirectory(".", 0);
    h.model->inspector().loadDirectory("src", 0);
    // The root "." has nowhere to go back to, while "src" does, and a refusal must not take that
    // way back from the user.
    EXPECT_EQ(navigation.calls,
              (std::vector<std::string>{std::string("entries 0 . [") + kRefusal + "] -",
                                        std::string("entries 0 src [") + kRefusal + "] back"}));
    navigation.calls.clear();
    // With another list in the sidebar, a refused folder listing stays silent rather than
    // replacing what the user is looking at.
    navigation.shown = core::WorkspaceDestination::changes;
    h.model->inspector().loadDirectory("src", 0);
    EXPECT_TRUE(navigation.calls.empty());
    h.client->refusal.reset();
    navigation.shown = core::WorkspaceDestination::files;
    // The search text is a property of the inspector rather than an argument, and it goes out as
    // "query" with the next listing.
    h.model->inspector().navigationQuery = "main";
    h.model->inspector().loadDirectory("src", 20);
    EXPECT_EQ(last().params, (Json{{"path", "src"}, {"offset", 20}, {"query", "main"}}));
    h.client->reply("files.list", {{"entries", Json::array()}});
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"directory src"}));
}

// Until the engine confirms a switch, the old conversation stays current. The test fails a switch
// to c2 and then lets a creation succeed.
TEST_F(Requests, AFailedConversationSwitchKeepsTheConversation) {
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    navigation.calls.clear();
    h.model->conversations().switchConversation("c2", false);
    // The window counts as switching from the moment of the request; the failure must end this, or
    // it would stay stuck between two conversations.
    EXPECT_TRUE(h.model->conversations().switchingConversation());
    EXPECT_EQ(last().method, "conversation.select");
    EXPECT_EQ(last().params, (Json{{"id", "c2"}}));
    h.client->replyFailure("conversation.select", "No such conversation.");
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    // The expected conversation has to be cleared as well, while the current one is still c1.
    EXPECT_EQ(h.model->conversations().expectedConversation(), std::nullopt);
    EXPECT_EQ(h.model->conversations().currentConversation(), "c1");
    EXPECT_EQ(notice(), "No such conversation.");
    // The lists and the walkthrough are loaded again so that the screen agrees with the
    // conversation that stayed.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"renderConversations",
                                                          "refreshNavigation", "loadWalkthrough"}));

    // No id means a new conversation, so a different method is sent.
    h.model->conversations().switchConversation(std::nullopt, false);
    EXPECT_EQ(last().method, "conversation.create");
    // Read before the reply and compared by difference, because earlier steps have asked for
    // snapshots too.
    const int snapshots = h.client->snapshots;
    h.client->reply("conversation.create", {{"conversation", "c3"}});
    // The new id is only expected at this point; the extra snapshot request is what will bring its
    // contents.
    EXPECT_EQ(h.model->conversations().expectedConversation(), "c3");
    EXPECT_EQ(h.client->snapshots, snapshots + 1);
}

// A report is dropped for two separate reasons: a newer report was asked for, or the window now
// shows another conversation.
TEST_F(Requests, LateReportsAreDropped) {
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    navigation.calls.clear();
    h.model->inspector().inspectReport("state.inspect", "c1");
    EXPECT_EQ(last().params, (Json{{"conversation", "c1"}}));
    h.model->inspector().inspectReport("dazazod.check", "src/a.ts");
    // The target's shape depends on the method: a conversation goes as a plain id, a checked file
    // as a list with one path.
    EXPECT_EQ(last().params, (Json{{"paths", {"src/a.ts"}}}));
    h.client->replyFailure("state.inspect", "late"); // the inspector moved on
    EXPECT_TRUE(navigation.calls.empty());
    h.client->refusal = "Discovery is busy. Try again shortly; task controls and navigation "
                        "remain available.";
    // The refusal belongs to the latest report, so it is shown, and shown before inspectReport
    // returns.
    h.model->inspector().inspectReport("dazazod.check", "src/a.ts");
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{
                                    "failed [Discovery is busy. Try again shortly; task controls "
                                    "and navigation remain available.] initial"}));
    h.client->refusal.reset();
    navigation.calls.clear();
    h.model->inspector().inspectReport("context.inspect", "c1");
    // No newer report is asked for here. The move from c1 to c2 alone makes the pending report
    // stale.
    h.snapshot({{"conversation", "c2"}, {"runs", Json::array()}});
    // The snapshot may have called the navigation itself, so the log is emptied before the late
    // reply.
    navigation.calls.clear();
    h.client->replyFailure("context.inspect", "for c1");
    EXPECT_TRUE(navigation.calls.empty());
}

// Covers the three kinds of reply, then a refusal, then a refusal in a closing window, which stays
// silent.
TEST_F(Requests, GitActionsShowTheirOutcome) {
    // An explicit "ok" of false is a failure, with a general text when the engine gives none. An
    // empty object has no "ok" at all and counts as success.
    const std::pair<Json, std::string> replies[] = {
        {{{"ok", false}, {"error", "x"}}, "x"},
        {{{"ok", false}}, "Git operation failed."},
        {Json::object(), "Initialized Git repository."},
    };
    for (const auto& [reply, shown] : replies) {
        navigation.calls.clear();
        int succeeded = 0;
        h.model->inspector().runGitAction("git.init", Json::object(), "Initialized Git repository.",
                                          [&] { ++succeeded; });
        h.client->reply("git.init", reply);
        EXPECT_EQ(notice(), shown);
        EXPECT_EQ(succeeded, shown == "Initialized Git repository." ? 1 : 0);
        // A success makes exactly one navigation call and a failure none, so the number of calls
        // equals the success count.
        EXPECT_EQ(navigation.calls.size(), static_cast<std::size_t>(succeeded));
    }
    h.client->refusal = kRefusal;
    h.model->inspector().runGitAction("git.stage", {{"paths", {"a"}}}, "Staged.", nullptr);
    EXPECT_EQ(notice(), kRefusal);
    // A second window, because closing cannot be tried on the fixture's without changing what the
    // steps above rely on.
    WindowHarness closing;
    closing.connect();
    closing.client->refusal = kRefusal;
    closing.model->setClosing();
    closing.model->inspector().runGitAction("git.discard", Json::object(), "Discarded.", nullptr);
    EXPECT_FALSE(closing.model->presentation().noticeVisible);
}

// The check repeats on a timer, so a lasting refusal must not put up the same kind of notice again
// and again. It is reported once, and a successful check allows it to be reported anew.
TEST_F(Requests, ARefusedBranchCheckShowsItsTextOnce) {
    // The reply is compared with this viewport: its branch is "main", so an answer of "feature"
    // means that the file must be opened again.
    h.model->inspector().setCurrentViewport(
        core::InspectorModel::SavedViewport{"a.pdf", "main", 0, {}});
    h.client->refusal = kRefusal;
    h.model->inspector().checkViewportBranchNow();
    // A refusal has to clear the pending mark, or no later check could start.
    EXPECT_FALSE(h.model->inspector().viewportBranchCheckPending());
    EXPECT_EQ(notice(), std::string("Could not check the current branch. ") + kRefusal);
    // A different text on purpose: if the second refusal were reported, the notice would change,
    // and below it still shows the first.
    h.client->refusal = "The input queue is full. Your draft is preserved; try again after ZIVI "
                        "catches up.";
    h.model->inspector().checkViewportBranchNow();
    EXPECT_EQ(notice(), std::string("Could not check the current branch. ") + kRefusal);
    // A check that succeeds re-arms the message; another branch reopens the file.
    h.client->refusal.reset();
    h.model->inspector().checkViewportBranchNow();
    EXPECT_TRUE(h.model->inspector().viewportBranchCheckPending());
    h.model->inspector().checkViewportBranchNow(); // one at a time
    // One entry for four calls: the two refused checks are not recorded, and the last call found a
    // check already pending.
    EXPECT_EQ(h.client->methods(), (std::vector<std::string>{"workspace.branch"}));
    // The position is saved before the file is opened again, since opening it drops the current
    // viewport.
    h.client->reply("workspace.branch", {{"branch", "feature"}});
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"saveViewport", "reinspect a.pdf"}));
    h.client->refusal = "again";
    h.model->inspector().checkViewportBranchNow();
    EXPECT_EQ(notice(), "Could not check the current branch. again");
}

// Each question must get exactly one answer, whether it fails before sending, is refused, gets an
// unusable reply, gets text or comes after the window has gone.
TEST_F(Requests, TheTutorHearsRefusalsBeforeRequestReturns) {
    // The returned callable is kept across every step, including the end of the model, so it must
    // not rely on the model being alive.
    auto ask = h.model->inspector().tutorRequest();
    std::vector<std::string> answers;
    // Both outcomes go into one list with a prefix, which lets the order of the five answers be
    // compared as well.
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
    // A response that is not a string is a failure; the number is not turned into text.
    h.client->reply("side.query", {{"response", 42}});
    ask("And this?", record);
    h.client->reply("side.query", {{"response", "A parser."}});
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "failure Connect to ZIVI in the workspace to use the 1-on-1 Code Tutor.",
                           std::string("failure ") + kRefusal,
                           "failure The tutor did not return an answer.", "answer A parser."}));
    // Destroys the model while the callable is still held. The next question is answered with an
    // error instead of reaching a dead object.
    h.model.reset();
    ask("Still there?", record);
    EXPECT_EQ(answers.back(), "failure Workspace closed.");
}

// Unlike the inspector's own requests, the swarm panel hears even a refusal through the main
// queue. A caller can therefore finish its own work before the handler runs.
TEST_F(Requests, SwarmOutcomesArriveInALaterMainQueueBlock) {
    h.client->refusal = kRefusal;
    std::vector<std::string> handled;
    // The handler is given the panel model as an argument and so need not capture it, which
    // matters for a call that arrives later.
    h.model->swarm().request("agentSwarm.form", {{"objective", "o"}},
                             [&](core::SwarmPanelModel&, const core::RequestResult& r) {
                                 handled.push_back(r ? "ok" : core::errorMessage(r.error()));
                             });
    EXPECT_TRUE(handled.empty()); // not inside the sender
    h.main.runPending();
    EXPECT_EQ(handled, (std::vector<std::string>{kRefusal}));

    // Saving takes the same path: the notice is absent after the call and appears once the queue
    // has run.
    h.model->swarm().saveAgentSwarmSettings({{"diridu", true}});
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    h.main.runPending();
    EXPECT_EQ(notice(), std::string("Could not save Agent Swarm settings. ") + kRefusal);

    h.client->refusal.reset();
    h.model->swarm().saveAgentSwarmSettings({{"diridu", true}, {"maxSpecialists", 6}});
    // Saving adds the "action" parameter itself; the caller passes nothing but the settings.
    EXPECT_EQ(last().params["action"], "set");
    h.client->reply("agentSwarm.settings", {{"diridu", true}, {"maxSpecialists", 6}});
    h.main.runPending();
    // Checked after the reply and the queue have both run, because the panel's settings change at
    // that point.
    EXPECT_TRUE(h.model->swarm().diriduEnabled());
    EXPECT_EQ(h.model->swarm().maxSpecialists(), 6);
    EXPECT_EQ(notice(), "Agent Swarm settings saved for this machine. CLI and the native app "
                        "will use them.");

    // A reply for a replaced client is dropped.
    handled.clear();
    h.model->swarm().request(
        "agentSwarm.formStatus", Json::object(),
        [&](core::SwarmPanelModel&, const core::RequestResult&) { handled.push_back("late"); });
    // Keeps the replaced client alive so that it can still answer its old request.
    auto old = h.client;
    h.model->replaceClient(std::make_shared<FakeWorkspaceClient>());
    old->reply("agentSwarm.formStatus", Json::object());
    // The queue is run to show that the late reply was dropped and is not merely waiting in it.
    h.main.runPending();
    EXPECT_TRUE(handled.empty());
}

// The inspector alone, with the window reduced to what the inspector asks of it: a reply acts
// only while its load is the latest, its client is the bound one, the window is open and the
// inspector is attached.
struct AloneNavigation final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    // Stays on the file list in the tests that use this navigation, so a folder reply is never
    // held back because of the sidebar.
    core::WorkspaceDestination shown = core::WorkspaceDestination::files;
    core::WorkspaceDestination destination() const override { return shown; }
    void showPage(const std::string& method, const Json&, std::int64_t,
                  const std::vector<std::int64_t>&) override {
        calls.push_back("page " + method);
    }
    void showDirectory(const Json&, const std::string& path, std::int64_t) override {
        calls.push_back("directory " + path);
    }
    // Logs the request for a check without starting one, so the timer test can count ticks with no
    // traffic to the client.
    void checkViewportBranch() override { calls.push_back("checkViewportBranch"); }
};

// Receives documents that are ready to be shown, and failures to open them, apart from the
// navigation's own calls. Its log proves that a branch check ended in the document being
// presented.
struct AloneDocuments final : core::WorkspaceDocumentHooks {
    std::vector<std::string> calls;
    void presentDocument(const core::InspectedDocument& document) override {
        calls.push_back("present " + document.path);
    }
    void inspectionFailed(const std::string& message, bool) override {
        calls.push_back("failed " + message);
    }
};

// The inspector alone: its host and the window's services it takes.
class InspectorAloneHost final : public core::InspectorHost,
                                 public core::Closing,
                                 public core::Notices,
                                 public core::RequestIds,
                                 public core::ConversationState,
                                 public core::WindowFacts {
public:
    AloneNavigation navigator;
    // This and the fields below are switches that a test flips between a request and its reply.
    // The inspector asks for them again through the overrides, so a change takes effect at once.
    bool isClosing = false;
    std::optional<std::string> conversation;
    // Answers workSettled: while false, memory can still be read but not written.
    bool settled = true;
    bool exists = true;
    // Separate from whether a window exists: a window that is off screen only pauses the branch
    // check.
    bool onScreen = true;
    std::int64_t navigatorLoads = 0;
    std::vector<std::string> notices;

    bool closing() const override { return isClosing; }
    // Fixed at false, so a test of disposal must go through the inspector's own dispose.
    bool disposed() const override { return false; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    // One id for all requests will do, because the tests pick the request to answer by its method.
    std::string newRequestId() const override { return "request"; }
    core::WorkspaceNavigation& navigation() override { return navigator; }
    // Returns a reference to the field, so a test that assigns the field changes what the
    // inspector sees next.
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    bool switchingConversation() const override { return false; }
    bool workSettled() const override { return settled; }
    bool hasWindow() const override { return exists; }
    bool windowOnScreen() const override { return onScreen; }
    bool sheetAttached() const override { return false; }
    std::optional<std::string> draftText() const override { return std::nullopt; }
    void replaceDraft(const std::string&) override {}
    // Incremented before it is returned, so the first load is number 1. Once a second load begins,
    // navigatorLoadCurrent(1) is false and the first load's reply has to be dropped.
    std::int64_t beginNavigatorLoad() override { return ++navigatorLoads; }
    bool navigatorLoadCurrent(std::int64_t generation) const override {
        return generation == navigatorLoads;
    }
    void redraw() override {}
};

// The inspector is declared last because it is built from the queue and the host above it; being
// last, it is also destroyed first, while both still exist.
struct InspectorAloneRig {
    // Simulated time lets a test move the clock with advanceBy, so nothing waits for a real
    // interval.
    core::MainQueue main{core::MainQueue::Time::simulated};
    InspectorAloneHost host;
    AloneDocuments documents;
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    // The host goes in six times, once for each interface it implements, so every service the
    // inspector takes is answered by the same switches.
    std::shared_ptr<core::InspectorModel> inspector =
        std::make_shared<core::InspectorModel>(&main, host, host, host, host, host, host);

    InspectorAloneRig() {
        client->ready = true;
        client->capabilityNames = {"workspace-branch-v1", "conversation-memory-v1",
                                   "side-query-v1"};
        // The 1 marks the first binding; the test that binds another client passes 2.
        inspector->bind(client, 1);
        inspector->setDocumentHooks(&documents);
    }
};

// Tries three kinds of request against six things that can happen before the reply, with a fresh
// rig for each of the 18 pairs. Anything new that makes a reply stale belongs in the second table,
// so that every kind is tested with it.
TEST(InspectorAlone, AReplyActsOnlyWhileItsLoadClientAndWindowStand) {
    struct Kind {
        const char* name;
        const char* method;
        // The flag is for the kind that takes a callback; the other two ignore it and are judged
        // by what they logged.
        std::function<void(InspectorAloneRig&, bool&)> send;
        // Null where the callback sets the flag itself.
        std::function<bool(InspectorAloneRig&)> handled;
    };
    const std::vector<Kind> kinds = {
        {"page", "artifact.read",
         [](InspectorAloneRig& t, bool&) {
             t.inspector->showPage("artifact.read", {{"run", "r1"}}, 0, {}, std::nullopt,
                                   std::nullopt);
         },
         [](InspectorAloneRig& t) {
             return t.host.navigator.calls == std::vector<std::string>{"page artifact.read"};
         }},
        {"inspector request", "receipts.list",
         [](InspectorAloneRig& t, bool& handled) {
             t.inspector->inspectorRequest(
                 "receipts.list", Json::object(),
                 [&handled](const core::RequestResult&) { handled = true; });
         },
         nullptr},
        {"document branch", "workspace.branch",
         [](InspectorAloneRig& t, bool&) {
             // The document was read on "main", and the shared reply below names the same branch,
             // so the document is presented if the reply is accepted.
             t.inspector->checkDocumentBranch({"bytes", "doc.pdf", "pdf", std::nullopt}, "main");
         },
         [](InspectorAloneRig& t) {
             return t.documents.calls == std::vector<std::string>{"present doc.pdf"};
         }},
    };
    struct Case {
        const char* name;
        // Runs after the request was sent and before its reply, the gap in which a reply becomes
        // stale.
        std::function<void(InspectorAloneRig&)> meanwhile;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](InspectorAloneRig&) {}, true},
        {"a newer load began", [](InspectorAloneRig& t) { t.inspector->beginInspection(); }, false},
        {"another client bound",
         [](InspectorAloneRig& t) {
             // The rig still holds the first client, which answers although it is no longer the
             // bound one.
             t.inspector->bind(std::make_shared<FakeWorkspaceClient>(), 2);
         },
         false},
        {"the window is closing", [](InspectorAloneRig& t) { t.host.isClosing = true; }, false},
        {"the window was disposed", [](InspectorAloneRig& t) { t.inspector->dispose(); }, false},
        {"the inspector was detached", [](InspectorAloneRig& t) { t.inspector->detach(); }, false},
    };
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            InspectorAloneRig t;
            bool handled = false;
            kind.send(t, handled);
            c.meanwhile(t);
            // One reply body serves all three kinds, as it carries the branch that the document
            // check reads. Asserting that the client delivered it shows that a missing effect
            // means a dropped reply and not a missing request.
            ASSERT_TRUE(t.client->reply(kind.method, {{"branch", "main"}})) << kind.name;
            if (kind.handled) handled = kind.handled(t);
            EXPECT_EQ(handled, c.handled) << kind.name << ": " << c.name;
        }
    }
}

// Folder lists share one load counter with the navigator's other lists, kept by the window and not
// by the inspector. A newer list of any kind must therefore silence an older folder reply.
TEST(InspectorAlone, TheFolderListAnswersOnlyTheWindowsLatestNavigatorLoad) {
    InspectorAloneRig t;
    t.inspector->navigationQuery = "main";
    t.inspector->loadDirectory("src", 0);
    EXPECT_EQ(t.client->sent.back().params,
              (Json{{"path", "src"}, {"offset", 0}, {"query", "main"}}));
    t.host.beginNavigatorLoad(); // another list of the navigator was asked for meanwhile
    ASSERT_TRUE(t.client->reply("files.list", {{"entries", Json::array()}}));
    // The reply for "src" belongs to a load that the counter has moved past, so nothing is shown,
    // not even an error.
    EXPECT_TRUE(t.host.navigator.calls.empty());

    // A new listing becomes the latest load itself, and its reply is shown.
    t.inspector->loadDirectory("docs", 0);
    ASSERT_TRUE(t.client->reply("files.list", {{"entries", Json::array()}}));
    EXPECT_EQ(t.host.navigator.calls, (std::vector<std::string>{"directory docs"}));
}

// One call to schedule has to keep the check going. The test steps through four intervals and
// skips the check in the middle two, first for a window off screen and then for a closing one.
TEST(InspectorAlone, TheBranchCheckRecursWhileTheWindowIsOnScreenUntilDisposed) {
    InspectorAloneRig t;
    // Counts again on each use, so every expectation sees the whole log up to that moment.
    const auto checks = [&] {
        return std::ranges::count(t.host.navigator.calls, std::string("checkViewportBranch"));
    };
    t.inspector->scheduleViewportBranchCheck();
    t.main.advanceBy(core::InspectorModel::kViewportBranchInterval);
    EXPECT_EQ(checks(), 1);
    t.host.onScreen = false;
    t.main.advanceBy(core::InspectorModel::kViewportBranchInterval);
    EXPECT_EQ(checks(), 1) << "a hidden window is not checked, but the timer goes on";
    // Back on screen before closing is tried, so that closing alone is what stops the next check.
    t.host.onScreen = true;
    t.host.isClosing = true;
    t.main.advanceBy(core::InspectorModel::kViewportBranchInterval);
    EXPECT_EQ(checks(), 1) << "nor a closing one";
    t.host.isClosing = false;
    t.main.advanceBy(core::InspectorModel::kViewportBranchInterval);
    // The check comes back with no new call to schedule, which shows that the timer set itself
    // again on both skipped ticks.
    EXPECT_EQ(checks(), 2);
    t.inspector->dispose();
    // Disposal must take the waiting timer off the queue, or it would fire for an inspector that
    // has ended.
    EXPECT_FALSE(t.main.nextTimer().has_value());
}

// Memory is tied to the conversation the window shows, and the answers follow the host's switches
// with no notice to the inspector.
TEST(InspectorAlone, TheMemoryEditorAsksTheWindowAboutItsConversationAndWork) {
    InspectorAloneRig t;
    using Opening = core::InspectorModel::MemoryOpening;
    EXPECT_FALSE(t.inspector->memoryAvailable("A")); // no conversation shown
    // With no conversation shown there is nothing to open; once one is shown, the same call below
    // answers "replace".
    EXPECT_EQ(t.inspector->memoryOpening(std::nullopt), Opening::none);
    t.host.conversation = "A";
    EXPECT_TRUE(t.inspector->memoryWritable("A"));
    EXPECT_FALSE(t.inspector->memoryAvailable("B"));
    EXPECT_EQ(t.inspector->memoryOpening(std::nullopt), Opening::replace);
    // Unsettled work takes away writing alone: the conversation's memory stays available.
    t.host.settled = false;
    EXPECT_TRUE(t.inspector->memoryAvailable("A"));
    EXPECT_FALSE(t.inspector->memoryWritable("A"));
    t.host.exists = false;
    EXPECT_EQ(t.inspector->memoryOpening(std::nullopt), Opening::none);
}

// The callables are fetched after the detach, whereas the tutor test fetches its own while the
// model is still alive. Both ways must end in an answer, so that no panel is left waiting.
TEST(InspectorAlone, ADetachedInspectorAnswersWorkspaceClosed) {
    InspectorAloneRig t;
    t.host.conversation = "A";
    t.inspector->detach();
    std::vector<std::string> answers;
    t.inspector->tutorRequest()("What is this?", [&](std::expected<std::string, std::string> a) {
        answers.push_back(a ? *a : a.error());
    });
    t.inspector->panelRequest()("memory.read", Json::object(), [&](core::RequestResult r) {
        answers.push_back(r ? "ok" : core::errorMessage(r.error()));
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"Workspace closed.", "Workspace closed."}));
    // Both answers were given on the spot; nothing reached the client, although it is still ready.
    EXPECT_TRUE(t.client->sent.empty());
}

// A page reply means nothing without its request: the same body can be a page, a mismatch or a
// reason to start over. Each case sends a request, delivers the reply, passes it to
// acceptPageReply and checks the outcome.
TEST(InspectorAlone, APageReplyIsReadAgainstTheRequestItAnswers) {
    using Kind = core::InspectorModel::PageReply::Kind;
    // A later page: offset 10, one page before it in the trail, a known revision and a line base.
    // The first case and the revision mismatch both use it.
    const auto windowPage = [] {
        core::PageRequest request;
        request.method = "files.read";
        request.params = {{"path", "a.txt"}};
        request.offset = 10;
        request.trail = {0};
        request.revision = "rev";
        request.lineBase = 5;
        return request;
    };
    struct Case {
        const char* name;
        std::function<void(InspectorAloneRig&)> send;
        // Used twice, once as the client's reply and once as the argument of acceptPageReply.
        Json reply;
        Kind kind;
        // Null when the kind of outcome is all there is to check.
        std::function<void(const core::InspectorModel::PageReply&, InspectorAloneRig&)> check;
    };
    const std::vector<Case> cases = {
        {"the window's own page keeps its line base",
         [&](InspectorAloneRig& t) { t.inspector->requestPage(windowPage()); },
         {{"text", "x"}, {"revision", "rev"}},
         Kind::show,
         [](const auto& outcome, InspectorAloneRig&) {
             // The reply holds no line base, so the 5 can only have come from the remembered
             // request.
             EXPECT_EQ(outcome.request.lineBase, std::optional<std::int64_t>(5));
             EXPECT_EQ(outcome.page->text, "x");
         }},
        {"another's page is the one sent last",
         [](InspectorAloneRig& t) {
             t.inspector->showPage("changes.read", {{"path", "a.txt"}}, 0, {}, std::nullopt,
                                   std::nullopt);
         },
         {{"text", "diff"}},
         Kind::show,
         [](const auto& outcome, InspectorAloneRig&) {
             // The outcome names the method and parameters that showPage was given, so the page is
             // matched with the last request sent and not with one the window made earlier.
             EXPECT_EQ(outcome.request.method, "changes.read");
             EXPECT_EQ(outcome.request.params, (Json{{"path", "a.txt"}}));
         }},
        {"a later page of another revision fails",
         [&](InspectorAloneRig& t) { t.inspector->requestPage(windowPage()); },
         {{"text", "x"}, {"revision", "other"}},
         Kind::failed,
         [](const auto& outcome, InspectorAloneRig&) {
             // The request asked for "rev" and the reply carries "other". Showing it would join
             // pages of two different texts, so it fails, and as a later page it is not an initial
             // failure.
             EXPECT_EQ(outcome.message, core::TextPage::kContentChanged);
             EXPECT_FALSE(outcome.initial);
         }},
        {"a saved position inside a binary file reads the first page",
         [](InspectorAloneRig& t) {
             // Offset 10 was saved when the file had pages of text. The reply says that the file
             // is now binary, so the position has no meaning any more.
             t.inspector->showPage("files.read", {{"path", "a.bin"}}, 10, {0}, std::nullopt,
                                   core::InspectorModel::SavedViewport{"a.bin", "main", 10, {0}});
         },
         {{"binary", true}},
         Kind::firstPageRequested,
         [](const auto&, InspectorAloneRig& t) {
             EXPECT_EQ(t.host.notices,
                       (std::vector<std::string>{"The saved position no longer matches this file. "
                                                 "Showing its first page."}));
             // The new request is already sent when the outcome is returned. It carries no branch
             // although the saved position names one, because no viewport branch was set in this
             // rig.
             EXPECT_EQ(t.client->sent.back().params, (Json{{"path", "a.bin"}, {"offset", 0}}));
         }},
        {"history of a conversation no longer shown",
         [](InspectorAloneRig& t) {
             // The window shows B while A's history is asked for. The reply is dropped without a
             // message, since it no longer concerns what is on screen.
             t.host.conversation = "B";
             t.inspector->showPage("context.history", {{"conversation", "A"}}, 0, {}, std::nullopt,
                                   std::nullopt);
         },
         Json::object(), Kind::dropped, nullptr},
        {"history that cannot be verified",
         [](InspectorAloneRig& t) {
             // Here the right conversation is shown, so the empty reply is looked at and refused
             // with a message. It was the first page, hence an initial failure.
             t.host.conversation = "A";
             t.inspector->showPage("context.history", {{"conversation", "A"}}, 0, {}, std::nullopt,
                                   std::nullopt);
         },
         Json::object(), Kind::failed,
         [](const auto& outcome, InspectorAloneRig&) {
             EXPECT_EQ(outcome.message, core::ContextHistoryPage::kRefusedText);
             EXPECT_TRUE(outcome.initial);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorAloneRig t;
        c.send(t);
        // A copy, because delivering the reply may send another request, as the binary case does,
        // and a reference into the list could then dangle.
        const auto sent = t.client->sent.back();
        ASSERT_TRUE(t.client->reply(sent.method, c.reply));
        // Falls back to 0 for a request that was sent without an offset.
        const auto offset = sent.params.value("offset", std::int64_t{0});
        // The rig's navigation only logs showPage, so the test hands the reply over itself, as the
        // owner of the page view would.
        const auto outcome = t.inspector->acceptPageReply(sent.method, c.reply, offset, {});
        EXPECT_EQ(outcome.kind, c.kind);
        if (c.check) c.check(outcome, t);
    }
}

// Takes each destination through four states: disconnected, connected without the capability,
// serving it while "A" is shown, and serving it with the target itself shown.
TEST(InspectorAlone, UnavailableDestinationsSayWhy) {
    using Kind = core::InspectionDestination::Kind;
    const std::string reconnect = " Reconnect to a supported runtime.";
    struct Case {
        Kind kind;
        std::string target;
        std::set<std::string> capabilities; // of a ready client
        // In this and the next two fields, no value means that the destination gives no reason and
        // may be opened.
        std::optional<std::string> whenDisconnected;
        std::optional<std::string> withoutCapability; // ready, but not serving it
        std::optional<std::string> ofAnotherConversation; // ready and serving, "A" shown
    };
    // Three groups: four kinds need a capability, two need just a connection, and the last four
    // give no reason in any state. Of the first group, the two that belong to a conversation are
    // also refused for "B" while "A" is shown.
    const std::vector<Case> cases = {
        {Kind::run,
         "r1",
         {"run-details"},
         "Run details are unavailable." + reconnect,
         "Run details are unavailable." + reconnect,
         std::nullopt},
        {Kind::context,
         "B",
         {"conversation-context-v1"},
         "Conversation context is unavailable." + reconnect,
         "Conversation context is unavailable." + reconnect,
         "Conversation context is unavailable." + reconnect},
        {Kind::dazazod,
         "src/a.ts",
         {"dazazod-check-v1"},
         "Code checks are unavailable." + reconnect,
         "Code checks are unavailable." + reconnect,
         std::nullopt},
        {Kind::savedState,
         "B",
         {"runtime-state-v1"},
         "Saved state is unavailable." + reconnect,
         "Saved state is unavailable." + reconnect,
         "Saved state is unavailable." + reconnect},
        {Kind::requestPreview,
         "",
         {},
         "Request preview is unavailable while disconnected.",
         std::nullopt,
         std::nullopt},
        {Kind::receipts,
         "",
         {},
         "Turn receipts are unavailable while disconnected.",
         std::nullopt,
         std::nullopt},
        {Kind::file, "a.txt", {}, std::nullopt, std::nullopt, std::nullopt},
        {Kind::diff, "a.txt", {}, std::nullopt, std::nullopt, std::nullopt},
        {Kind::output, "r1", {}, std::nullopt, std::nullopt, std::nullopt},
        {Kind::contextHistory, "B", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    // Copies the text into a plain optional string, so that it can be compared with the table
    // directly.
    const auto reason = [](InspectorAloneRig& t, const core::InspectionDestination& d) {
        const auto text = t.inspector->unavailableReason(d);
        return text ? std::optional<std::string>(*text) : std::nullopt;
    };
    for (const auto& c : cases) {
        const core::InspectionDestination destination{c.kind, c.target, false};
        InspectorAloneRig t;
        t.host.conversation = "A";
        t.client->ready = false;
        // The capabilities are present but the client is not ready, so being disconnected has to
        // be enough for the refusal.
        t.client->capabilityNames = c.capabilities;
        EXPECT_EQ(reason(t, destination), c.whenDisconnected) << c.target << " disconnected";
        t.client->ready = true;
        // The reverse: ready, with no capability at all.
        t.client->capabilityNames.clear();
        EXPECT_EQ(reason(t, destination), c.withoutCapability) << c.target << " no capability";
        t.client->capabilityNames = c.capabilities;
        EXPECT_EQ(reason(t, destination), c.ofAnotherConversation) << c.target << " other";
        // For the rows about "B" this removes the last obstacle. For the others the conversation
        // is just an unrelated name and must make no difference.
        t.host.conversation = c.target;
        EXPECT_EQ(reason(t, destination), std::nullopt) << c.target << " served";
    }
}

// Links the engine could not open are left out rather than shown dead. A run needs no capability,
// an activity needs "walkthrough-v1" and a checkpoint needs "checkpoints-v1"; the links that
// remain keep their order.
TEST(InspectorAlone, RelatedEvidenceIsOfferedOnlyWhereTheEngineCanOpenIt) {
    using Related = core::RunDetails::Related;
    const std::vector<Related> related = {{Related::Kind::run, "r0", "Instruction"},
                                          {Related::Kind::activity, "a1", "Activity"},
                                          {Related::Kind::checkpoint, "c1", "Checkpoint"}};
    const std::vector<std::pair<std::set<std::string>, std::vector<std::string>>> cases = {
        {{}, {"r0"}},
        {{"walkthrough-v1"}, {"r0", "a1"}},
        {{"checkpoints-v1"}, {"r0", "c1"}},
        {{"walkthrough-v1", "checkpoints-v1"}, {"r0", "a1", "c1"}},
    };
    for (const auto& [capabilities, ids] : cases) {
        InspectorAloneRig t;
        // Replaces the rig's own capabilities, so the first case really has none.
        t.client->capabilityNames = capabilities;
        std::vector<std::string> offered;
        for (const auto& link : t.inspector->servedEvidence(related)) offered.push_back(link.id);
        EXPECT_EQ(offered, ids) << capabilities.size();
    }
}

// Something fetched for a file may arrive late. It applies only if the load number still matches,
// the same path is shown as text and not as a diff, and the window and inspector are still in
// place.
TEST(InspectorAlone, WhatArrivesForAFileAppliesOnlyWhileItsTextIsStillShown) {
    struct Case {
        const char* name;
        std::function<void(InspectorAloneRig&)> meanwhile;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](InspectorAloneRig&) {}, true},
        {"a newer load began", [](InspectorAloneRig& t) { t.inspector->beginInspection(); }, false},
        {"another file is shown",
         [](InspectorAloneRig& t) { t.inspector->setInspected("b.txt", false); }, false},
        {"its diff is shown",
         [](InspectorAloneRig& t) { t.inspector->setInspected("a.txt", true); }, false},
        {"the window is closing", [](InspectorAloneRig& t) { t.host.isClosing = true; }, false},
        {"the inspector was detached", [](InspectorAloneRig& t) { t.inspector->detach(); }, false},
    };
    for (const auto& c : cases) {
        InspectorAloneRig t;
        // The load begins before the file is set, and setting the file starts no new load, so the
        // number still holds in the case where nothing changed.
        const auto generation = t.inspector->beginInspection();
        t.inspector->setInspected("a.txt", false);
        c.meanwhile(t);
        // Load number and path are both needed: showing b.txt leaves the number valid, and a newer
        // load leaves the path unchanged, yet either must be refused.
        EXPECT_EQ(t.inspector->showsFileText(generation, "a.txt"), c.applies) << c.name;
    }
}

} // namespace
