// ctest-labels: s18 s16
// Side questions and context compaction from the composer: their refusals, their replies,
// late replies, expiry, and what stays in the composer.
#include <gtest/gtest.h>

#include "drafts/SubmissionControllerTestAccess.hpp"
#include "drafts/SubmissionTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::SubmissionController;
using vaveviv::core::SubmissionControllerTestAccess;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::testing::kExpiredAloneText;
using vaveviv::testing::runRecord;
using vaveviv::testing::SendHarness;

// Drives the /btw and /compact commands through a harness that joins the window model to a fake
// client, a composer and simulated time. A test connects with a set of capabilities, sends text,
// and then lets the client reply, fail or stay silent until the request expires. The two commands
// keep separate marks: a side question has its own pending id and a list of kept questions, while
// compaction uses the same pending request as an instruction. A refusal leaves the composer as it
// was, and an expiry of either command leaves the client connected.
const std::set<std::string> kSide = {"conversations", "side-query-v1"};
const std::set<std::string> kCompact = {"conversations", "context-compact-v1"};

TEST(WorkspaceWindowSideQuestions, TheBtwPrefixRules) {
    struct Case {
        const char* text;
        std::optional<std::string> question;
    };
    // The result has three meanings: no value means the text is not a side question, an empty
    // string means the command came without a question, and other text is the trimmed question.
    // The prefix must be lower case and be followed by white space or the end, so "/btwwhat" does
    // not match.
    const std::vector<Case> cases = {
        {"/btw", ""},
        {"/btw what changed?", "what changed?"},
        {"/btw\n  what changed?  ", "what changed?"},
        {"/btw   ", ""},
        {"/btwwhat", std::nullopt},
        {"/BTW what", std::nullopt},
        {"btw what", std::nullopt},
        {" /btw what", std::nullopt}, // callers trim first
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubmissionController::sideQuestion(c.text), c.question) << c.text;
}

TEST(WorkspaceWindowSideQuestions, RefusalsKeepTheDraftAndSayWhy) {
    struct Case {
        const char* name;
        std::set<std::string> capabilities;
        std::function<void(SendHarness&)> arrange;
        std::string text;
        std::string notice;
    };
    // Each arrange step runs after connecting, so it changes an otherwise working window. In the
    // last case the limit is 5 units and "why is it?" has 10, so the length alone causes the
    // refusal.
    const std::vector<Case> cases = {
        {"empty", kSide, [](SendHarness&) {}, "/btw",
         "Add a question after /btw. Your draft is preserved."},
        {"no capability",
         {"conversations"},
         [](SendHarness&) {},
         "/btw why?",
         "Isolated side questions are unavailable. Your draft is preserved."},
        {"closing", kSide, [](SendHarness& h) { h.model->setClosing(); }, "/btw why?",
         "Isolated side questions are unavailable. Your draft is preserved."},
        {"one pending", kSide,
         [](SendHarness& h) {
             // The first question really goes out and stays pending. Forgetting it empties the
             // client's record of sent requests, so the count of zero checked later speaks of the
             // second question only.
             h.send("/btw first?");
             h.client->forget();
         },
         "/btw why?", "Wait for the current side question to finish. Your draft is preserved."},
        {"attachments", kSide, [](SendHarness& h) { h.attachments.add("/a.txt"); }, "/btw why?",
         "Remove attachments before asking a side question. Your draft is preserved."},
        {"too long", kSide, [](SendHarness& h) { h.client->instructions = 5; }, "/btw why is it?",
         "The side question is too long. Your draft is preserved."},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect(c.capabilities);
        c.arrange(h);
        h.send(c.text);
        EXPECT_EQ(h.client->count("side.query"), 0u) << c.name;
        EXPECT_EQ(h.notice(), c.notice) << c.name;
        // The composer keeps the whole command, prefix included, so the user can correct the cause
        // and send it again.
        EXPECT_EQ(h.view.composer, c.text) << c.name;
    }
}

