// ctest-labels: s23
// The specialist-team panel's chains without a screen: engaging a team, the critical review,
// reconciliation, resume and deferral, formation status, history and saved streams, each alert
// answered from a script and each reply delivered in a later main-queue block.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/swarm/FormationHistoryReviewModel.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "VavevivCodeCore/swarm/WorkspaceFormation.hpp"
#include "swarm/SwarmTestSupport.hpp"
#include "workspace/window/RunControlTestSupport.hpp"
#include "workspace/window/WorkspaceWindowModelTestAccess.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using core::WorkspaceWindowModelTestAccess;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::ScriptedAlerts;
using vaveviv::testing::WindowHarness;

// Starts with the blank line that separates it from the plan, so expected texts append it directly
// after the last assignment.
constexpr std::string_view kPlanClosing =
    "\n\nStarting gives specialists access to workspace tools. They may edit files or run "
    "commands. Review their activity and reports, then inspect the workspace changes.";

// Drives the panel inside a whole window model with a fake client. Requests stay pending until a
// test answers them with reply or fail, which lets a test act between any two steps of a chain.
struct Swarm : ::testing::Test {
    WindowHarness h;
    ScriptedAlerts alerts;
    void SetUp() override {
        h.model->swarm().setAlertPresenter(&alerts);
        h.connect();
        // Connecting may send requests of its own. With those gone, tests can compare the complete
        // list of methods and so catch a request too many as well as one too few.
        h.client->sent.forget();
    }
    std::vector<std::string> methods() const { return h.client->methods(); }
    // Counts all requests of the method since the last forget, answered or not.
    std::size_t count(const std::string& method) const {
        const auto sent = methods();
        return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), method));
    }
    Json params(const std::string& method) const {
        // The newest request wins, so in a test that repeats a chain this gives the parameters of
        // the latest round.
        for (auto it = h.client->sent.rbegin(); it != h.client->sent.rend(); ++it)
            if (it->method == method) return it->params;
        // A non-fatal failure, because the fatal assertions of GoogleTest can't be used in a
        // function that returns a value. The null result then fails the caller's comparison too.
        ADD_FAILURE() << method << " was not sent";
        return nullptr;
    }
    // Answers a pending request and then runs the queue, because the panel handles a result in a
    // later block; without runPending the chain would stand still. A failed assertion here leaves
    // only the helper, and the test goes on.
    void reply(const std::string& method, Json result) {
        ASSERT_TRUE(h.client->reply(method, std::move(result))) << method;
        h.main.runPending();
    }
    // The same two steps for a request that ends in an error, whose message the panel may show as
    // it is or replace with its own wording.
    void fail(const std::string& method, const std::string& message) {
        ASSERT_TRUE(h.client->replyFailure(method, message)) << method;
        h.main.runPending();
    }
    std::string notice() const { return h.model->presentation().notice; }
    // Takes the chain up to the classify request and leaves it pending. With a blank objective
    // nothing is sent, so there is then nothing to reply to.
    void engage(const std::string& objective) {
        h.model->swarm().engageSpecialists();
        ASSERT_FALSE(alerts.empty());
        alerts.type("objective", objective);
        alerts.answer("Engage");
    }
};

// s2 waits for s1, which must appear in the review under its role and not its id. The focus files
// are tied to an assignment by role as well, so only the Implementer gets a Focus line.
Json loginPlan() {
    return Json::parse(R"({"intent":"FIX","strategy":"tactical_strike","complexity":2,
        "assignments":[{"id":"s1","role":"Researcher"},
                       {"id":"s2","role":"Implementer","dependsOn":["s1"]}],
        "scores":[{"role":"Implementer","assignedFiles":["src/login.ts"]}]})");
}

// The objective is required: the first button is refused while it holds only white space,
// with the reason the dialog shows; Cancel never is.
TEST_F(Swarm, TheEngageAlertRefusesAnEmptyObjectiveWithItsReason) {
    h.model->swarm().engageSpecialists();
    ASSERT_EQ(alerts.open.size(), 1u);
    const auto alert = alerts.current();
    // Without this flag the alert would accept whatever is pressed, and the refusals below would
    // have no effect.
    ASSERT_TRUE(alert.refusesAnyAnswer());
    const std::string reason = "Describe the objective before engaging the specialist team.";
    struct Case {
        const char* typed;
        int response;
        std::string refusal;
    };
    // The first button is refused without real text and accepted with it. The second button and
    // -1, a response that belongs to no button, pass even when the field is empty, so the dialog
    // can be left at any time.
    const std::vector<Case> cases = {
        {"", vaveviv::core::kAlertFirstButton, reason},
        {" \n\t ", vaveviv::core::kAlertFirstButton, reason},
        {"Fix login", vaveviv::core::kAlertFirstButton, ""},
        {"", vaveviv::core::kAlertFirstButton + 1, ""},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        // A fresh copy of the controls for each case, so text typed in one can't decide the next.
        auto controls = alert.accessory;
        controls.find("objective")->text = c.typed;
        EXPECT_EQ(alert.refusal(c.response, controls), c.refusal) << c.typed << " " << c.response;
    }
}

// The undisturbed chain from objective to outcome, with the wording of each alert and the
// parameters of each request.
TEST_F(Swarm, EngageReviewsThePlanStartsTheTeamAndReportsTheFormation) {
    h.model->swarm().engageSpecialists();
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.current().message, "Engage Specialist Team");
    EXPECT_EQ(alerts.current().informativeText,
              "Describe the objective for independent specialist agents. Their reports return to "
              "this coordinator.");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Engage", "Cancel"}));
    ASSERT_EQ(alerts.controls().controls.size(), 1u);
    EXPECT_EQ(alerts.controls().controls[0].placeholder, "Objective");
    EXPECT_EQ(alerts.controls().controls[0].width, 360);
    // The white space around the text is trimmed before sending: " \n Fix login bug \t" goes out
    // as "Fix login bug".
    alerts.type("objective", " \n Fix login bug \t");
    alerts.answer("Engage");
    // Compares the full list, so that forming a team before the plan has been reviewed would fail
    // here.
    EXPECT_EQ(methods(), (std::vector<std::string>{"agentSwarm.classify"}));
    EXPECT_EQ(params("agentSwarm.classify"), (Json{{"objective", "Fix login bug"}}));
    EXPECT_TRUE(alerts.empty()) << "nothing shown inside the reply's delivery";

    reply("agentSwarm.classify", loginPlan());
    ASSERT_EQ(alerts.open.size(), 1u);
    EXPECT_EQ(alerts.current().message, "Review Specialist Plan");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Start Team", "Cancel"}));
    // The summary is put together from the plan's codes: FIX reads "Fix an issue", tactical_strike
    // reads "Focused team", and two assignments give "2 specialists". The dependency on s1 is
    // written as Researcher.
    EXPECT_EQ(alerts.current().informativeText,
              "Your request\nFix login bug\n\nFix an issue · Focused team · 2 specialists\n\n"
              "Team plan\n1. Researcher — Investigates relevant files and documentation.\n"
              "2. Implementer — Makes the requested changes.\n   Focus: src/login.ts\n"
              "   Starts after: Researcher" +
                  std::string(kPlanClosing));
    alerts.answer("Start Team");
    // The assignments go back to the engine exactly as the classifier gave them. The intent,
    // strategy and scores serve the review text and are not sent.
    EXPECT_EQ(params("agentSwarm.form"),
              (Json{{"objective", "Fix login bug"}, {"assignments", loginPlan()["assignments"]}}));

    // No conversation is shown in this test, so the outcome goes to a notice. The status
    // partial_failure is worded twice: "with blockers" in the first sentence and "Finished with
    // issues" in the status line.
    reply("agentSwarm.form", Json::parse(R"({"objective":"Fix login bug",
        "status":"partial_failure","reports":[]})"));
    EXPECT_EQ(notice(), "Specialist formation finished with blockers.\n\nStatus: Finished with "
                        "issues\nObjective: Fix login bug");
    EXPECT_TRUE(h.model->presentation().noticeVisible);
}

