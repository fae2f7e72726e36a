// ctest-labels: s18
// Approvals: the banner, the review sheet's messages, and decisions answered once and only for
// the request shown, on the connection they were made on.
#include <gtest/gtest.h>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::ApprovalRequest;
using vaveviv::core::Json;
using vaveviv::testing::awaitingApproval;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;

// Starts every test with a connected window and one request, "op-1" of run "r1", waiting for an
// answer. The last assertion is fatal, so a test body does not run unless that request is really
// there.
struct Approvals : ::testing::Test {
    RunControlHarness h;
    void SetUp() override {
        h.connect({"workspace-stop"});
        h.showRuns({awaitingApproval("r1", "op-1", {{"scope", "/work/folder/a.txt"}})});
        ASSERT_TRUE(h.model->approvals().current());
    }
    // Reads the optional without testing it, so it may be called just while a request is waiting.
    // It returns a copy, which a test can alter without touching the model.
    ApprovalRequest current() const { return *h.model->approvals().current(); }
};

// The banner has the tool on its first line and what it would act on below. The scope comes first
// as the source of that target, and the arguments fill in when the scope names no more than the
// workspace root. Rows without a tool show the helper's default, "write_file".
TEST(WorkspaceWindowApprovalTarget, TheBannerNamesWhatTheRequestAllows) {
    struct Case {
        const char* name;
        Json approval;
        const char* summary;
    };
    const std::string longCommand = "echo " + std::string(300, 'x');
    // Paths are measured against the root "/work/folder". A trailing slash still means the root,
    // so no "in" part appears. "/work/folder-2/a.txt" starts with the same characters but is
    // outside, so the comparison has to end at a path separator. A command loses its leading
    // blanks, and " …" marks further lines. Arguments that cannot be parsed are not an error: the
    // scope is shown instead.
    const std::vector<Case> cases = {
        {"a command in the workspace root names the command",
         {{"tool", "run_command"}, {"scope", "/work/folder"},
          {"args", R"({"command":"python3 -m unittest -v"})"}},
         "run_command\npython3 -m unittest -v"},
        {"a command in another folder names that folder",
         {{"tool", "run_command"}, {"scope", "/work/folder/src"},
          {"args", R"({"command":"make","cwd":"src"})"}},
         "run_command · in src\nmake"},
        {"a command of several lines shows its first",
         {{"tool", "run_command"}, {"scope", "/work/folder/"},
          {"args", R"({"command":"  set -e\nrm -rf build\nmake"})"}},
         "run_command\nset -e …"},
        {"a write names its file relative to the workspace",
         {{"scope", "/work/folder/notes/hello.txt"},
          {"args", R"({"path":"notes/hello.txt","content":"hi"})"}},
         "write_file\nnotes/hello.txt"},
        {"an engine that names only the root leaves the file to the arguments",
         {{"scope", "/work/folder"}, {"args", R"({"path":"notes/hello.txt","content":"hi"})"}},
         "write_file\nnotes/hello.txt"},
        {"a file outside the workspace is named in full",
         {{"scope", "/work/other/secret.txt"}, {"args", R"({"path":"../other/secret.txt"})"}},
         "write_file\n/work/other/secret.txt"},
        {"a folder beside the root that shares its prefix is outside it",
         {{"scope", "/work/folder-2/a.txt"}}, "write_file\n/work/folder-2/a.txt"},
        {"arguments without a path keep the scope",
         {{"scope", "/work/folder"}, {"args", R"({"command":"ls"})"}},
         "write_file\n/work/folder"},
        {"arguments that do not read keep the scope",
         {{"scope", "/work/folder"}, {"args", "{not json"}},
         "write_file\n/work/folder"},
    };
    for (const auto& c : cases) {
        RunControlHarness h;
        h.connect();
        h.showRuns({awaitingApproval("r1", "op-1", c.approval)});
        EXPECT_EQ(h.model->approvals().banner().text, c.summary) << c.name;
    }
    // The text is built from a request and a root alone, so the length limit can be tested without
    // a window.
    const auto cut = vaveviv::core::ApprovalsModel::bannerText(
        {"r1", "op-1", "run_command", "/work/folder", "", Json{{"command", longCommand}}.dump()},
        "/work/folder");
    // The command is 305 characters long: "echo " and 300 letters. It is cut to 199, which is 5
    // plus 194, and the ellipsis makes 200. The tool's line is not part of that limit.
    EXPECT_EQ(cut, "run_command\necho " + std::string(194, 'x') + "…");
}

