// ctest-labels: s19
// The window's posture control and turn undo: the local copy changes at once, replies correct
// it only while they are current, one undo is in flight, and its outcome shows only where it was
// asked for. Replies arrive late or inside the request call.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::InspectionDestination;
using vaveviv::core::RequestResult;
using vaveviv::testing::Json;
using vaveviv::testing::WindowHarness;
using S = ExecutionPostureStop;

// Gives pointers to the client's own entries and not copies, in the order of its list, so the
// index tells which request of that method came first.
std::vector<vaveviv::testing::FakeWorkspaceClient::Sent*> sentOf(WindowHarness& h,
                                                                 const std::string& method) {
    std::vector<vaveviv::testing::FakeWorkspaceClient::Sent*> out;
    for (auto& s : h.client->sent)
        if (s.method == method) out.push_back(&s);
    return out;
}

TEST(WorkspaceWindowPosture, TheControlShowsTheStopAtOnce) {
    WindowHarness h;
    // Kept as a reference, so the checks after each step read the new texts through it. The
    // control updates its presentation in place.
    const auto& p = h.model->posture().presentation();
    EXPECT_EQ(p.title, "Posture: Auto-Review");
    EXPECT_EQ(p.accessibility, "Execution posture Auto-Review. Press Shift Tab to cycle.");
    EXPECT_EQ(p.toolTip, S{S::autoReview}.toolTip());
    h.model->posture().stepPosture(); // not connected: changes the control, sends nothing
    EXPECT_EQ(h.model->posture().activePosture(), S{S::fullAccess});
    EXPECT_EQ(p.title, "Posture: Full Access");
    EXPECT_EQ(p.symbol, "bolt.shield");
    EXPECT_EQ(p.accessibility, "Execution posture Full Access. Press Shift Tab to cycle.");
    EXPECT_TRUE(sentOf(h, "posture.set").empty());
    // Full Access is the last stop and the step wraps round to Ask.
    h.model->posture().stepPosture();
    EXPECT_EQ(h.model->posture().activePosture(), S{S::ask});
}

// The menu item steps from the posture the window has when it fires; a palette entry applies
// the stop it named, synced with the engine, as the chosen stop's entry does.
TEST(WorkspaceWindowPosture, TheCommandRowsCycleAndSetThePostureAndSyncIt) {
    WindowHarness h;
    h.connect();
    const auto* cycle = vaveviv::testing::menuItem("Cycle Execution Posture");
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ(cycle->command, "posture.cycle");
    EXPECT_TRUE(h.model->commands().run(cycle->command, {}));
    EXPECT_EQ(h.model->posture().activePosture(), S{S::fullAccess});

    // Built once, while the posture is Full Access. The cycle entry has its target, Ask, fixed in
    // its title from this moment.
    const auto actions = h.model->commands().buildActions();
    for (const char* title : {"Cycle Execution Posture (Full Access \u2192 Ask)", "Set Posture: Plan"}) {
        const auto at = vaveviv::testing::indexOf(actions, title);
        ASSERT_GE(at, 0) << title;
        // The entries run one after the other on the same list: the first sets Ask and the second
        // sets Plan whatever the posture is by then.
        actions[static_cast<std::size_t>(at)].perform();
    }
    EXPECT_EQ(h.model->posture().activePosture(), S{S::plan});
    const auto sent = sentOf(h, "posture.set");
    // One request from the menu item and one from each of the two palette entries; the first of
    // the three is not looked at further.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1]->params, (Json{{"posture", "ask"}}));
    EXPECT_EQ(sent[2]->params, (Json{{"posture", "plan"}}));
}

