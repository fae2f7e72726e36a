// ctest-labels: s18 s16
// The workspace window's Send path: how composer text is routed, the checks an instruction
// passes in order, its identity, the draft record written before it leaves, and what each kind
// of reply leaves behind.
#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "drafts/SubmissionControllerTestAccess.hpp"
#include "drafts/SubmissionTestSupport.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/WorkspaceWindowModelTestAccess.hpp"

namespace {

using vaveviv::core::ExecutionPostureStop;
using vaveviv::core::InspectionDestination;
using vaveviv::core::Json;
using vaveviv::core::SubmissionController;
using vaveviv::core::SubmissionControllerTestAccess;
using vaveviv::core::WorkspaceContinuation;
using vaveviv::core::WorkspaceDraftError;
using vaveviv::core::WorkspaceDraftSubmission;
using vaveviv::core::WorkspaceWindowModel;
using vaveviv::core::WorkspaceWindowModelTestAccess;
using vaveviv::testing::runRecord;
using vaveviv::testing::SendHarness;

// Follows composer text from Send to the state left by the reply, first through the whole window
// model and then, in the last group, through the controller with a small host in place of the
// window. Text is routed to a local command, a posture change or an instruction. An instruction
// passes a chain of checks, gets its id, is written to the draft store and only then goes to the
// client. The reply adds the run and clears the record, or leaves an unknown outcome, which blocks
// further sending until a lookup by the same id settles it.
constexpr std::string_view kUnknownText =
    "Acceptance is unknown. Reconnect to check whether ZIVI recorded this instruction. Your "
    "draft is preserved.";

TEST(WorkspaceWindowSubmission, LocalCommandsMatchExactlyAndCaseSensitively) {
    struct Case {
        const char* typed;
        std::vector<std::string> methods; // what reaches the engine
        std::optional<InspectionDestination::Kind> inspected;
        const char* composerAfter;
    };
    // White space around a command is trimmed, so " /preview\n" matches, but case is not folded:
    // "/Compact" goes out as an ordinary instruction. The composer also stays filled for
    // "/compact", since that command waits for its reply before clearing.
    const std::vector<Case> cases = {
        {"/receipts", {}, InspectionDestination::Kind::receipts, ""},
        {" /preview\n", {}, InspectionDestination::Kind::requestPreview, ""},
        {"/preview-request", {}, InspectionDestination::Kind::requestPreview, ""},
        {"/undo\n", {"turn.undo"}, std::nullopt, ""},
        {"/Compact", {"task.submit"}, std::nullopt, "/Compact"},
        {"/Receipts", {"task.submit"}, std::nullopt, "/Receipts"},
        {"/compact", {"context.compact"}, std::nullopt, "/compact"},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect({"conversations", "context-compact-v1"});
        h.send(c.typed);
        // The whole list of methods is compared, so a command that opens a view must also send
        // nothing to the engine.
        EXPECT_EQ(h.client->methods(), c.methods) << c.typed;
        if (c.inspected) {
            ASSERT_EQ(h.navigation.inspected.size(), 1u) << c.typed;
            EXPECT_EQ(h.navigation.inspected[0].kind, *c.inspected) << c.typed;
        } else {
            EXPECT_TRUE(h.navigation.inspected.empty()) << c.typed;
        }
        // An instruction keeps the text until it is accepted.
        EXPECT_EQ(h.view.composer, c.composerAfter) << c.typed;
    }
}

TEST(WorkspaceWindowSubmission, ViewsOpenOnlyWhenConnected) {
    SendHarness h;
    // No connection is made here. The command is still recognised and removed from the composer,
    // so it can never be sent later as an instruction by mistake.
    h.send("/receipts");
    EXPECT_EQ(h.view.composer, "") << "the command is consumed";
    EXPECT_TRUE(h.navigation.inspected.empty());
    EXPECT_FALSE(h.model->presentation().noticeVisible) << "and nothing is said";
}

TEST(WorkspaceWindowSubmission, PostureWordsMatchInAnyCaseAndNameThePosture) {
    struct Case {
        const char* typed;
        ExecutionPostureStop::Value posture;
        const char* notice;
    };
    // Unlike the local commands, posture words ignore case as well as surrounding white space, so
    // "  /PLAN " and "/Edits" both match.
    const std::vector<Case> cases = {
        {"  /PLAN ", ExecutionPostureStop::plan, "Execution posture switched to Plan."},
        {"/ask", ExecutionPostureStop::ask, "Execution posture switched to Ask."},
        {"/Edits", ExecutionPostureStop::acceptEdits,
         "Execution posture switched to Accept Edits."},
        {"/auto", ExecutionPostureStop::autoReview, "Execution posture switched to Auto-Review."},
        {"/yolo\n", ExecutionPostureStop::fullAccess, "Execution posture switched to Full Access."},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect();
        h.send(c.typed);
        EXPECT_EQ(h.model->posture().activePosture().value, c.posture) << c.typed;
        EXPECT_EQ(h.notice(), c.notice);
        EXPECT_EQ(h.view.composer, "");
        ASSERT_EQ(h.client->methods(), std::vector<std::string>{"posture.set"}) << c.typed;
        // The engine receives the raw value of the posture, not the title shown in the notice.
        EXPECT_EQ(h.client->sent[0].params["posture"], ExecutionPostureStop{c.posture}.rawValue());
    }
}

TEST(WorkspaceWindowSubmission, MarkedTextStopsSubmit) {
    SendHarness h;
    h.connect();
    // Marked text is input that an input method has not yet committed. Sending at this point would
    // take an unfinished word, so Submit does nothing at all.
    h.view.markedText = true;
    h.send("Add a README");
    EXPECT_TRUE(h.client->sent.empty());
}

TEST(WorkspaceWindowSubmission, TheCheckChainRefusesInOrderWithOneTextEach) {
    constexpr std::string_view kReconnect =
        "Reconnect to check the last confirmed state before sending. Your draft is preserved.";
    struct Case {
        const char* name;
        std::function<void(SendHarness&)> arrange;
        std::string text;
        std::optional<std::string> notice; // none: silent
    };
    // Three cases are refused silently: an empty text, a request in flight and a switch of
    // conversation. Two cases break two conditions at once to fix the order: a reasoning setting
    // being saved is reported before the empty text, and excess length before the lost connection.
    const std::vector<Case> cases = {
        {"reasoning saving, even with an empty composer",
         [](SendHarness& h) { h.reasoning.isPending = true; }, "",
         "Wait for the reasoning setting to finish saving. Your draft is preserved."},
        {"empty", [](SendHarness&) {}, "", std::nullopt},
        {"a request in flight",
         [](SendHarness& h) {
             SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), "other");
         },
         "go", std::nullopt},
        {"switching conversation",
         [](SendHarness& h) { h.model->conversations().beginConversationSwitch("conv-2"); }, "go",
         std::nullopt},
        {"too long", [](SendHarness& h) { h.client->instructions = 16000; },
         std::string(16001, 'x'),
         "Keep this instruction under 16,000 characters; your draft is preserved."},
        {"not connected", [](SendHarness& h) { h.client->ready = false; }, "go",
         std::string(kReconnect)},
        {"acceptance unknown",
         [](SendHarness& h) {
             // The client itself is still ready here, so the request to reconnect comes from the
             // unknown outcome alone.
             SubmissionControllerTestAccess::setUncertainSubmission(
                 h.model->submission(), WorkspaceDraftSubmission{"s", "t", {}});
         },
         "go", std::string(kReconnect)},
        {"closing", [](SendHarness& h) { h.model->setClosing(); }, "go", std::string(kReconnect)},
        {"cancelling",
         [](SendHarness& h) { WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true); },
         "go", "ZIVI is still cancelling. Wait for its confirmed stopping boundary."},
        {"queue full",
         [](SendHarness& h) {
             // One running and three waiting runs make the queue full.
             h.snapshot({runRecord("r", "running"), runRecord("a", "queued"),
                         runRecord("b", "queued"), runRecord("c", "queued")});
         },
         "go",
         "The queue is full. Your draft is preserved until a slot opens. Review waiting "
         "instructions in Up Next."},
        // Earlier checks win over later ones.
        {"too long while disconnected", [](SendHarness& h) { h.client->ready = false; },
         std::string(16001, 'x'),
         "Keep this instruction under 16,000 characters; your draft is preserved."},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect();
        // Connecting may leave a notice behind. It is dismissed so that a visible notice must come
        // from the refusal, and its text is kept to prove that a silent refusal changes nothing.
        h.model->status().dismissNotice();
        const auto before = h.notice();
        c.arrange(h);
        h.type(c.text);
        // Called directly and not through the routing of commands, so each text meets the checks
        // exactly as the table gives it.
        h.model->submission().submitInstruction(c.text, std::nullopt, std::nullopt);
        EXPECT_EQ(h.client->count("task.submit"), 0u) << c.name;
        EXPECT_EQ(h.view.composer, c.text) << c.name << ": the composer is untouched";
        if (c.notice) {
            EXPECT_EQ(h.notice(), *c.notice) << c.name;
            EXPECT_TRUE(h.model->presentation().noticeVisible) << c.name;
        } else {
            EXPECT_EQ(h.notice(), before) << c.name;
        }
        // A refusal happens before the draft record is made, so there must be nothing to recover
        // afterwards.
        EXPECT_FALSE(h.model->submission().recoverySubmission()) << c.name;
    }
}