TEST(WorkspaceWindowSideQuestions, AQuestionShowsAtOnceAndItsAnswerFillsIt) {
    SendHarness h;
    h.connect(kSide);
    h.send("/btw what changed?");
    ASSERT_EQ(h.client->count("side.query"), 1u);
    const auto& sent = *h.client->lastSent("side.query");
    EXPECT_EQ(sent.params, (Json{{"conversation", "conv-1"}, {"question", "what changed?"}}));
    // The request id also identifies the question: it is the pending mark and the stem of both row
    // ids, "-side-user" and "-side-answer".
    EXPECT_EQ(h.model->submission().sideQuestionPending(), sent.id);
    // A side question leaves the composer as soon as it is sent, whereas an instruction stays
    // there until it is accepted.
    EXPECT_EQ(h.view.composer, "");
    ASSERT_NE(h.row(sent.id + "-side-answer"), nullptr);
    EXPECT_EQ(h.row(sent.id + "-side-user")->title, "You · Side question");
    EXPECT_EQ(h.row(sent.id + "-side-answer")->title, "ZIVI · Answering");
    EXPECT_EQ(h.status().line.text, "Connected · Answering side question…");
    EXPECT_TRUE(h.model->status().elapsedTimerRunning());

    h.client->reply(
        "side.query",
        {{"conversation", "conv-1"}, {"response", "Two files."}, {"contextLimited", true}});
    EXPECT_FALSE(h.model->submission().sideQuestionPending());
    // The row is looked up afresh because handling the reply may have rebuilt the rows, which
    // would leave an earlier pointer stale.
    const auto* answer = h.row(sent.id + "-side-answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->title, "ZIVI · Side answer");
    EXPECT_EQ(answer->text, "Two files.");
    EXPECT_TRUE(h.model->submission().sideQuestions().back().contextLimited);
}

TEST(WorkspaceWindowSideQuestions, TheComposerIsKeptWhenTheUserTypedMeanwhile) {
    SendHarness h;
    h.connect(kSide);
    h.view.composer = "/btw what changed?";
    // The second argument is the text the question was taken from. The composer is emptied only if
    // it still holds that text; here it differs, so what the user has typed survives.
    h.model->submission().askSideQuestion("what changed?", "/btw something else");
    EXPECT_EQ(h.view.composer, "/btw what changed?");
}

TEST(WorkspaceWindowSideQuestions, ARefusalDuringTheCallRemovesTheQuestionAndShowsTheError) {
    SendHarness h;
    h.connect(kSide);
    // The client refuses within the send call itself, so the question must be taken back at once:
    // no row entry, no pending mark, and the command still in the composer.
    h.client->refusal = "The input queue is full. Your draft is preserved; try again after ZIVI "
                        "catches up.";
    h.send("/btw what changed?");
    EXPECT_TRUE(h.model->submission().sideQuestions().empty());
    EXPECT_FALSE(h.model->submission().sideQuestionPending());
    EXPECT_EQ(h.notice(), *h.client->refusal);
    EXPECT_EQ(h.view.composer, "/btw what changed?");
}

TEST(WorkspaceWindowSideQuestions, LateFailuresMarkTheQuestionAndExpiryLeavesTheClientUp) {
    SendHarness h;
    h.connect(kSide);
    h.send("/btw what changed?");
    // A side question is still alive after 209 seconds and expires at 210. Unlike an expired
    // instruction, it does not close the client, as losing an answer leaves no doubt about
    // recorded work.
    h.main.advanceBy(std::chrono::seconds(209));
    EXPECT_TRUE(h.model->submission().sideQuestionPending());
    h.main.advanceBy(std::chrono::seconds(1));
    ASSERT_EQ(h.model->submission().sideQuestions().size(), 1u);
    const auto& side = h.model->submission().sideQuestions()[0];
    EXPECT_TRUE(side.failed);
    EXPECT_EQ(side.answer, std::string(kExpiredAloneText));
    EXPECT_TRUE(h.client->isReady());
    EXPECT_FALSE(h.model->submission().sideQuestionPending());
    EXPECT_EQ(h.row(side.id + "-side-answer")->title, "Side question failed");
}

TEST(WorkspaceWindowSideQuestions, AnAnswerNamingAnotherConversationIsNeverShown) {
    SendHarness h;
    h.connect(kSide);
    h.send("/btw what changed?");
    // The reply names conv-2 although the question was asked in conv-1. The question is marked
    // failed, and a fixed text takes the place of the answer so that nothing from the other
    // conversation shows.
    h.client->reply("side.query", {{"conversation", "conv-2"}, {"response", "secret"}});
    const auto& side = h.model->submission().sideQuestions()[0];
    EXPECT_TRUE(side.failed);
    EXPECT_EQ(side.answer, "The answer belonged to a different conversation and was not shown.");

    // The conversation it was asked in still counts after a switch.
    SendHarness moved;
    moved.connect(kSide);
    moved.send("/btw what changed?");
    // The window moves to conv-2 before the answer arrives. Comparing the reply with the current
    // conversation would wrongly reject it; it must be compared with the one stored when the
    // question was asked.
    moved.snapshot({}, "conv-2");
    moved.client->reply("side.query", {{"conversation", "conv-1"}, {"response", "Two files."}});
    EXPECT_FALSE(moved.model->submission().sideQuestions()[0].failed);
    EXPECT_EQ(moved.model->submission().sideQuestions()[0].answer, "Two files.");
}

TEST(WorkspaceWindowSideQuestions, TheThirteenthDropsTheOldest) {
    SendHarness h;
    h.connect(kSide);
    std::string first;
    // Questions 0 to 11 are answered, since a pending one would block the next. Question 12 stays
    // pending, which shows that the oldest is dropped when a new one is asked and not when an
    // answer comes in.
    for (int i = 0; i < 13; ++i) {
        h.send("/btw question " + std::to_string(i) + "?");
        // The id has to be read before the reply, which clears the pending mark.
        if (i == 0) first = h.model->submission().sideQuestionPending().value_or("");
        if (i < 12) h.client->reply("side.query", {{"conversation", "conv-1"}, {"response", "a"}});
    }
    ASSERT_EQ(h.model->submission().sideQuestions().size(), 12u);
    EXPECT_EQ(h.model->submission().sideQuestions().front().question, "question 1?");
    EXPECT_EQ(h.model->submission().sideQuestions().back().question, "question 12?");
    // Dropping a question also removes its rows from the transcript.
    EXPECT_EQ(h.row(first + "-side-user"), nullptr);
}

TEST(WorkspaceWindowSideQuestions, ALateFailureForAQuestionNoLongerKeptOnlyRefreshes) {
    SendHarness h;
    h.connect(kSide);
    h.send("/btw what changed?");
    // Only the record goes; the pending mark stays set, so the reply must find its way without a
    // question to fill.
    h.model->submission().sideQuestions().clear(); // pushed out meanwhile
    const auto renders = h.view.renders;
    h.client->replyError("side.query", "busy");
    EXPECT_FALSE(h.model->submission().sideQuestionPending());
    EXPECT_TRUE(h.model->submission().sideQuestions().empty());
    // A render is still needed, because the status would otherwise go on showing a question being
    // answered. The error text itself has no row left to go to and is not raised as a notice.
    EXPECT_GT(h.view.renders, renders);
    EXPECT_NE(h.notice(), "busy");
}

TEST(WorkspaceWindowSideQuestions, AReplacedClientOnlyClearsThePendingMark) {
    SendHarness h;
    h.connect(kSide);
    h.send("/btw what changed?");
    auto old = h.client;
    // The old client stays alive through the shared pointer and can still deliver its reply. That
    // reply must not fill the answer, because the model now belongs to another client.
    h.model->replaceClient(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(h.main, h.log));
    old->reply("side.query", {{"conversation", "conv-1"}, {"response", "late"}});
    EXPECT_FALSE(h.model->submission().sideQuestions()[0].answer);
}

TEST(WorkspaceWindowCompaction, RefusalsKeepTheCommand) {
    struct Case {
        const char* name;
        std::set<std::string> capabilities;
        std::function<void(SendHarness&)> arrange;
        std::string notice;
    };
    const std::string busy =
        "Finish or stop current work before compacting context. Your draft is preserved.";
    const std::vector<Case> cases = {
        {"no capability",
         {"conversations"},
         [](SendHarness&) {},
         "Context compaction is unavailable in this runtime. Your draft is preserved."},
        {"a run active", kCompact, [](SendHarness& h) { h.snapshot({runRecord("r", "running")}); },
         busy},
        {"a request pending", kCompact,
         [](SendHarness& h) {
             // The mark is set by hand, so no request is really out. Compaction looks only at the
             // mark, whoever set it.
             SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), "x");
         },
         busy},
        {"attachments", kCompact, [](SendHarness& h) { h.attachments.add("/a.txt"); },
         "Remove attachments before compacting context. Your draft is preserved."},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect(c.capabilities);
        // Arranging comes after connecting, so the run, the mark or the attachment is not reset by
        // the connection's own setup.
        c.arrange(h);
        h.send("/compact");
        EXPECT_EQ(h.client->count("context.compact"), 0u) << c.name;
        EXPECT_EQ(h.notice(), c.notice) << c.name;
        EXPECT_EQ(h.view.composer, "/compact") << c.name;
    }
}