// Covers the two places where the user can back out: before classification, when nothing may be
// sent, and at the plan review, when the classify request has already gone.
TEST_F(Swarm, NothingIsSentForABlankObjectiveOrACancel) {
    engage(" \n\t ");
    h.model->swarm().engageSpecialists();
    alerts.type("objective", "Fix it");
    alerts.answer("Cancel");
    EXPECT_TRUE(methods().empty());
    // Backing out is no error, so no notice appears either.
    EXPECT_FALSE(h.model->presentation().noticeVisible);

    engage("Fix it");
    reply("agentSwarm.classify", loginPlan());
    alerts.answer("Cancel");
    // The list still ends with classify: cancelling the review forms no team.
    EXPECT_EQ(methods(), (std::vector<std::string>{"agentSwarm.classify"}));
}

// Calls the text function directly, without alerts or requests, to reach the fallbacks that the
// login plan doesn't touch.
TEST_F(Swarm, PlanTextsFollowTheTables) {
    struct Case {
        const char* name;
        std::string plan;
        std::string expectedBody; // between "Team plan\n" and the closing sentence
        std::string expectedSummary;
    };
    // An unknown role gets a general description and a missing one reads "Specialist". Ids that
    // match no assignment are dropped from the dependencies, but repeats stay: zz, a, a becomes
    // "Architect, Architect". For two scores of one role the later replaces the earlier, so the
    // files x give way to a list whose one entry, 1, is no text, and the Focus line disappears.
    const std::vector<Case> cases = {
        {"unknown role, no role, unknown dependency",
         R"({"intent":"TEST","strategy":"full_diridu","assignments":[{"id":"a","role":"Reviewer"},
            {"id":"b","dependsOn":["zz"]}]})",
         "1. Reviewer — Works on the assigned part of the request.\n"
         "2. Specialist — Works on the assigned part of the request.",
         "Verify a result · Full specialist team · 2 specialists"},
        {"five files show three, unknown strategy and no intent",
         R"({"strategy":"swarm_x","assignments":[{"id":"a","role":"Verifier"}],
            "scores":[{"role":"Verifier","assignedFiles":["1","2","3","4","5"]}]})",
         "1. Verifier — Checks the result against the request.\n   Focus: 1, 2, 3",
         "General request · Adaptive team · 1 specialists"},
        {"later score of one role wins, files not texts count as none",
         R"({"intent":"CREATE","strategy":"verification_heavy",
            "assignments":[{"id":"a","role":"Architect"},
            {"id":"b","role":"Hardener","dependsOn":["zz","a","a"]}],
            "scores":[{"role":"Architect","assignedFiles":["x"]},
                      {"role":"Architect","assignedFiles":[1]}]})",
         "1. Architect — Plans the approach and how the pieces fit together.\n"
         "2. Hardener — Checks safety, edge cases, and failure handling.\n"
         "   Starts after: Architect, Architect",
         "Create something new · Verification-focused team · 2 specialists"},
    };
    for (const auto& c : cases) {
        const auto text =
            core::SwarmPanelModel::specialistPlanText("Do it", Json::parse(c.plan));
        // Rebuilds the whole text around the varying parts, so a stray line or a missing separator
        // fails as well.
        EXPECT_EQ(text, "Your request\nDo it\n\n" + c.expectedSummary + "\n\nTeam plan\n" +
                            c.expectedBody + std::string(kPlanClosing))
            << c.name;
    }
}

TEST_F(Swarm, ALongObjectiveIsCutInTheReviewButSentWhole) {
    // Longer than the 700 characters that the review shows, so the cut is certain to happen.
    const std::string objective(1000, 'x');
    engage(objective);
    reply("agentSwarm.classify", loginPlan());
    // The blank line right after the 700th character shows that the text is cut there and that no
    // ellipsis is added.
    EXPECT_TRUE(alerts.current().informativeText.starts_with("Your request\n" +
                                                             std::string(700, 'x') + "\n\n"));
    alerts.answer("Start Team");
    // The cut is for display only: all 1000 characters reach the engine.
    EXPECT_EQ(params("agentSwarm.form")["objective"], objective);
}

// Each failure ends the chain in a notice and leaves no alert open, so the next engage starts from
// a clean state.
TEST_F(Swarm, FailuresAndEmptyPlansEndInNotices) {
    engage("Fix it");
    fail("agentSwarm.classify", "Classifier is offline.");
    EXPECT_EQ(notice(), "Classifier is offline.");
    EXPECT_TRUE(alerts.empty());

    // An empty list, a missing list and a list whose entry is no object all count as having no
    // assignments; none of them may open a review with nothing in it.
    for (const auto* plan : {R"({"assignments":[]})", R"({})", R"({"assignments":[1]})"}) {
        engage("Fix it");
        reply("agentSwarm.classify", Json::parse(plan));
        EXPECT_EQ(notice(), "The task classifier returned no specialist assignments.") << plan;
        EXPECT_TRUE(alerts.empty()) << plan;
    }

    // The failure comes one step later here, after the plan was accepted, and the engine's message
    // is again shown as it is.
    engage("Fix it");
    reply("agentSwarm.classify", loginPlan());
    alerts.answer("Start Team");
    fail("agentSwarm.form", "Formation failed.");
    EXPECT_EQ(notice(), "Formation failed.");

    // A refusal inside request takes the same later path.
    h.client->refusal = "Too many pending requests.";
    // The client turns the request down at once instead of leaving it pending, so there is no
    // reply to deliver.
    engage("Fix it");
    EXPECT_FALSE(h.model->presentation().notice == "Too many pending requests.");
    // Only this block brings the refusal to the notice, so callers see the same order of events
    // whether a request fails at once or later.
    h.main.runPending();
    EXPECT_EQ(notice(), "Too many pending requests.");
}

TEST_F(Swarm, FormationOutcomesWordTheNotice) {
    // Each status has an opening sentence and a status word of its own: deferred is described as
    // deferred in the sentence but reads "Paused" in the status line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"completed", "Specialist formation finished.\n\nStatus: Finished\nObjective: o"},
        {"deferred", "Specialist formation deferred with its remaining assignments recorded.\n\n"
                     "Status: Paused\nObjective: o"}};
    // Goes through the full chain for each status, since the notice is written only when the form
    // request is answered.
    for (const auto& [status, expected] : cases) {
        engage("o");
        reply("agentSwarm.classify", loginPlan());
        alerts.answer("Start Team");
        reply("agentSwarm.form", {{"objective", "o"}, {"status", status}});
        EXPECT_EQ(notice(), expected);
    }
}