TEST(WorkspaceWindowSubmission, TheLimitCountsUtf16UnitsAndAnAstralCharacterCountsTwo) {
    struct Case {
        std::string text;
        bool sent;
    };
    const std::string astral = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    // The limit of 100 is inclusive. With the astral character, 98 + 2 gives 100 and is sent,
    // while 99 + 2 gives 101 and is refused although it is only 100 characters long.
    const std::vector<Case> cases = {
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
        {std::string(98, 'a') + astral, true},
        {std::string(99, 'a') + astral, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SendHarness h;
        h.client->instructions = 100;
        h.connect();
        h.send(c.text);
        EXPECT_EQ(h.client->count("task.submit"), c.sent ? 1u : 0u) << i;
    }
}

TEST(WorkspaceWindowSubmission, ContinuationAndRepairIdsAreStable) {
    const WorkspaceContinuation continuation{"run-7", 3, "Continue work"};
    // The id is built from the run and its revision, here run-7 and 3. The title plays no part, so
    // the same offer under another title yields the same id, and asking twice cannot create two
    // identities.
    EXPECT_EQ(SubmissionController::continuationRequestId(continuation), "continue-run-7-3");
    EXPECT_EQ(SubmissionController::continuationRequestId(continuation),
              SubmissionController::continuationRequestId({"run-7", 3, "Continue repair"}));
    const std::string launch = "0F8C3B8E-2D5B-4C0E-9C1B-6C2E7B9A1D44";
    // The id hashes the conversation and the launch joined by a colon. The same launch therefore
    // keeps its id within a conversation and gets a different one in another.
    const auto first = SubmissionController::repairRequestId("conv-1", launch);
    EXPECT_EQ(first, "repair-" + vaveviv::core::sha256Hex("conv-1:" + launch));
    // "repair-" has 7 characters and a SHA-256 digest in hexadecimal has 64, so the length is
    // fixed whatever the input.
    EXPECT_EQ(first.size(), 7u + 64u);
    EXPECT_EQ(first, SubmissionController::repairRequestId("conv-1", launch));
    EXPECT_NE(first, SubmissionController::repairRequestId("conv-2", launch));
    // Without a conversation the part before the colon is empty, but the colon stays.
    EXPECT_EQ(SubmissionController::repairRequestId(std::nullopt, launch),
              "repair-" + vaveviv::core::sha256Hex(":" + launch));
}

TEST(WorkspaceWindowSubmission, TheDraftRecordIsWrittenBeforeTheRequestLeaves) {
    SendHarness h;
    h.connect({"conversations"});
    h.attachments.add("/work/folder/a.txt");
    // The draft store and the client write to the same log, which is what makes their order
    // visible. Entries from connecting and from adding the attachment are cleared first, so index
    // 0 belongs to the send.
    h.log.clear();
    h.send("Add a README");
    ASSERT_EQ(h.log.size(), 2u);
    // The save must come first: if the window were lost just after the request left, the stored id
    // would be the only means to ask whether it was accepted.
    EXPECT_EQ(h.log[0], "save request-1");
    EXPECT_EQ(h.log[1], "request task.submit");
    ASSERT_FALSE(h.drafts.saves.empty());
    EXPECT_EQ(h.drafts.saves.back().submission,
              (WorkspaceDraftSubmission{"request-1", "Add a README", false}));
    const auto& sent = h.client->sent.back();
    EXPECT_EQ(sent.id, "request-1");
    // The parameters are compared as a whole, so an extra or missing key fails the test as well as
    // a wrong value.
    EXPECT_EQ(sent.params, (Json{{"attachments", {"/work/folder/a.txt"}},
                                 {"conversation", "conv-1"},
                                 {"posture", "auto-review"},
                                 {"text", "Add a README"}}));
    EXPECT_EQ(h.model->submission().pendingRequest(), "request-1");
    EXPECT_EQ(h.status().line.text, "Submitting…");
}

TEST(WorkspaceWindowSubmission, NoConversationWithoutTheCapability) {
    SendHarness h;
    h.connect({});
    h.send("Add a README");
    ASSERT_EQ(h.client->count("task.submit"), 1u);
    // The key is left out altogether, not sent as null, when the engine does not offer
    // conversations. The instruction itself still goes out.
    EXPECT_FALSE(h.client->sent.back().params.contains("conversation"));
}

TEST(WorkspaceWindowSubmission, AFailedDraftWriteSendsNothing) {
    SendHarness h;
    h.connect();
    // A failed save stops the send, because an instruction without a stored record could not be
    // traced if its outcome became unknown. The record and the pending mark set up for it are
    // taken back, so the user can try again.
    h.drafts.failSaves = WorkspaceDraftError::tooLarge();
    h.send("Add a README");
    EXPECT_EQ(h.client->count("task.submit"), 0u);
    EXPECT_FALSE(h.model->submission().recoverySubmission());
    EXPECT_FALSE(h.model->submission().pendingRequest());
    EXPECT_EQ(h.notice(), "Draft could not be saved. " + WorkspaceDraftError::tooLarge().message +
                              " Keep this window open and copy your text before quitting.");
    EXPECT_EQ(h.view.composer, "Add a README");
}

// The state table of the submission's completion: refusal, error reply, unknown acceptance
// and acceptance.
TEST(WorkspaceWindowSubmission, EachOutcomeLeavesItsState) {
    enum class Outcome { refused, errorReply, unknown, accepted };
    struct Case {
        const char* name;
        Outcome outcome;
        bool recoveryKept;
        bool uncertain;
        std::string notice;
        bool composerCleared;
    };
    const std::string refusal =
        "ZIVI is unavailable or has too many pending requests. Your draft is preserved.";
    // Only an unknown outcome keeps the recovery record and marks the submission uncertain. A
    // refusal and an error reply are definite answers: they drop the record but keep the text,
    // while acceptance drops both.
    const std::vector<Case> cases = {
        {"refused before writing", Outcome::refused, false, false, refusal, false},
        {"error reply", Outcome::errorReply, false, false, "The queue is full.", false},
        {"acceptance unknown", Outcome::unknown, true, true, std::string(kUnknownText), false},
        {"accepted", Outcome::accepted, false, false, "", true},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect();
        // The accepted case expects no visible notice, so one left over from connecting would
        // spoil the check.
        h.model->status().dismissNotice();
        if (c.outcome == Outcome::refused) h.client->refusal = refusal;
        h.send("Add a README");
        switch (c.outcome) {
        // The refusal was set up before sending and has already taken effect inside the call, so
        // there is no reply to deliver.
        case Outcome::refused: break;
        case Outcome::errorReply: h.client->replyError("task.submit", "The queue is full."); break;
        // The connection fails after the request has left, so the engine may or may not have
        // recorded the instruction. That doubt is what separates this case from an error reply.
        case Outcome::unknown: h.client->fail("Disconnected · Connection closed."); break;
        case Outcome::accepted:
            h.client->reply(
                "task.submit",
                {{"accepted", true}, {"run", runRecord("run-1", "queued", {{"revision", 1}})}});
            break;
        }
        EXPECT_FALSE(h.model->submission().pendingRequest()) << c.name;
        EXPECT_EQ(h.model->submission().recoverySubmission().has_value(), c.recoveryKept) << c.name;
        EXPECT_EQ(h.model->submission().uncertainSubmission().has_value(), c.uncertain) << c.name;
        if (!c.notice.empty()) {
            EXPECT_EQ(h.notice(), c.notice) << c.name;
            EXPECT_TRUE(h.model->presentation().noticeVisible) << c.name;
        } else {
            EXPECT_FALSE(h.model->presentation().noticeVisible) << c.name;
        }
        EXPECT_EQ(h.view.composer.empty(), c.composerCleared) << c.name;
        // The draft file ends up with the record exactly when the outcome is unknown.
        ASSERT_FALSE(h.drafts.saves.empty()) << c.name;
        // The record was saved before sending, so each settled outcome needs a further save
        // without it; otherwise the next start would look up an instruction that is already
        // decided.
        EXPECT_EQ(h.drafts.saves.back().submission.has_value(), c.uncertain) << c.name;
    }
}

TEST(WorkspaceWindowSubmission, AnAcceptedRunReadsQueuedAndTheWalkthroughFollowsIt) {
    SendHarness h;
    h.connect();
    h.send("Add a README");
    h.client->reply(
        "task.submit",
        {{"accepted", true}, {"run", runRecord("run-1", "queued", {{"text", "Add a README"}})}});
    // The run carried by the reply is added to the transcript at once; no event or snapshot is
    // needed before its row and the queue count appear.
    ASSERT_NE(h.row("run-1-user"), nullptr);
    EXPECT_EQ(h.row("run-1-user")->title, "You · Queued");
    EXPECT_EQ(h.walkthrough.follows, 1);
    EXPECT_EQ(h.status().composer.queueTitle, "Up Next (1)");
}

TEST(WorkspaceWindowSubmission, TextTypedMeanwhileAndAttachmentsStay) {
    SendHarness h;
    h.connect();
    h.attachments.add("/work/folder/a.txt");
    h.send("Add a README");
    // The composer now differs from what was sent, so acceptance leaves it alone, and the
    // attachments with it. The two are cleared together or not at all.
    h.type("Add a README and a licence");
    h.client->reply("task.submit", {{"run", runRecord("run-1", "queued")}});
    EXPECT_EQ(h.view.composer, "Add a README and a licence");
    EXPECT_EQ(h.attachments.urls(), std::vector<std::string>{"/work/folder/a.txt"});

    SendHarness same;
    same.connect();
    same.attachments.add("/work/folder/a.txt");
    same.send("Add a README");
    // Only the surrounding white space differs. The comparison trims it, so this still counts as
    // the sent text and is cleared.
    same.type("  Add a README\n");
    same.client->reply("task.submit", {{"run", runRecord("run-1", "queued")}});
    EXPECT_EQ(same.view.composer, "") << "the same text, trimmed, is cleared";
    EXPECT_TRUE(same.attachments.urls().empty());
}

TEST(WorkspaceWindowSubmission, NothingIsSentTwiceWhileOneIsOutOrUnknown) {
    SendHarness h;
    h.connect();
    h.send("one");
    // The second text stops at the pending mark of the first, without a notice and without being
    // queued in the window.
    h.send("two");
    EXPECT_EQ(h.client->count("task.submit"), 1u) << "a request in flight";
    EXPECT_FALSE(h.status().composer.sendEnabled);
    // The failure ends the pending request but turns its outcome into an unknown one, so one block
    // on sending replaces the other with no gap between them.
    h.client->fail("Disconnected · Connection closed.");
    h.client->ready = true; // even a ready client may not send past an unknown outcome
    h.send("two");
    EXPECT_EQ(h.client->count("task.submit"), 1u);
    EXPECT_FALSE(h.status().composer.sendEnabled);
}

TEST(WorkspaceWindowSubmission, AnExpiredSubmissionIsUnknownAndKeepsItsRecord) {
    SendHarness h;
    h.connect();
    h.send("Add a README");
    // By 16 seconds the submission has expired, and the client is closed with it. Acceptance can
    // then only be learned after a reconnection, unlike a side question or a compaction, which
    // expire on their own.
    h.main.advanceBy(std::chrono::seconds(16));
    EXPECT_TRUE(h.client->isClosed);
    EXPECT_EQ(h.model->submission().uncertainSubmission(),
              (WorkspaceDraftSubmission{"request-1", "Add a README", false}));
    EXPECT_EQ(h.notice(), kUnknownText);
    // The draft store holds the same record as the controller, so the lookup can still be made
    // after the window is gone.
    EXPECT_EQ(h.drafts.saves.back().submission, h.model->submission().uncertainSubmission());
    EXPECT_EQ(h.status().composer.hint, "Acceptance unknown · reconnect to reconcile");
    EXPECT_FALSE(h.status().composer.sendEnabled);
}

TEST(WorkspaceWindowSubmission, AReplyForAReplacedClientChangesNothing) {
    SendHarness h;
    h.connect();
    h.send("Add a README");
    auto old = h.client;
    h.client = std::make_shared<vaveviv::testing::FakeWorkspaceClient>(h.main, h.log);
    h.model->replaceClient(h.client);
    // The mark is set again to the very id the old reply answers. The id would therefore match,
    // and only the check that the reply comes from the current client can reject it.
    SubmissionControllerTestAccess::setPendingRequest(h.model->submission(), "request-1");
    old->reply("task.submit", {{"run", runRecord("run-1", "queued")}});
    EXPECT_EQ(h.model->submission().pendingRequest(), "request-1");
    EXPECT_TRUE(h.model->transcript().runs().empty());
    EXPECT_EQ(h.view.composer, "Add a README");
}

TEST(WorkspaceWindowSubmission, AStopDuringTheSubmissionCancelsTheAcceptedRunOnlyByItsId) {
    struct Case {
        const char* name;
        std::set<std::string> capabilities;
        Json id;
        bool cancelled;
    };
    // A Stop pressed while the submission is out has no run id yet, so the cancel follows the
    // acceptance. With "workspace-stop" no separate cancel is sent for the run. A blank or missing
    // id must send none either, as the case name explains.
    const std::vector<Case> cases = {
        {"no workspace-stop", {}, "run-1", true},
        {"workspace-stop", {"workspace-stop"}, "run-1", false},
        {"an empty id would cancel everything", {}, "  ", false},
        {"no id", {}, nullptr, false},
    };
    for (const auto& c : cases) {
        SendHarness h;
        h.connect(c.capabilities);
        h.send("Add a README");
        // The flag is set after sending, because the check chain refuses an instruction while
        // cancelling.
        WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true);
        // The run is built by hand because these cases need an id that is blank or absent.
        Json run = {{"state", "queued"}};
        if (!c.id.is_null()) run["id"] = c.id;
        h.client->reply("task.submit", {{"run", run}});
        ASSERT_EQ(h.client->count("task.cancel"), c.cancelled ? 1u : 0u) << c.name;
        // The rest looks at the cancel request, which only the first case sends.
        if (!c.cancelled) continue;
        EXPECT_EQ(h.client->lastSent("task.cancel")->params, (Json{{"run", "run-1"}}));
        // Its failure is shown even after the client was replaced.
        auto old = h.client;
        h.model->replaceClient(
            std::make_shared<vaveviv::testing::FakeWorkspaceClient>(h.main, h.log));
        old->replyError("task.cancel", "No such run.");
        EXPECT_EQ(h.notice(), "No such run.");
    }
}

