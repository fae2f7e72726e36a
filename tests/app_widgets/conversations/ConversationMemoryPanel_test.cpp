// ctest-labels: s19
// The conversation memory window on screen over a recording request function: the controls in
// each situation, the count texts, the search keys, the two confirmations, the minimum sizes
// and the probe hooks.
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "WidgetTestSupport.hpp"
#include "RecordingRequests.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;

// Makes an id of exactly 64 characters: the decimal seed, then the fill letter. memoryId(1) is "1"
// and 63 times 'a', memoryId(50) is "50" and 62 times 'a'. As the fill is a letter, seeds such as
// 1 and 11 cannot give the same id.
std::string memoryId(int seed, char fill = 'a') {
    auto text = std::to_string(seed);
    return text + std::string(64 - text.size(), fill);
}

// The revision uses the same seed with the fill 'r', so it differs from the id and a mix-up of the
// two is noticed. It does not depend on the value: two entries with seed 1 and different texts
// share both id and revision.
Json memoryEntry(int seed, const std::string& key, const std::string& value, bool editable = true) {
    return Json{{"id", memoryId(seed)}, {"revision", memoryId(seed, 'r')},
                {"key", key},           {"category", "fact"},
                {"preview", value},     {"value", value},
                {"editable", editable}, {"updatedAt", 1700000000000.0}};
}

// Runs the panel over a list of recorded requests and two switches. The panel goes through the
// functions given in SetUp, so a test changes available or writable, calls render(), and sees the
// new state. Replies are given by hand in the order the panel asks: a list first, then the read of
// the selected entry.
struct MemoryPanelFixture : ::testing::Test {
    vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest> sent;
    bool available = true;
    bool writable = true;
    QMainWindow workspace;
    QPointer<app::ConversationMemoryPanel> panel;

    void SetUp() override {
        workspace.resize(1200, 800);
        workspace.show();
        panel = new app::ConversationMemoryPanel(
            &workspace, "/tmp/projects/demo", "conv-1", "Chat title",
            [this](const std::string& method, Json params, core::Completion completion) {
                sent.send({method, std::move(params)}, std::move(completion));
            },
            [this] { return available; }, [this] { return writable; });
    }
    // Deletes the panel while the members its functions refer to are still alive. The pointer is
    // null if the panel has already gone, and deleting null does nothing.
    void TearDown() override { delete panel.data(); }

    void replyLast(Json result) { sent.answerLast(std::move(result)); }
    // The text decides what the panel makes of it: one that starts with "MEMORY_CHANGED" is a
    // conflict with a newer saved version, while another, such as "lost", leaves the draft locked.
    void failLast(const std::string& text) { sent.failLast(core::RuntimeFailure{text, false, {}}); }
    Json page(std::vector<Json> entries, std::int64_t offset = 0,
              std::optional<std::int64_t> total = std::nullopt, bool more = false,
              bool limited = false) {
        // Counted before the entries are moved into the reply, as the vector can no longer be
        // asked for its size afterwards. The count stands in for the total when a test gives none.
        const auto count = static_cast<std::int64_t>(entries.size());
        return Json{{"conversation", "conv-1"},
                    {"entries", std::move(entries)},
                    {"offset", offset},
                    {"total", total.value_or(count)},
                    {"more", more},
                    {"limited", limited}};
    }
    // Presents the panel and answers its first list and read.
    void openWith(std::vector<Json> entries) {
        panel->present();
        // Keys and focus need the panel to be the active window.
        QApplication::setActiveWindow(panel);
        // A failed ASSERT leaves only this helper, not the test that called it, so the lines after
        // openWith() still run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
        ASSERT_EQ(sent.back().method, "memory.list");
        // Copied before the list is moved away. The panel selects the first entry and reads it; an
        // empty list selects nothing, so there is no read to answer.
        const auto first = entries.empty() ? Json() : entries.front();
        replyLast(page(std::move(entries)));
        if (!first.is_null()) {
            ASSERT_EQ(sent.back().method, "memory.read");
            replyLast(Json{{"conversation", "conv-1"}, {"entry", first}});
        }
    }
    const app::ConversationMemoryPanel::Controls& c() const { return panel->controls(); }
    std::string text(const QLabel* label) const { return label->text().toStdString(); }
};