TEST_F(Swarm, WithAConversationShownTheReportsAreItsCardAndNoNotice) {
    // The snapshot names a conversation, which is what moves the outcome from a notice to a card
    // in the transcript.
    h.snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    h.main.runPending();
    // Checks the premise: with no current conversation the rest would test the notice path
    // instead.
    ASSERT_TRUE(h.model->conversations().currentConversation().has_value());
    engage("Fix login bug");
    reply("agentSwarm.classify", loginPlan());
    alerts.answer("Start Team");
    reply("agentSwarm.form", Json::parse(R"({"objective":"Fix login bug",
        "status":"partial_failure","reports":[]})"));
    EXPECT_FALSE(h.model->presentation().noticeVisible) << notice();
    // Hidden isn't enough: the notice's text must not hold the outcome either, or it could come up
    // later as a repeat of the card.
    EXPECT_EQ(notice().find("Specialist formation"), std::string::npos) << notice();
    std::vector<const core::TranscriptRow*> cards;
    for (const auto& row : h.model->transcript().rows())
        if (row.id.ends_with("-team-reports")) cards.push_back(&row);
    // Exactly one card; this also protects the access to the first element below.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->title, "Specialist team · Reports");
    // The same two lines that end the notice when no conversation is shown, without the opening
    // sentence.
    EXPECT_EQ(cards[0]->text, "Status: Finished with issues\nObjective: Fix login bug");
}

// A team started before a turn is drawn before it, though its reports come after that turn.
TEST_F(Swarm, ATeamStartedBeforeATurnIsDrawnBeforeIt) {
    h.snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    h.main.runPending();
    // A finished turn before the team starts gives the transcript something the team has to come
    // after.
    vaveviv::testing::recordRuns(h, {vaveviv::testing::runRecord("r1", "completed")});
    engage("Fix login bug");
    reply("agentSwarm.classify", loginPlan());
    alerts.answer("Start Team");
    // A turn sent while the team works.
    auto runs = h.model->transcript().runs();
    // Appended to the existing runs, because the recorded list stands for the whole conversation;
    // handing over r2 alone would leave out r1.
    runs.push_back(vaveviv::testing::runRecord("r2", "running"));
    vaveviv::testing::recordRuns(h, runs);
    // The team ends last, after r2 has begun, so placing it by its end would put it below r2.
    reply("agentSwarm.form", Json::parse(R"({"objective":"Fix login bug","status":"completed"})"));
    std::vector<std::string> users;
    // Collects the user rows in drawing order. The team's row is recognised by the end of its id
    // and given a short name, as the first part of the id doesn't matter here.
    for (const auto& row : h.model->transcript().rows())
        if (row.user) users.push_back(row.id.ends_with("-team-user") ? "team" : row.id);
    // The team stands where it was started, between the turn before it and the turn sent while it
    // worked.
    EXPECT_EQ(users, (std::vector<std::string>{"r1-user", "team", "r2-user"}));
}

TEST_F(Swarm, RepliesAfterAReconnectOrWhileClosingAreIgnored) {
    engage("Fix it");
    // Holds on to the first client, so that its late reply can still be delivered after the model
    // has moved to another.
    auto old = h.client;
    h.model->replaceClient(std::make_shared<FakeWorkspaceClient>());
    // The reply is really delivered, which the assertion confirms. That no review opens is
    // therefore the panel's decision and not the result of a lost reply.
    ASSERT_TRUE(old->reply("agentSwarm.classify", loginPlan()));
    h.main.runPending();
    EXPECT_TRUE(alerts.empty());

    // An alert answered after the reconnect sends nothing on the new client either.
    h.client = std::static_pointer_cast<FakeWorkspaceClient>(h.model->clientHandle());
    // The model has a new client, so the harness is pointed at it and connected again before the
    // next chain.
    h.connect();
    h.client->sent.forget();
    engage("Fix it");
    reply("agentSwarm.classify", loginPlan());
    // This time the switch happens while the review is open. The plan came from the earlier
    // client, so accepting it must not form a team on the new one.
    h.model->replaceClient(std::make_shared<FakeWorkspaceClient>());
    alerts.answer("Start Team");
    EXPECT_EQ(count("agentSwarm.form"), 0u);

    // Closing drops both a reply and an answer.
    h.client = std::static_pointer_cast<FakeWorkspaceClient>(h.model->clientHandle());
    h.connect();
    h.client->sent.forget();
    // Sets up both kinds of pending work before closing: a request waiting for its reply and an
    // alert waiting for its answer.
    h.model->swarm().showFormationStatus();
    h.model->swarm().engageSpecialists();
    // From here on neither may have an effect: the status reply opens no alert, and the answer
    // sends no classify request.
    h.model->setClosing();
    reply("agentSwarm.formStatus", Json{{"status", "completed"}, {"id", "f"}});
    alerts.type("objective", "Fix it");
    alerts.answer("Engage");
    EXPECT_TRUE(alerts.empty());
    // The one request was sent before closing began.
    EXPECT_EQ(methods(), (std::vector<std::string>{"agentSwarm.formStatus"}));
}

TEST_F(Swarm, CriticalReviewSubmitsOneInstructionOnlyWhenRecoveryIsPossible) {
    // A cancellation under way is enough to make the window refuse a recovery request, without
    // having to build a running turn.
    WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true);
    h.model->swarm().requestCriticalReview();
    EXPECT_EQ(notice(), "Finish or stop active work before requesting a review.");
    // The refusal is decided locally and the engine isn't asked.
    EXPECT_TRUE(methods().empty());

    WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, false);
    // The same call succeeds once the flag is cleared, so the refusal leaves nothing behind that
    // would block a later request.
    h.model->swarm().requestCriticalReview();
    ASSERT_EQ(methods(), (std::vector<std::string>{"task.submit"}));
    EXPECT_EQ(params("task.submit")["text"],
              std::string(core::SwarmPanelModel::kCriticalReviewInstruction));
    // Comparing with the constant alone would accept any new wording of it. The literal start
    // fixes the marker by which the request can be recognised.
    EXPECT_TRUE(params("task.submit")["text"].get<std::string>().starts_with(
        "[AGENT_SWARM_CRITICAL_REVIEW] Perform one bounded, evidence-based critical completion "
        "review"));
}

// --- Reconciliation ---------------------------------------------------------------------------

Json specialist(const std::string& id, const std::string& status, const std::string& role = "") {
    Json record{{"id", id}, {"status", status}};
    // The role is left out rather than set to an empty text, so the panel falls back to the id as
    // the specialist's name.
    if (!role.empty()) record["role"] = role;
    return record;
}

TEST_F(Swarm, NothingUnresolvedMeansNoReconciliation) {
    // Completed, pending and skipped all count as settled, so the chain ends in a notice before it
    // asks anything.
    h.model->swarm().beginFormationReconciliation(
        "f1",
        {specialist("a", "completed"), specialist("b", "pending"), specialist("c", "skipped")});
    EXPECT_EQ(notice(), "No specialist has an unresolved roadmap state. Refresh Formation Status "
                        "and inspect its saved record.");
    EXPECT_TRUE(alerts.empty());

    h.model->swarm().beginFormationReconciliation("f1", {Json{{"id", "x"}}}); // no status: unresolved
    // An entry without a status must not be passed over as settled. It is asked about, shown as
    // "unknown" and named by its id.
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.current().message, "Reconcile x");
    EXPECT_EQ(alerts.current().informativeText,
              "Saved state: unknown. Retry starts only after you later resume. Mark completed "
              "only after reviewing a saved stream. Resume is available only for a saved "
              "deferred checkpoint.");
}