TEST(WorkspaceWindowSubmission, ContinueWorkSendsOnlyTheNewestOfferOnce) {
    const Json failed = runRecord("run-1", "failed", {{"revision", 4}, {"createdAt", 10}});
    SendHarness h;
    h.connect({"conversations", "task-continuation-v1"}, {failed});
    // The offer is taken from the failed run by the same function the model's data is meant for,
    // so its run and revision, run-1 and 4, are not repeated by hand.
    const auto offer = WorkspaceContinuation::latest(Json::array_t{failed});
    ASSERT_TRUE(offer);
    // This offer has revision 5 while the run stands at 4. An offer that no longer equals the
    // newest one is dropped without sending.
    h.model->submission().continueWork({offer->run, offer->revision + 1, offer->title});
    EXPECT_EQ(h.client->count("task.submit"), 0u) << "a stale offer is never sent";
    h.type("my own draft");
    h.model->submission().continueWork(*offer);
    ASSERT_EQ(h.client->count("task.submit"), 1u);
    const auto& sent = *h.client->lastSent("task.submit");
    EXPECT_EQ(sent.id, "continue-run-1-4");
    // The text is a fixed sentence and not the composer's content, so a draft the user is writing
    // is never sent by accident.
    EXPECT_EQ(sent.params["text"], SubmissionController::kContinueText);
    EXPECT_EQ(sent.params["continueFrom"], (Json{{"run", "run-1"}, {"revision", 4}}));
    // The record itself says that the draft is to be kept. This matters beyond the reply: whoever
    // settles the record later must also know that the composer text is not what was sent.
    EXPECT_EQ(h.drafts.saves.back().submission->preservesDraft, true);
    h.client->reply("task.submit", {{"run", runRecord("run-2", "queued")}});
    EXPECT_EQ(h.view.composer, "my own draft") << "a continuation never clears the composer";
}

