// ctest-labels: s18
// The Up Next queue: order, controls, revision-guarded edits and removal sent once.
#include <gtest/gtest.h>

#include "VavevivCodeCore/drafts/InstructionQueueModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::QueuedInstruction;
using vaveviv::testing::RunControlHarness;
using vaveviv::testing::runRecord;

// The edit and remove names each switch on one control of the list, so leaving one out of a
// connection takes away just that control.
const std::set<std::string> kQueue = {"queue-edit", "queue-remove", "workspace-stop"};

// The records are given out of order and mixed with ones that must not be listed. The run already
// running, the one without text and the one with a blank id are dropped. The entry without a queue
// order comes first, then 1 and 2, and the two entries with order 3 keep the order in which they
// arrived.
TEST(WorkspaceWindowQueue, EntriesFollowQueueOrderThenCreationAndKeepTiesInOrder) {
    RunControlHarness h;
    h.connect(kQueue);
    h.showRuns({runRecord("two", "queued", {{"queueOrder", 2}}),
                runRecord("one", "queued", {{"queueOrder", 1}, {"revision", 4}}),
                runRecord("early", "queued", {{"createdAt", 0.5}}), runRecord("running", "running"),
                Json{{"id", "textless"}, {"state", "queued"}},
                runRecord(" ", "queued", {{"queueOrder", 0}}),
                runRecord("tieA", "queued", {{"queueOrder", 3}}),
                runRecord("tieB", "queued", {{"queueOrder", 3}})});
    h.model->instructionQueue().show();
    EXPECT_TRUE(h.queue.shown);
    EXPECT_EQ(h.queue.ids(), (std::vector<std::string>{"early", "one", "two", "tieA", "tieB"}));
    // A revision in the record is carried into the entry; a record without one counts as revision
    // 0.
    EXPECT_EQ(h.queue.entries[1].revision, 4);
    EXPECT_EQ(h.queue.entries[0].revision, 0);
    // The same call both opens and closes the list, so a second one hides it.
    h.model->instructionQueue().show();
    EXPECT_FALSE(h.queue.shown);
}

// The palette action opens the list and the menu's command closes it again. That works only if
// both act on the same shown state.
TEST(WorkspaceWindowQueue, TheMenuItemAndThePaletteEntryAreOneRowThatTogglesTheList) {
    RunControlHarness h;
    h.connect(kQueue);
    const auto* item = vaveviv::testing::menuItem("Up Next");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->command, "drafts.queue");
    const auto actions = h.model->commands().buildActions();
    const auto at = vaveviv::testing::indexOf(actions, "Show Up Next");
    // Stops the test when the action isn't found, since a negative index cast to size_t would
    // become a huge one below.
    ASSERT_GE(at, 0);
    actions[static_cast<std::size_t>(at)].perform();
    EXPECT_TRUE(h.queue.shown);
    EXPECT_TRUE(h.model->commands().run(item->command, {}));
    EXPECT_FALSE(h.queue.shown);
}