TEST(WorkspaceWindowCompaction, RepliesAndTheirNotices) {
    struct Case {
        const char* name;
        std::optional<Json> reply; // none: an error reply
        std::string notice;
        std::string composerAfter;
    };
    // Missing counts are read as 0, which is why a bare "compacted" reply yields "0 to 0". Both
    // successful outcomes empty the composer, even when there was nothing to compact; only an
    // error keeps the command for another try.
    const std::vector<Case> cases = {
        {"compacted", Json{{"compacted", true}, {"before", 40}, {"after", 6}},
         "Context compacted: 40 to 6 active messages. Recorded conversation remains available.",
         ""},
        {"compacted without numbers", Json{{"compacted", true}},
         "Context compacted: 0 to 0 active messages. Recorded conversation remains available.", ""},
        {"already minimal", Json{{"compacted", false}},
         "Context is already minimal. Recorded conversation remains available.", ""},
        {"failed", std::nullopt, "Compaction failed.", "/compact"},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect(kCompact);
        h.send("/compact");
        ASSERT_EQ(h.client->count("context.compact"), 1u) << c.name;
        EXPECT_EQ(h.client->lastSent("context.compact")->params,
                  (Json{{"conversation", "conv-1"}}));
        // Compaction holds the pending request mark of an ordinary instruction, so it shows the
        // same status line and blocks Send until its reply arrives.
        EXPECT_EQ(h.status().line.text, "Submitting…") << c.name;
        EXPECT_FALSE(h.status().composer.sendEnabled) << c.name;
        if (c.reply)
            h.client->reply("context.compact", *c.reply);
        else
            h.client->replyError("context.compact", "Compaction failed.");
        EXPECT_FALSE(h.model->submission().pendingRequest()) << c.name;
        EXPECT_EQ(h.notice(), c.notice) << c.name;
        EXPECT_EQ(h.view.composer, c.composerAfter) << c.name;
    }
}

TEST(WorkspaceWindowCompaction, ExpiryShowsItsTextAndTheClientStaysUp) {
    SendHarness h;
    h.connect(kCompact);
    h.send("/compact");
    // Compaction expires after 120 seconds at the latest. The mark must go with it, or Send would
    // stay blocked, but the client is kept.
    h.main.advanceBy(std::chrono::seconds(120));
    EXPECT_FALSE(h.model->submission().pendingRequest());
    EXPECT_EQ(h.notice(), kExpiredAloneText);
    EXPECT_TRUE(h.client->isReady());
}

TEST(WorkspaceWindowCompaction, AnotherRequestsMarkIsLeftAlone) {
    SendHarness h;
    h.connect(kCompact);
    h.send("/compact");
    // The mark now belongs to another request. The late reply may clear the mark only if it still
    // holds its own id, yet its error is shown all the same.
    SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), "other");
    h.client->replyError("context.compact", "Compaction failed.");
    EXPECT_EQ(h.model->submission().pendingRequest(), "other");
    EXPECT_EQ(h.notice(), "Compaction failed.");
}

} // namespace
