// ctest-labels: s20
// Conversations in the navigator: the list's pages, switches that the engine's recorded state
// must confirm, one unsent draft per conversation, and deletion.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/window/RunControl.hpp"
#include "conversations/ConversationsTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using Model = core::WorkspaceWindowModel;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

// Saves what it is given, or fails with the text it holds.
struct RecordingDraftStore final : core::WorkspaceDraftStore {
    RecordingDraftStore() : core::WorkspaceDraftStore("/work/folder", "/nonexistent") {}
    // While unset, saves succeed. Tests may set it midway, so that earlier saves pass and later
    // ones fail.
    std::optional<std::string> failure;
    std::vector<std::map<std::string, std::string>> saved;
    // Only the drafts per conversation are kept. A failed save records nothing, so the last entry
    // of saved is always the last one that succeeded.
    core::DraftResult<void> save(const std::string&,
                                 const std::optional<core::WorkspaceDraftSubmission>&,
                                 const std::optional<std::string>&,
                                 const std::map<std::string, std::string>& conversations,
                                 const std::vector<std::string>&,
                                 const std::vector<std::string>&) override {
        if (failure) return std::unexpected(core::WorkspaceDraftError{{}, *failure});
        saved.push_back(conversations);
        return {};
    }
};

// Each test starts connected with both capabilities, with c1 current and no runs, which is a state
// where switching is allowed.
struct Conversations : ::testing::Test {
    WindowHarness h;
    RecordingDraftStore drafts;
    void SetUp() override {
        h.model->collaborators().draftStore = &drafts;
        // Fixed texts keep the rows independent of the clock and the time zone.
        h.model->conversations().setConversationTimeFormat(
            {[](double) { return std::string("date"); },
             [](double) { return std::string("time"); }});
        h.connect({"conversations", "conversation-delete-v1"});
        h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
        // Forgets what the setup itself triggered, so navigation counts in a test start at zero.
        h.navigation.calls.clear();
    }
    // A hidden notice reads as empty, whatever text the presentation may still hold.
    std::string notice() const {
        return h.model->presentation().noticeVisible ? h.model->presentation().notice : "";
    }
    std::size_t sentCount(const std::string& method) const {
        const auto methods = h.client->methods();
        return static_cast<std::size_t>(std::ranges::count(methods, method));
    }
    // The engine's side of a switch: its reply, the snapshot it then records, and the
    // completion of the snapshot request.
    void engineSwitches(const std::string& method, const std::string& to,
                        const std::string& recorded) {
        // The order matters: the reply sets the conversation to expect, the snapshot makes it
        // current, and the completed request compares the two and ends the switch. A failed ASSERT
        // here leaves only this helper, not the test that called it.
        ASSERT_TRUE(h.client->reply(method, {{"conversation", to}}));
        h.snapshot({{"conversation", recorded}, {"runs", Json::array()}});
        h.client->completeSnapshots();
    }
    // Requests the list and answers at once; more tells the model whether earlier conversations
    // remain.
    void list(Json conversations, bool more = false) {
        h.model->conversations().loadConversations(false);
        ASSERT_TRUE(h.client->reply("conversation.list",
                                    {{"conversations", std::move(conversations)}, {"more", more}}));
    }
};

TEST_F(Conversations, ASwitchIsRefusedWhileWorkRuns) {
    h.event("run.state", runRecord("r1", "running"));
    EXPECT_FALSE(h.model->conversations().conversationListState().canSwitch);
    h.model->conversations().newConversation();
    h.model->conversations().switchConversation("c2", false);
    h.model->conversations().switchConversation("c2", true);
    // The counts are unsigned, so a sum of zero means that none of the three requests was sent.
    EXPECT_EQ(sentCount("conversation.create") + sentCount("conversation.select") +
                  sentCount("conversation.delete"),
              0u);
    EXPECT_FALSE(h.model->conversations().switchingConversation());

    // The same run r1 now ends, which alone lifts the refusal.
    h.event("run.state", runRecord("r1", "completed"));
    EXPECT_TRUE(h.model->conversations().conversationListState().canSwitch);
    h.model->conversations().newConversation();
    EXPECT_EQ(sentCount("conversation.create"), 1u);
    EXPECT_TRUE(h.model->conversations().switchingConversation());
    // The first create is still unanswered, so this call is dropped and the count stays at 1.
    h.model->conversations().newConversation();
    EXPECT_EQ(sentCount("conversation.create"), 1u) << "one switch at a time";
}