TEST(WorkspaceWindowPosture, OnlyTheLatestStepsReplyMayCorrectTheControl) {
    WindowHarness h;
    h.connect();
    // False keeps this change local, so the list below holds the requests of the two steps and
    // nothing else.
    h.model->posture().applyPosture({S::ask}, false);
    h.model->posture().stepPosture();
    // From Ask the two steps lead to accept-edits and then to Plan. Both requests are unanswered
    // when the first reply arrives.
    h.model->posture().stepPosture();
    const auto sent = sentOf(h, "posture.set");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->params, (Json{{"posture", "accept-edits"}}));
    EXPECT_EQ(sent[1]->params, (Json{{"posture", "plan"}}));
    // Noted before the replies. A change made here raises the number, and a reply counts only if
    // it was asked under the latest one.
    const auto generation = h.model->posture().postureGeneration();
    // The first reply comes after the second step: ignored.
    h.client->reply("posture.set", {{"posture", "full_access"}});
    EXPECT_EQ(h.model->posture().activePosture(), S{S::plan});
    // The second reply may correct, under an alias, without raising the generation.
    h.client->reply("posture.set", {{"posture", "Read Only"}});
    // "Read Only" is read as Plan, which the control already shows, so the text is accepted under
    // another name without a visible change.
    EXPECT_EQ(h.model->posture().activePosture(), S{S::plan});
    // The one local change since the generation was noted. Its reply then names a different
    // posture, "yolo", which stands for Full Access.
    h.model->posture().applyPosture({S::ask}, true);
    h.client->reply("posture.set", {{"posture", "yolo"}});
    EXPECT_EQ(h.model->posture().activePosture(), S{S::fullAccess});
    EXPECT_EQ(h.model->posture().presentation().title, "Posture: Full Access");
    // The difference of one comes from applyPosture. If a correction raised the number too, it
    // would make a reply still under way look outdated.
    EXPECT_EQ(h.model->posture().postureGeneration(), generation + 1);
}

TEST(WorkspaceWindowPosture, RepliesThatChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(WindowHarness&)> answer;
    };
    // The first four replies carry nothing usable. The last two carry a valid posture but come too
    // late, after closing began or after another client took over.
    const std::vector<Case> cases = {
        {"unknown posture",
         [](auto& h) {
             h.client->reply("posture.set", {{"posture", "guardian"}});
         }},
        {"not text",
         [](auto& h) {
             h.client->reply("posture.set", {{"posture", 3}});
         }},
        {"missing", [](auto& h) { h.client->reply("posture.set", Json::object()); }},
        {"failure", [](auto& h) { h.client->replyFailure("posture.set", "Request timed out."); }},
        {"closing",
         [](auto& h) {
             h.model->setClosing();
             h.client->reply("posture.set", {{"posture", "ask"}});
         }},
        {"replaced client",
         [](auto& h) {
             // Held here so that the replies can still be sent through the old client once the
             // model has let go of it.
             auto old = h.client;
             h.model->replaceClient(std::make_shared<vaveviv::testing::FakeWorkspaceClient>());
             old->reply("posture.set", {{"posture", "ask"}});
         }},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.connect();
        // Plan differs from the postures named in the replies, so one that was wrongly taken over
        // would show.
        h.model->posture().applyPosture({S::plan}, true);
        c.answer(h);
        EXPECT_EQ(h.model->posture().activePosture(), S{S::plan}) << c.name;
        // Even a failed request stays silent: the local choice stands and the user gets no notice.
        EXPECT_FALSE(h.model->presentation().noticeVisible) << c.name;
    }
}

TEST(WorkspaceWindowPosture, AReplyInsideTheRequestCallApplies) {
    WindowHarness h;
    h.connect();
    // The result is handed over before the request call returns. The control must have noted what
    // it is waiting for before it sends, or such a reply would look outdated.
    h.client->answerInside = [](const std::string& method,
                                const Json&) -> std::optional<RequestResult> {
        // Written with an underscore, while the control itself sends "accept-edits"; both forms
        // are understood in a reply.
        if (method == "posture.set") return RequestResult(Json{{"posture", "accept_edits"}});
        // No value leaves the request open, to be answered later in the usual way.
        return std::nullopt;
    };
    h.model->posture().applyPosture({S::plan}, true);
    EXPECT_EQ(h.model->posture().activePosture(), S{S::acceptEdits});
}