TEST_F(Swarm, DecisionsAreCollectedConfirmedAndRecorded) {
    // b is completed and therefore skipped, so the alerts come for a, c and d in the order of the
    // list. Their answers are collected and sent together at the end.
    h.model->swarm().beginFormationReconciliation(
        "f1", {specialist("a", "failed", "Verifier"), specialist("b", "completed"),
               specialist("c", "deferred", "Builder"), specialist("d", "running")});
    // Two choices for a failed specialist, three for a deferred one.
    const auto& first = alerts.controls().controls;
    // The choice to resume is missing here because a failed specialist has no deferred checkpoint
    // to go on from.
    EXPECT_EQ(first[0].items,
              (std::vector<std::string>{"Retry in a fresh specialist session",
                                        "Mark completed with a saved stream and summary"}));
    EXPECT_EQ(first[0].accessibilityLabel, "Recovery decision for Verifier");
    EXPECT_EQ(first[1].placeholder, "Evidence summary (required for completed work)");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Save Decision", "Cancel"}));
    // Typed to show that a summary is dropped when the decision isn't "completed": the decision
    // sent for a holds no summary.
    alerts.type("summary", "ignored for a retry");
    alerts.answer("Save Decision");

    EXPECT_EQ(alerts.current().message, "Reconcile Builder");
    EXPECT_EQ(alerts.controls().controls[0].items.size(), 3u);
    // The third choice, resume, exists only for the deferred specialist; index 2 would be out of
    // range for the other two.
    alerts.select("decision", 2);
    alerts.answer("Save Decision");

    // Completed needs 12 characters of evidence and a reviewed stream.
    alerts.select("decision", 1);
    // Trimmed, this is "checked the log", 15 characters, which passes the minimum of 12.
    alerts.type("summary", "  checked the log ");
    alerts.answer("Save Decision");
    // The stream is fetched before the decision is accepted, and for d alone, because d is the one
    // marked completed.
    EXPECT_EQ(params("agentSwarm.formStream"),
              (Json{{"formationId", "f1"}, {"specialistId", "d"}}));
    // Longer than the review shows: of the 20000 characters the first 12000 appear, so a large
    // excerpt can't swamp the alert.
    reply("agentSwarm.formStream", {{"messageCount", 3}, {"excerpt", std::string(20000, 'e')}});
    EXPECT_EQ(alerts.current().message, "Review Saved Stream · d");
    EXPECT_EQ(alerts.current().informativeText,
              "3 saved messages. This excerpt may not include work after the last checkpoint. "
              "Compare it with current workspace and terminal effects before marking the work "
              "complete.\n\n" +
                  std::string(12000, 'e'));
    // This confirmation accepts the decision for d. As d was the last unresolved specialist, the
    // final confirmation follows directly.
    alerts.answer("I Reviewed This Stream");

    EXPECT_EQ(alerts.current().message, "Confirm Formation Reconciliation");
    EXPECT_EQ(alerts.current().buttons,
              (std::vector<std::string>{"Reconcile and Prepare Resume", "Cancel"}));
    // Both the tick and the notes are needed. Trimmed, the notes have 25 characters, above the
    // minimum of 20.
    alerts.toggle("stopped");
    alerts.type("notes", "  checked terminal and diff ");
    alerts.answer("Reconcile and Prepare Resume");
    // One request carries all decisions in the order they were made. It holds trimmed texts, a
    // summary for the completed one only, and no entry for b, which needed none.
    EXPECT_EQ(params("agentSwarm.formReconcile"),
              Json::parse(R"({"formationId":"f1","confirmation":"checked terminal and diff",
                  "confirmedStopped":true,"decisions":[{"specialistId":"a","outcome":"retry"},
                  {"specialistId":"c","outcome":"resume"},
                  {"specialistId":"d","outcome":"completed","summary":"checked the log"}]})"));
    reply("agentSwarm.formReconcile",
          Json::parse(R"({"id":"f1","status":"deferred","reconciledAt":1,"automatic":true,
                          "parentRunQueued":true})"));
    // The panel takes over the deferred state from the reply, without a separate status request.
    EXPECT_TRUE(h.model->swarm().swarmDeferred());
    // Reconciling starts no work. The last sentence appears because the formation is automatic and
    // its parent run is still queued.
    EXPECT_EQ(notice(), "Interrupted work reconciled. The formation is now deferred and has not "
                        "been started. Use Formation Status to choose the next step.\n\n"
                        "Status: Paused\n\nChoose Resume Run to continue the original task from "
                        "its reviewed specialist reports.");
}

TEST_F(Swarm, ReconcileSuffixesFollowTheReply) {
    // An automatic formation whose parent run is no longer queued gets advice of its own. When it
    // isn't automatic, or the reply doesn't say, nothing is added, even with parentRunQueued set
    // to true.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"automatic":true,"parentRunQueued":false})",
         "\n\nThe original task is not queued. Resume the formation here, then start a new "
         "continuation if needed."},
        {R"({"automatic":false,"parentRunQueued":true})", ""},
        {R"({})", ""}};
    for (const auto& [extra, suffix] : cases) {
        h.model->swarm().beginFormationReconciliation("f1", {specialist("a", "failed")});
        // Accepts the preselected first choice, retry, which needs neither a summary nor a stream
        // and so leads straight to the confirmation.
        alerts.answer("Save Decision");
        alerts.toggle("stopped");
        // Exactly the minimum: 20 characters are accepted, while the refusals below use 19.
        alerts.type("notes", std::string(20, 'n'));
        alerts.answer("Reconcile and Prepare Resume");
        Json result = Json::parse(extra);
        // Adds the fields common to all cases and keeps the flags under test.
        result.update(Json{{"id", "f1"}, {"status", "deferred"}, {"reconciledAt", 5}});
        reply("agentSwarm.formReconcile", result);
        EXPECT_EQ(notice(), "Interrupted work reconciled. The formation is now deferred and has "
                            "not been started. Use Formation Status to choose the next step.\n\n"
                            "Status: Paused" +
                                suffix)
            << extra;
    }
}