TEST_F(Conversations, ADraftThatCannotBeSavedStopsTheSwitch) {
    h.view.composer = "unsaved words";
    // The switch saves the drafts before it asks the engine. A failing store therefore stops it
    // with nothing sent, and the user's words stay with the conversation they belong to.
    drafts.failure = "The disk is full.";
    h.model->conversations().switchConversation("c2", false);
    EXPECT_EQ(sentCount("conversation.select"), 0u);
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    EXPECT_NE(notice().find("The disk is full."), std::string::npos) << notice();
}

TEST_F(Conversations, EachConversationKeepsItsUnsentDraft) {
    h.view.composer = "draft of one";
    // A baseline, because the setup may already have reset the walkthrough; only the difference of
    // one is checked.
    const int resets = h.walkthrough.resets;
    h.model->conversations().newConversation();
    EXPECT_TRUE(h.model->conversations().switchingConversation());
    // A snapshot still naming the conversation being left is not taken.
    ASSERT_TRUE(h.client->reply("conversation.create", {{"conversation", "c2"}}));
    // The reply only records what to expect. c1 stays current until a snapshot names c2.
    EXPECT_EQ(h.model->conversations().expectedConversation(), "c2");
    EXPECT_TRUE(h.client->snapshotWaiters.back().afterPending);
    h.snapshot({{"conversation", "c1"}, {"runs", {runRecord("old", "completed")}}});
    EXPECT_EQ(h.model->conversations().currentConversation(), "c1");
    h.snapshot({{"conversation", "c2"}, {"runs", Json::array()}});
    h.client->completeSnapshots();
    EXPECT_EQ(h.model->conversations().currentConversation(), "c2");
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    // c2 has no draft yet, so the composer is emptied, and the text typed in c1 is kept under c1.
    EXPECT_EQ(h.view.composer, "");
    EXPECT_EQ(h.model->submission().draftByConversation().at("c1"), "draft of one");
    EXPECT_EQ(h.walkthrough.resets, resets + 1);
    EXPECT_EQ(h.navigation.count("loadConversations"), 1);
    EXPECT_EQ(h.navigation.count("refreshNavigation"), 1);

    h.view.composer = "draft of two";
    h.model->conversations().switchConversation("c1", false);
    // The request names only the conversation to go to; the one being left is not sent.
    EXPECT_EQ(h.client->sent.back().params, (Json{{"id", "c1"}}));
    engineSwitches("conversation.select", "c1", "c1");
    EXPECT_EQ(h.view.composer, "draft of one");
    EXPECT_EQ(h.model->submission().draftByConversation().at("c2"), "draft of two");
    ASSERT_FALSE(drafts.saved.empty());
    // Both drafts are in the saved map although c1 is current again: putting a draft back into the
    // composer does not take it out of the map.
    EXPECT_EQ(drafts.saved.back(),
              (std::map<std::string, std::string>{{"c1", "draft of one"}, {"c2", "draft of two"}}));
}

// A draft file with drafts per conversation but none current, as a window may open with.
struct StoredDrafts final : core::WorkspaceDraftStore {
    StoredDrafts() : core::WorkspaceDraftStore("/work/folder", "/nonexistent") {}
    std::map<std::string, std::string> conversations;
    // Sets only the workspace and the drafts per conversation, leaving the other fields of the
    // draft at their defaults, so nothing marks one conversation's text as current.
    core::DraftResult<std::optional<core::WorkspaceDraft>> load() const override {
        core::WorkspaceDraft draft;
        draft.workspace = "/work/folder";
        draft.conversations = conversations;
        return draft;
    }
    core::DraftResult<void> save(const std::string&,
                                 const std::optional<core::WorkspaceDraftSubmission>&,
                                 const std::optional<std::string>&,
                                 const std::map<std::string, std::string>&,
                                 const std::vector<std::string>&,
                                 const std::vector<std::string>&) override {
        // Reports success and discards what it is given, so the stored drafts of a case stay as
        // the case set them.
        return {};
    }
};