TEST_F(Approvals, TheBannerShowsTheRequestUntilItIsAnswered) {
    EXPECT_FALSE(h.model->approvals().banner().hidden);
    EXPECT_EQ(h.model->approvals().banner().text, "write_file\na.txt");
    EXPECT_TRUE(h.model->approvals().banner().decideEnabled);
    // The run moves on although this window sent no decision. The banner follows the run's
    // records, not the window's own buttons, so it also ends when the request does so for another
    // reason.
    h.event("run.state", runRecord("r1", "running"), 2);
    EXPECT_TRUE(h.model->approvals().banner().hidden);
    EXPECT_EQ(h.model->approvals().banner().text, "");
}

TEST_F(Approvals, TwoAllowOncePressesSendOneRequestNamingTheOperation) {
    h.model->approvals().allowOnce();
    // The second press finds a decision in flight and is dropped without an error.
    h.model->approvals().allowOnce();
    const auto sent = h.sentOf("approval.resolve");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->params, (Json{{"decision", "allow"}, {"operation", "op-1"}, {"run", "r1"}}));
    EXPECT_TRUE(h.model->approvals().deciding());
    EXPECT_FALSE(h.model->approvals().banner().decideEnabled);

    // Success keeps the decision in flight until the refreshed records arrive.
    h.client->reply("approval.resolve", Json::object());
    EXPECT_TRUE(h.model->approvals().deciding());
    ASSERT_EQ(h.client->snapshotWaiters.size(), 1u);
    EXPECT_TRUE(h.client->snapshotWaiters[0].afterPending);
    // Until these records arrive the window still lists "op-1" as waiting. Releasing the decision
    // at the reply would enable the buttons for a request that has already been answered.
    h.client->completeSnapshots();
    EXPECT_FALSE(h.model->approvals().deciding());
}

// A decision must be one of the known words, spelled exactly, and must name the request now
// waiting. The check is on the model's side, so it holds even when a sheet passes something else.
TEST_F(Approvals, RefusedDecisionsSendNothing) {
    struct Case {
        const char* name;
        std::string word;
        std::function<ApprovalRequest(ApprovalRequest)> request;
    };
    const std::vector<Case> cases = {
        {"an unknown word", "approve", [](ApprovalRequest r) { return r; }},
        {"a word in another case", "Allow", [](ApprovalRequest r) { return r; }},
        {"a word in capitals", "DENY", [](ApprovalRequest r) { return r; }},
        {"a request that is not the current one", "allow",
         [](ApprovalRequest r) {
             // The run stays the same and just the operation differs, as with a sheet left open
             // from an earlier operation of the same run.
             r.operation = "op-0";
             return r;
         }},
    };
    // The cases share one window, so each also shows that the refusal before it left nothing
    // behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(h.model->approvals().resolve(c.request(current()), c.word));
        EXPECT_TRUE(h.sentOf("approval.resolve").empty());
        // A refusal must not mark a decision as in flight, because that would block the next valid
        // one.
        EXPECT_FALSE(h.model->approvals().deciding());
    }
}

// The answer is addressed by run and operation, so a request lacking either cannot be answered. It
// is still shown as the current one. A single space counts as blank, just like an empty string.
TEST(ApprovalsBlank, ARequestWithABlankOperationOrRunIsNeverDecided) {
    for (const auto& [run, operation] :
         std::vector<std::pair<std::string, std::string>>{{"r1", " "}, {"r1", ""}, {" ", "op"}}) {
        RunControlHarness h;
        h.connect();
        h.showRuns({awaitingApproval(run, operation)});
        ASSERT_TRUE(h.model->approvals().current());
        EXPECT_FALSE(h.model->approvals().resolve(*h.model->approvals().current(), "deny"));
        // The button path is tried as well as the direct call, since both must refuse.
        h.model->approvals().allowOnce();
        EXPECT_TRUE(h.sentOf("approval.resolve").empty());
    }
}