TEST(WorkspaceWindowSubmission, ThePalettesContinuationEntryComesFirstAndSendsTheOffer) {
    const Json failed = runRecord("run-1", "failed", {{"revision", 4}, {"createdAt", 10}});
    SendHarness h;
    h.connect({"conversations", "task-continuation-v1"}, {failed});
    const auto offer = WorkspaceContinuation::latest(Json::array_t{failed});
    ASSERT_TRUE(offer);
    const auto actions = h.model->commands().buildActions();
    // The offer leads the list of actions, so the palette shows it before the other commands, and
    // performing it sends the same request as continueWork().
    ASSERT_EQ(vaveviv::testing::indexOf(actions, offer->title), 0);
    actions.front().perform();
    ASSERT_EQ(h.client->count("task.submit"), 1u);
    EXPECT_EQ(h.client->lastSent("task.submit")->params["continueFrom"],
              (Json{{"run", "run-1"}, {"revision", 4}}));
}

TEST(WorkspaceWindowSubmission, RepairNeedsAUuidLaunchAndShowsItsRun) {
    const std::string launch = "0F8C3B8E-2D5B-4C0E-9C1B-6C2E7B9A1D44";
    SendHarness h;
    h.connect({"conversations", "project-repair-v1"});
    // The launch must be a UUID. Anything else is dropped before an id is derived or a request is
    // made.
    h.model->submission().repairProject("not-a-uuid");
    EXPECT_EQ(h.client->count("task.submit"), 0u);
    h.model->submission().repairProject(launch);
    ASSERT_EQ(h.client->count("task.submit"), 1u);
    const auto& sent = *h.client->lastSent("task.submit");
    // The id depends only on the conversation and the launch, so repeating a repair for the same
    // launch repeats the id.
    EXPECT_EQ(sent.id, SubmissionController::repairRequestId("conv-1", launch));
    EXPECT_EQ(sent.params["repairProject"], (Json{{"launch", launch}}));
    EXPECT_EQ(sent.params["text"], SubmissionController::kRepairText);
    h.client->reply("task.submit", {{"run", runRecord("run-9", "queued")}});
    // Once accepted, a repair is brought into view: its run is selected in the walkthrough and the
    // layout turns to the task context.
    EXPECT_EQ(h.walkthrough.selectedRuns, std::vector<std::string>{"run-9"});
    EXPECT_EQ(h.model->layout().surface(), vaveviv::core::WindowLayoutModel::Surface::taskContext);
}