TEST(WorkspaceWindowPosture, PostureWordsSwitchAndOtherTextIsSent) {
    WindowHarness h;
    h.connect();
    // Capitals and a trailing space do not matter: the text still counts as a posture word, is
    // taken out of the composer and is not sent as a task.
    h.view.composer = "/YOLO ";
    h.model->submission().submit();
    EXPECT_EQ(h.model->posture().activePosture(), S{S::fullAccess});
    EXPECT_EQ(h.view.composer, "");
    EXPECT_EQ(h.model->presentation().notice, "Execution posture switched to Full Access.");
    ASSERT_EQ(sentOf(h, "posture.set").size(), 1u);
    EXPECT_EQ(sentOf(h, "posture.set")[0]->params, (Json{{"posture", "full-access"}}));

    // Further text after the word makes it an ordinary message. The posture stays as it is and
    // travels along with the submitted task.
    h.view.composer = "/yolo now";
    h.model->submission().submit();
    EXPECT_EQ(sentOf(h, "posture.set").size(), 1u);
    ASSERT_FALSE(sentOf(h, "task.submit").empty());
    EXPECT_EQ(sentOf(h, "task.submit")[0]->params["posture"], "full-access");
}

// --- Turn undo ---------------------------------------------------------------------------------

TEST(WorkspaceWindowUndo, EveryReplyShowsItsNotice) {
    struct Case {
        const char* name;
        std::optional<Json> reply; // none: the request fails
        std::string notice;
        // True stands for an undo that went through. It also means one refresh of the navigation
        // and a reload of the inspected file, which the checks below tie to this flag.
        bool hidesBar;
    };
    // The count is read from restoredCount first, then restored_count, then the length of the file
    // list, so 2 wins over 9. An error without wouldBlock is treated as a block to protect edits;
    // only an explicit false shows the engine's text on its own.
    const std::vector<Case> cases = {
        {"count 0", Json{{"restoredCount", 0}}, "No turn file mutations needed reverting.", true},
        {"count 1", Json{{"restoredCount", 1}}, "Reverted 1 file from the last turn.", true},
        {"count 3.0", Json{{"restored_count", 3.0}}, "Reverted 3 files from the last turn.", true},
        {"camel wins", Json{{"restoredCount", 2}, {"restored_count", 9}},
         "Reverted 2 files from the last turn.", true},
        {"list", Json{{"restoredFiles", Json::array({"a", "b"})}},
         "Reverted 2 files from the last turn.", true},
        {"nothing", Json::object(), "No turn file mutations needed reverting.", true},
        {"empty error", Json{{"error", ""}, {"restoredCount", 4}},
         "Reverted 4 files from the last turn.", true},
        {"error", Json{{"error", "a.txt changed since the turn"}},
         "Undo blocked to protect manual edits: a.txt changed since the turn", false},
        {"error, would block", Json{{"error", "x"}, {"wouldBlock", true}},
         "Undo blocked to protect manual edits: x", false},
        {"error, would not block", Json{{"error", "Nothing to undo."}, {"wouldBlock", false}},
         "Nothing to undo.", false},
        {"failure", std::nullopt, "Request timed out.", false},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.connect();
        // Gives the inspector a file, so that a successful undo has something to load again.
        h.model->inspector().setInspected("src/a.cpp", false);
        // Connecting may already have refreshed the navigation, so the test compares the
        // difference and not the total.
        const auto refreshes = h.navigation.count("refreshNavigation");
        h.model->posture().undoLastTurn();
        ASSERT_TRUE(h.model->posture().undoPending()) << c.name;
        const auto sent = sentOf(h, "turn.undo");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // The button does not force: the engine may refuse when files were edited since, which is
        // what the error cases report.
        EXPECT_EQ(sent[0]->params, (Json{{"force", false}}));
        if (c.reply)
            h.client->reply("turn.undo", *c.reply);
        else
            h.client->replyFailure("turn.undo", "Request timed out.");
        // Cleared on success, on an error and on a failed request alike. A flag left set would
        // block further undos, since a second one is ignored while one is pending.
        EXPECT_FALSE(h.model->posture().undoPending()) << c.name;
        EXPECT_EQ(h.model->presentation().notice, c.notice) << c.name;
        EXPECT_TRUE(h.model->presentation().noticeVisible) << c.name;
        EXPECT_EQ(h.receiptBar.hidden, c.hidesBar ? 1 : 0) << c.name;
        EXPECT_EQ(h.navigation.count("refreshNavigation") - refreshes, c.hidesBar ? 1 : 0)
            << c.name;
        // The undo may have changed the file on show, so it is inspected again. This is a reload
        // and not a step by the user, so Back has nothing new to return to.
        if (c.hidesBar) {
            ASSERT_EQ(h.navigation.inspected.size(), 1u) << c.name;
            EXPECT_EQ(
                h.navigation.inspected[0].first,
                (InspectionDestination{InspectionDestination::Kind::file, "src/a.cpp", false}));
            EXPECT_FALSE(h.navigation.inspected[0].second) << "no history entry";
        } else {
            EXPECT_TRUE(h.navigation.inspected.empty()) << c.name;
        }
    }
}