TEST_F(Approvals, NoDecisionWhileStopping) {
    // The stop has been asked for but not answered. Asking is enough to rule out a decision, for
    // the sheet's path and the banner's button alike.
    h.model->runControl().stop();
    EXPECT_FALSE(h.model->approvals().resolve(current(), "allow"));
    EXPECT_FALSE(h.model->approvals().banner().decideEnabled);
    EXPECT_TRUE(h.sentOf("approval.resolve").empty());
}

TEST_F(Approvals, AConnectedFailureIsShownAndTheRequestCanBeDecidedAgain) {
    h.model->approvals().showReview();
    ASSERT_EQ(h.reviews.size(), 1u);
    auto review = h.reviews[0];
    // Pressing the sheet's button goes through the callback it was given when opened, so this
    // covers the path from sheet to model and back.
    review->press("allow");
    EXPECT_TRUE(review->submitting);
    h.client->replyFailure("approval.resolve", "APPROVAL_NOT_FOUND");
    // A failure with the connection still up proves that the decision did not take effect, so it
    // is released at once. The refresh asked for below has not completed here, whereas after a
    // success the model waits for it.
    EXPECT_FALSE(h.model->approvals().deciding());
    EXPECT_EQ(h.model->approvals().failure(), "APPROVAL_NOT_FOUND");
    // The same text reaches three places: the model's failure, the window's notice and the open
    // sheet.
    EXPECT_EQ(h.model->presentation().notice, "APPROVAL_NOT_FOUND");
    EXPECT_EQ(review->message, "APPROVAL_NOT_FOUND");
    EXPECT_TRUE(review->canDecide);
    EXPECT_EQ(h.client->snapshots, 1) << "a connected failure still refreshes the records";
    EXPECT_TRUE(h.model->approvals().banner().decideEnabled);
}

TEST_F(Approvals, ADisconnectedFailureKeepsTheDecisionInFlight) {
    h.model->approvals().showReview();
    auto review = h.reviews[0];
    h.model->approvals().deny();
    // The connection drops before any reply, so the engine may or may not have acted on the
    // refusal. The decision therefore stays in flight and the buttons stay off, because a second
    // answer could contradict the first.
    h.client->fail("Disconnected · ZIVI stopped.");
    EXPECT_TRUE(h.model->approvals().deciding());
    EXPECT_EQ(h.model->approvals().failure(),
              "Decision outcome unknown. Reconnect to recover recorded state before deciding "
              "again.");
    // No refresh is asked for on a connection that is down. The records have to wait for the
    // reconnection.
    EXPECT_EQ(h.client->snapshots, 0);
    // The sheet reports the lost connection and not the unknown outcome, since being disconnected
    // ranks above both saving and a failure.
    EXPECT_EQ(review->message,
              "Disconnected. Reconnect in the workspace to check this request's status.");
    EXPECT_FALSE(review->canDecide);
    EXPECT_FALSE(h.model->approvals().banner().decideEnabled);
}

// One sheet stays open throughout and is updated in place as the window's state changes, so its
// message has to move from ready to stopping to stale without being opened again.
TEST_F(Approvals, TheReviewSheetMessageFollowsTheWindow) {
    h.model->approvals().showReview();
    ASSERT_EQ(h.reviews.size(), 1u);
    auto review = h.reviews[0];
    EXPECT_EQ(review->message,
              "Allow Once applies only to this operation; Allow for Session remembers this tool "
              "for the session.");
    EXPECT_TRUE(review->canDecide);

    h.model->runControl().stop();
    EXPECT_EQ(review->message, "Stopping this task. This operation cannot be approved.");
    EXPECT_FALSE(review->canDecide);

    h.client->reply("task.cancelAll", Json::object());
    // The stop is answered first, then the run is reported as cancelled and the records are
    // refreshed. With the request gone, the sheet calls it no longer waiting, which ranks above
    // every other state.
    h.event("run.state", runRecord("r1", "cancelled"), 2);
    h.client->completeSnapshots();
    EXPECT_EQ(review->message,
              "This request is no longer waiting. Close this review to see the current task.");
    EXPECT_FALSE(review->canDecide);
}