TEST(WorkspaceWindowSubmission, ShowProjectRepairReadsAnUnknownRunAndSkipsThePlaceholder) {
    SendHarness h;
    h.connect();
    // The transcript does not hold run-5, so it has to be read from the history before it can be
    // shown.
    h.model->submission().showProjectRepair("run-5");
    ASSERT_EQ(h.client->count("history.read"), 1u);
    // An unknown run comes back as a placeholder without output: no empty "You" row.
    h.client->reply(
        "history.read",
        {{"run",
          {{"id", "run-5"}, {"state", "completed"}, {"text", ""}, {"outputAvailable", false}}}});
    EXPECT_TRUE(h.model->transcript().runs().empty());
    EXPECT_TRUE(h.walkthrough.selectedRuns.empty());

    // This run has output, so it is added to the transcript first and then selected.
    h.model->submission().showProjectRepair("run-6");
    h.client->reply("history.read",
                    {{"run", runRecord("run-6", "completed", {{"outputAvailable", true}})}});
    ASSERT_EQ(h.model->transcript().runs().size(), 1u);
    EXPECT_EQ(h.walkthrough.selectedRuns, std::vector<std::string>{"run-6"});

    // The run is known by now. The number of reads stays at 2, one for run-5 and one for run-6,
    // while the selection is made a second time.
    h.model->submission().showProjectRepair("run-6");
    EXPECT_EQ(h.client->count("history.read"), 2u) << "a known run is selected directly";
    EXPECT_EQ(h.walkthrough.selectedRuns.size(), 2u);

    h.model->submission().showProjectRepair("run-7");
    // The window moves to conv-2 while the read is out. The reply belongs to the conversation left
    // behind and must not select a run in the new one.
    h.snapshot({}, "conv-2");
    h.client->reply("history.read", {{"run", runRecord("run-7", "completed")}});
    EXPECT_EQ(h.walkthrough.selectedRuns.size(), 2u) << "another conversation by now";

    h.model->submission().showProjectRepair("run-8");
    h.client->replyError("history.read", "Run not found.");
    EXPECT_EQ(h.notice(), "Run not found.");
}