// Two independent rules are checked. Which controls exist follows from the capabilities alone;
// whether they are enabled follows from the connection and from a stop under way. So a
// disconnected window with both capabilities still has both controls, only disabled.
TEST(WorkspaceWindowQueue, ControlsFollowCapabilitiesAndConnection) {
    struct Case {
        std::set<std::string> capabilities;
        bool ready;
        bool stopping;
        bool editing;
        bool removing;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {kQueue, true, false, true, true, true},
        {{"queue-edit"}, true, false, true, false, true},
        {{"queue-remove"}, true, false, false, true, true},
        {kQueue, false, false, true, true, false},
        {kQueue, true, true, true, true, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        RunControlHarness h;
        h.connect(c.capabilities);
        h.showRuns({runRecord("r1", "running"), runRecord("q1", "queued")});
        if (c.stopping) h.model->runControl().stop();
        // Setting the field raises no event, so the list learns of the change only through the
        // update that follows.
        h.client->ready = c.ready;
        h.model->instructionQueue().update();
        EXPECT_EQ(h.queue.editing, c.editing);
        EXPECT_EQ(h.queue.removing, c.removing);
        EXPECT_EQ(h.queue.enabled, c.enabled);
    }
}

// Both calls are made before any reply, as with a fast double click. The id is marked busy by the
// first, and the second finds the mark and sends nothing.
TEST(WorkspaceWindowQueue, ADoubleRemoveSendsOneRequestAndTheEntryStaysBusyUntilTheReply) {
    RunControlHarness h;
    h.connect(kQueue);
    h.showRuns({runRecord("r1", "running"), runRecord("q1", "queued")});
    const QueuedInstruction entry{"q1", "do q1", 0};
    h.model->instructionQueue().remove(entry);
    h.model->instructionQueue().remove(entry);
    const auto sent = h.sentOf("task.cancel");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->params, (Json{{"ifQueued", true}, {"run", "q1"}}));
    EXPECT_EQ(h.queue.busy, (std::set<std::string>{"q1"}));
    // A refused removal has to release the entry, or it would stay busy for good. The engine's
    // text is passed on as the notice, and the client's snapshot count stands at 1, so the list
    // can catch up with the engine.
    h.client->replyFailure("task.cancel", "This instruction is no longer waiting.");
    EXPECT_TRUE(h.queue.busy.empty());
    EXPECT_EQ(h.model->presentation().notice, "This instruction is no longer waiting.");
    EXPECT_EQ(h.client->snapshots, 1);
}

TEST(WorkspaceWindowQueue, ABlankIdIsNeverRemoved) {
    RunControlHarness h;
    h.connect(kQueue);
    // The id is a single space, not an empty string, so a test for emptiness alone would let it
    // through.
    h.model->instructionQueue().remove({" ", "text", 0});
    EXPECT_TRUE(h.sentOf("task.cancel").empty());
}

// Gives the edit tests their common start: r1 running and q1 waiting at revision 1, the revision
// that openEditor then reads back.
void prepareQueue(RunControlHarness& h) {
    h.connect(kQueue);
    h.showRuns({runRecord("r1", "running"), runRecord("q1", "queued", {{"revision", 1}})});
}

// Opens the sheet on q1 as read at revision 1.
std::shared_ptr<vaveviv::testing::FakeQueueEditor> openEditor(RunControlHarness& h) {
    // Asking to edit doesn't open the sheet at once. The record is read from the engine first, and
    // the sheet comes up only when the reply below shows it still waiting.
    h.model->instructionQueue().edit({"q1", "do q1", 1});
    const auto read = h.sentOf("history.read");
    EXPECT_EQ(read.back()->params, (Json{{"run", "q1"}}));
    h.client->reply("history.read", {{"run", runRecord("q1", "queued", {{"revision", 1}})}});
    // Returns null when no sheet came up, so a caller can stop with an assertion before using it.
    return h.editors.empty() ? nullptr : h.editors.back();
}

struct QueueEdit : ::testing::Test {
    RunControlHarness h;
    void SetUp() override { prepareQueue(h); }
    std::shared_ptr<vaveviv::testing::FakeQueueEditor> open() { return openEditor(h); }
};

// The outer spaces are removed before sending: "  do q1 better " goes out as "do q1 better". It
// carries revision 1, the one the sheet was opened on, which lets the engine notice a change made
// in between.
TEST_F(QueueEdit, SavingSendsTheRevisionThatWasRead) {
    auto editor = open();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->attached());
    EXPECT_EQ(editor->text, "do q1");
    EXPECT_EQ(editor->limit, 16000);
    EXPECT_FALSE(editor->unavailable);
    ASSERT_TRUE(editor->pressSave("  do q1 better "));
    const auto edit = h.sentOf("task.edit");
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_EQ(edit[0]->params, (Json{{"revision", 1}, {"run", "q1"}, {"text", "do q1 better"}}));
    // The record in the reply does two things: it ends the save as successful, and it replaces the
    // entry in the list, so the new text shows without another read.
    h.client->reply("task.edit", {{"run", runRecord("q1", "queued",
                                                    {{"revision", 2}, {"text", "do q1 better"}})}});
    EXPECT_TRUE(editor->saved);
    EXPECT_EQ(h.queue.entries.back().text, "do q1 better");
}