TEST(WorkspaceWindowUndo, RefusedLocallyWhileWorkRunsOrWithoutAClient) {
    const std::string refused = "Finish or stop active work before undoing the last turn.";
    {
        WindowHarness h; // not connected
        // A window without a connection gets the same notice as one with work running, and nothing
        // is sent.
        h.model->posture().undoLastTurn();
        EXPECT_EQ(h.model->presentation().notice, refused);
        EXPECT_TRUE(h.client->sent.empty());
    }
    {
        WindowHarness h;
        h.connect();
        h.snapshot({{"runs", Json::array({vaveviv::testing::runRecord("r1", "running")})}});
        h.model->posture().undoLastTurn();
        EXPECT_EQ(h.model->presentation().notice, refused);
        EXPECT_TRUE(sentOf(h, "turn.undo").empty());
    }
    {
        WindowHarness h;
        h.connect();
        // The switch is begun but not finished, so it is unclear which conversation an undo would
        // belong to, and it is refused.
        h.model->conversations().beginConversationSwitch(std::string("c2"));
        h.model->posture().undoLastTurn();
        EXPECT_EQ(h.model->presentation().notice, refused);
        EXPECT_TRUE(sentOf(h, "turn.undo").empty());
    }
}

TEST(WorkspaceWindowUndo, ASecondUndoWhileOneIsPendingDoesNothing) {
    WindowHarness h;
    h.connect();
    h.model->posture().undoLastTurn();
    // Ignored without a notice. The first undo will report its own outcome, and a message here
    // would suggest that it had failed.
    h.model->posture().undoLastTurn();
    EXPECT_EQ(sentOf(h, "turn.undo").size(), 1u);
    EXPECT_FALSE(h.model->presentation().noticeVisible);
}

TEST(WorkspaceWindowUndo, AConversationSwitchHidesTheOutcome) {
    WindowHarness h;
    h.connect();
    // Ties the undo to c1. Its outcome may show only while that conversation is still the current
    // one.
    h.model->conversations().adoptConversation("c1");
    h.model->posture().undoLastTurn();
    h.model->conversations().adoptConversation("c2");
    // The switch hides the bar by itself, so the count is taken after it. A further rise could
    // then come only from the reply.
    const auto hiddenBySwitch = h.receiptBar.hidden;
    const auto refreshes = h.navigation.count("refreshNavigation");
    h.client->reply("turn.undo", {{"restoredCount", 2}});
    // The reply still ends the pending undo although its outcome is not shown, so the new
    // conversation can undo.
    EXPECT_FALSE(h.model->posture().undoPending());
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    EXPECT_EQ(h.receiptBar.hidden, hiddenBySwitch);
    EXPECT_EQ(h.navigation.count("refreshNavigation"), refreshes);
}

