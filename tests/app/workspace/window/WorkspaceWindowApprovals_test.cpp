// ctest-labels: s18
// Approvals: the banner, the review sheet's messages, and decisions answered once and only for
// the request shown, on the connection they were made on.
#include <gtest/gtest.h>

#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::ApprovalRequest;
using vaveviv::core::Json;
using vaveviv::testing::awaitingApproval;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;

// Starts each test with run r1 waiting on operation op-1, so a decision is possible from the first
// line of the test body.
struct Approvals : ::testing::Test {
    RunControlHarness h;
    void SetUp() override {
        h.connect({"workspace-stop"});
        h.showRuns({awaitingApproval("r1", "op-1", {{"scope", "/work/folder/a.txt"}})});
        // A fatal failure in SetUp keeps the test body from running, which matters because
        // current() reads the optional without a check.
        ASSERT_TRUE(h.model->currentApproval());
    }
    // Returns a copy, so a test can alter the operation without changing the request the model
    // holds.
    ApprovalRequest current() const { return *h.model->currentApproval(); }
};

TEST(WorkspaceWindowApprovalTarget, TheBoxNamesTheFileTheRequestWouldTouch) {
    struct Case {
        const char* name;
        Json approval;
        const char* summary;
    };
    // The args value is JSON held as text inside the record, so it has to be parsed before a path
    // can be found. With no path, or with text that does not parse, the scope stands in.
    const std::vector<Case> cases = {
        {"a write names its file, not the workspace",
         {{"scope", "/work/folder"}, {"args", R"({"path":"notes/hello.txt","content":"hi"})"}},
         "write_file\nnotes/hello.txt"},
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
        // The path is shown as the arguments give it: notes/hello.txt is not joined to
        // /work/folder.
        EXPECT_EQ(h.model->approvalBanner().text, c.summary) << c.name;
    }
}

TEST_F(Approvals, TheSummaryIsExactlyToolLineFeedScope) {
    EXPECT_FALSE(h.model->approvalBanner().hidden);
    EXPECT_EQ(h.model->approvalBanner().text, "write_file\n/work/folder/a.txt");
    EXPECT_TRUE(h.model->approvalBanner().decideEnabled);
    // Once the run is running again nothing waits for a decision, and the banner drops its text as
    // well as hiding, so no old request can be read from it.
    h.event("run.state", runRecord("r1", "running"), 2);
    EXPECT_TRUE(h.model->approvalBanner().hidden);
    EXPECT_EQ(h.model->approvalBanner().text, "");
}

// The first press marks the decision as in flight, and that mark is what stops the second press
// from sending.
TEST_F(Approvals, TwoAllowOncePressesSendOneRequestNamingTheOperation) {
    h.model->allowOnce();
    h.model->allowOnce();
    const auto sent = h.sentOf("approval.resolve");
    ASSERT_EQ(sent.size(), 1u);
    // The request names both run and operation, so the answer cannot be applied to a later
    // operation of the same run.
    EXPECT_EQ(sent[0]->params, (Json{{"decision", "allow"}, {"operation", "op-1"}, {"run", "r1"}}));
    EXPECT_TRUE(h.model->decidingApproval());
    EXPECT_FALSE(h.model->approvalBanner().decideEnabled);

    // Success keeps the decision in flight until the refreshed records arrive.
    h.client->reply("approval.resolve", Json::object());
    EXPECT_TRUE(h.model->decidingApproval());
    ASSERT_EQ(h.client->snapshotWaiters.size(), 1u);
    // The refresh is asked for with afterPending set, and only its completion ends the decision.
    // Until then the records still show op-1 as waiting, and the buttons would offer it again.
    EXPECT_TRUE(h.client->snapshotWaiters[0].afterPending);
    h.client->completeSnapshots();
    EXPECT_FALSE(h.model->decidingApproval());
}