TEST_F(MemoryPanelFixture, BuildsAToolWindowAndLoadsOnFirstPresentation) {
    EXPECT_TRUE(panel->windowFlags() & Qt::Tool);
    EXPECT_EQ(panel->parentWidget(), &workspace);
    // Qt replaces "[*]" on screen with the mark for unsaved changes, and windowTitle() returns it
    // as it was set. The title needs it for isWindowModified() to show. "demo" is the last part of
    // the project folder.
    EXPECT_EQ(panel->windowTitle(), QString::fromUtf8("Conversation Memory — demo[*]"));
    EXPECT_TRUE(sent.empty()); // built and rendered, nothing sent
    EXPECT_EQ(text(c().status), "Loading conversation memory…");
    EXPECT_EQ(text(c().count), "0 memories");
    EXPECT_EQ(c().discard->text(), "Discard && Refresh"); // a literal ampersand, not a mnemonic
    panel->present();
    EXPECT_TRUE(panel->isVisible());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "memory.list");
    // Loading: the search stays enabled, the list and the page buttons wait.
    EXPECT_TRUE(c().search->isEnabled());
    EXPECT_FALSE(c().add->isEnabled());
    EXPECT_FALSE(c().refresh->isEnabled());
    EXPECT_FALSE(c().name->isEnabled());
    EXPECT_TRUE(c().content->isReadOnly());
    // Placed centred over the workspace, 35 below its top; a second presentation keeps it.
    const auto frame = workspace.frameGeometry();
    EXPECT_EQ(panel->y(), frame.top() + 35);
    EXPECT_EQ(panel->x(), frame.center().x() - panel->width() / 2);
    panel->move(10, 10);
    panel->present();
    // The position is set on the first presentation only, so a window the user has moved stays
    // where it was put.
    EXPECT_EQ(panel->pos(), QPoint(10, 10));
    EXPECT_EQ(sent.size(), 1u); // the list is still loading: the empty page asks once more at most
}