TEST(WorkspaceWindowUndo, AReplacedClientClearsThePendingUndoAndItsReplyIsIgnored) {
    WindowHarness h;
    h.connect();
    h.model->posture().undoLastTurn();
    // Kept so that the reply to the first undo can arrive after the second one has been sent
    // through the new client.
    auto old = h.client;
    auto fresh = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    h.model->replaceClient(fresh);
    // The first undo's reply will not be accepted any more, so the flag has to be cleared with the
    // client or undo would stay blocked.
    EXPECT_FALSE(h.model->posture().undoPending());
    // Undo is refused locally without a connection, so the new client has to be connected before
    // the next call.
    fresh->connect();
    h.model->posture().undoLastTurn();
    EXPECT_TRUE(h.model->posture().undoPending());
    old->reply("turn.undo", {{"restoredCount", 2}});
    EXPECT_TRUE(h.model->posture().undoPending()) << "the old client's reply changes nothing";
    EXPECT_FALSE(h.model->presentation().noticeVisible);
}

TEST(WorkspaceWindowUndo, AReplyInsideTheRequestCallIsHandled) {
    WindowHarness h;
    h.connect();
    h.client->answerInside = [](const std::string& method,
                                const Json&) -> std::optional<RequestResult> {
        // The reply comes before the request call returns. The pending flag has to be set before
        // sending; set afterwards, it would stay on with no reply left to clear it.
        if (method == "turn.undo") return RequestResult(Json{{"restoredCount", 1}});
        return std::nullopt;
    };
    h.model->posture().undoLastTurn();
    EXPECT_FALSE(h.model->posture().undoPending());
    EXPECT_EQ(h.model->presentation().notice, "Reverted 1 file from the last turn.");
}

TEST(WorkspaceWindowReceipts, AFinishedRunsReceiptShowsAndAnotherConversationHidesIt) {
    WindowHarness h;
    h.connect();
    // A receipt is used by its turn identifier. Without one there is no turn to name or undo, so
    // the run's end does not bring up the bar.
    h.event("run.state",
            vaveviv::testing::runRecord("r0", "completed", {{"receipt", {{"schema", "x"}}}}));
    EXPECT_EQ(h.receiptBar.shown, 0) << "no turn identifier: the bar stays as it was";
    h.event("run.state",
            vaveviv::testing::runRecord("r1", "completed", {{"receipt", {{"turnId", "t1"}}}}));
    EXPECT_EQ(h.receiptBar.shown, 1);
    ASSERT_TRUE(h.model->shownReceipt());
    EXPECT_EQ(h.model->shownReceipt()->turnId, "t1");
    // Read just before the switch, since earlier events may have hidden the bar as well; the
    // switch has to add exactly one.
    const auto hidden = h.receiptBar.hidden;
    h.model->conversations().adoptConversation("c2");
    EXPECT_EQ(h.receiptBar.hidden, hidden + 1);
}

TEST(WorkspaceWindowReceipts, TheNextTurnTakesAwayTheLastTurnsReceiptAndItsOutcomeNotice) {
    WindowHarness h;
    h.connect();
    h.event("run.state", vaveviv::testing::runRecord("r1", "completed",
                                                     {{"receipt", {{"turnId", "t1"}}},
                                                      {"response", "Done."}}));
    ASSERT_TRUE(h.model->shownReceipt());
    h.model->posture().undoLastTurn();
    // The reply names the turn that was undone. It matches the receipt of r1, which is how the
    // mark finds the answer row of that run.
    h.client->reply("turn.undo", {{"restoredCount", 1}, {"turn", "t1"}});
    ASSERT_TRUE(h.model->presentation().noticeVisible);
    // The row identifier is the run's with "-result" added. It is looked up again after the next
    // event, since the rows may have been rebuilt by then.
    const auto* answer = h.rowById("r1-result");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->title, "ZIVI · Completed · Undone");

    // A new run starts the next turn. It takes away the receipt and the undo notice, which spoke
    // of the turn before, but the mark on the answer stays as part of the record.
    h.event("run.state", vaveviv::testing::runRecord("r2", "running"));
    EXPECT_FALSE(h.model->shownReceipt()) << "the receipt was the last turn's";
    EXPECT_FALSE(h.model->presentation().noticeVisible) << "the undo notice was the last turn's";
    EXPECT_EQ(h.rowById("r1-result")->title, "ZIVI · Completed · Undone");

    // A notice of another kind stays until it is dismissed.
    h.model->showNotice("Something to read.");
    h.event("run.state", vaveviv::testing::runRecord("r3", "running"));
    EXPECT_TRUE(h.model->presentation().noticeVisible);
}