TEST_F(Approvals, TheSheetShowsSavingWhileItsDecisionIsInFlight) {
    h.model->approvals().showReview();
    auto review = h.reviews[0];
    // No reply is given after the press, so the sheet stays in its saving state and the test can
    // look at it.
    review->press("allow_session");
    EXPECT_EQ(h.sentOf("approval.resolve")[0]->params.value("decision", ""), "allow_session");
    EXPECT_EQ(review->message, "Saving your decision…");
    EXPECT_TRUE(review->submitting);
    EXPECT_FALSE(review->canDecide);
}

TEST_F(Approvals, AReconnectionClosesTheSheetAndIgnoresTheOldReply) {
    h.model->approvals().showReview();
    auto review = h.reviews[0];
    review->press("allow");
    // The test keeps its own hold on the first client, so that a late reply can still be delivered
    // after the model has moved to another.
    auto old = h.client;
    // The flags go down before the callback runs, so whatever the model reads during the callback
    // already describes a lost connection.
    old->ready = false;
    old->running = false;
    old->callbacks.onConnection("Disconnected · ZIVI stopped.");
    h.model->runControl().reconnect();
    EXPECT_EQ(review->dismissals, 1);
    EXPECT_FALSE(h.model->approvals().review());
    EXPECT_FALSE(h.model->approvals().deciding());
    // The reply belongs to a connection that has been replaced. Acting on it would ask for a
    // refresh, which the count of zero rules out.
    old->reply("approval.resolve", Json::object());
    EXPECT_EQ(old->snapshots, 0);
    // A decision from the closed sheet of the old session is dropped.
    h.madeClients[0]->ready = true;
    // The new client is made ready and the closed sheet is enabled by force, so neither a dead
    // connection nor a disabled button can account for the dropped press.
    review->canDecide = true;
    review->submitting = false;
    review->press("deny");
    EXPECT_TRUE(h.madeClients[0]->sent.empty());
}

TEST_F(Approvals, AfterAReconnectionADecisionGoesThroughTheNewClient) {
    auto old = h.client;
    old->ready = false;
    old->running = false;
    old->callbacks.onConnection("Disconnected · ZIVI stopped.");
    h.model->runControl().reconnect();
    ASSERT_EQ(h.madeClients.size(), 1u);
    // The harness does not follow the reconnection by itself. Its client is changed by hand so
    // that the helpers below act on the one the model now uses.
    h.client = h.madeClients[0];
    h.connect({"workspace-stop"});
    h.showRuns({awaitingApproval("r1", "op-2")});
    ASSERT_TRUE(h.model->approvals().canDecide());
    h.model->approvals().allowOnce();
    EXPECT_EQ(h.sentOf("approval.resolve").size(), 1u);
    // The old client passes if it sent nothing at all, and otherwise if no decision is among what
    // it sent. The empty case is tested first.
    EXPECT_TRUE(old->sent.empty() || old->lastSent("approval.resolve") == nullptr);
    h.client->reply("approval.resolve", Json::object());
    EXPECT_EQ(h.client->snapshots, 1) << "the reply on the new client is the current one";
}