TEST(WorkspaceWindowSubmission, AProbeLearnsTheEndOfItsOwnRunFromASnapshot) {
    // The probe stores each outcome it is told, so the test can check both what was reported and
    // that nothing else was.
    struct Probe final : vaveviv::core::WorkspaceProbe {
        std::vector<std::string> outcomes;
        bool hasInstruction() const override { return true; }
        void connected() override {}
        void walkthroughChanged(const std::string&) override {}
        void outcome(const std::string& state) override { outcomes.push_back(state); }
    } probe;
    // The request id is what ties a run to the instruction that caused it; the run id alone would
    // not tell the probe's run from an older one.
    const auto run = [](const std::string& id, const std::string& request) {
        return Json{{"id", id},
                    {"state", "completed"},
                    {"requestId", request},
                    {"text", "x"},
                    {"conversation", "conv-1"}};
    };
    SendHarness h;
    h.connect();
    h.model->collaborators().probe = &probe;
    // A run that ended before the probe's instruction is not its outcome.
    h.snapshot({run("earlier", "someone-else")});
    EXPECT_TRUE(probe.outcomes.empty());
    h.send("hi");
    ASSERT_EQ(h.client->count("task.submit"), 1u);
    // The run's events came as a gap and were dropped; the snapshot reports its end.
    h.snapshot({run("earlier", "someone-else"), run("mine", "request-1")});
    EXPECT_EQ(probe.outcomes, std::vector<std::string>{"completed"});
    // The model holds a plain pointer to this local object, so the link is cut before the test
    // ends.
    h.model->collaborators().probe = nullptr;
}