// Each change happens while the sheet is open. The sheet must stay up with its text, give the
// reason that fits and refuse to save, because closing it would lose what was typed.
TEST(WorkspaceWindowQueueEdit, TheSheetSaysWhyItCannotSave) {
    struct Case {
        const char* name;
        std::function<void(RunControlHarness&)> change;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"disconnected",
         [](RunControlHarness& h) {
             h.client->ready = false;
             h.model->instructionQueue().update();
         },
         "ZIVI is disconnected. Your edit is preserved; use Copy Edit to keep it while "
         "reconnecting."},
        {"stopping", [](RunControlHarness& h) { h.model->runControl().stop(); },
         "Work is stopping. Your edit is preserved; use Copy Edit to keep it for a follow-up."},
        {"a newer revision",
         [](RunControlHarness& h) {
             // The sheet was read at revision 1 and the queue now holds revision 2, so saving
             // would overwrite a text the user hasn't seen.
             h.event("run.state", runRecord("q1", "queued", {{"revision", 2}}), 2);
         },
         "This instruction changed while you were editing. Use Copy Edit, then close and reopen "
         "it to review the latest version."},
        {"started meanwhile",
         [](RunControlHarness& h) {
             // The revision is still 1 here and only the state differs, so the reason must come
             // from the run having left the queue.
             h.event("run.state", runRecord("q1", "running", {{"revision", 1}}), 2);
         },
         "This instruction is no longer waiting. Your edit is preserved; use Copy Edit to keep it "
         "for a follow-up."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps a stop or a lost connection from carrying over into
        // the next one.
        RunControlHarness fresh;
        prepareQueue(fresh);
        auto editor = openEditor(fresh);
        ASSERT_TRUE(editor);
        c.change(fresh);
        EXPECT_EQ(editor->unavailable, c.reason);
        EXPECT_FALSE(editor->pressSave("anything"));
    }
}

// The window still lists q1 as queued when the edit is asked for. The record read from the engine
// decides: it says running, so a notice appears in place of a sheet.
TEST_F(QueueEdit, AnInstructionThatLeftTheQueueOpensNoSheet) {
    h.model->instructionQueue().edit({"q1", "do q1", 1});
    h.client->reply("history.read", {{"run", runRecord("q1", "running", {{"revision", 1}})}});
    EXPECT_TRUE(h.editors.empty());
    EXPECT_EQ(h.model->presentation().notice,
              "This instruction has already left the queue. Follow its progress in the "
              "transcript.");
    EXPECT_EQ(h.client->snapshots, 1);
}

// Here the window finds nothing wrong and sends the edit, and the engine is the one to refuse. Its
// message is shown in the sheet with a sentence added that the edit is kept, and the sheet doesn't
// count as saved.
TEST_F(QueueEdit, AStaleEditFromTheEngineIsShownWithTheEditPreserved) {
    auto editor = open();
    ASSERT_TRUE(editor->pressSave("mine"));
    h.client->replyFailure("task.edit", "This instruction changed since you read it.");
    EXPECT_EQ(editor->shownError,
              "This instruction changed since you read it. Your edit is preserved here.");
    EXPECT_FALSE(editor->saved);
    EXPECT_EQ(h.client->snapshots, 1);
}