// Each way of breaking off the chain, with the notice it leaves. The check for an empty list of
// methods covers the cases before any stream is fetched.
TEST_F(Swarm, ReconciliationRefusalsSendNothing) {
    const std::string tooShort =
        "Add an evidence summary of at least 12 characters before marking this specialist "
        "completed.";
    const std::string notConfirmed =
        "Reconciliation was not submitted. Confirm the stopped and reviewed checkbox and add at "
        "least 20 characters describing your review.";
    // An 11-character summary.
    h.model->swarm().beginFormationReconciliation("f1", {specialist("a", "failed")});
    alerts.select("decision", 1);
    // 13 characters as typed but 11 after trimming, so the refusal also shows that the spaces
    // don't count towards the 12.
    alerts.type("summary", " 12345678901 ");
    alerts.answer("Save Decision");
    EXPECT_EQ(notice(), tooShort);
    // A missing id abandons the chain.
    h.model->swarm().beginFormationReconciliation("f1", {Json{{"status", "failed"}}});
    EXPECT_EQ(notice(), "A saved specialist entry is missing its ID. Reconciliation cannot "
                        "continue safely.");
    // Cancel at the second of three.
    h.model->swarm().beginFormationReconciliation(
        "f1", {specialist("a", "failed"), specialist("b", "failed"), specialist("c", "failed")});
    alerts.answer("Save Decision");
    // Cancelling at b also drops the decision already made for a: no alert for c follows and
    // nothing is recorded.
    alerts.answer("Cancel");
    EXPECT_TRUE(alerts.empty());
    // Notes of 19 characters, or the box unticked.
    for (const auto& [tick, notes] : std::vector<std::pair<bool, std::string>>{
             {true, std::string(19, 'n')}, {false, std::string(40, 'n')}}) {
        h.model->swarm().beginFormationReconciliation("f1", {specialist("a", "failed")});
        alerts.answer("Save Decision");
        // Each round breaks one condition only: 19 characters with the box ticked, then 40
        // characters with it unticked.
        if (tick) alerts.toggle("stopped");
        alerts.type("notes", notes);
        alerts.answer("Reconcile and Prepare Resume");
        EXPECT_EQ(notice(), notConfirmed);
    }
    // None of the refusals so far reached the engine, not even for a stream.
    EXPECT_TRUE(methods().empty());

    // A failed stream abandons it; a cancelled stream review too.
    h.model->swarm().beginFormationReconciliation("f1", {specialist("a", "failed")});
    alerts.select("decision", 1);
    // "twelve chars" is exactly 12 characters long, the shortest summary accepted, so the chain
    // goes on to ask for the stream.
    alerts.type("summary", "twelve chars");
    alerts.answer("Save Decision");
    fail("agentSwarm.formStream", "No stream.");
    // The engine's message is added below the panel's own reason, which explains why the missing
    // stream matters.
    EXPECT_EQ(notice(),
              "A saved stream is required to mark this specialist completed.\n\nNo stream.");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(count("agentSwarm.formReconcile"), 0u);
}

// --- Resume and deferral ----------------------------------------------------------------------

Json settings(bool enabled, bool hierarchical) {
    // The two arguments are the switches that decide whether the parent run is resumed first; the
    // other values are the same in each test and don't affect the chain.
    return {{"enabled", enabled},
            {"hierarchicalDefer", hierarchical},
            {"criticalCompletionReview", false},
            {"diridu", false},
            {"maxSpecialists", 4}};
}

TEST_F(Swarm, ResumingAnAutomaticFormationResumesOnlyTheParentRun) {
    // The second argument marks the formation as automatic, that is, one that belongs to a parent
    // run.
    h.model->swarm().resumeFormation("f1", true);
    EXPECT_EQ(params("agentSwarm.settings"), (Json{{"action", "get"}}));
    // Both switches are off, so the resume request that follows is due to the formation being
    // automatic.
    reply("agentSwarm.settings", settings(false, false));
    reply("task.resume", {{"enabled", true}, {"deferred", false}, {"queued", 0}});
    // No agentSwarm.formResume appears: the parent run goes on from the saved reports, and
    // resuming the formation as well isn't part of this path.
    EXPECT_EQ(methods(), (std::vector<std::string>{"agentSwarm.settings", "task.resume"}));
    EXPECT_EQ(notice(),
              "Hierarchy resumed. The parent run will continue from its saved specialist reports.");
}

TEST_F(Swarm, ResumingAPlainFormationSendsOnlyFormResume) {
    h.model->swarm().resumeFormation("f1", false);
    // With both switches off and a formation that isn't automatic, the step for the parent run is
    // skipped.
    reply("agentSwarm.settings", settings(false, false));
    EXPECT_EQ(params("agentSwarm.formResume"), (Json{{"formationId", "f1"}}));
    reply("agentSwarm.formResume", {{"objective", "o"}, {"status", "completed"}});
    EXPECT_EQ(methods(),
              (std::vector<std::string>{"agentSwarm.settings", "agentSwarm.formResume"}));
    EXPECT_EQ(notice(), "Formation resumed.\n\nStatus: Finished\nObjective: o");
}

TEST_F(Swarm, TheMasterSwitchResumesTheParentFirstAndAFailureStopsTheChain) {
    h.model->swarm().resumeFormation("f1", false);
    // With the first switch on, task.resume has to succeed before the formation may be resumed.
    reply("agentSwarm.settings", settings(true, false));
    fail("task.resume", "Not deferred.");
    EXPECT_EQ(notice(), "Not deferred.");
    // The formation stays as it was when its parent could not be resumed.
    EXPECT_EQ(count("agentSwarm.formResume"), 0u);

    h.model->swarm().resumeFormation("f1", false);
    // The second switch alone has the same effect. This time the parent's resume succeeds, and its
    // empty reply is enough for the chain to continue.
    reply("agentSwarm.settings", settings(false, true));
    reply("task.resume", Json::object());
    EXPECT_EQ(count("agentSwarm.formResume"), 1u);

    h.model->swarm().resumeFormation("f1", false);
    // Without the settings the panel can't tell which order applies, so it stops at the first
    // step.
    fail("agentSwarm.settings", "Settings unavailable.");
    EXPECT_EQ(notice(), "Settings unavailable.");
}

TEST_F(Swarm, DeferralTogglesAndWordsItsBoundary) {
    // Only before_turn has wording of its own. A missing boundary and between_rounds both read as
    // "a safe boundary".
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "Agent work is deferred at a safe boundary."},
        {{{"boundary", "between_rounds"}}, "Agent work is deferred at a safe boundary."},
        {{{"boundary", "before_turn"}}, "Agent work is deferred before the next turn."}};
    for (const auto& [result, expected] : cases) {
        // The first toggle sends task.defer; after its reply the same call sends task.resume,
        // because the direction follows the panel's deferred flag.
        h.model->swarm().toggleAgentDefer();
        EXPECT_EQ(h.client->sent.back().method, "task.defer");
        EXPECT_EQ(h.client->sent.back().params, Json::object());
        reply("task.defer", result);
        EXPECT_EQ(notice(), expected);
        EXPECT_TRUE(h.model->swarm().swarmDeferred());
        // Has the status line worked out again before it is read, so that it reflects the new
        // flag.
        h.model->status().update();
        EXPECT_TRUE(h.model->status().statusPresentation().line.text.ends_with(" · Deferred"))
            << h.model->status().statusPresentation().line.text;

        h.model->swarm().toggleAgentDefer();
        EXPECT_EQ(h.client->sent.back().method, "task.resume");
        fail("task.resume", "Busy.");
        EXPECT_TRUE(h.model->swarm().swarmDeferred()) << "a failure changes nothing";
        // A second try after the failure sends task.resume again, since the flag was left as
        // deferred.
        h.model->swarm().toggleAgentDefer();
        reply("task.resume", Json::object());
        EXPECT_EQ(notice(), "Agent work resumed.");
        EXPECT_FALSE(h.model->swarm().swarmDeferred());
    }
}

// --- Status, history and streams --------------------------------------------------------------