// The controller alone, with the window reduced to what sending and the draft file ask of it:
// its host and the window's services it takes (the run log below).
class SendingAloneHost final : public vaveviv::core::SubmissionHost,
                               public vaveviv::core::Closing,
                               public vaveviv::core::Notices,
                               public vaveviv::core::RequestIds,
                               public vaveviv::core::ConversationState,
                               public vaveviv::core::StatusPass,
                               public vaveviv::core::Composer {
public:
    // Tests set these fields directly to put the controller in a given situation; the overrides
    // below only hand them back.
    bool isClosing = false;
    bool switching = false;
    bool stopping = false;
    bool working = false;
    std::optional<std::string> conversation = std::string("conv-1");
    std::string composer;
    vaveviv::core::AttachmentTokenBar bar;
    // Not owned. It stays null until the rig points it at its own store.
    vaveviv::core::WorkspaceDraftStore* store = nullptr;
    std::vector<Json> runs;
    // Ids of runs from an earlier launch that are still open. Settling moves them out, and
    // reopening puts them back.
    std::vector<std::string> earlierLaunch;
    std::vector<std::string> notices;
    std::vector<std::string> recorded; // ids of the runs the window was given
    int changes = 0;
    int rebuilds = 0;
    int leaving = 0;
    // Mutable because newRequestId() is const. Counting starts at 0 and is raised before use, so
    // the first id is "request-1", which the tests name literally.
    mutable int requestIds = 0;

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    std::string newRequestId() const override { return "request-" + std::to_string(++requestIds); }
    void updateStatus() override { ++changes; }
    std::string composerText() const override { return composer; }
    void setComposerText(const std::string& text) override { composer = text; }
    bool composerHasMarkedText() const override { return false; }
    void focusComposer() override {}
    vaveviv::core::AttachmentTokenBar& attachmentBar() override { return bar; }
    vaveviv::core::WorkspaceDraftStore* draftStore() override { return store; }
    bool holdMemoryDraft() override { return false; }
    bool hasWork() const override { return working; }
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    bool switchingConversation() const override { return switching; }
    bool cancelRequested() const override { return stopping; }
    bool reasoningPending() const override { return false; }
    ExecutionPostureStop postureForInstruction() const override {
        // A fixed posture, so the request sent by the controller must carry "plan".
        return ExecutionPostureStop{ExecutionPostureStop::plan};
    }
    void instructionLeaving() override { ++leaving; }
    void followCurrentInstruction() override {}
    void showRecordedRun(const std::string&) override {}
    void switchPosture(ExecutionPostureStop) override {}
    void undoLastTurn() override {}
    vaveviv::core::WorkspaceNavigation& navigation() override { return navigator; }
    std::vector<std::string> runsShown() const override { return {}; }
    std::vector<std::string> settleEarlierLaunch() override {
        // The exchange returns the ids and leaves the list empty in one step. From then on the
        // controller holds the only copy, which it must hand to reopenEarlierLaunch() if the send
        // comes to nothing.
        return std::exchange(earlierLaunch, {});
    }
    void reopenEarlierLaunch(std::vector<std::string> ids) override { earlierLaunch = ids; }
    void adoptDraftConversation(std::optional<std::string> named) override {
        conversation = std::move(named);
    }

private:
    vaveviv::core::WorkspaceNavigation navigator;
};

// The window's run records as the controller alone sees them: the host's, with what it is
// given recorded and its rebuilds counted.
class SendingAloneRunLog final : public vaveviv::core::RunLog {
public:
    // Keeps only a reference, so the host must outlive the log.
    explicit SendingAloneRunLog(SendingAloneHost& host) : host_(host) {}
    const std::vector<Json>& runs() const override { return host_.runs; }
    // Notes just the id, or an empty string if there is none. The run is not added to runs(),
    // which keeps returning what the test put there.
    void mergeRun(const Json& run) override { host_.recorded.push_back(run.value("id", "")); }
    void rebuildRows() override { ++host_.rebuilds; }

private:
    SendingAloneHost& host_;
};

// The order of the members matters: the store uses the log, the run log uses the host, and the
// controller uses the queue, the host and the run log. Each must be built before its user and
// destroyed after it.
struct SendingAloneRig {
    // Time is simulated, so no test here waits on the real clock.
    vaveviv::core::MainQueue main{vaveviv::core::MainQueue::Time::simulated};
    std::vector<std::string> log;
    vaveviv::testing::MemoryDraftStore drafts{log};
    SendingAloneHost host;
    SendingAloneRunLog runLog{host};
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    // The same host is passed several times, once for each interface the controller asks for; only
    // the run log is a separate object.
    std::shared_ptr<SubmissionController> controller = std::make_shared<SubmissionController>(
        &main, host, host, host, host, host, runLog, host, host);

    SendingAloneRig() {
        host.store = &drafts;
        client->ready = true;
        client->capabilityNames = {"conversations"};
        // Binding comes last, when the store and the client are ready. The number is 1 here, and
        // tests that bind another client pass 2.
        controller->bind(client, 1);
    }
};