TEST_F(QueueEdit, ASaveAfterTheConversationChangedIsRefused) {
    auto editor = open();
    // The snapshot moves the window to c2 with no runs, so the sheet now belongs to a conversation
    // that is no longer shown.
    h.snapshot({{"conversation", "c2"}, {"seq", 5}, {"runs", Json::array()}});
    EXPECT_FALSE(editor->pressSave("mine")) << "the sheet itself is told it cannot save";
    // The window refuses as well, whatever the sheet does.
    std::optional<std::string> refusal;
    // Calls the save function directly and so passes over the sheet's own check. The refusal
    // arrives through the callback, and no request was sent that could have brought it.
    editor->save("mine", [&](vaveviv::core::QueuedInstructionEditor::Outcome outcome) {
        if (!outcome) refusal = outcome.error();
    });
    EXPECT_TRUE(h.sentOf("task.edit").empty());
    EXPECT_EQ(refusal, "Connect to ZIVI and wait for cancellation to finish before saving.");
}

// Unlike the test before, the edit is already on its way when the conversation changes. The
// engine's reply is a success, but its run belongs to the old conversation, so the sheet reports a
// failure and keeps the text.
TEST_F(QueueEdit, AnEditReplyAfterTheConversationChangedFailsTheSave) {
    auto editor = open();
    ASSERT_TRUE(editor->pressSave("mine"));
    h.snapshot({{"conversation", "c2"}, {"seq", 5}, {"runs", Json::array()}});
    h.client->reply("task.edit", {{"run", runRecord("q1", "queued", {{"revision", 2}})}});
    EXPECT_EQ(editor->shownError,
              "Conversation changed before the edit completed. Your edit is preserved here.");
}

} // namespace