TEST(ConversationAdoption, TextTypedBeforeAnyConversationGoesToTheFirstUnlessItHasADraft) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        std::string composer;
    };
    // Only a draft that is not empty and belongs to c1 beats the typed text. A stored "" for c1
    // counts as no draft, and a draft for c9 has no bearing on c1, so both leave "typed early" in
    // place; "kept" replaces it.
    const Case cases[] = {
        {"no draft", {}, "typed early"},
        {"an empty draft", {{"c1", ""}}, "typed early"},
        {"another conversation's draft", {{"c9", "elsewhere"}}, "typed early"},
        {"its own draft", {{"c1", "kept"}}, "kept"},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        StoredDrafts drafts;
        drafts.conversations = c.stored;
        h.model->collaborators().draftStore = &drafts;
        // The order is that of a window opening: stored drafts are read, text is typed while no
        // conversation is current, and then the first snapshot names c1.
        h.model->submission().restoreDraft();
        h.view.composer = "typed early";
        h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
        EXPECT_EQ(h.model->conversations().currentConversation(), "c1") << c.name;
        EXPECT_EQ(h.view.composer, c.composer) << c.name;
        // The map must agree with the composer, also where the typed text has just been handed to
        // c1.
        EXPECT_EQ(h.model->submission().draftByConversation().at("c1"), c.composer) << c.name;
        // The collaborators hold a plain pointer, and drafts is destroyed before h because it was
        // declared after it. Clearing the pointer keeps the model from reaching a store that is
        // gone.
        h.model->collaborators().draftStore = nullptr;
    }
}

TEST_F(Conversations, ASnapshotNamingAnotherConversationFailsTheClient) {
    h.model->conversations().switchConversation("c2", false);
    ASSERT_TRUE(h.client->reply("conversation.select", {{"conversation", "c2"}}));
    // c3 is neither the conversation being left (c1) nor the one the reply promised (c2).
    h.snapshot({{"conversation", "c3"}, {"runs", Json::array()}});
    EXPECT_EQ(h.model->conversations().currentConversation(), "c1")
        << "the other conversation is not adopted";
    // When the snapshot request completes, c1 is still current while c2 was expected. The model
    // cannot tell which conversation the engine is in, so it closes the client instead of carrying
    // on.
    h.client->completeSnapshots();
    EXPECT_TRUE(h.client->isClosed);
    EXPECT_EQ(h.model->connection(), vaveviv::core::RunControl::kConnectionClosed);
    EXPECT_EQ(notice(), core::ConversationsModel::kConversationUnconfirmed);
    EXPECT_FALSE(h.model->conversations().switchingConversation());
    EXPECT_EQ(h.model->conversations().expectedConversation(), std::nullopt);
    // The list is reloaded only after a confirmed switch.
    EXPECT_EQ(h.navigation.count("loadConversations"), 0);
}

TEST_F(Conversations, ALostConnectionEndsTheSwitch) {
    h.model->conversations().switchConversation("c2", false);
    // The select request is still unanswered here, so the failure reaches the model while the
    // switch is waiting for its first reply.
    h.client->fail("Disconnected · Connection closed.");
    EXPECT_FALSE(h.model->conversations().switchingConversation())
        << "a lost connection ends the switch";
    EXPECT_EQ(h.model->conversations().currentConversation(), "c1");
    EXPECT_EQ(h.client->snapshots, 0) << "the failed reply asked for nothing";
}