TEST_F(Swarm, StatusButtonsFollowTheRecord) {
    struct Case {
        const char* record;
        std::vector<std::string> buttons;
    };
    // Resume and reconcile need a known id besides the status. An automatic formation offers
    // "Resume Run" unless parentRunQueued is false, when the formation itself is resumed. Streams
    // can come from the reports or, without them, from the assignments, but a missing formation
    // offers none even if it lists reports.
    const std::vector<Case> cases = {
        {R"({"status":"deferred","id":"f","automatic":true})", {"Resume Run", "Close"}},
        {R"({"status":"deferred","id":"f","automatic":true,"reports":[{"id":"a"}]})",
         {"Resume Run", "Inspect Saved Stream…", "Close"}},
        {R"({"status":"deferred","id":"f","automatic":true,"parentRunQueued":false})",
         {"Resume Formation", "Close"}},
        {R"({"status":"needs_reconciliation","id":"f"})", {"Reconcile Interrupted Work…", "Close"}},
        {R"({"status":"missing","id":"f","reports":[{"id":"a"}]})", {"Close"}},
        {R"({"status":"deferred"})", {"Close"}},
        {R"({"status":"completed","id":"f","assignments":[{"id":"a"}]})",
         {"Inspect Saved Stream…", "Close"}},
    };
    for (const auto& c : cases) {
        h.model->swarm().showFormationStatus();
        reply("agentSwarm.formStatus", Json::parse(c.record));
        ASSERT_FALSE(alerts.empty()) << c.record;
        EXPECT_EQ(alerts.current().message, "Specialist Formation Status");
        // The expected text comes from the function that words the record, so this test checks
        // that the alert shows it and leaves its wording aside.
        EXPECT_EQ(alerts.current().informativeText,
                  core::formationRoadmapText(Json::parse(c.record)));
        EXPECT_EQ(alerts.current().buttons, c.buttons) << c.record;
        alerts.answer("Close");
    }
    // One request for each round: the status is read anew and not taken from an earlier reply.
    EXPECT_EQ(count("agentSwarm.formStatus"), cases.size());

    h.model->swarm().showFormationStatus();
    // A failed read still opens the alert, with the engine's message in place of the record and no
    // step to choose.
    fail("agentSwarm.formStatus", "Worker busy.");
    EXPECT_EQ(alerts.current().informativeText, "Worker busy.");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Close"}));
}

TEST_F(Swarm, StatusStepsLeadToReconciliationResumeAndStreams) {
    h.model->swarm().showFormationStatus();
    // The record has assignments but no reports, and the recovery chain takes its specialists from
    // them.
    reply("agentSwarm.formStatus", Json::parse(R"({"status":"needs_reconciliation","id":"f9",
        "assignments":[{"id":"a","role":"Builder","status":"running"}]})"));
    alerts.answer("Reconcile Interrupted Work…");
    EXPECT_EQ(alerts.current().message, "Reconcile Builder");
    alerts.answer("Cancel");

    h.model->swarm().showFormationStatus();
    reply("agentSwarm.formStatus", Json::parse(R"({"status":"deferred","id":"f9"})"));
    alerts.answer("Resume Formation");
    // Resuming reads the settings first, so this request shows that the button entered the resume
    // chain.
    EXPECT_EQ(h.client->sent.back().method, "agentSwarm.settings");

    h.model->swarm().showFormationStatus();
    reply("agentSwarm.formStatus", Json::parse(R"({"status":"completed","id":"f9",
        "reports":[{"id":"a","role":"Builder","status":"completed"}]})"));
    // The chooser opens from the record at hand, even for a single specialist; opening the latest
    // stream directly would skip it.
    alerts.answer("Inspect Saved Stream…");
    EXPECT_EQ(alerts.current().message, "Inspect Saved Specialist Stream");
    EXPECT_EQ(alerts.controls().controls[0].items,
              (std::vector<std::string>{"Builder · Completed"}));
}

TEST_F(Swarm, HistoryRowsAreCutAndTheSelectionIsClamped) {
    h.model->swarm().showFormationHistory();
    EXPECT_EQ(params("agentSwarm.formHistory"), (Json{{"limit", 20}}));
    // Four rows for four rules: 100 characters are cut to 72 with an ellipsis, exactly 72 stay
    // whole, a line break becomes a space, and an entry with nothing but an id gets words in place
    // of its missing status and objective.
    reply("agentSwarm.formHistory",
          {{"formations",
            Json::array(
                {{{"id", "f1"}, {"status", "completed"}, {"objective", std::string(100, 'a')}},
                 {{"id", "f2"}, {"status", "odd_state"}, {"objective", std::string(72, 'b')}},
                 {{"id", "f3"}, {"status", "failed"}, {"objective", "two\nlines"}},
                 {{"id", "f4"}}})}});
    EXPECT_EQ(alerts.current().message, "Specialist Work");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Review Selection…", "Close"}));
    EXPECT_EQ(alerts.controls().controls[0].items,
              (std::vector<std::string>{
                  "Finished · " + std::string(72, 'a') + "…", "Odd State · " + std::string(72, 'b'),
                  "Needs attention · two lines", "Unknown · Specialist work"}));
    // Beyond the four rows, so it is clamped to the last one, index 3. The next title reads
    // "Unknown" because f4 has no status.
    alerts.select("formation", 99);
    alerts.answer("Review Selection…");
    EXPECT_EQ(alerts.current().message, "Specialist Work · Unknown");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"Close"}));
    alerts.answer("Close");

    h.model->swarm().showFormationHistory();
    // An empty history opens no alert, as there would be nothing to select.
    reply("agentSwarm.formHistory", {{"formations", Json::array()}});
    EXPECT_EQ(notice(), "No specialist work has been recorded yet.");
    h.model->swarm().showFormationHistory();
    fail("agentSwarm.formHistory", "History unavailable.");
    EXPECT_EQ(notice(), "History unavailable.");
    EXPECT_TRUE(alerts.empty());
}

TEST(FormationHistoryReviewModel, OffersTheStepsItsRecordAllows) {
    struct Case {
        const char* entry;
        std::vector<std::string> buttons;
        bool automatic;
    };
    // Recovery is offered only when the record names a specialist to decide about. A
    // parentRunQueued that is no boolean, such as "no", is treated as absent and still gives
    // "Resume Run". Without a usable status or id there is nothing but "Close".
    const std::vector<Case> cases = {
        {R"({"status":"needs_reconciliation","id":"f","reports":[{"id":"a","status":"failed"}]})",
         {"Review Recovery…", "Inspect Saved Stream…", "Close"},
         false},
        {R"({"status":"needs_reconciliation","id":"f"})", {"Close"}, false},
        {R"({"status":"deferred","id":"f","automatic":true})", {"Resume Run", "Close"}, true},
        {R"({"status":"deferred","id":"f","automatic":true,"parentRunQueued":"no"})",
         {"Resume Run", "Close"},
         true},
        {R"({"status":"deferred","id":"f","automatic":true,"parentRunQueued":false})",
         {"Resume Formation", "Close"},
         false},
        {R"({"status":"none","id":"f","reports":[{"id":"a"}]})", {"Close"}, false},
        {R"({"reports":[{"id":"a"}]})", {"Close"}, false},
    };
    for (const auto& c : cases) {
        const core::FormationHistoryReviewModel review(Json::parse(c.entry));
        EXPECT_EQ(review.buttonTitles, c.buttons) << c.entry;
        // The flag goes together with "Resume Run": it is false once the parent run is no longer
        // queued, although the record says automatic.
        EXPECT_EQ(review.automatic, c.automatic) << c.entry;
    }
    // An empty record must still give a model that can be shown: a status to word and no formation
    // id to act on.
    const core::FormationHistoryReviewModel bare(Json::object());
    EXPECT_EQ(bare.status, "unknown");
    EXPECT_FALSE(bare.formationId);
}

