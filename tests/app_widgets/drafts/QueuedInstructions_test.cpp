// ctest-labels: s19
// The Up Next popover and the queued-instruction editor on screen: rows, buttons and sizes,
// the no-op update, Ctrl+Return and Return, Escape, the input-method refusal, the reasons
// that title Cancel "Close", and the failure text that the next keystroke clears.
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>

#include "VavevivCode/drafts/QueuedInstructionEditor.hpp"
#include "VavevivCode/drafts/UpNextPopover.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

// These tests drive the two widgets directly and read back what their child widgets show. The
// popover is fed whole states through update(), and its buttons are found by object name and
// clicked, so the handlers in onEdit and onRemove prove which row each button serves. The editor
// tests share a fixture whose save callback records the text and keeps the completion function
// instead of running it. A test can therefore look at the editor while a save is still running,
// then end that save with a success or a failure.
QList<QPushButton*> buttons(QWidget* root, const char* name) {
    return root->findChildren<QPushButton*>(QString::fromLatin1(name));
}

TEST(UpNextPopover, AnEmptyQueueShowsTheHeadingAndItsTextAtLeast112High) {
    QWidget window;
    app::UpNextPopover popover(&window, nullptr);
    popover.update({}, true, true, true, {});
    // Qt::Popup is made of several bits, one of them shared with every top-level window, so the
    // mask is compared with the whole value instead of being tested for non-zero.
    EXPECT_EQ(popover.windowFlags() & Qt::Popup, Qt::Popup);
    EXPECT_EQ(popover.width(), 400);
    EXPECT_GE(popover.preferredSize().height(), 112);
    auto* guidance = popover.findChild<QLabel*>("upNextGuidance");
    ASSERT_NE(guidance, nullptr);
    EXPECT_EQ(guidance->text(),
              "No instructions waiting. Send a follow-up while ZIVI works to add it here.");
    EXPECT_TRUE(buttons(&popover, "upNextEdit").empty());
}

TEST(UpNextPopover, RowsButtonsAndRemovalsInFlight) {
    QWidget window;
    app::UpNextPopover popover(&window, nullptr);
    std::vector<std::string> edits, removes;
    popover.onEdit = [&](const core::QueuedInstruction& e) { edits.push_back(e.id); };
    popover.onRemove = [&](const core::QueuedInstruction& e) { removes.push_back(e.id); };
    // One unbroken word of 2000 letters offers no blank to wrap at, so the label has to cut it to
    // keep within two lines.
    const std::string longText(2000, 'w');
    popover.update({{"a", "one", 0}, {"b", longText, 3}}, true, true, true, {"b"});
    // A widget given to deleteLater() stays a child until its deferred delete is delivered. No
    // event loop runs here, so delivering it by hand keeps old rows out of the findChildren
    // results below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto labels = popover.findChildren<QLabel*>("upNextLabel");
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "1. one");
    EXPECT_LE(labels[1]->text().count(QLatin1Char('\n')), 1) << "at most two lines";
    // The tooltip is read as HTML and turned back into plain text, so escaping or wrapping markup
    // is allowed as long as the full instruction survives.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(labels[1]->toolTip()).toPlainText(),
              QString::fromStdString(longText));
    EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
    const auto edit = buttons(&popover, "upNextEdit");
    const auto remove = buttons(&popover, "upNextRemove");
    ASSERT_EQ(remove.size(), 2);
    // Id "b" is in the set passed last, so the second row shows its removal under way and both its
    // buttons are off, while row "a" keeps working.
    EXPECT_EQ(remove[1]->text(), "Removing…");
    EXPECT_FALSE(remove[1]->isEnabled());
    EXPECT_FALSE(edit[1]->isEnabled());
    EXPECT_TRUE(remove[0]->isEnabled());
    edit[0]->click();
    remove[0]->click();
    EXPECT_EQ(edits, (std::vector<std::string>{"a"}));
    EXPECT_EQ(removes, (std::vector<std::string>{"a"}));

    const int builds = popover.builds();
    popover.update({{"a", "one", 0}, {"b", longText, 3}}, true, true, true, {"b"});
    EXPECT_EQ(popover.builds(), builds) << "nothing changed: the views stay";

    popover.update({{"a", "one", 0}}, true, false, false, {});
    // Widgets collected before this update may be gone after this call, so the buttons are looked
    // up afresh instead of reusing the earlier lists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // isVisible() would also be false just because the popover is not on screen; isHidden() asks
    // about the button's own state.
    EXPECT_TRUE(buttons(&popover, "upNextEdit")[0]->isHidden());
    EXPECT_TRUE(buttons(&popover, "upNextRemove")[0]->isHidden());
}