// The engine names the turn its undo reverted: that turn is marked, and an undo that reverted
// nothing marks none, so the turn an empty undo left alone still reads as what the workspace holds.
TEST(WorkspaceWindowUndo, OnlyTheTurnTheEngineRevertedIsMarkedUndone) {
    WindowHarness h;
    h.connect();
    h.event("run.state", vaveviv::testing::runRecord("r1", "completed",
                                                     {{"receipt", {{"turnId", "turn-1"}}},
                                                      {"response", "First."}}));
    h.event("run.state", vaveviv::testing::runRecord("r2", "completed",
                                                     {{"receipt", {{"turnId", "turn-2"}}},
                                                      {"response", "Second."}}));
    // Ends without a receipt and so does not count as a turn that can be undone. That is why
    // undoing turn-2 below still reads as "the last turn" although r3 came later.
    h.event("run.state", vaveviv::testing::runRecord("r3", "failed", {{"error", "no receipt"}}));
    const auto titles = [&h] {
        std::vector<std::string> out;
        for (const char* id : {"r1-result", "r2-result"}) {
            const auto* row = h.rowById(id);
            // A missing row yields a readable text in the comparison instead of a null pointer
            // being followed.
            out.push_back(row ? row->title : std::string("missing ") + id);
        }
        return out;
    };
    const std::vector<std::string> unmarked = {"ZIVI · Completed", "ZIVI · Completed"};
    ASSERT_EQ(titles(), unmarked);

    struct Step {
        const char* name;
        Json reply;
        std::vector<std::string> titles;
        const char* notice;
    };
    // The steps run in one window and the marks add up, so their order matters. The first four
    // mark nothing: either no file was restored, or the reply names no turn, or it names one
    // without a row here. The fifth marks turn-1 and says "an earlier turn" because turn-2 is
    // newer.
    const std::vector<Step> steps = {
        {"nothing reverted, no turn named",
         {{"restoredCount", 0}},
         unmarked,
         "No turn file mutations needed reverting."},
        {"nothing reverted, a turn named",
         {{"restoredCount", 0}, {"turn", "turn-2"}},
         unmarked,
         "No turn file mutations needed reverting."},
        {"files reverted, no turn named",
         {{"restoredCount", 2}},
         unmarked,
         "Reverted 2 files from the last turn."},
        {"a turn the window does not show",
         {{"restoredCount", 1}, {"turn", "turn-9"}},
         unmarked,
         "Reverted 1 file from the last turn."},
        {"the older turn reverted",
         {{"restoredCount", 1}, {"turn", "turn-1"}},
         {"ZIVI · Completed · Undone", "ZIVI · Completed"},
         "Reverted 1 file from an earlier turn."},
        {"then the newer one",
         {{"rolledBackCount", 3}, {"restoredCount", 3}, {"turn", "turn-2"}},
         {"ZIVI · Completed · Undone", "ZIVI · Completed · Undone"},
         "Reverted 3 files from the last turn."},
    };
    for (const auto& step : steps) {
        // Each step needs the undo before it to be finished, which its reply has seen to; a
        // pending one would make this call do nothing.
        h.model->posture().undoLastTurn();
        h.client->reply("turn.undo", step.reply);
        EXPECT_EQ(titles(), step.titles) << step.name;
        EXPECT_EQ(h.model->presentation().notice, step.notice) << step.name;
    }
}