// The approvals alone, with the window reduced to what they ask of it: their host and the
// window's services they take.
class ApprovalsAloneHost final : public vaveviv::core::ApprovalsHost,
                                 public vaveviv::core::Closing,
                                 public vaveviv::core::Notices,
                                 public vaveviv::core::RequestIds,
                                 public vaveviv::core::ConversationState,
                                 public vaveviv::core::WindowFacts,
                                 public vaveviv::core::StatusPass {
public:
    // The tests set these fields directly to play the window's part. The defaults describe a
    // window in which a decision is allowed and a review can open.
    bool isClosing = false;
    bool stopping = false;
    bool switching = false;
    bool window = true;
    bool sheet = false;
    // Names the connection. A test changes it to imitate a reconnection while the client object
    // stays the same.
    std::string context = "session-1";
    std::vector<std::string> notices;
    int changes = 0;
    std::vector<std::shared_ptr<vaveviv::testing::FakeApprovalReview>> reviews;
    // Imitates the making of a sheet and keeps every sheet made, so a test can still press one
    // after the model has let go of it. The function captures this host by address, so the host
    // must not be copied or moved while it is in use.
    vaveviv::core::ApprovalReview::Factory factory =
        [this](const ApprovalRequest& request, vaveviv::core::ApprovalReview::Decide decide,
               std::function<void()> didClose) {
            auto review = std::make_shared<vaveviv::testing::FakeApprovalReview>();
            review->shown = request;
            review->decide = std::move(decide);
            review->didClose = std::move(didClose);
            reviews.push_back(review);
            return review;
        };

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    // A fixed value lets a test compare the id that was sent.
    std::string newRequestId() const override { return "request"; }
    bool cancelRequested() const override { return stopping; }
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    bool switchingConversation() const override { return switching; }
    const std::string& sessionContextID() const override { return context; }
    bool hasWindow() const override { return window; }
    bool windowOnScreen() const override { return window; }
    bool sheetAttached() const override { return sheet; }
    void redraw() override {}
    // Returned by reference, so a test that clears the factory changes what the model sees the
    // next time it opens a review.
    const vaveviv::core::ApprovalReview::Factory& approvalReviewFactory() const override {
        return factory;
    }
    // Counts the status passes asked for, which shows when the model tells the window that
    // something has changed.
    void updateStatus() override { ++changes; }
    const std::string& workspaceFolder() const override { return folder; }
    std::string folder = "/work/folder";
    std::optional<std::string> conversation;
};

// The host is declared before the model because members are built in order and destroyed in
// reverse. The model works with the host through references, so the host has to be there first and
// go last.
struct ApprovalsAlone {
    ApprovalsAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    // One object plays all seven parts the model asks for, so it is passed once for each
    // interface.
    std::shared_ptr<vaveviv::core::ApprovalsModel> approvals =
        std::make_shared<vaveviv::core::ApprovalsModel>(host, host, host, host, host, host, host);
    const ApprovalRequest waiting{"r1", "op-1", "write_file", "/work/folder", "", ""};

    // The client is ready before it is bound and the request is set before the update, because
    // update() works out from both whether a decision is possible. After this a decision is
    // allowed.
    ApprovalsAlone() {
        client->ready = true;
        approvals->bind(client, 1);
        approvals->setCurrent(waiting);
        approvals->update();
    }
    // Counts every message, not just decisions, so zero means that the client was asked for
    // nothing at all.
    std::size_t sent() const { return client->methods().size(); }
};