TEST_F(Conversations, DeletingAnotherConversationKeepsTheCurrentOneAndItsDraft) {
    // The sheet takes its title from the loaded list, so the list has to come before the sheet is
    // asked for.
    list({{{"id", "c1"}, {"title", "Current"}, {"updatedAt", 2}},
          {{"id", "c2"}, {"title", "Other <b>"}, {"updatedAt", 1}}});
    const auto sheet = h.model->conversations().deleteConversationSheet("c2");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message, "Delete conversation?");
    // The title is quoted as it stands, with "<b>" kept as plain text.
    EXPECT_EQ(sheet->informative,
              "\u201COther <b>\u201D will be removed from the sidebar and its draft discarded. "
              "Project files and saved checkpoints are kept.\n\nYour current conversation will "
              "stay open.");
    // The expected ending is 29 characters long, so the text is cut at its size minus 29 to
    // compare only the tail. Deleting the current conversation ends with this sentence instead of
    // the promise that it stays open.
    EXPECT_EQ(h.model->conversations().deleteConversationSheet("c1")->informative.substr(
                  h.model->conversations().deleteConversationSheet("c1")->informative.size() - 29),
              "A new conversation will open.");
    // An id that is not in the loaded list gives no sheet.
    EXPECT_FALSE(h.model->conversations().deleteConversationSheet("unknown"));

    h.view.composer = "still mine";
    // The second argument turns the switch into a deletion of the named conversation; the rest of
    // the path is that of a switch.
    h.model->conversations().switchConversation("c2", true);
    EXPECT_EQ(h.client->sent.back().method, "conversation.delete");
    EXPECT_EQ(h.client->sent.back().params, (Json{{"id", "c2"}}));
    // The reply names the conversation that is current after the deletion, not the deleted one.
    // Here it is c1 again, and a snapshot still has to confirm it.
    ASSERT_TRUE(h.client->reply("conversation.delete", {{"conversation", "c1"}}));
    EXPECT_EQ(notice(), "") << "told only once the drafts are saved";
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    h.client->completeSnapshots();
    EXPECT_EQ(notice(), core::ConversationsModel::kConversationDeleted);
    EXPECT_EQ(h.view.composer, "still mine");
    // Only c1 has an entry: its text was kept through the deletion, and c2 has none.
    EXPECT_EQ(h.model->submission().draftByConversation(),
              (std::map<std::string, std::string>{{"c1", "still mine"}}));
}

TEST_F(Conversations, DeletingWhenTheDraftsCannotBeSavedSaysNothingOfSuccess) {
    list({{{"id", "c1"}}, {{"id", "c2"}}});
    h.model->conversations().switchConversation("c2", true);
    ASSERT_TRUE(h.client->reply("conversation.delete", {{"conversation", "c1"}}));
    // Set only now, so the save made before the request has passed and a save after the reply is
    // the one that fails. The conversation is gone in the engine by then, but the success notice
    // is withheld because the drafts were not written.
    drafts.failure = "The disk is full.";
    h.snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    h.client->completeSnapshots();
    EXPECT_NE(notice(), core::ConversationsModel::kConversationDeleted);
    // The failed save must not leave the switch open, since an open switch blocks further ones.
    EXPECT_FALSE(h.model->conversations().switchingConversation());
}

TEST_F(Conversations, DeletingTheCurrentConversationEmptiesTheComposer) {
    list({{{"id", "c1"}}, {{"id", "c2"}}});
    h.view.composer = "goes away";
    h.model->conversations().switchConversation("c1", true);
    ASSERT_TRUE(h.client->reply("conversation.delete", {{"conversation", "c3"}}));
    // The text is cleared at the reply, before any snapshot names c3. Otherwise the adoption could
    // carry the deleted conversation's words over to the new one.
    EXPECT_EQ(h.view.composer, "");
    h.snapshot({{"conversation", "c3"}, {"runs", Json::array()}});
    h.client->completeSnapshots();
    EXPECT_EQ(h.model->conversations().currentConversation(), "c3");
    // The deleted conversation must not come back as a draft entry either.
    EXPECT_FALSE(h.model->submission().draftByConversation().contains("c1"));
    EXPECT_EQ(notice(), core::ConversationsModel::kConversationDeleted);
}