TEST_F(MemoryPanelFixture, ShowsTheSelectedEntryAndTheDraftState) {
    openWith({memoryEntry(1, "First", "one"), memoryEntry(2, "Second", "two")});
    EXPECT_EQ(c().table->model()->rowCount(), 2);
    EXPECT_EQ(c().table->selectionModel()->selectedRows().front().row(), 0);
    EXPECT_EQ(c().name->text(), "First");
    EXPECT_TRUE(c().name->isReadOnly());
    EXPECT_FALSE(c().content->isReadOnly());
    EXPECT_EQ(c().content->toPlainText(), "one");
    EXPECT_EQ(text(c().count), "1–2 of 2");
    EXPECT_TRUE(c().remove->isEnabled());
    EXPECT_FALSE(c().save->isEnabled());
    EXPECT_FALSE(panel->isWindowModified());
    EXPECT_TRUE(c().metadata->isVisible());
    // Only the start is compared, because the rest is a date whose form depends on the machine.
    EXPECT_EQ(c().metadata->text().left(6), "Saved ");

    // Typing in the content makes a draft: the list and search lock, Save unlocks.
    c().content->setPlainText("one and more");
    EXPECT_TRUE(panel->model().dirty());
    EXPECT_TRUE(panel->isWindowModified());
    EXPECT_FALSE(c().search->isEnabled());
    EXPECT_TRUE(c().save->isEnabled());
    EXPECT_TRUE(c().discard->isEnabled());
    EXPECT_EQ(c().metadata->text().left(21), "Opened version saved ");
    // A click on another row selects nothing while the draft holds work.
    c().table->selectRow(1);
    // The row clicked in the view is not the one that counts: the model keeps the entry the draft
    // belongs to, or a save would go to the wrong one.
    EXPECT_EQ(panel->model().selected()->id, memoryId(1));

    // Ctrl+S saves.
    QTest::keyClick(c().content, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(sent.back().method, "memory.write");
    EXPECT_EQ(text(c().status), "Saving memory…");
    EXPECT_FALSE(c().save->isEnabled());
    // Copying stays possible during a save, so the text can be kept whatever comes of it. Discard
    // waits, as the outcome is not known yet.
    EXPECT_TRUE(c().copy->isEnabled());
    EXPECT_FALSE(c().discard->isEnabled());
    // The close button does nothing while a save is outstanding.
    panel->close();
    EXPECT_TRUE(panel->isVisible());
    // The close is refused without a question, unlike a close with an ordinary draft, which opens
    // the alert.
    EXPECT_EQ(panel->sheet(), nullptr);
    // After a failure that is no conflict the draft is kept and still counts as modified, but it
    // can't be typed in. Discard is the way on from there.
    failLast("lost");
    EXPECT_TRUE(c().content->isReadOnly());
    EXPECT_TRUE(c().discard->isEnabled());
    EXPECT_TRUE(panel->isWindowModified());
}

TEST_F(MemoryPanelFixture, OutsideTextStaysPlain) {
    openWith({memoryEntry(1, "<b>bold</b>", "<i>value</i>")});
    const auto index = c().table->model()->index(0, 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), "<b>bold</b>");
    // Qt shows a tooltip that looks like markup as rich text, so this role has to be escaped,
    // while the display role keeps the text as it is.
    EXPECT_TRUE(index.data(Qt::ToolTipRole).toString().contains("&lt;b&gt;"));
    EXPECT_EQ(c().name->text(), "<b>bold</b>");
    EXPECT_EQ(c().content->toPlainText(), "<i>value</i>");
    // A QLabel guesses the format from its text by default, so a label that may show outside text
    // has to be set to plain.
    for (const auto* label : {c().status, c().metadata, c().count, c().availability})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(MemoryPanelFixture, CountTextsFollowThePage) {
    std::vector<Json> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(memoryEntry(i, "k" + std::to_string(i), "v"));
    panel->present();
    // The page holds 50 of 123 entries, so the count reads 1–50 and Next has somewhere to go.
    replyLast(page(fifty, 0, 123, true));
    EXPECT_EQ(text(c().count), "1–50 of 123");
    replyLast(Json{{"conversation", "conv-1"}, {"entry", fifty[0]}});
    EXPECT_TRUE(c().next->isEnabled());
    EXPECT_FALSE(c().previous->isEnabled());
    c().next->click();
    ASSERT_EQ(sent.back().method, "memory.list");
    // The next page starts where this one ended: 0 + 50.
    EXPECT_EQ(sent.back().params["offset"], 50);
    std::vector<Json> twenty(fifty.begin(), fifty.begin() + 20);
    replyLast(page(twenty, 50, 70, false, true));
    // From offset 50 with 20 entries the range is 51 to 70. The note at the end comes from
    // "limited" in the reply.
    EXPECT_EQ(text(c().count), "51–70 of 70 · limited search");
}

TEST_F(MemoryPanelFixture, SearchKeys) {
    openWith({memoryEntry(1, "First", "one"), memoryEntry(2, "Second", "two")});
    // Typing searches on every change.
    c().search->setFocus();
    const auto before = sent.size();
    QTest::keyClicks(c().search, "ab");
    // "a" is on the wire and "ab" waits for its reply, which then changes nothing.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().params["query"], "a");
    replyLast(page({memoryEntry(2, "Second", "two")}));
    // One more request and no second: the "ab" list. Had the outdated reply for "a" been taken, a
    // read of its first entry would have been sent as well.
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent.back().params["query"], "ab");
    replyLast(page({memoryEntry(1, "First", "one")}));
    replyLast(Json{{"conversation", "conv-1"}, {"entry", memoryEntry(1, "First", "one")}});
    // With no row selected, the step down also has to choose one. This is repeated below for the
    // real key, which must do the same as the probe step.
    c().table->clearSelection();
    // Down moves to the list and keeps or selects a row.
    c().search->setFocus();
    panel->navigateProbe("search-down");
    EXPECT_EQ(panel->diagnostics()["focus"], "list");
    c().table->clearSelection();
    c().search->setFocus();
    QTest::keyClick(c().search, Qt::Key_Down);
    EXPECT_TRUE(c().table->hasFocus());
    EXPECT_FALSE(c().table->selectionModel()->selectedRows().isEmpty());
    // Return in the list focuses the content, even when it is read-only.
    QTest::keyClick(c().table, Qt::Key_Return);
    EXPECT_TRUE(c().content->hasFocus());
    // Esc in the list, with a query, clears it, loads the first page and goes back to the
    // search.
    c().table->setFocus();
    QTest::keyClick(c().table, Qt::Key_Escape);
    EXPECT_TRUE(c().search->hasFocus());
    EXPECT_EQ(sent.back().params["query"], "");
    EXPECT_EQ(c().search->text(), "");
    replyLast(page({memoryEntry(1, "First", "one")}));
    replyLast(Json{{"conversation", "conv-1"}, {"entry", memoryEntry(1, "First", "one")}});
    // With a draft, Down is consumed and does nothing.
    c().content->setPlainText("changed");
    EXPECT_FALSE(c().search->isEnabled());
    c().content->setFocus();
    const auto count = sent.size();
    // True means the key was used up, so the search field does not handle it as well. The focus
    // and the request count show that it had no other effect.
    EXPECT_TRUE(panel->searchKey(Qt::Key_Down));
    EXPECT_TRUE(c().content->hasFocus());
    EXPECT_EQ(sent.size(), count);
    // Esc with an empty query and a draft asks before closing.
    EXPECT_TRUE(panel->searchKey(Qt::Key_Escape));
    EXPECT_NE(panel->sheet(), nullptr);
}