// The Up Next list alone, with the window reduced to what it asks of it: its host and the
// window's services it takes.
class QueueAloneHost final : public vaveviv::core::InstructionQueueHost,
                             public vaveviv::core::Closing,
                             public vaveviv::core::Notices,
                             public vaveviv::core::RequestIds,
                             public vaveviv::core::ConversationState,
                             public vaveviv::core::WindowFacts,
                             public vaveviv::core::RunLog {
public:
    bool isClosing = false;
    bool stopping = false;
    bool switching = false;
    // Answers both hasWindow and windowOnScreen, so the two can't differ in these tests.
    bool window = true;
    bool sheet = false;
    std::optional<std::string> conversation = std::string("c1");
    std::vector<Json> records;
    std::vector<std::string> notices;
    int rebuilds = 0;
    // Mutable because queueList is const yet hands out a pointer through which the model changes
    // the list.
    mutable vaveviv::testing::FakeQueueList list;
    std::vector<std::shared_ptr<vaveviv::testing::FakeQueueEditor>> editors;
    // Puts the model's save function into the fake editor, so a test can call it as the sheet
    // would. The lambda holds this, so the host must stay where it was created.
    vaveviv::core::QueuedInstructionEditor::Factory factory =
        [this](const std::string& text, std::int64_t limit,
               vaveviv::core::QueuedInstructionEditor::Save save) {
            auto editor = std::make_shared<vaveviv::testing::FakeQueueEditor>();
            editor->text = text;
            editor->limit = limit;
            editor->save = std::move(save);
            editors.push_back(editor);
            return editor;
        };

    bool closing() const override { return isClosing; }
    bool disposed() const override { return false; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    std::string newRequestId() const override { return "request"; }
    bool cancelRequested() const override { return stopping; }
    const std::optional<std::string>& currentConversation() const override { return conversation; }
    bool switchingConversation() const override { return switching; }
    bool hasWindow() const override { return window; }
    bool windowOnScreen() const override { return window; }
    bool sheetAttached() const override { return sheet; }
    void redraw() override {}
    const std::vector<Json>& runs() const override { return records; }
    // Replaces a record with the same id and ignores an unknown one; a merge never makes the log
    // longer.
    void mergeRun(const Json& run) override {
        for (auto& record : records)
            if (record.value("id", "") == run.value("id", "")) record = run;
    }
    void rebuildRows() override { ++rebuilds; }
    vaveviv::core::QueuedInstructions* queueList() const override { return &list; }
    const vaveviv::core::QueuedInstructionEditor::Factory& queueEditorFactory() const override {
        return factory;
    }
};

// One host is passed for all seven interfaces the model takes. It is declared before the model, so
// it exists when the model is built and is destroyed after the fixture releases the model.
struct QueueAlone {
    QueueAloneHost host;
    std::shared_ptr<vaveviv::testing::FakeWorkspaceClient> client =
        std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
    std::shared_ptr<vaveviv::core::InstructionQueueModel> queue =
        std::make_shared<vaveviv::core::InstructionQueueModel>(host, host, host, host, host, host,
                                                               host);

    QueueAlone() {
        client->ready = true;
        client->capabilityNames = kQueue;
        queue->bind(client, 1);
        // The position matters: q1 is at index 1, where the edit test looks for the merged record.
        host.records = {runRecord("r1", "running"), runRecord("q1", "queued", {{"revision", 1}})};
    }
};

// The host only answers questions and announces nothing, so each change of its fields needs an
// update before the list shows it. The stop is taken back before closing is set, so that each is
// seen to disable the list by itself.
TEST(InstructionQueueAlone, TheListIsTheQueuedRunsOfTheRunLogAndFollowsTheWindowsState) {
    QueueAlone t;
    t.queue->update();
    EXPECT_EQ(t.host.list.ids(), (std::vector<std::string>{"q1"}));
    EXPECT_TRUE(t.host.list.enabled);
    t.host.stopping = true;
    t.queue->update();
    EXPECT_FALSE(t.host.list.enabled) << "nothing is edited or removed while a stop is under way";
    t.host.stopping = false;
    t.host.isClosing = true;
    t.queue->update();
    EXPECT_FALSE(t.host.list.enabled) << "nor while the window closes";
}

TEST(InstructionQueueAlone, AnEditReadMergesTheRecordAndOpensTheSheetOnlyWhileTheWindowStands) {
    struct Case {
        const char* name;
        // Runs after the read was sent and before its reply, the time in which the window can
        // change under the request.
        std::function<void(QueueAlone&)> meanwhile;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](QueueAlone&) {}, true},
        {"the conversation changed", [](QueueAlone& t) { t.host.conversation = std::string("c2"); },
         false},
        {"a switch began", [](QueueAlone& t) { t.host.switching = true; }, false},
        {"a sheet came up", [](QueueAlone& t) { t.host.sheet = true; }, false},
        {"the window is closing", [](QueueAlone& t) { t.host.isClosing = true; }, false},
        {"another client bound",
         [](QueueAlone& t) {
             // The reply below still comes from the first client, which the model has left, so it
             // must not open a sheet for the new binding.
             t.queue->bind(std::make_shared<vaveviv::testing::FakeWorkspaceClient>(), 2);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueAlone t;
        t.queue->edit({"q1", "do q1", 1});
        ASSERT_EQ(t.client->methods(), (std::vector<std::string>{"history.read"}));
        c.meanwhile(t);
        t.client->reply("history.read", {{"run", runRecord("q1", "queued", {{"revision", 1}})}});
        EXPECT_EQ(t.host.editors.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(t.host.editors[0]->text, "do q1");
            EXPECT_EQ(t.host.records[1].value("revision", 0), 1);
        }
    }
}

// Without the full window, the refusal must reach the user through the Notices interface. The id
// also leaves the removing set, so the same entry can be removed again later.
TEST(InstructionQueueAlone, AFailedRemovalIsShownInTheWindowsNoticeBar) {
    QueueAlone t;
    t.queue->remove({"q1", "do q1", 1});
    ASSERT_EQ(t.client->methods(), (std::vector<std::string>{"task.cancel"}));
    t.client->replyFailure("task.cancel", "This instruction is no longer waiting.");
    EXPECT_EQ(t.host.notices, (std::vector<std::string>{"This instruction is no longer waiting."}));
    EXPECT_TRUE(t.queue->removing().empty());
}