TEST_F(Swarm, HistoryReviewButtonsRunTheirSteps) {
    const auto entry = Json::parse(R"({"status":"needs_reconciliation","id":"f","reports":[
        {"id":"a","role":"Builder","status":"failed"}]})");
    // Starts at the review itself with a ready entry, so no history request is needed.
    h.model->swarm().reviewFormationHistoryEntry(entry);
    EXPECT_EQ(alerts.current().message, "Specialist Work · Needs review");
    alerts.answer("Inspect Saved Stream…");
    EXPECT_EQ(alerts.current().message, "Inspect Saved Specialist Stream");
    alerts.answer("Cancel");
    // Opened again because the answer above closed the review; each button is tried from a new
    // alert.
    h.model->swarm().reviewFormationHistoryEntry(entry);
    alerts.answer("Review Recovery…");
    EXPECT_EQ(alerts.current().message, "Reconcile Builder");
    alerts.answer("Cancel");
    h.model->swarm().reviewFormationHistoryEntry(Json::parse(R"({"status":"deferred","id":"f"})"));
    alerts.answer("Resume Formation");
    // As with the status alert, resuming begins by reading the settings.
    EXPECT_EQ(h.client->sent.back().method, "agentSwarm.settings");
}

TEST_F(Swarm, TheLatestStreamOpensDirectlyOrThroughTheChooser) {
    h.model->swarm().showLatestSpecialistStream();
    fail("agentSwarm.formStatus", "whatever");
    // The client's message is replaced by a fixed one here, unlike in the history, where it is
    // shown as it is.
    EXPECT_EQ(notice(), "Could not load specialist formation status.");

    // Three ways of having no stream: a formation that never was, a record without an id to ask
    // by, and a specialist still pending and so without saved work.
    for (const auto* record :
         {R"({"status":"none","id":"form-idle"})", R"({"status":"completed"})",
          R"({"status":"completed","id":"f","reports":[{"id":"a","status":"pending"}]})"}) {
        h.model->swarm().showLatestSpecialistStream();
        reply("agentSwarm.formStatus", Json::parse(record));
        EXPECT_EQ(notice(), "The latest formation has no saved specialist stream to inspect.")
            << record;
    }

    h.model->swarm().showLatestSpecialistStream();
    reply("agentSwarm.formStatus", Json::parse(R"({"status":"completed","id":"f",
        "reports":[{"id":"a","role":"Builder","status":"completed"}]})"));
    EXPECT_TRUE(alerts.empty()) << "one specialist: no chooser";
    // With a single candidate the stream is requested at once, using the ids from the status
    // record.
    EXPECT_EQ(params("agentSwarm.formStream"), (Json{{"formationId", "f"}, {"specialistId", "a"}}));
    // The reply has a message count but no excerpt, so the alert says that none was saved instead
    // of ending in a blank.
    reply("agentSwarm.formStream", {{"messageCount", 4}});
    EXPECT_EQ(alerts.current().message, "Specialist Stream · Builder");
    EXPECT_EQ(
        alerts.current().informativeText,
        "Showing the latest excerpt from 4 saved messages.\n\nNo transcript excerpt was saved.");
    EXPECT_EQ(alerts.current().buttons, (std::vector<std::string>{"OK"}));
    alerts.answer("OK");

    h.model->swarm().showLatestSpecialistStream();
    reply("agentSwarm.formStatus", Json::parse(R"({"status":"completed","id":"f",
        "reports":[{"id":"a","status":"completed"},{"id":"b","status":"failed"}]})"));
    // Two candidates can't be told apart without asking, so the chooser opens and no stream is
    // requested yet.
    EXPECT_EQ(alerts.current().message, "Inspect Saved Specialist Stream");
}

TEST_F(Swarm, TheChooserListsEachSpecialistAndReadsItsOwnStream) {
    // Of the five entries, those with no id or an empty one are left out, since a stream is
    // requested by id. That leaves a, b and c, and c is shown by its id for want of a role.
    h.model->swarm().chooseInterruptedFormationStream(
        "f", {specialist("a", "needs_reconciliation", "Builder"),
              specialist("b", "needs_reconciliation", "Builder"), Json{{"role", "no id"}},
              Json{{"id", ""}}, Json{{"id", "c"}}});
    EXPECT_EQ(alerts.current().informativeText,
              "Choose a saved stream to review. The excerpt is limited evidence; inspecting it "
              "does not resume or replay any specialist work. Verify workspace and terminal "
              "effects before deciding what to do next.");
    EXPECT_EQ(alerts.controls().controls[0].items,
              (std::vector<std::string>{"Builder · Needs Reconciliation",
                                        "Builder · Needs Reconciliation", "c · Unknown"}));
    EXPECT_EQ(alerts.controls().controls[0].accessibilityLabel,
              "Saved specialist stream to inspect");
    // The first two rows read exactly the same, so the choice has to be resolved by position.
    // Index 1 must request b; a search by label would find a.
    alerts.select("specialist", 1);
    alerts.answer("Inspect Stream");
    EXPECT_EQ(params("agentSwarm.formStream"), (Json{{"formationId", "f"}, {"specialistId", "b"}}));
    // The session's id is part of this reply, so the header begins with it.
    reply("agentSwarm.formStream",
          {{"childSessionId", "cs-2"}, {"messageCount", 2}, {"excerpt", "Done."}});
    EXPECT_EQ(alerts.current().message, "Saved Stream · Builder · Needs Reconciliation");
    EXPECT_EQ(alerts.current().informativeText,
              "Session: cs-2 · 2 saved messages\n\nDone.\n\nThis saved excerpt may not include "
              "work performed after its last checkpoint. Inspect the current workspace and "
              "terminal before retrying or continuing.");
    alerts.answer("Close");

    h.model->swarm().chooseInterruptedFormationStream("f", {specialist("a", "failed")});
    // Below the first row; the selection is brought back into range, and the stream is still
    // requested, as the reply that follows needs a pending request.
    alerts.select("specialist", -4);
    alerts.answer("Inspect Stream");
    fail("agentSwarm.formStream", "Formation 'f' was not found.");
    EXPECT_EQ(notice(), "No saved checkpoint is available for this specialist. Inspect the "
                        "workspace and terminal directly before deciding how to continue.\n\n"
                        "Formation 'f' was not found.");

    // The one entry has no id, so nothing is left to choose from and a notice takes the place of
    // the chooser.
    h.model->swarm().chooseInterruptedFormationStream("f", {Json{{"role", "x"}}});
    EXPECT_EQ(notice(), "This formation has no saved specialist stream records. Inspect the "
                        "workspace and terminal before deciding how to continue.");
}