// The decision is sent first, then the surroundings change, then the reply arrives. The reply
// counts when the client, the connection and the model are still those it was sent from.
TEST(ApprovalsAlone, AReplyActsOnlyWhileItsClientConnectionAndWindowStand) {
    struct Case {
        const char* name;
        std::function<void(ApprovalsAlone&)> meanwhile;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](ApprovalsAlone&) {}, true},
        {"another client bound",
         [](ApprovalsAlone& t) {
             t.approvals->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
        {"another connection", [](ApprovalsAlone& t) { t.host.context = "session-2"; }, false},
        {"the window was torn down", [](ApprovalsAlone& t) { t.approvals->dispose(); }, false},
        {"the model was detached", [](ApprovalsAlone& t) { t.approvals->detach(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApprovalsAlone t;
        ASSERT_TRUE(t.approvals->resolve(t.waiting, "deny"));
        c.meanwhile(t);
        // The reply comes through the client that sent the decision, even in the row where another
        // has been bound. The assertion proves that it was really delivered, so the missing
        // effects below are the model's choice.
        ASSERT_TRUE(t.client->replyFailure("approval.resolve", "APPROVAL_NOT_FOUND"));
        // A handled failure leaves three traces together: the stored text, one notice and one
        // refresh. An outdated one must leave none.
        EXPECT_EQ(t.approvals->failure().has_value(), c.handled);
        EXPECT_EQ(t.host.notices.size(), c.handled ? 1u : 0u);
        EXPECT_EQ(t.client->snapshots, c.handled ? 1 : 0);
    }
}

TEST(ApprovalsAlone, TheWindowsStateRefusesADecision) {
    struct Case {
        const char* name;
        std::function<void(ApprovalsAlone&)> change;
    };
    const std::vector<Case> cases = {
        {"a stop was asked for", [](ApprovalsAlone& t) { t.host.stopping = true; }},
        {"the window is closing", [](ApprovalsAlone& t) { t.host.isClosing = true; }},
        {"the conversation is switching", [](ApprovalsAlone& t) { t.host.switching = true; }},
        {"not connected", [](ApprovalsAlone& t) { t.client->ready = false; }},
        {"nothing waits any more",
         [](ApprovalsAlone& t) { t.approvals->setCurrent(std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApprovalsAlone t;
        // Shows that a decision was possible before the change, so the refusal below is due to
        // that one change.
        EXPECT_TRUE(t.approvals->canDecide());
        c.change(t);
        // The host's fields are changed behind the model's back, so the model has to be told to
        // look at them again before the banner can be right.
        t.approvals->update();
        EXPECT_FALSE(t.approvals->canDecide());
        EXPECT_FALSE(t.approvals->banner().decideEnabled);
        EXPECT_FALSE(t.approvals->resolve(t.waiting, "allow"));
        t.approvals->allowOnce();
        EXPECT_EQ(t.sent(), 0u);
        // A refused decision changes nothing to show, so the window is not asked for a status
        // pass.
        EXPECT_EQ(t.host.changes, 0);
    }
}

TEST(ApprovalsAlone, ADecisionIsSavedUntilTheRefreshedRecordsArrive) {
    ApprovalsAlone t;
    t.approvals->allowForSession();
    ASSERT_EQ(t.sent(), 1u);
    EXPECT_EQ(t.client->sent[0].params,
              (Json{{"decision", "allow_session"}, {"operation", "op-1"}, {"run", "r1"}}));
    EXPECT_EQ(t.client->sent[0].id, "request");
    // The decision remembers the connection it was made on, which allows a reply to be compared
    // with the connection that is current when it arrives.
    EXPECT_EQ(t.approvals->deciding()->context, "session-1");
    EXPECT_EQ(t.host.changes, 1);
    ASSERT_TRUE(t.client->reply("approval.resolve", Json::object()));
    EXPECT_TRUE(t.approvals->deciding());
    // The window is told at each step: once when the decision is sent, again at the reply although
    // the decision is still held, and a third time when the records arrive and release it.
    EXPECT_EQ(t.host.changes, 2);
    t.client->completeSnapshots();
    EXPECT_FALSE(t.approvals->deciding());
    EXPECT_EQ(t.host.changes, 3);
    EXPECT_TRUE(t.host.notices.empty());
}

TEST(ApprovalsAlone, TheReviewOpensOnlyOnAFreeWindowAndADecisionFromAnOldConnectionIsDropped) {
    struct Case {
        const char* name;
        std::function<void(ApprovalsAlone&)> change;
    };
    const std::vector<Case> refused = {
        {"no window", [](ApprovalsAlone& t) { t.host.window = false; }},
        {"a sheet is attached", [](ApprovalsAlone& t) { t.host.sheet = true; }},
        {"the window is closing", [](ApprovalsAlone& t) { t.host.isClosing = true; }},
        {"no sheet can be made", [](ApprovalsAlone& t) { t.host.factory = nullptr; }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ApprovalsAlone t;
        c.change(t);
        t.approvals->showReview();
        // An empty list shows that the factory was not even called, so no sheet is made and then
        // thrown away. In the row without a factory, opening a review has to do nothing instead of
        // calling an empty function.
        EXPECT_TRUE(t.host.reviews.empty());
        EXPECT_FALSE(t.approvals->review());
    }

    ApprovalsAlone t;
    t.approvals->showReview();
    ASSERT_EQ(t.host.reviews.size(), 1u);
    const auto review = t.host.reviews[0];
    EXPECT_EQ(t.approvals->review(), review);
    EXPECT_TRUE(review->canDecide);
    // The client is still ready, the request still waits and the sheet is still enabled. The
    // connection's name is the one thing that differs from when the sheet was opened, and that
    // alone drops the press.
    t.host.context = "session-2";
    review->press("allow");
    EXPECT_EQ(t.sent(), 0u) << "the sheet belongs to the earlier connection";
    // Tearing the model down dismisses the open sheet once and forgets it. The test's own pointer
    // keeps the sheet alive so that the count can be read.
    t.approvals->dispose();
    EXPECT_EQ(review->dismissals, 1);
    EXPECT_FALSE(t.approvals->review());
}

} // namespace