struct QueueEditorFixture : ::testing::Test {
    QWidget window;
    std::vector<std::string> saved;
    // Filled when a save starts. Calling it earlier would throw, because an empty std::function
    // has nothing to run.
    std::function<void(core::QueuedInstructionEditor::Outcome)> pending;
    // Becomes null by itself if the editor is destroyed during a test, so TearDown deletes either
    // a live editor or null, which is a no-op.
    QPointer<app::QueuedInstructionEditor> editor;

    void open(const std::string& text, std::int64_t limit = 16000) {
        window.resize(800, 600);
        window.show();
        editor = new app::QueuedInstructionEditor(
            &window, text, limit,
            [this](const std::string& t,
                   std::function<void(core::QueuedInstructionEditor::Outcome)> done) {
                saved.push_back(t);
                pending = std::move(done);
            },
            "en_US");
        editor->present();
    }
    void TearDown() override { delete editor.data(); }
};

TEST_F(QueueEditorFixture, CtrlReturnSavesTheTrimmedTextAndReturnBreaksTheLine) {
    open("  first  ");
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(editor->attached());
    editor->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "  first  ") << "copied untrimmed";
    // Ctrl+End puts the caret behind the trailing blanks, so the line break from Return lands at
    // the very end of the text.
    QTest::keyClick(editor->text(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(editor->text(), Qt::Key_Return);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(editor->text()->toPlainText(), "  first  \n");
    QTest::keyClick(editor->text(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(saved, (std::vector<std::string>{"first"}));
    // The completion function has not run yet, so this and the next checks see the editor in the
    // middle of a save.
    EXPECT_EQ(editor->saveButton()->text(), "Saving…");
    EXPECT_FALSE(editor->cancelButton()->isEnabled());
    EXPECT_TRUE(editor->text()->isReadOnly());
    QTest::keyClick(editor, Qt::Key_Escape); // a save runs: stays open
    EXPECT_TRUE(editor->isVisible());
    // An empty initialiser gives an outcome without an error, which counts as a successful save
    // and detaches the editor.
    pending({});
    EXPECT_FALSE(editor->attached());
}

TEST_F(QueueEditorFixture, TheLimitOf16000UnitsInsideBlanks) {
    // The raw text has 16,006 characters, three blanks or line breaks on each side of 16,000, yet
    // it may be saved: the limit applies to the trimmed text. The next text trims to 16,001, one
    // too many.
    open("\n  " + std::string(16000, 'x') + "  \n");
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->text()->setPlainText(QString::fromStdString(" " + std::string(16001, 'x') + " "));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_EQ(editor->message()->text(),
              "Keep this instruction under 16,000 characters. Your edit is preserved.");
    // A direct call does not pass through the disabled button, so saveChanges() has to refuse the
    // long text itself.
    editor->saveChanges();
    EXPECT_TRUE(saved.empty());
}

TEST_F(QueueEditorFixture, ACompositionBlocksSaving) {
    open("text");
    editor->text()->setFocus();
    // Preedit text without a commit string leaves a composition open: the character is displayed
    // but is not yet part of the document.
    QInputMethodEvent composing(QStringLiteral("か"), {});
    QCoreApplication::sendEvent(editor->text(), &composing);
    QTest::keyClick(editor->text(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(saved.empty());
    // An event with neither preedit nor commit text ends the composition without adding anything,
    // after which the same save goes through.
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QCoreApplication::sendEvent(editor->text(), &commit);
    editor->saveChanges();
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(QueueEditorFixture, ReasonsTitleCancelCloseAndFailuresStayUntilTheNextKeystroke) {
    open("text");
    const std::string gone = "This instruction is no longer waiting. Your edit is preserved; use "
                             "Copy Edit to keep it for a follow-up.";
    editor->setUnavailable(gone);
    EXPECT_EQ(editor->cancelButton()->text(), "Close");
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_EQ(editor->message()->text().toStdString(), gone);
    editor->setUnavailable(std::nullopt);
    EXPECT_EQ(editor->cancelButton()->text(), "Cancel");

    editor->saveChanges();
    // The error text is shown with a sentence added that the edit is kept, and the editor stays
    // attached with its text unchanged.
    pending(std::unexpected(std::string("This instruction is no longer waiting.")));
    EXPECT_TRUE(editor->attached());
    EXPECT_EQ(editor->message()->text(),
              "This instruction is no longer waiting. Your edit is preserved here.");
    EXPECT_EQ(editor->text()->toPlainText(), "text");
    // Typing a letter replaces the failure with the standing hint, which also shows that the text
    // can be edited again after a failed save.
    QTest::keyClick(editor->text(), Qt::Key_A);
    EXPECT_EQ(editor->message()->text(), "Changes apply only while this instruction is waiting.");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->attached());
}

} // namespace