TEST_F(MemoryPanelFixture, EscapeOutsideTheSearchClosesAsTheSearchWould) {
    openWith({memoryEntry(1, "First", "one")});
    // From the editor with a draft: the panel asks first.
    c().content->setPlainText("changed");
    c().content->setFocus();
    QTest::keyClick(c().content, Qt::Key_Escape);
    ASSERT_NE(panel->sheet(), nullptr);
    EXPECT_FALSE(panel->closed());
    panel->sheet()->defaultButton()->click(); // Keep Editing
    // The alert goes away through the event loop, so sheet() may still return it just after the
    // click.
    vaveviv::testing::waitFor([&] { return panel->sheet() == nullptr; });
    // Drops the draft with no question, in contrast to closing, which asks first. With nothing
    // left to lose, the Escape below closes the panel directly.
    panel->discardDraft();
    ASSERT_EQ(panel->sheet(), nullptr);
    ASSERT_FALSE(panel->model().dirty());
    // From a button with nothing to lose: it closes.
    c().refresh->setFocus();
    QTest::keyClick(c().refresh, Qt::Key_Escape);
    EXPECT_TRUE(panel->closed());
}

// With a query the first Escape in the list only clears it; here there is none, so the same key
// goes straight to closing.
TEST_F(MemoryPanelFixture, OneEscapeInTheListClosesWhenNothingIsSearched) {
    openWith({memoryEntry(1, "First", "one")});
    c().table->setFocus();
    QTest::keyClick(c().table, Qt::Key_Escape);
    EXPECT_TRUE(panel->closed());
}

TEST_F(MemoryPanelFixture, SearchKeysWaitForAnUnfinishedComposition) {
    openWith({memoryEntry(1, "First", "one")});
    c().search->setFocus();
    // Text still being composed is not part of the field's text yet, so no search may be sent for
    // it and the arrow and Return keys belong to the input method.
    QInputMethodEvent composing(QStringLiteral("か"), {});
    QApplication::sendEvent(c().search, &composing);
    QTest::keyClick(c().search, Qt::Key_Down);
    EXPECT_TRUE(c().search->hasFocus()); // the input method keeps the key
    // An event with an empty composition and a commit string ends the composition and puts the
    // text into the field, which starts the search as typing does.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("か"));
    QApplication::sendEvent(c().search, &commit);
    ASSERT_EQ(sent.back().method, "memory.list");
    EXPECT_EQ(sent.back().params["query"], "か");
    replyLast(page({memoryEntry(1, "First", "one")}));
    replyLast(Json{{"conversation", "conv-1"}, {"entry", memoryEntry(1, "First", "one")}});
    c().search->setFocus();
    QTest::keyClick(c().search, Qt::Key_Return);
    EXPECT_TRUE(c().table->hasFocus());
}