TEST_F(Approvals, RefusedDecisionsSendNothing) {
    struct Case {
        const char* name;
        std::string word;
        // Lets a case alter the current request before it is submitted; most cases hand it back
        // unchanged.
        std::function<ApprovalRequest(ApprovalRequest)> request;
    };
    // Words are matched exactly, including case, and the request must match the current operation:
    // op-0 is turned down although its word is valid.
    const std::vector<Case> cases = {
        {"an unknown word", "approve", [](ApprovalRequest r) { return r; }},
        {"a word in another case", "Allow", [](ApprovalRequest r) { return r; }},
        {"a word in capitals", "DENY", [](ApprovalRequest r) { return r; }},
        {"a request that is not the current one", "allow",
         [](ApprovalRequest r) {
             r.operation = "op-0";
             return r;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(h.model->resolveApproval(c.request(current()), c.word));
        EXPECT_TRUE(h.sentOf("approval.resolve").empty());
        // All cases share one model. A refusal that left the decision in flight would make the
        // next case pass for the wrong reason.
        EXPECT_FALSE(h.model->decidingApproval());
    }
}

TEST(ApprovalsBlank, ARequestWithABlankOperationOrRunIsNeverDecided) {
    for (const auto& [run, operation] :
         std::vector<std::pair<std::string, std::string>>{{"r1", " "}, {"r1", ""}, {" ", "op"}}) {
        RunControlHarness h;
        h.connect();
        h.showRuns({awaitingApproval(run, operation)});
        // The blank request still counts as current, so the refusals below come from the blank
        // check and not from there being nothing to decide.
        ASSERT_TRUE(h.model->currentApproval());
        EXPECT_FALSE(h.model->resolveApproval(*h.model->currentApproval(), "deny"));
        // Tries the banner's route as well, since it could reach the client without going through
        // the call above.
        h.model->allowOnce();
        EXPECT_TRUE(h.sentOf("approval.resolve").empty());
    }
}

TEST_F(Approvals, NoDecisionWhileStopping) {
    h.model->runControl().stop();
    // Word and request are both valid here, so the stop in progress is the sole reason for the
    // refusal.
    EXPECT_FALSE(h.model->resolveApproval(current(), "allow"));
    EXPECT_FALSE(h.model->approvalBanner().decideEnabled);
    EXPECT_TRUE(h.sentOf("approval.resolve").empty());
}

TEST_F(Approvals, AConnectedFailureIsShownAndTheRequestCanBeDecidedAgain) {
    h.model->showApprovalReview();
    ASSERT_EQ(h.reviews.size(), 1u);
    auto review = h.reviews[0];
    // Goes through the sheet rather than the model, so its submitting state is covered too.
    review->press("allow");
    EXPECT_TRUE(review->submitting);
    h.client->replyFailure("approval.resolve", "APPROVAL_NOT_FOUND");
    // The client answered, so the outcome is known: the decision is released and the same text
    // reaches the stored failure, the notice and the open sheet.
    EXPECT_FALSE(h.model->decidingApproval());
    EXPECT_EQ(h.model->approvalFailure(), "APPROVAL_NOT_FOUND");
    EXPECT_EQ(h.model->presentation().notice, "APPROVAL_NOT_FOUND");
    EXPECT_EQ(review->message, "APPROVAL_NOT_FOUND");
    EXPECT_TRUE(review->canDecide);
    EXPECT_EQ(h.client->snapshots, 1) << "a connected failure still refreshes the records";
    EXPECT_TRUE(h.model->approvalBanner().decideEnabled);
}

TEST_F(Approvals, ADisconnectedFailureKeepsTheDecisionInFlight) {
    h.model->showApprovalReview();
    auto review = h.reviews[0];
    // Decided from the window while the sheet is open; the sheet has to follow a decision it did
    // not make.
    h.model->deny();
    h.client->fail("Disconnected · ZIVI stopped.");
    // The connection broke before an answer, so the decision may or may not have been recorded.
    // Keeping it in flight blocks a second, possibly contradictory one until the state is read
    // again.
    EXPECT_TRUE(h.model->decidingApproval());
    EXPECT_EQ(h.model->approvalFailure(),
              "Decision outcome unknown. Reconnect to recover recorded state before deciding "
              "again.");
    // There is no connection to refresh from, unlike after a connected failure.
    EXPECT_EQ(h.client->snapshots, 0);
    EXPECT_EQ(review->message,
              "Disconnected. Reconnect in the workspace to check this request's status.");
    EXPECT_FALSE(review->canDecide);
    EXPECT_FALSE(h.model->approvalBanner().decideEnabled);
}

TEST_F(Approvals, TheReviewSheetMessageFollowsTheWindow) {
    h.model->showApprovalReview();
    ASSERT_EQ(h.reviews.size(), 1u);
    auto review = h.reviews[0];
    // The text shown when nothing is in the way; each state below replaces it in the same open
    // sheet.
    EXPECT_EQ(review->message,
              "Allow Once applies only to this operation; Allow for Session remembers this tool "
              "for the session.");
    EXPECT_TRUE(review->canDecide);

    h.model->runControl().stop();
    EXPECT_EQ(review->message, "Stopping this task. This operation cannot be approved.");
    EXPECT_FALSE(review->canDecide);

    // The stop has to finish before the message changes: the cancel is answered, the run is
    // reported as cancelled and the refreshed records arrive.
    h.client->reply("task.cancelAll", Json::object());
    h.event("run.state", runRecord("r1", "cancelled"), 2);
    h.client->completeSnapshots();
    EXPECT_EQ(review->message,
              "This request is no longer waiting. Close this review to see the current task.");
    EXPECT_FALSE(review->canDecide);
}

TEST_F(Approvals, TheSheetShowsSavingWhileItsDecisionIsInFlight) {
    h.model->showApprovalReview();
    auto review = h.reviews[0];
    review->press("allow_session");
    // Session-wide approval is sent as its own word and not reduced to a plain allow. A missing
    // key would read as empty and fail the comparison.
    EXPECT_EQ(h.sentOf("approval.resolve")[0]->params.value("decision", ""), "allow_session");
    EXPECT_EQ(review->message, "Saving your decision…");
    EXPECT_TRUE(review->submitting);
    EXPECT_FALSE(review->canDecide);
}

TEST_F(Approvals, AReconnectionClosesTheSheetAndIgnoresTheOldReply) {
    h.model->showApprovalReview();
    auto review = h.reviews[0];
    review->press("allow");
    auto old = h.client;
    // Disconnects the fake by hand: the state flags first, then the callback, so the model already
    // finds the client down when it is notified.
    old->ready = false;
    old->running = false;
    old->callbacks.onConnection("Disconnected · ZIVI stopped.");
    h.model->runControl().reconnect();
    // Reconnecting dismisses the sheet once, lets go of it and releases the decision that was in
    // flight.
    EXPECT_EQ(review->dismissals, 1);
    EXPECT_FALSE(h.model->approvalReview());
    EXPECT_FALSE(h.model->decidingApproval());
    old->reply("approval.resolve", Json::object());
    // A successful reply normally asks for a snapshot, so a count of zero shows that the old reply
    // was ignored.
    EXPECT_EQ(old->snapshots, 0);
    // A decision from the closed sheet of the old session is dropped.
    h.madeClients[0]->ready = true;
    // Opens the sheet's own guards again, so that nothing but the model's check of the connection
    // can stop the press.
    review->canDecide = true;
    review->submitting = false;
    review->press("deny");
    EXPECT_TRUE(h.madeClients[0]->sent.empty());
}

} // namespace