TEST_F(Conversations, PagesMoveByAHundredAndAFailedPageKeepsTheList) {
    list({{{"id", "c1"}, {"title", "First"}}, {{"id", "c2"}}}, true);
    EXPECT_EQ(h.client->sent.back().params, (Json{{"offset", 0}}));
    auto state = h.model->conversations().conversationListState();
    EXPECT_TRUE(state.hasEarlier);
    EXPECT_FALSE(state.hasLatest);
    EXPECT_EQ(state.selected, "c1");
    EXPECT_EQ(state.chatTitle, "First");
    EXPECT_TRUE(state.supportsDeletion);

    h.model->conversations().loadConversations(true);
    // The step is fixed and does not depend on the rows received: the first page held two, and the
    // next offset is still 0 + 100.
    EXPECT_EQ(h.client->sent.back().params, (Json{{"offset", 100}}));
    ASSERT_TRUE(h.client->reply("conversation.list", {{"conversations", {{{"id", "c9"}}}}}));
    state = h.model->conversations().conversationListState();
    EXPECT_FALSE(state.hasEarlier) << "no `more`";
    // The page now shown starts at offset 100, so there are later conversations to go back to.
    EXPECT_TRUE(state.hasLatest);
    // The current conversation c1 is not on this page, which holds only c9, so its title is not
    // known and the fallback is shown.
    EXPECT_EQ(state.chatTitle, "New conversation");

    // Two loads are outstanding at once, and the second makes the first one stale. The first
    // failure below answers the stale load and is dropped without a message; the second answers
    // the newest and is reported.
    h.model->conversations().loadConversations(true);
    h.model->conversations().loadConversations(false);
    ASSERT_TRUE(h.client->replyFailure("conversation.list", "late")) << "superseded";
    ASSERT_TRUE(h.client->replyFailure("conversation.list", "No list."));
    EXPECT_EQ(h.navigation.count("conversationListFailed late"), 0);
    EXPECT_EQ(h.navigation.count("conversationListFailed No list."), 1);
    // The offset moves only with a page that arrived, so after two failures it is still 100 and
    // the list still holds its one row.
    EXPECT_EQ(h.model->conversations().conversationOffset(), 100);
    EXPECT_EQ(h.model->conversations().conversationList().size(), 1u);
}

TEST(ConversationLoading, NeedsTheConversationsCapability) {
    WindowHarness h;
    h.connect({});
    h.model->conversations().loadConversations(false);
    // Connecting may send requests of its own, so it is enough that none of them asks for the
    // list.
    EXPECT_TRUE(h.client->sent.empty() ||
                std::ranges::count(h.client->methods(), "conversation.list") == 0);
}

// --- The conversations alone, in a fake window -----------------------------------------------

using vaveviv::testing::FakeConversationWindow;
using vaveviv::testing::FakeWorkspaceClient;

