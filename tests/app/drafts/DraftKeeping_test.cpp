// ctest-labels: s18
// The window's side of the draft file: writes only on change, retries after a failure, the
// restore at opening, the close guard, and the reconciliation of an instruction whose
// acceptance is unknown.
#include <gtest/gtest.h>

#include "drafts/SubmissionTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WorkspaceDraft;
using vaveviv::core::WorkspaceDraftError;
using vaveviv::core::WorkspaceDraftSubmission;
using vaveviv::testing::runRecord;
using vaveviv::testing::SendHarness;

constexpr std::string_view kCheckingText =
    "Draft restored. Checking whether ZIVI recorded the previous instruction before you can "
    "send again.";

// Fills the fields a restore has to bring back, leaving the submission as the part that varies
// between tests. The path /a.txt is listed twice on purpose, so a restore must reduce three stored
// paths to two.
WorkspaceDraft draftWith(std::optional<WorkspaceDraftSubmission> submission) {
    WorkspaceDraft draft;
    draft.workspace = "/work/folder";
    draft.text = "Add a README";
    draft.submission = std::move(submission);
    draft.conversation = "conv-1";
    draft.conversations = std::map<std::string, std::string>{{"conv-0", "older"}};
    draft.attachments = std::vector<std::string>{"/a.txt", "/b.txt", "/a.txt"};
    return draft;
}

// Follows one window through unchanged, changed, failed and retried saves. The number of stored
// saves is the measure, because saveDraft returns true both when it writes and when it has nothing
// to write.
TEST(WorkspaceWindowDrafts, WritesOnlyWhenSomethingChangedAndRetriesAfterAFailure) {
    SendHarness h;
    h.type("hello");
    EXPECT_TRUE(h.model->submission().saveDraft());
    EXPECT_TRUE(h.model->submission().saveDraft());
    EXPECT_EQ(h.drafts.saves.size(), 1u) << "the second call finds nothing changed";

    // An attachment counts as a change even though the text is the same, so this makes the second
    // write.
    h.attachments.add("/a.txt");
    EXPECT_TRUE(h.model->submission().saveDraft());
    EXPECT_EQ(h.drafts.saves.size(), 2u);

    h.snapshot({}, "conv-9"); // a change of conversation alone
    EXPECT_TRUE(h.model->submission().saveDraft());
    EXPECT_EQ(h.drafts.saves.size(), 2u);

    // The failure is set before new text is typed: without a change saveDraft would have nothing
    // to write and would never meet the error.
    h.drafts.failSaves = WorkspaceDraftError::invalid();
    h.type("hello again");
    EXPECT_FALSE(h.model->submission().saveDraft());
    EXPECT_TRUE(h.model->submission().draftSaveFailed());
    EXPECT_EQ(h.notice(), "Draft could not be saved. The saved draft is invalid or belongs to "
                          "another workspace. Keep this window open and copy your text before "
                          "quitting.");
    EXPECT_EQ(h.status().composer.hint, "Draft not saved · keep this window open");
    EXPECT_FALSE(h.model->submission().prepareToClose())
        << "a window whose draft cannot be written stays";

    // The text is the same as at the failed attempt, so a comparison of content alone could skip
    // the write and lose it. The remembered failure forces one. The count goes from 2 to 3, which
    // also shows that the failed attempt was not stored.
    h.drafts.failSaves.reset();
    EXPECT_TRUE(h.model->submission().saveDraft()) << "nothing changed, but the last write failed";
    EXPECT_EQ(h.drafts.saves.size(), 3u);
    EXPECT_FALSE(h.model->submission().draftSaveFailed());
    EXPECT_EQ(h.drafts.saves.back().text, "hello again");
    // The text is saved in two places, as the current draft and under the conversation that is
    // current, here conv-9 from the snapshot above.
    EXPECT_EQ(h.drafts.saves.back().conversations.at("conv-9"), "hello again");
}

