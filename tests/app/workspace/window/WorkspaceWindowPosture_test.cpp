// ctest-labels: s19
// The window's posture control and turn undo: the local copy changes at once, replies correct
// it only while they are current, one undo is in flight, and its outcome shows only where it was
// asked for. Replies arrive late or inside the request call.
#include <gtest/gtest.h>

#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::InspectionDestination;
using vaveviv::core::RequestResult;
using vaveviv::testing::Json;
using vaveviv::testing::WindowHarness;
using S = ExecutionPostureStop;

std::vector<vaveviv::testing::FakeWorkspaceClient::Sent*> sentOf(WindowHarness& h,
                                                                 const std::string& method) {
    std::vector<vaveviv::testing::FakeWorkspaceClient::Sent*> out;
    for (auto& s : h.client->sent)
        if (s.method == method) out.push_back(&s);
    return out;
}

TEST(WorkspaceWindowPosture, TheControlShowsTheStopAtOnce) {
    WindowHarness h;
    const auto& p = h.model->presentation();
    EXPECT_EQ(p.postureTitle, "Posture: Auto-Review");
    EXPECT_EQ(p.postureAccessibility, "Execution posture Auto-Review. Press Shift Tab to cycle.");
    EXPECT_EQ(p.postureToolTip, S{S::autoReview}.toolTip());
    h.model->stepPosture(); // not connected: changes the control, sends nothing
    EXPECT_EQ(h.model->activePosture(), S{S::fullAccess});
    EXPECT_EQ(p.postureTitle, "Posture: Full Access");
    EXPECT_EQ(p.postureSymbol, "bolt.shield");
    EXPECT_EQ(p.postureAccessibility, "Execution posture Full Access. Press Shift Tab to cycle.");
    EXPECT_TRUE(sentOf(h, "posture.set").empty());
    h.model->stepPosture();
    EXPECT_EQ(h.model->activePosture(), S{S::ask});
}

TEST(WorkspaceWindowPosture, OnlyTheLatestStepsReplyMayCorrectTheControl) {
    WindowHarness h;
    h.connect();
    h.model->applyPosture({S::ask}, false);
    h.model->stepPosture();
    h.model->stepPosture();
    const auto sent = sentOf(h, "posture.set");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->params, (Json{{"posture", "accept-edits"}}));
    EXPECT_EQ(sent[1]->params, (Json{{"posture", "plan"}}));
    const auto generation = h.model->postureGeneration();
    // The first reply comes after the second step: ignored.
    h.client->reply("posture.set", {{"posture", "full_access"}});
    EXPECT_EQ(h.model->activePosture(), S{S::plan});
    // The second reply may correct, under an alias, without raising the generation.
    h.client->reply("posture.set", {{"posture", "Read Only"}});
    EXPECT_EQ(h.model->activePosture(), S{S::plan});
    h.model->applyPosture({S::ask}, true);
    h.client->reply("posture.set", {{"posture", "yolo"}});
    EXPECT_EQ(h.model->activePosture(), S{S::fullAccess});
    EXPECT_EQ(h.model->presentation().postureTitle, "Posture: Full Access");
    EXPECT_EQ(h.model->postureGeneration(), generation + 1);
}

TEST(WorkspaceWindowPosture, RepliesThatChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(WindowHarness&)> answer;
    };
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
             auto old = h.client;
             h.model->replaceClient(std::make_shared<vaveviv::testing::FakeWorkspaceClient>());
             old->reply("posture.set", {{"posture", "ask"}});
         }},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.connect();
        h.model->applyPosture({S::plan}, true);
        c.answer(h);
        EXPECT_EQ(h.model->activePosture(), S{S::plan}) << c.name;
        EXPECT_FALSE(h.model->presentation().noticeVisible) << c.name;
    }
}

TEST(WorkspaceWindowPosture, AReplyInsideTheRequestCallApplies) {
    WindowHarness h;
    h.connect();
    h.client->answerInside = [](const std::string& method,
                                const Json&) -> std::optional<RequestResult> {
        if (method == "posture.set") return RequestResult(Json{{"posture", "accept_edits"}});
        return std::nullopt;
    };
    h.model->applyPosture({S::plan}, true);
    EXPECT_EQ(h.model->activePosture(), S{S::acceptEdits});
}