TEST_F(MemoryPanelFixture, TheDiscardConfirmation) {
    openWith({memoryEntry(1, "First", "one")});
    c().content->setPlainText("changed");
    panel->requestClose();
    // Held in a QPointer, so it turns null if the alert is deleted. The second close request has
    // to leave this same alert in place and not stack another on it.
    QPointer<app::AlertDialog> sheet = panel->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Discard this memory draft?");
    EXPECT_EQ(sheet->informativeText(), "Copy the draft first if you want to keep it.");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->defaultButton()->text(), "Keep Editing");
    // A second close request while the alert is up does nothing.
    panel->requestClose();
    EXPECT_EQ(panel->sheet(), sheet.data());
    sheet->defaultButton()->click();
    vaveviv::testing::waitFor([&] { return panel->sheet() == nullptr; });
    EXPECT_TRUE(panel->isVisible());
    // Keep Editing leaves the draft as it was; the alert alone has gone.
    EXPECT_EQ(panel->model().value(), "changed");

    panel->requestClose();
    ASSERT_NE(panel->sheet(), nullptr);
    panel->navigateProbe("confirm-remove"); // the second button of whichever alert is up
    EXPECT_TRUE(panel->closed());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->model().closed());
    // Closing is final for this panel object: present() on a closed one does nothing.
    panel->present(); // never shown again
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(MemoryPanelFixture, TheRemoveConfirmationRemovesOnlyTheEntryItAskedAbout) {
    openWith({memoryEntry(1, "First", "one"), memoryEntry(2, "Second", "two")});
    panel->navigateProbe("remove"); // as the "Remove…" button
    ASSERT_NE(panel->sheet(), nullptr);
    EXPECT_EQ(panel->sheet()->text().toStdString(), "Remove “First” from memory?");
    EXPECT_EQ(panel->sheet()->informativeText().toStdString(),
              "ZIVI will stop including this entry in future instructions in this conversation. "
              "Earlier messages and checkpoints remain unchanged.");
    EXPECT_EQ(panel->sheet()->defaultButton()->text(), "Cancel");
    panel->navigateProbe("confirm-remove");
    EXPECT_EQ(sent.back().method, "memory.remove");
    // The request names the entry the alert asked about, memoryId(1).
    EXPECT_EQ(sent.back().params["id"], memoryId(1));
    // A removal is followed by a new list and the read of its first entry, so three replies are
    // needed before the panel is at rest.
    replyLast(Json{{"saved", true}, {"conversation", "conv-1"}});
    replyLast(page({memoryEntry(2, "Second", "two")}));
    replyLast(Json{{"conversation", "conv-1"}, {"entry", memoryEntry(2, "Second", "two")}});
    vaveviv::testing::waitFor([&] { return panel->sheet() == nullptr; });

    // Another entry became selected while the alert was up: nothing is removed.
    c().remove->click();
    ASSERT_NE(panel->sheet(), nullptr);
    auto* sheet = panel->sheet();
    // Loads through the model, because the alert blocks clicks in the panel behind it. The
    // selection moves to entry 3 while the question on screen still names entry 2.
    panel->model().load(std::nullopt, 0, std::nullopt);
    replyLast(page({memoryEntry(3, "Third", "three")}));
    replyLast(Json{{"conversation", "conv-1"}, {"entry", memoryEntry(3, "Third", "three")}});
    const auto count = sent.size();
    // The button is clicked as a user would, yet the request count stays the same: the entry asked
    // about is no longer the selected one, and removing the new one would delete something nobody
    // confirmed.
    for (auto* button : sheet->buttons())
        if (button->text() == "Remove Memory") button->click();
    EXPECT_EQ(sent.size(), count);
}