TEST(SubmissionAlone, AReplyActsOnlyWhileItsClientIsBoundAndTheControllerAttached) {
    struct Case {
        const char* name;
        std::function<void(SendingAloneRig&)> meanwhile;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SendingAloneRig&) {}, true},
        {"another client bound",
         [](SendingAloneRig& t) {
             t.controller->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
        {"the controller was detached", [](SendingAloneRig& t) { t.controller->detach(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendingAloneRig t;
        t.host.composer = "build it";
        t.controller->submit();
        ASSERT_EQ(t.controller->pendingRequest(), std::optional<std::string>("request-1"));
        // The change happens between sending and the reply, the only stretch in which a reply can
        // lose its receiver.
        c.meanwhile(t);
        // The fake client delivers the reply in all three cases, so any difference below comes
        // from the controller's own decision to act on it or not.
        ASSERT_TRUE(t.client->reply("task.submit", {{"run", runRecord("r1", "queued")}}));
        EXPECT_EQ(t.host.recorded,
                  c.handled ? std::vector<std::string>{"r1"} : std::vector<std::string>{});
        EXPECT_EQ(t.host.composer, c.handled ? "" : "build it");
        // An ignored reply settles nothing. The record has to stay, since the instruction may have
        // been accepted and can still be looked up.
        EXPECT_EQ(t.controller->recoverySubmission().has_value(), !c.handled);
    }
}

TEST(SubmissionAlone,
     AnInstructionIsWrittenToTheDraftFileBeforeItLeavesAndNamesWhatTheWindowHolds) {
    SendingAloneRig t;
    t.host.composer = "build it";
    t.host.bar.add("/work/folder/a.txt");
    t.host.earlierLaunch = {"old-run"};
    t.controller->submit();

    // No reply has been given yet, so the one save is the record written before sending. It names
    // the conversation too, so the draft can be matched to it later.
    ASSERT_EQ(t.drafts.saves.size(), 1u);
    ASSERT_TRUE(t.drafts.saves[0].submission);
    EXPECT_EQ(t.drafts.saves[0].submission->id, "request-1");
    EXPECT_EQ(t.drafts.saves[0].conversation, std::optional<std::string>("conv-1"));
    EXPECT_TRUE(t.host.earlierLaunch.empty()) << "a new message settles the earlier launch";
    // The host is told exactly once that an instruction is leaving.
    EXPECT_EQ(t.host.leaving, 1);
    const auto* sent = t.client->lastSent("task.submit");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->id, "request-1");
    EXPECT_EQ(sent->params["text"], "build it");
    EXPECT_EQ(sent->params["conversation"], "conv-1");
    EXPECT_EQ(sent->params["posture"], "plan");
    EXPECT_EQ(sent->params["attachments"], Json::array({"/work/folder/a.txt"}));
    EXPECT_EQ(t.controller->lastSubmittedRequest(), std::optional<std::string>("request-1"));
}

TEST(SubmissionAlone, AFailedDraftWriteSendsNothingAndGivesTheEarlierLaunchBack) {
    SendingAloneRig t;
    t.drafts.failSaves = WorkspaceDraftError{WorkspaceDraftError::Kind::system, "Disk full."};
    t.host.composer = "build it";
    t.host.earlierLaunch = {"old-run"};
    t.controller->submit();
    EXPECT_TRUE(t.client->sent.empty());
    EXPECT_FALSE(t.controller->pendingRequest());
    EXPECT_FALSE(t.controller->recoverySubmission());
    // Sending a new message would settle the earlier launch, but this one never left, so the host
    // must end up with the same ids as before.
    EXPECT_EQ(t.host.earlierLaunch, std::vector<std::string>{"old-run"});
    EXPECT_TRUE(t.controller->draftSaveFailed());
    EXPECT_EQ(t.host.composer, "build it");
}

TEST(SubmissionAlone, AnUnknownOutcomeBlocksSendingUntilTheLookupSettlesIt) {
    SendingAloneRig t;
    t.host.composer = "build it";
    t.controller->submit();
    // Unlike an error reply, this failure does not say whether the instruction was accepted, so
    // the submission becomes uncertain.
    ASSERT_TRUE(
        t.client->replyFailure("task.submit", vaveviv::core::RuntimeFailure{"lost", true, {}}));
    ASSERT_TRUE(t.controller->uncertainSubmission());
    EXPECT_FALSE(t.controller->canRequestRecovery());

    // The client is still bound and ready, so only the uncertain submission holds this send back.
    t.controller->submit();
    EXPECT_EQ(t.client->sent.size(), 1u) << "nothing more is sent while the outcome is unknown";

    // The lookup asks about the original request id and sends nothing anew, so it cannot run the
    // instruction twice.
    t.controller->reconcileSubmission();
    EXPECT_TRUE(t.controller->checkingSubmission());
    const auto* lookup = t.client->lastSent("task.lookup");
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->params["request"], "request-1");
    // A run that is found counts as a late acceptance: it is recorded, the composer is cleared,
    // and recovery may be requested again.
    ASSERT_TRUE(
        t.client->reply("task.lookup", {{"found", true}, {"run", runRecord("r1", "queued")}}));
    EXPECT_FALSE(t.controller->uncertainSubmission());
    EXPECT_FALSE(t.controller->checkingSubmission());
    EXPECT_EQ(t.host.recorded, std::vector<std::string>{"r1"});
    EXPECT_EQ(t.host.composer, "");
    EXPECT_TRUE(t.controller->canRequestRecovery());
}

TEST(SubmissionAlone, ASideAnswerIsShownOnlyForItsClientAndEndsTheWaitEitherWay) {
    struct Case {
        const char* name;
        std::function<void(SendingAloneRig&)> meanwhile;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](SendingAloneRig&) {}, "It is fine."},
        {"another client bound",
         [](SendingAloneRig& t) {
             t.controller->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendingAloneRig t;
        // The capability is added after binding, so this works only because the controller asks
        // the client when the question is submitted and does not rely on a copy made earlier.
        t.client->capabilityNames.insert("side-query-v1");
        t.host.composer = "/btw is it fine?";
        t.controller->submit();
        ASSERT_EQ(t.controller->sideQuestionPending(), std::optional<std::string>("request-1"));
        ASSERT_EQ(t.controller->sideQuestions().size(), 1u);
        EXPECT_EQ(t.host.composer, "") << "the question left the composer";
        c.meanwhile(t);
        ASSERT_TRUE(t.client->reply("side.query",
                                    {{"conversation", "conv-1"}, {"response", "It is fine."}}));
        // The mark must go even when the client was replaced, as a question left pending would
        // block every later one. The answer itself is stored only for the client that is still
        // bound.
        EXPECT_FALSE(t.controller->sideQuestionPending());
        EXPECT_EQ(t.controller->sideQuestions()[0].answer, c.answer);
    }
}

} // namespace