// The control alone, with the window reduced to what the control asks of it: a reply acts only
// while the control's client is the bound one, the window is open and not torn down.
class PostureAloneHost final : public vaveviv::core::PostureControlHost,
                               public vaveviv::core::Closing,
                               public vaveviv::core::Notices,
                               public vaveviv::core::RequestIds,
                               public vaveviv::core::ConversationState {
public:
    bool isClosing = false;
    bool work = false;
    bool switching = false;
    // An undo is tied to the conversation current at the call, so the host starts with one that a
    // case can exchange for another.
    std::optional<std::string> conversation = std::string("c1");
    std::vector<std::string> notices;
    std::vector<std::string> titles; // one per posture change
    std::vector<std::string> reverted;

    bool closing() const override { return isClosing; }
    // Stays false, so the cases with a torn-down window go through the control's own dispose and
    // not through the host's answer.
    bool disposed() const override { return false; }
    bool hasWork() const override { return work; }
    bool switchingConversation() const override { return switching; }
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    std::string newRequestId() const override { return "request"; }
    // Called for a local change and for a correction by a reply, so the number of titles tells
    // whether a reply was adopted.
    void postureChanged(const vaveviv::core::PostureControlPresentation& control) override {
        titles.push_back(control.title);
    }
    // Takes the outcome of a successful undo separately from showNotice, which lets a test tell
    // the two routes apart. The turn is not recorded.
    void turnEditsReverted(const std::string& notice, const std::optional<std::string>&) override {
        reverted.push_back(notice);
    }
};

struct PostureAloneRig {
    PostureAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    // One host serves all five interfaces. It is declared first, so it exists before the control
    // refers to it and outlives the rig's own share of the control.
    std::shared_ptr<vaveviv::core::PostureControl> control =
        std::make_shared<vaveviv::core::PostureControl>(host, host, host, host, host);

    PostureAloneRig() {
        // Undo is refused for a client that is not ready, so the rig starts with a ready one and a
        // case switches this off where it wants the refusal.
        client->ready = true;
        control->bind(client, 1);
    }
};

TEST(PostureControlAlone, AReplyActsOnlyWhileItsClientAndWindowStand) {
    struct Case {
        const char* name;
        // Runs between the request and its reply, which is the gap in which a reply can lose its
        // right to act.
        std::function<void(PostureAloneRig&)> meanwhile;
        bool adopted;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](PostureAloneRig&) {}, true},
        {"another client bound",
         [](PostureAloneRig& t) {
             // The reply still comes from the first client, as the test answers through its own
             // pointer to it. The control has to notice that this client is not the bound one.
             t.control->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
        {"the window is closing", [](PostureAloneRig& t) { t.host.isClosing = true; }, false},
        {"the window was torn down", [](PostureAloneRig& t) { t.control->dispose(); }, false},
        {"the control was detached", [](PostureAloneRig& t) { t.control->detach(); }, false},
        {"a new connection", [](PostureAloneRig& t) { t.control->connectionReset(); }, false},
    };
    for (const auto& c : cases) {
        PostureAloneRig t;
        t.control->applyPosture({S::plan}, true);
        ASSERT_EQ(t.client->sent.size(), 1u) << c.name;
        EXPECT_EQ(t.client->sent[0].method, "posture.set") << c.name;
        EXPECT_EQ(t.host.titles, (std::vector<std::string>{"Posture: Plan"})) << c.name;
        c.meanwhile(t);
        t.client->reply("posture.set", {{"posture", "ask"}});
        // A reply that is not adopted leaves Plan in place: the local change is not taken back
        // when its confirmation is dropped.
        EXPECT_EQ(t.control->activePosture(), c.adopted ? S{S::ask} : S{S::plan}) << c.name;
        EXPECT_EQ(t.host.titles.size(), c.adopted ? 2u : 1u) << c.name;
    }
}