TEST(ConversationsAlone, AListReplyActsOnlyWhileItIsTheNewestAndItsClientAndWindowStand) {
    struct Case {
        const char* name;
        std::function<void(FakeConversationWindow&)> meanwhile;
        bool shown;
    };
    // Each change is made between the request and its reply. The first case changes nothing and
    // shows that the reply would otherwise be taken.
    const std::vector<Case> cases = {
        {"nothing changed", [](FakeConversationWindow&) {}, true},
        {"another client bound",
         [](FakeConversationWindow& w) { w.bind(std::make_shared<FakeWorkspaceClient>(), 2); },
         false},
        {"the window is closing", [](FakeConversationWindow& w) { w.isClosing = true; }, false},
        {"the window was torn down", [](FakeConversationWindow& w) { w.isDisposed = true; }, false},
        {"the window detached it", [](FakeConversationWindow& w) { w.detach(); }, false},
        {"its replies were dropped",
         [](FakeConversationWindow& w) { w.conversationsModel->dropListReplies(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConversationWindow w;
        w.conversationsModel->setConversationTimeFormat(
            {[](double) { return std::string("date"); },
             [](double) { return std::string("time"); }});
        w.conversationsModel->loadConversations(false);
        c.meanwhile(w);
        // The assertion holds in every case, so an empty list below means that the model ignored a
        // reply that did arrive.
        ASSERT_TRUE(w.client->reply(
            "conversation.list",
            {{"conversations", {{{"id", "c1"}, {"title", "One"}}}}, {"more", true}}));
        // The rows, the flag for more and the redraw go together: a stale reply must change none
        // of them.
        EXPECT_EQ(w.conversationsModel->conversationList().size(), c.shown ? 1u : 0u);
        EXPECT_EQ(w.conversationsModel->moreConversations(), c.shown);
        EXPECT_EQ(w.nav.count("renderConversations"), c.shown ? 1 : 0);
    }
}

TEST(ConversationsAlone, ASwitchReplyAfterTheWindowDetachedTheModelActsNoMore) {
    FakeConversationWindow w;
    // Gives the model a current conversation without a snapshot, so there is one to switch away
    // from.
    w.conversationsModel->restoreConversation("c1");
    w.conversationsModel->switchConversation("c2", false);
    // Copied after the switch has made its own calls, so whatever the late reply causes would show
    // as a difference.
    const auto asked = w.calls;
    const auto snapshots = w.client->snapshots;
    w.detach();
    ASSERT_TRUE(w.client->reply("conversation.select", {{"conversation", "c2"}}));
    EXPECT_EQ(w.calls, asked);
    EXPECT_EQ(w.client->snapshots, snapshots) << "no confirmation is asked for";
}

TEST(ConversationsAlone, ASwitchAsksTheWindowInOrderAndEndsWhenTheSnapshotAgrees) {
    FakeConversationWindow w;
    w.conversationsModel->restoreConversation("c1");
    ASSERT_TRUE(w.conversationsModel->canSwitchConversation());
    w.conversationsModel->switchConversation("c2", false);
    // The draft is saved first, because a failed save must stop the switch before the session is
    // renewed or awaited replies are dropped.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"saveDraft", "renewSessionContext",
                                                 "dropConversationReplies", "updateStatus"}));
    EXPECT_EQ(w.nav.count("dismissQuickOpen"), 1);
    EXPECT_FALSE(w.conversationsModel->canSwitchConversation()) << "one switch at a time";
    ASSERT_TRUE(w.client->reply("conversation.select", {{"conversation", "c2"}}));
    EXPECT_EQ(w.conversationsModel->expectedConversation(), "c2");
    // The snapshot names c2: the window takes it over, then the switch ends.
    w.calls.clear();
    w.conversationsModel->adoptConversation("c2");
    // The draft is carried over before the window is told of the adoption, so it hears of c2 with
    // the drafts already sorted out.
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{"carryDraft c1 > c2", "conversationAdopted after one"}));
    w.conversationsModel->adoptConversation("c2");
    EXPECT_EQ(w.calls.size(), 2u) << "the same conversation again changes nothing";
    // Adopting c2 does not end the switch by itself. It ends here, when the request completes and
    // the current conversation matches the expected one; only then are the list reloaded and the
    // composer given focus.
    w.client->completeSnapshots();
    EXPECT_FALSE(w.conversationsModel->switchingConversation());
    EXPECT_EQ(w.nav.count("loadConversations"), 1);
    EXPECT_EQ(w.count("focusComposerIfKey"), 1);
    // Ending the connection is kept for a snapshot that disagrees.
    EXPECT_EQ(w.count("endConnection"), 0);
}

TEST(ConversationsAlone, NothingIsSentWhenTheWindowRefusesASwitch) {
    struct Case {
        const char* name;
        std::function<void(FakeConversationWindow&)> setUp;
    };
    // Each case spoils one condition of a fresh window, so every one of them is enough on its own
    // to refuse.
    const std::vector<Case> cases = {
        {"work runs", [](FakeConversationWindow& w) { w.busy = true; }},
        {"the window is closing", [](FakeConversationWindow& w) { w.isClosing = true; }},
        {"the draft could not be saved", [](FakeConversationWindow& w) { w.draftSaved = false; }},
        {"not connected", [](FakeConversationWindow& w) { w.client->ready = false; }},
        {"the detached model", [](FakeConversationWindow& w) { w.detach(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConversationWindow w;
        c.setUp(w);
        w.conversationsModel->newConversation();
        EXPECT_TRUE(w.client->sent.empty());
        // A refusal must not leave the switch marked as running, or later attempts would be turned
        // away as a second switch.
        EXPECT_FALSE(w.conversationsModel->switchingConversation());
    }
}

} // namespace