TEST_F(MemoryPanelFixture, MinimumSizesFollowTheSavedVersion) {
    openWith({memoryEntry(1, "First", "one")});
    EXPECT_EQ(panel->minimumSize(), QSize(640, 440));
    // A height of 500 is above the usual minimum of 440 but below the 600 the comparison needs, so
    // the change of minimum has to make the window grow.
    panel->resize(640, 500);
    c().content->setPlainText("mine");
    c().save->click();
    // The start of this text marks a conflict, which is what makes the compare actions appear; a
    // different failure would not.
    failLast("MEMORY_CHANGED: newer");
    EXPECT_TRUE(c().compareActions->isVisibleTo(panel));
    EXPECT_TRUE(c().compare->isEnabled());
    c().compare->click();
    // Compare reads the entry again. "theirs" comes back as the saved version, and the draft
    // "mine" stays beside it.
    replyLast(Json{{"conversation", "conv-1"}, {"entry", memoryEntry(1, "First", "theirs")}});
    EXPECT_EQ(panel->minimumSize(), QSize(640, 600));
    EXPECT_EQ(panel->height(), 600);
    EXPECT_TRUE(c().comparison->isVisibleTo(panel));
    EXPECT_FALSE(c().compareActions->isVisibleTo(panel));
    EXPECT_EQ(c().savedContent->toPlainText(), "theirs");
    EXPECT_EQ(text(c().savedHeading), "Saved version · Fact");
    EXPECT_EQ(text(c().draftHeading), "Your draft · Fact");
    // Takes the saved text into the editor and ends the comparison, so the smaller minimum
    // returns. A lower minimum does not shrink a window, hence the height of 600 below.
    c().useSaved->click();
    EXPECT_EQ(panel->minimumSize(), QSize(640, 440));
    EXPECT_EQ(panel->height(), 600); // the panel keeps its size
    EXPECT_EQ(c().content->toPlainText(), "theirs");
}

TEST_F(MemoryPanelFixture, CopyDraftAndUnknownCategories) {
    auto odd = memoryEntry(1, "First", "one");
    // A category the pop-up does not offer. The pop-up shows its first item, but the model keeps
    // "custom" for as long as nothing is edited, so opening an entry alone does not change it.
    odd["category"] = "custom";
    openWith({odd});
    EXPECT_EQ(c().category->currentIndex(), 0);
    EXPECT_EQ(panel->model().category(), "custom");
    c().content->setPlainText("one!");
    EXPECT_EQ(panel->model().category(), "fact"); // the pop-up's item wins on the first change
    c().copy->click();
    // The copied text is the name, an empty line and the content.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "First\n\none!");

    panel->model().discard();
    // Discarding loads the list again, and that request is answered here before a new entry is
    // begun.
    replyLast(page({}));
    panel->addMemory();
    EXPECT_TRUE(c().name->hasFocus() || c().name->isEnabled());
    EXPECT_EQ(text(c().metadata), "New memory · Not saved");
    c().name->setText("only a name");
    EXPECT_FALSE(c().copy->isEnabled()); // nothing to copy while the content is empty
}

TEST_F(MemoryPanelFixture, UnavailableAndReadOnly) {
    openWith({memoryEntry(1, "First", "one")});
    writable = false;
    // Changing the switch alone does nothing on screen; the panel asks for it when it renders.
    panel->render();
    EXPECT_EQ(text(c().availability),
              "Read-only while ZIVI has work pending. Finish or stop work to edit memory.");
    EXPECT_TRUE(c().search->isEnabled());
    EXPECT_TRUE(c().refresh->isEnabled());
    EXPECT_FALSE(c().add->isEnabled());
    EXPECT_TRUE(c().content->isReadOnly());
    available = false;
    panel->render();
    // writable is still false here, so this also shows the order: a lost connection or another
    // conversation is reported ahead of pending work.
    EXPECT_EQ(text(c().availability),
              "Connection or conversation changed. Your draft stays here; switch back or reconnect "
              "to continue.");
    EXPECT_FALSE(c().search->isEnabled());
    EXPECT_FALSE(c().refresh->isEnabled());
    // Copy works in this state too, so a draft can be saved elsewhere while the panel is cut off.
    EXPECT_TRUE(c().copy->isEnabled());
}