// Traced on the fake clock: "h" is scheduled at 0 ms and "he" at 200 ms. Nothing is written at 400
// ms, so the second schedule has replaced the first, and the one save is there at 500 ms with the
// later text. Time moves only through advanceBy, so the test doesn't wait.
TEST(WorkspaceWindowDrafts, TheDebouncedSaveWaitsForTheLastKeystroke) {
    SendHarness h;
    h.type("h");
    h.model->submission().scheduleDraftSave();
    h.main.advanceBy(std::chrono::milliseconds(200));
    h.type("he");
    h.model->submission().scheduleDraftSave();
    h.main.advanceBy(std::chrono::milliseconds(200));
    EXPECT_TRUE(h.drafts.saves.empty());
    h.main.advanceBy(std::chrono::milliseconds(100));
    ASSERT_EQ(h.drafts.saves.size(), 1u);
    EXPECT_EQ(h.drafts.saves[0].text, "he");
}

// With no submission on record there is nothing to ask the engine about, so text, conversation and
// attachments come back at once and no doubt is left over.
TEST(WorkspaceWindowDrafts, RestoreWithoutASubmissionRestoresEverythingOnce) {
    SendHarness h;
    h.drafts.stored = draftWith(std::nullopt);
    h.model->submission().restoreDraft();
    EXPECT_EQ(h.view.composer, "Add a README");
    EXPECT_EQ(h.model->conversations().currentConversation(), "conv-1");
    EXPECT_EQ(h.attachments.urls(), (std::vector<std::string>{"/a.txt", "/b.txt"}))
        << "a path stored twice comes back once";
    EXPECT_EQ(h.notice(), "Draft restored. Review it when you’re ready to send.");
    EXPECT_FALSE(h.model->submission().uncertainSubmission());
    // The restored content becomes the baseline for later comparisons. Otherwise opening a window
    // would at once rewrite the file it had just read.
    EXPECT_TRUE(h.model->submission().saveDraft());
    EXPECT_TRUE(h.drafts.saves.empty()) << "what was restored counts as saved";
}

// Having no file is normal and stays silent. A file that can't be read gives a notice with the
// error's message and the file's path, and leaves the text already typed alone.
TEST(WorkspaceWindowDrafts, RestoreOfNothingOrOfAnUnreadableFile) {
    SendHarness none;
    none.model->submission().restoreDraft();
    EXPECT_FALSE(none.model->presentation().noticeVisible);
    EXPECT_EQ(none.view.composer, "");

    SendHarness bad;
    bad.type("kept");
    bad.drafts.failLoad = WorkspaceDraftError::tooLarge();
    bad.model->submission().restoreDraft();
    EXPECT_EQ(bad.notice(),
              "Could not restore the saved draft: " + WorkspaceDraftError::tooLarge().message +
                  " The saved file is retained at " + bad.drafts.file() + ".");
    EXPECT_EQ(bad.view.composer, "kept");
}

constexpr std::string_view kEarlierConversationGone =
    "Reconnected to a new engine. The earlier conversation could not be restored; your files are "
    "unchanged.";

// Snapshots cause these writes without a call to saveDraft from the test. A record is written when
// the list of shown run ids changes, even though the composer is empty.
TEST(WorkspaceWindowDrafts, TheRunsShownAreRecordedForTheNextLaunch) {
    SendHarness h;
    h.connect();
    EXPECT_TRUE(h.drafts.saves.empty()) << "no turn yet, nothing to record";

    h.snapshot({runRecord("r1", "completed")});
    ASSERT_EQ(h.drafts.saves.size(), 1u) << "written after the turn, not at quit";
    EXPECT_EQ(h.drafts.saves.back().shownRuns, std::vector<std::string>{"r1"});
    EXPECT_EQ(h.drafts.saves.back().text, "");

    // The comparison is by list of runs: r1 again leaves the count at 1, while adding r2 rewrites
    // the whole list as r1, r2.
    h.snapshot({runRecord("r1", "completed")});
    EXPECT_EQ(h.drafts.saves.size(), 1u) << "the same runs are not written again";
    h.snapshot({runRecord("r1", "completed"), runRecord("r2", "running")});
    EXPECT_EQ(h.drafts.saves.back().shownRuns, (std::vector<std::string>{"r1", "r2"}));
}