TEST(SwarmAfterReconnect, ThePanelSendsThroughTheNewClient) {
    vaveviv::testing::RunControlHarness h;
    h.connect();
    auto old = h.client;
    // Puts the client into the state of a stopped engine before reporting it, so that the
    // reconnect below finds a connection that is down.
    old->ready = false;
    old->running = false;
    old->callbacks.onConnection("Disconnected · ZIVI stopped.");
    h.model->runControl().reconnect();
    // The reconnect made one new client. The assertion also protects the access to the first
    // element below.
    ASSERT_EQ(h.madeClients.size(), 1u);
    h.client = h.madeClients[0];
    h.connect();
    bool handled = false;
    h.model->swarm().request(
        "agentSwarm.formStatus", Json::object(),
        [&](core::SwarmPanelModel&, const core::RequestResult&) { handled = true; });
    // The request must not go to the client the panel was first bound to.
    EXPECT_EQ(old->lastSent("agentSwarm.formStatus"), nullptr);
    ASSERT_TRUE(h.client->reply("agentSwarm.formStatus", Json::object()));
    // The handler runs only if the panel was bound to the new client too. Otherwise the reply
    // would be dropped as coming from a client no longer current.
    h.main.runPending();
    EXPECT_TRUE(handled) << "the reply on the new client is the current one";
}

TEST_F(Swarm, WithoutAPresenterNothingIsShownOrSent) {
    // With nobody to show the alert there is no objective to send, so the chain ends quietly and
    // doesn't dereference the missing presenter.
    h.model->swarm().setAlertPresenter(nullptr);
    h.model->swarm().engageSpecialists();
    EXPECT_TRUE(methods().empty());
}

// The panel alone, with the window reduced to what the panel asks of it: a reply or an answer acts
// only while the panel's client is the bound one, the window is open and the panel is attached.
class PanelAloneHost final : public core::SwarmPanelHost,
                             public core::Closing,
                             public core::Notices,
                             public core::RequestIds,
                             public core::StatusPass {
public:
    // Set by a test to stand for a window that has begun to close; the panel asks for it again at
    // each reply and answer.
    bool isClosing = false;
    bool mayRequestRecovery = true;
    std::vector<std::string> notices;
    std::vector<std::string> instructions;
    // Counts the calls to updateStatus, so a test can tell that the window was informed, and how
    // often.
    int stateChanges = 0;

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void updateStatus() override { ++stateChanges; }
    bool canRequestRecovery() const override { return mayRequestRecovery; }
    void sendInstruction(const std::string& text) override { instructions.push_back(text); }
    std::string newRequestId() const override { return "request"; }
};

struct PanelAloneRig {
    // Simulated time keeps these tests independent of the clock; blocks run when a test calls
    // runPending.
    core::MainQueue main{core::MainQueue::Time::simulated};
    PanelAloneHost host;
    std::shared_ptr<FakeWorkspaceClient> client = std::make_shared<FakeWorkspaceClient>();
    // The one host is passed five times because the panel takes each of the window's roles as a
    // separate interface. It is declared before the panel, so it outlives the panel's use of it.
    std::shared_ptr<core::SwarmPanelModel> panel =
        std::make_shared<core::SwarmPanelModel>(&main, host, host, host, host, host);
    ScriptedAlerts alerts;

    PanelAloneRig() {
        // The number goes with the binding; the case that binds another client below uses 2, so
        // the two bindings differ in both client and number.
        panel->bind(client, 1);
        panel->setAlertPresenter(&alerts);
    }
};

TEST(SwarmPanelAlone, AReplyActsOnlyInALaterBlockAndWhileItsClientAndWindowStand) {
    struct Case {
        const char* name;
        // Runs between the arrival of the reply and the block that handles it, the gap in which
        // the panel's situation can change.
        std::function<void(PanelAloneRig&)> meanwhile;
        bool handled;
    };
    // The first case shows that the handler does run when nothing interferes. Without it the other
    // three would pass even if no reply were ever handled.
    const std::vector<Case> cases = {
        {"nothing changed", [](PanelAloneRig&) {}, true},
        {"another client bound",
         [](PanelAloneRig& t) { t.panel->bind(std::make_shared<FakeWorkspaceClient>(), 2); },
         false},
        {"the window is closing", [](PanelAloneRig& t) { t.host.isClosing = true; }, false},
        {"the panel was detached", [](PanelAloneRig& t) { t.panel->detach(); }, false},
    };
    for (const auto& c : cases) {
        // A new rig for each case, as a closed window or a detached panel can't serve the next
        // one.
        PanelAloneRig t;
        bool handled = false;
        t.panel->request("agentSwarm.formStatus", Json::object(),
                         [&](core::SwarmPanelModel&, const core::RequestResult&) {
                             handled = true;
                         });
        ASSERT_TRUE(t.client->reply("agentSwarm.formStatus", Json::object())) << c.name;
        // Holds in every case, since the change under test hasn't happened yet: the reply itself
        // runs no handler.
        EXPECT_FALSE(handled) << c.name << ": not inside the reply";
        c.meanwhile(t);
        t.main.runPending();
        EXPECT_EQ(handled, c.handled) << c.name;
    }
}

TEST(SwarmPanelAlone, AnAnswerAfterTheWindowBeganClosingGoesNowhere) {
    PanelAloneRig t;
    t.panel->engageSpecialists();
    t.alerts.type("objective", "Ship it");
    // Set after the alert has opened and the text is typed, so it is the answer that has to notice
    // the closing, not the start of the chain.
    t.host.isClosing = true;
    t.alerts.answer("Engage");
    EXPECT_TRUE(t.client->methods().empty());
}

TEST(SwarmPanelAlone, TheCriticalReviewAsksTheWindowWhetherItMaySend) {
    PanelAloneRig t;
    // The panel doesn't work out for itself whether work is active; the window's answer alone
    // decides between notice and instruction.
    t.host.mayRequestRecovery = false;
    t.panel->requestCriticalReview();
    EXPECT_EQ(t.host.notices,
              (std::vector<std::string>{"Finish or stop active work before requesting a review."}));
    EXPECT_TRUE(t.host.instructions.empty());

    t.host.mayRequestRecovery = true;
    t.panel->requestCriticalReview();
    const std::string review(core::SwarmPanelModel::kCriticalReviewInstruction);
    // Exactly one instruction, passed to the window to send; the refused attempt was not kept for
    // later.
    EXPECT_EQ(t.host.instructions, (std::vector<std::string>{review}));
}

TEST(SwarmPanelAlone, TheEnginesRecordsSetTheSwitchesAndTellTheWindow) {
    PanelAloneRig t;
    // The record names neither the critical review nor diridu, yet both must read as on
    // afterwards, so a missing key can't be taken as off.
    t.panel->adoptSettings(Json{{"enabled", true}, {"maxSpecialists", 6}});
    EXPECT_TRUE(t.panel->criticalReviewEnabled());
    EXPECT_TRUE(t.panel->diriduEnabled());
    EXPECT_EQ(t.panel->maxSpecialists(), 6);
    // The two flags are separate: enabled tells whether deferral is available, deferred whether it
    // is in effect now.
    t.panel->adoptDeferStatus(Json{{"enabled", true}, {"deferred", true}});
    EXPECT_TRUE(t.panel->swarmDeferEnabled());
    EXPECT_TRUE(t.panel->swarmDeferred());
    // One update for the settings and one for the deferral, so the window can redraw after each
    // record.
    EXPECT_EQ(t.host.stateChanges, 2);
}

} // namespace