TEST_F(MemoryPanelFixture, ProbeStepsAndDiagnostics) {
    openWith({});
    auto d = panel->diagnostics();
    // The number of keys is fixed here, so a key added to or taken from the diagnostics has to
    // change this line as well.
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ(d["visible"], true);
    EXPECT_EQ(d["count"], 0);
    EXPECT_EQ(d["message"], "No saved memory. Add a preference or fact for future instructions in "
                            "this conversation.");
    panel->navigateProbe("new");
    panel->navigateProbe("draft");
    d = panel->diagnostics();
    EXPECT_EQ(d["dirty"], true);
    EXPECT_EQ(d["canSave"], true);
    EXPECT_EQ(d["value"], "Use clear names and preserve the conversation-first workflow.");
    // The "draft" step chooses the category along with the name and the text; a new entry is not
    // left on the first item.
    EXPECT_EQ(panel->model().category(), "rule");
    panel->navigateProbe("save");
    ASSERT_EQ(sent.back().method, "memory.write");
    // A save that succeeds is followed by a new list and a read, as a removal is. The last read
    // decides what the editor holds, which is now "x".
    replyLast(Json{
        {"saved", true},
        {"conversation", "conv-1"},
        {"entry", memoryEntry(5, "Native fixture preference",
                              "Use clear names and preserve the conversation-first workflow.")}});
    replyLast(page({memoryEntry(5, "Native fixture preference", "x")}));
    replyLast(Json{{"conversation", "conv-1"},
                   {"entry", memoryEntry(5, "Native fixture preference", "x")}});
    panel->navigateProbe("compact");
    d = panel->diagnostics();
    EXPECT_EQ(d["selected"], "Native fixture preference");
    EXPECT_EQ(d["dirty"], false);
    EXPECT_EQ(d["message"], "Changes apply to future instructions in this conversation.");
    // "compact" shrinks the window to its current minimum, 640 by 440 here. With the comparison
    // open the same step gives 640 by 600 further down.
    EXPECT_EQ(panel->size(), QSize(640, 440));
    EXPECT_EQ(d["comparisonVisible"], false);
    EXPECT_GT(d["editorWidth"].get<double>(), 0);
    EXPECT_GT(d["draftViewportHeight"].get<double>(), 0);

    // "conflict" writes through the request function first, then saves over it.
    panel->navigateProbe("conflict");
    ASSERT_EQ(sent.back().method, "memory.write");
    EXPECT_EQ(sent.back().params["value"],
              "Newer saved preference: explain each change and keep existing behavior.");
    // The first write carries the revision that was loaded, so it goes through as a normal change.
    // The draft is then saved over it, which is how the conflict comes about.
    EXPECT_EQ(sent.back().params["revision"], memoryId(5, 'r'));
    // The answer to the first write sends the second one at once, so the draft's write is already
    // the newest request on the next line.
    replyLast(Json{{"saved", true}, {"conversation", "conv-1"}});
    ASSERT_EQ(sent.back().method, "memory.write");
    EXPECT_EQ(sent.back().params["value"],
              "My reviewed draft: keep names clear and preserve the user's context.");
    failLast("MEMORY_CHANGED: the entry changed");
    EXPECT_EQ(panel->diagnostics()["conflict"], true);
    panel->navigateProbe("compare");
    replyLast(Json{{"conversation", "conv-1"},
                   {"entry", memoryEntry(5, "Native fixture preference", "Newer saved")}});
    d = panel->diagnostics();
    EXPECT_EQ(d["savedVersion"], "Newer saved");
    EXPECT_EQ(d["comparisonVisible"], true);
    // Checked before the resize below, at the size the window took when the comparison opened.
    EXPECT_EQ(d["comparisonFits"], true);
    panel->navigateProbe("compact");
    EXPECT_EQ(panel->size(), QSize(640, 600));
    panel->navigateProbe("keep-draft");
    EXPECT_EQ(panel->diagnostics()["focus"], "draft");
    panel->navigateProbe("discard");
    replyLast(page({}));
    // What follows the colon is typed into the search field, so one step serves for different
    // queries.
    panel->navigateProbe("search:zzz");
    EXPECT_EQ(c().search->text(), "zzz");
    EXPECT_EQ(sent.back().params["query"], "zzz");
    replyLast(page({}));
    panel->navigateProbe("find");
    EXPECT_EQ(panel->diagnostics()["focus"], "search");
    panel->navigateProbe("dark");
    panel->navigateProbe("light");
    // An unknown step is ignored, as is one whose target is not there. The message checked at the
    // end is still the one left by the empty search for "zzz".
    panel->navigateProbe("no such step");
    panel->navigateProbe("confirm-remove"); // no alert: nothing
    EXPECT_EQ(panel->diagnostics()["message"], "No matching memories. Try another search.");
}

} // namespace