// The notice is due only if runs were recorded and none of them is among the engine's runs. With
// r1 recorded, an engine showing nothing or only r9 leads to the notice; an engine showing r1 does
// not.
TEST(WorkspaceWindowDrafts, ARelaunchSaysOnceWhenTheEngineDoesNotKnowTheEarlierConversation) {
    struct Case {
        const char* name;
        // Empty means that no draft file is stored for the case at all, not a file with an empty
        // list.
        std::optional<std::vector<std::string>> recorded; // the draft file's shown runs
        std::vector<Json> engineRuns; // the new engine's first snapshot
        bool told;
    };
    const std::vector<Case> cases = {
        {"recorded, and the engine knows none of it", std::vector<std::string>{"r1"}, {}, true},
        {"recorded, and the engine has only runs of its own",
         std::vector<std::string>{"r1"},
         {runRecord("r9", "completed")},
         true},
        {"no record", std::nullopt, {}, false},
        {"recorded, and the engine knows the conversation",
         std::vector<std::string>{"r1"},
         {runRecord("r1", "completed")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendHarness h;
        if (c.recorded) {
            // This draft has no text and no submission, only a conversation and its runs. Such a
            // record must not bring up the restore notice or select conv-1.
            WorkspaceDraft draft;
            draft.workspace = "/work/folder";
            draft.conversation = "conv-1";
            draft.shownRuns = c.recorded;
            h.drafts.stored = draft;
        }
        h.model->submission().restoreDraft();
        EXPECT_FALSE(h.model->presentation().noticeVisible) << "no draft to speak of";
        EXPECT_FALSE(h.model->conversations().currentConversation())
            << "the runs alone restore no conversation";

        // The loss can be told only once the engine has shown its runs and is connected, so the
        // notice is checked after both steps.
        h.snapshot(c.engineRuns);
        h.client->connect({"conversations"});
        EXPECT_EQ(h.model->presentation().noticeVisible, c.told);
        if (c.told) {
            EXPECT_EQ(h.notice(), kEarlierConversationGone);
        }
        // The earlier runs are held in the transcript exactly in the cases where the user was
        // told.
        EXPECT_EQ(h.model->transcript().earlierLaunchRuns().empty(), !c.told);

        // Connecting again after the dismissal shows that the notice belongs to the relaunch and
        // not to each connection.
        h.model->status().dismissNotice();
        h.client->connect({"conversations"});
        EXPECT_FALSE(h.model->presentation().noticeVisible) << "said once";
        if (!c.told) continue;

        // Typing makes a change, so that the save below really writes and its list of runs can be
        // examined.
        h.type("draft");
        ASSERT_TRUE(h.model->submission().saveDraft());
        // Kept for the next launch until a new message, unless this engine shows runs of its own.
        const auto kept = c.engineRuns.empty() ? *c.recorded : std::vector<std::string>{"r9"};
        EXPECT_EQ(h.drafts.saves.back().shownRuns, kept);
        // Sending starts new work in this engine and ends the hold on the earlier runs. The saved
        // list is then empty where the engine showed nothing, and not empty where it showed r9.
        h.send("a new message");
        EXPECT_TRUE(h.model->transcript().earlierLaunchRuns().empty());
        ASSERT_FALSE(h.drafts.saves.empty());
        EXPECT_EQ(h.drafts.saves.back().shownRuns.empty(), c.engineRuns.empty())
            << "the record now follows what this engine shows";
    }
}

// Until the engine answers, the window can't know whether the earlier instruction was accepted.
// Sending stays blocked for that time, since sending the same text again could run it twice.
TEST(WorkspaceWindowDrafts, ARestoredSubmissionBlocksSendingAndIsLookedUpOnceOnConnect) {
    const WorkspaceDraftSubmission record{"request-old", "Add a README", false};
    SendHarness h;
    h.drafts.stored = draftWith(record);
    h.model->submission().restoreDraft();
    EXPECT_EQ(h.notice(), kCheckingText);
    EXPECT_EQ(h.model->submission().uncertainSubmission(), record);
    EXPECT_EQ(h.model->submission().recoverySubmission(), record);

    h.client->connect({"conversations"});
    ASSERT_EQ(h.client->count("task.lookup"), 1u);
    EXPECT_EQ(h.client->lastSent("task.lookup")->params, (Json{{"request", "request-old"}}));
    EXPECT_TRUE(h.model->submission().checkingSubmission());
    EXPECT_EQ(h.status().reconnect.title, "Checking…");
    EXPECT_FALSE(h.status().reconnect.enabled);
    // The connection has already started a lookup, so asking again before its reply must not add a
    // second request.
    h.model->submission().reconcileSubmission();
    EXPECT_EQ(h.client->count("task.lookup"), 1u) << "one lookup at a time";
    h.model->status().dismissNotice();
    EXPECT_TRUE(h.model->presentation().noticeVisible) << "kept while unconfirmed";
    // The harness tries to send the very text that is in doubt; no task.submit may leave the
    // window.
    h.send("Add a README");
    EXPECT_EQ(h.client->count("task.submit"), 0u);
}

// Each case restores the same uncertain record, connects so that a lookup goes out, types a text
// and then delivers one outcome. An answer from the engine settles the record either way; a
// failure leaves it for another try.
TEST(WorkspaceWindowDrafts, ALookupSettlesTheRecord) {
    enum class Reply { found, notFound, foundWithoutRun, failedWhileReady, failedDisconnected };
    struct Case {
        const char* name;
        Reply reply;
        // Says that the composer's text must survive even if the engine did record the instruction
        // and the two texts are equal.
        bool preservesDraft;
        std::string composer; // typed before the reply
        std::string notice;
        // True when the record is gone afterwards and sending is possible again.
        bool settled;
        std::string composerAfter;
    };
    const std::string recorded =
        "ZIVI recorded the instruction. Its recovered state is shown below; it was not "
        "resubmitted.";
    const std::string absent = "ZIVI has no acceptance record for that instruction. Review your "
                               "draft and send it when ready.";
    const std::string retry = "Could not confirm the instruction yet. Choose Check Status to "
                              "retry. Your draft is preserved and nothing will be resubmitted.";
    // The composer is emptied only when its text is the recorded instruction. In the first row "
    // Add a README " still matches despite the outer spaces and is cleared; in the second the
    // added exclamation mark makes it a new text, which stays.
    const std::vector<Case> cases = {
        {"found", Reply::found, false, " Add a README ", recorded, true, ""},
        {"found, text edited", Reply::found, false, "Add a README!", recorded, true,
         "Add a README!"},
        {"found, preserving the draft", Reply::found, true, "Add a README", recorded, true,
         "Add a README"},
        {"not found", Reply::notFound, false, "Add a README", absent, true, "Add a README"},
        {"found without a run", Reply::foundWithoutRun, false, "Add a README", absent, true,
         "Add a README"},
        {"failure while ready", Reply::failedWhileReady, false, "Add a README", retry, false,
         "Add a README"},
        {"failure disconnected", Reply::failedDisconnected, false, "Add a README",
         "Disconnected · Connection closed.", false, "Add a README"},
    };
    for (const auto& c : cases) {
        SendHarness h;
        // The flag is left empty when it isn't wanted, so these rows also cover a record that
        // lacks it.
        h.drafts.stored = draftWith(WorkspaceDraftSubmission{
            "request-old", "Add a README", c.preservesDraft ? std::optional(true) : std::nullopt});
        h.model->submission().restoreDraft();
        h.client->connect({"conversations"});
        h.type(c.composer);
        switch (c.reply) {
        case Reply::found:
            // The run in the reply goes into the transcript, which is why this is the one outcome
            // with a run shown afterwards.
            h.client->reply("task.lookup",
                            {{"found", true}, {"run", runRecord("run-1", "completed")}});
            break;
        case Reply::notFound: h.client->reply("task.lookup", {{"found", false}}); break;
        // A reply that says found but brings no run is treated like not found: there is no state
        // to show, so the text stays and can be sent.
        case Reply::foundWithoutRun: h.client->reply("task.lookup", {{"found", true}}); break;
        case Reply::failedWhileReady: h.client->replyError("task.lookup", "busy"); break;
        // No reply comes here; the connection itself fails. The check must still end, or the
        // window would remain in its checking state, and the notice is the connection's text
        // instead of the advice to retry.
        case Reply::failedDisconnected: h.client->fail("Disconnected · Connection closed."); break;
        }
        EXPECT_EQ(h.notice(), c.notice) << c.name;
        EXPECT_FALSE(h.model->submission().checkingSubmission()) << c.name;
        EXPECT_EQ(!h.model->submission().uncertainSubmission(), c.settled) << c.name;
        EXPECT_EQ(h.view.composer, c.composerAfter) << c.name;
        EXPECT_EQ(h.model->transcript().runs().size(), c.reply == Reply::found ? 1u : 0u) << c.name;
        if (c.settled) {
            ASSERT_FALSE(h.drafts.saves.empty()) << c.name;
            EXPECT_FALSE(h.drafts.saves.back().submission) << c.name << ": record dropped";
            // With the record settled, sending depends on the text alone: disabled where the
            // composer was cleared, enabled where text remains.
            EXPECT_EQ(h.status().composer.sendEnabled, !h.view.composer.empty()) << c.name;
        }
    }
}

// An error reply keeps the record but ends the check, so the reconnect button turns into Check
// Status and a second lookup is allowed.
TEST(WorkspaceWindowDrafts, CheckStatusRetriesAFailedLookupAndANewSendGetsANewId) {
    SendHarness h;
    h.drafts.stored = draftWith(WorkspaceDraftSubmission{"request-old", "Add a README", {}});
    h.model->submission().restoreDraft();
    h.client->connect({"conversations"});
    h.client->replyError("task.lookup", "busy");
    EXPECT_EQ(h.status().reconnect.title, "Check Status");
    EXPECT_FALSE(h.status().reconnect.hidden);
    h.model->submission().reconcileSubmission(); // what Check Status leads to
    EXPECT_EQ(h.client->count("task.lookup"), 2u);
    h.client->reply("task.lookup", {{"found", false}});
    // The restored text is still in the composer, and the not-found reply has lifted the block, so
    // this sends it.
    h.model->submission().submit();
    ASSERT_EQ(h.client->count("task.submit"), 1u);
    // The new send is a request of its own. Reusing the old id would tie it to the record that was
    // just settled.
    EXPECT_NE(h.client->lastSent("task.submit")->id, "request-old");
}

TEST(WorkspaceWindowDrafts, ALateLookupForAnotherRecordOrWhileClosingIsIgnored) {
    SendHarness h;
    h.drafts.stored = draftWith(WorkspaceDraftSubmission{"request-old", "Add a README", {}});
    h.model->submission().restoreDraft();
    h.client->connect({"conversations"});
    // Closing begins while the lookup is still out. The reply that follows would normally settle
    // the record, but now neither the record nor the checking state may change.
    h.model->setClosing();
    h.client->reply("task.lookup", {{"found", false}});
    EXPECT_TRUE(h.model->submission().uncertainSubmission());
    EXPECT_TRUE(h.model->submission().checkingSubmission());
}

// Each of the three flags is set alone in one row, and each is enough to refuse the close. Only
// the row with all three false lets the window go.
TEST(WorkspaceWindowDrafts, ClosingIsRefusedWhileMemoryIsUnsaved) {
    struct Case {
        vaveviv::core::ConversationMemoryWork state;
        bool closes;
    };
    const std::vector<Case> cases = {
        {{false, false, false}, true},
        {{true, false, false}, false},
        {{false, true, false}, false},
        {{false, false, true}, false},
    };
    for (const auto& c : cases) {
        SendHarness h;
        vaveviv::testing::FakeMemoryWindow memory;
        memory.current = c.state;
        // The model is given a plain pointer to a local object. The memory window is declared
        // after the harness and so is destroyed first, which is why the pointer is cleared at the
        // end of each round.
        h.model->collaborators().memoryWindow = &memory;
        EXPECT_EQ(h.model->submission().prepareToClose(), c.closes);
        // A refusal also brings up the memory window once, so the user can get at the unsaved
        // text; a permitted close doesn't present it.
        EXPECT_EQ(memory.presented, c.closes ? 0 : 1);
        if (!c.closes) {
            EXPECT_EQ(h.notice(), "Save or discard your memory draft before closing this "
                                  "workspace. You can copy it first.");
        }
        h.model->collaborators().memoryWindow = nullptr;
    }
}

} // namespace