TEST(WorkspaceWindowPosture, PostureWordsSwitchAndOtherTextIsSent) {
    WindowHarness h;
    h.connect();
    h.view.composer = "/YOLO ";
    h.model->submit();
    EXPECT_EQ(h.model->activePosture(), S{S::fullAccess});
    EXPECT_EQ(h.view.composer, "");
    EXPECT_EQ(h.model->presentation().notice, "Execution posture switched to Full Access.");
    ASSERT_EQ(sentOf(h, "posture.set").size(), 1u);
    EXPECT_EQ(sentOf(h, "posture.set")[0]->params, (Json{{"posture", "full-access"}}));

    h.view.composer = "/yolo now";
    h.model->submit();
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
        bool hidesBar;
    };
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
        h.model->setInspected("src/a.cpp", false);
        const auto refreshes = h.navigation.count("refreshNavigation");
        h.model->undoLastTurn();
        ASSERT_TRUE(h.model->undoPending()) << c.name;
        const auto sent = sentOf(h, "turn.undo");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0]->params, (Json{{"force", false}}));
        if (c.reply)
            h.client->reply("turn.undo", *c.reply);
        else
            h.client->replyFailure("turn.undo", "Request timed out.");
        EXPECT_FALSE(h.model->undoPending()) << c.name;
        EXPECT_EQ(h.model->presentation().notice, c.notice) << c.name;
        EXPECT_TRUE(h.model->presentation().noticeVisible) << c.name;
        EXPECT_EQ(h.receiptBar.hidden, c.hidesBar ? 1 : 0) << c.name;
        EXPECT_EQ(h.navigation.count("refreshNavigation") - refreshes, c.hidesBar ? 1 : 0)
            << c.name;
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
        h.model->undoLastTurn();
        EXPECT_EQ(h.model->presentation().notice, refused);
        EXPECT_TRUE(h.client->sent.empty());
    }
    {
        WindowHarness h;
        h.connect();
        h.snapshot({{"runs", Json::array({vaveviv::testing::runRecord("r1", "running")})}});
        h.model->undoLastTurn();
        EXPECT_EQ(h.model->presentation().notice, refused);
        EXPECT_TRUE(sentOf(h, "turn.undo").empty());
    }
    {
        WindowHarness h;
        h.connect();
        h.model->conversations().beginConversationSwitch(std::string("c2"));
        h.model->undoLastTurn();
        EXPECT_EQ(h.model->presentation().notice, refused);
        EXPECT_TRUE(sentOf(h, "turn.undo").empty());
    }
}

TEST(WorkspaceWindowUndo, ASecondUndoWhileOneIsPendingDoesNothing) {
    WindowHarness h;
    h.connect();
    h.model->undoLastTurn();
    h.model->undoLastTurn();
    EXPECT_EQ(sentOf(h, "turn.undo").size(), 1u);
    EXPECT_FALSE(h.model->presentation().noticeVisible);
}

TEST(WorkspaceWindowUndo, AConversationSwitchHidesTheOutcome) {
    WindowHarness h;
    h.connect();
    h.model->conversations().adoptConversation("c1");
    h.model->undoLastTurn();
    h.model->conversations().adoptConversation("c2");
    const auto hiddenBySwitch = h.receiptBar.hidden;
    const auto refreshes = h.navigation.count("refreshNavigation");
    h.client->reply("turn.undo", {{"restoredCount", 2}});
    EXPECT_FALSE(h.model->undoPending());
    EXPECT_FALSE(h.model->presentation().noticeVisible);
    EXPECT_EQ(h.receiptBar.hidden, hiddenBySwitch);
    EXPECT_EQ(h.navigation.count("refreshNavigation"), refreshes);
}

TEST(WorkspaceWindowUndo, AReplacedClientClearsThePendingUndoAndItsReplyIsIgnored) {
    WindowHarness h;
    h.connect();
    h.model->undoLastTurn();
    auto old = h.client;
    auto fresh = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    h.model->replaceClient(fresh);
    EXPECT_FALSE(h.model->undoPending());
    fresh->connect();
    h.model->undoLastTurn();
    EXPECT_TRUE(h.model->undoPending());
    old->reply("turn.undo", {{"restoredCount", 2}});
    EXPECT_TRUE(h.model->undoPending()) << "the old client's reply changes nothing";
    EXPECT_FALSE(h.model->presentation().noticeVisible);
}

TEST(WorkspaceWindowUndo, AReplyInsideTheRequestCallIsHandled) {
    WindowHarness h;
    h.connect();
    h.client->answerInside = [](const std::string& method,
                                const Json&) -> std::optional<RequestResult> {
        if (method == "turn.undo") return RequestResult(Json{{"restoredCount", 1}});
        return std::nullopt;
    };
    h.model->undoLastTurn();
    EXPECT_FALSE(h.model->undoPending());
    EXPECT_EQ(h.model->presentation().notice, "Reverted 1 file from the last turn.");
}

TEST(WorkspaceWindowReceipts, AFinishedRunsReceiptShowsAndAnotherConversationHidesIt) {
    WindowHarness h;
    h.connect();
    h.event("run.state",
            vaveviv::testing::runRecord("r0", "completed", {{"receipt", {{"schema", "x"}}}}));
    EXPECT_EQ(h.receiptBar.shown, 0) << "no turn identifier: the bar stays as it was";
    h.event("run.state",
            vaveviv::testing::runRecord("r1", "completed", {{"receipt", {{"turnId", "t1"}}}}));
    EXPECT_EQ(h.receiptBar.shown, 1);
    ASSERT_TRUE(h.model->shownReceipt());
    EXPECT_EQ(h.model->shownReceipt()->turnId, "t1");
    const auto hidden = h.receiptBar.hidden;
    h.model->conversations().adoptConversation("c2");
    EXPECT_EQ(h.receiptBar.hidden, hidden + 1);
}

} // namespace