TEST(PostureControlAlone, AnUndoReplyReachesOnlyTheConversationItWasAskedFor) {
    struct Case {
        const char* name;
        std::function<void(PostureAloneRig&)> meanwhile;
        // Whether the control still waits once the reply has been given. A dropped reply is not
        // the same as a finished undo.
        bool pendingAfter;
        bool shown;
    };
    // Another conversation or a closing window hides the outcome but still ends the wait. After
    // another bind or a teardown the reply is not looked at, so the flag stays set. Binding alone
    // does not clear it, while replacing the client of a whole window does, as shown above.
    const std::vector<Case> cases = {
        {"nothing changed", [](PostureAloneRig&) {}, false, true},
        {"another conversation",
         [](PostureAloneRig& t) { t.host.conversation = std::string("c2"); }, false, false},
        {"the window is closing", [](PostureAloneRig& t) { t.host.isClosing = true; }, false,
         false},
        {"another client bound",
         [](PostureAloneRig& t) {
             t.control->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         true, false},
        {"the window was torn down", [](PostureAloneRig& t) { t.control->dispose(); }, true, false},
    };
    for (const auto& c : cases) {
        PostureAloneRig t;
        t.control->undoLastTurn();
        ASSERT_TRUE(t.control->undoPending()) << c.name;
        c.meanwhile(t);
        t.client->reply("turn.undo", {{"restoredCount", 2}});
        EXPECT_EQ(t.control->undoPending(), c.pendingAfter) << c.name;
        EXPECT_EQ(t.host.reverted,
                  c.shown ? std::vector<std::string>{"Reverted 2 files from the last turn."}
                          : std::vector<std::string>{})
            << c.name;
        // A successful outcome goes through turnEditsReverted, so a plain notice beside it would
        // report the same undo twice.
        EXPECT_TRUE(t.host.notices.empty()) << c.name;
    }
}

TEST(PostureControlAlone, UndoAsksTheWindowWhetherItMayRun) {
    struct Case {
        const char* name;
        std::function<void(PostureAloneRig&)> arrange;
    };
    // Each case changes one answer of the host or the client, and each is enough by itself. The
    // refusal uses one text for all of them and comes before anything is sent or marked as
    // pending.
    const std::vector<Case> cases = {
        {"work runs", [](PostureAloneRig& t) { t.host.work = true; }},
        {"the window is closing", [](PostureAloneRig& t) { t.host.isClosing = true; }},
        {"a conversation switch", [](PostureAloneRig& t) { t.host.switching = true; }},
        {"not connected", [](PostureAloneRig& t) { t.client->ready = false; }},
    };
    for (const auto& c : cases) {
        PostureAloneRig t;
        c.arrange(t);
        t.control->undoLastTurn();
        EXPECT_FALSE(t.control->undoPending()) << c.name;
        EXPECT_TRUE(t.client->sent.empty()) << c.name;
        EXPECT_EQ(t.host.notices, (std::vector<std::string>{
                                      "Finish or stop active work before undoing the last turn."}))
            << c.name;
    }
}

TEST(PostureControlAlone, TheConnectionsReadYieldsToALaterChange) {
    PostureAloneRig t;
    // Hands out a mark for the state at the start of the read. The result is adopted only if no
    // change was made in between.
    const auto read = t.control->beginPostureRead();
    t.control->adoptPostureRead(read, Json{{"posture", "ask"}});
    EXPECT_EQ(t.control->activePosture(), S{S::ask});
    // Started before the change to Plan, so its result describes an older state. Adopting it would
    // undo what the user has just chosen.
    const auto stale = t.control->beginPostureRead();
    t.control->applyPosture({S::plan});
    t.control->adoptPostureRead(stale, Json{{"posture", "full_access"}});
    EXPECT_EQ(t.control->activePosture(), S{S::plan});
    // Two titles, one for the adopted read and one for the local change. The outdated read did not
    // even cause a redraw.
    EXPECT_EQ(t.host.titles, (std::vector<std::string>{"Posture: Ask", "Posture: Plan"}));
    EXPECT_TRUE(t.client->sent.empty()) << "a change without syncRemote tells no engine";
}

} // namespace
