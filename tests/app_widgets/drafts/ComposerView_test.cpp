// ctest-labels: s19
// The composer's keys (also while an input method composes), its placeholder, pasted and
// dropped files, and the attachment tokens.
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "VavevivCode/drafts/AttachmentTokenBarView.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"

namespace {

namespace app = vaveviv::app;

// Sends hand-made key, input method and drop events straight to a composer and counts the
// callbacks that result. sendEvent() returns after the event is handled, so a test can check the
// counters on the next line without running an event loop. preedit() opens a composition and
// commit() closes it, and a test that opens one has to close it before going on to plain keys. The
// last test leaves the fixture aside and works an attachment bar on its own against real files in
// a temporary directory.
struct Composer : ::testing::Test {
    app::ComposerView composer;
    int sends = 0;
    int steps = 0;
    std::vector<std::string> files;

    void SetUp() override {
        composer.submit = [this] { ++sends; };
        composer.onStepPosture = [this] { ++steps; };
        composer.onFileDropped = [this](const std::string& path) { files.push_back(path); };
        composer.resize(500, 80);
        composer.show();
    }
    // Carries preedit text but no commit string, so the text is marked and not yet part of the
    // document.
    void preedit(const QString& text) {
        QInputMethodEvent event(text, {});
        QApplication::sendEvent(&composer, &event);
    }
    // An event with an empty preedit ends the composition, so commit("") cancels it without
    // inserting anything.
    void commit(const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(&composer, &event);
    }
    // Sends the press alone, without a release and without text, so the composer has to act on the
    // key code and modifiers.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(&composer, &press);
    }
};

TEST_F(Composer, KeysWithAndWithoutAPreedit) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        int sends;
        int steps;
    };
    // The last two columns are the sends and steps expected with no composition open. Each key
    // runs twice, and during a composition both expectations become 0 because the key belongs to
    // the input method.
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"Shift-Return", Qt::Key_Return, Qt::ShiftModifier, 0, 0},
        {"Ctrl-Return", Qt::Key_Return, Qt::ControlModifier, 1, 0},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 0, 0},
        {"Backtab", Qt::Key_Backtab, Qt::ShiftModifier, 0, 1},
    };
    for (const auto& c : cases) {
        for (const bool composing : {false, true}) {
            // Shift-Return leaves a line break behind, so the text is cleared before each run.
            composer.setText("");
            sends = steps = 0;
            if (composing) preedit("ka");
            // Checks the starting state in both directions: the preedit took effect, or the one
            // from the previous key is gone.
            ASSERT_EQ(composer.hasMarkedText(), composing) << c.name;
            key(c.key, c.modifiers);
            EXPECT_EQ(sends, composing ? 0 : c.sends) << c.name << (composing ? " composing" : "");
            EXPECT_EQ(steps, composing ? 0 : c.steps) << c.name << (composing ? " composing" : "");
            // Without this the next key would start with marked text and fail the assertion above.
            if (composing) commit("");
        }
    }
    // The result "a\n" also depends on setText() leaving the cursor at the end.
    composer.setText("a");
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(composer.toPlainText(), "a\n") << "Shift-Return breaks the line";
}

TEST_F(Composer, PlaceholderByWidthAndText) {
    int geometry = 0;
    composer.onTextGeometryInvalidated = [&] { ++geometry; };
    // The two widths sit on either side of the limit: 429 still gets the short text and 430 is the
    // first to get the long one.
    composer.resize(429, 60);
    EXPECT_EQ(composer.placeholderShown(), QString::fromUtf8("Message ZIVI… (Ctrl+K · /plan · /btw)"));
    composer.resize(430, 60);
    EXPECT_EQ(composer.placeholderShown(),
              QString::fromUtf8("Message ZIVI… (Shift+Tab posture · Ctrl+K commands · /plan · "
                                "/undo · /btw)"));
    QTest::keyClicks(&composer, "x");
    EXPECT_TRUE(composer.placeholderShown().isEmpty());
    geometry = 0;
    composer.setText("");
    EXPECT_FALSE(composer.placeholderShown().isEmpty());
    // At least one, since a single change of text may invalidate the geometry more than once.
    EXPECT_GE(geometry, 1);
    preedit("ka");
    EXPECT_TRUE(composer.placeholderShown().isEmpty()) << "marked text hides it";
    commit("");
}

TEST_F(Composer, PastedLocalFilesAttachAndWebAddressesStayText) {
    // The clipboard takes ownership of the data, so it is not deleted here and the second paste
    // needs a new object.
    auto* mixed = new QMimeData;
    mixed->setText("some text");
    mixed->setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/x")});
    QApplication::clipboard()->setMimeData(mixed);
    composer.paste();
    // One local file decides the whole paste: its path is reported, while the web address and the
    // plain text are both dropped.
    EXPECT_EQ(files, std::vector<std::string>{"/tmp/a.txt"});
    EXPECT_TRUE(composer.toPlainText().isEmpty()) << "no text with a file";

    files.clear();
    auto* web = new QMimeData;
    web->setUrls({QUrl("https://example.com/page")});
    web->setText("https://example.com/page");
    QApplication::clipboard()->setMimeData(web);
    composer.paste();
    EXPECT_TRUE(files.empty());
    // With no local file among the addresses, the paste falls back to ordinary text.
    EXPECT_EQ(composer.toPlainText(), "https://example.com/page");
}

TEST_F(Composer, DroppingTwoFilesReportsBothInOrder) {
    // Can live on the stack because drag and drop events only point to the data, unlike the
    // clipboard.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl::fromLocalFile("/tmp/two.txt")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the viewport, where a scroll area receives its drags. The enter comes first because
    // Qt drops only on a widget that accepted the drag.
    QApplication::sendEvent(composer.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(composer.viewport(), &drop);
    EXPECT_EQ(files, (std::vector<std::string>{"/tmp/one.txt", "/tmp/two.txt"}));
    EXPECT_TRUE(composer.toPlainText().isEmpty());
}

TEST(AttachmentTokenBar, DuplicatesAbsentRemovalsAndSizes) {
    const auto dir = std::filesystem::temp_directory_path() / "vaveviv-tokens";
    std::filesystem::create_directories(dir);
    const auto file = (dir / "notes.txt").string();
    // The temporary stream closes at the end of this statement, so all 5 bytes are on disk before
    // the bar reads the size.
    std::ofstream(file) << "12345";
    app::AttachmentTokenBarView bar;
    int changes = 0;
    std::vector<std::string> removed;
    bar.onChange = [&] { ++changes; };
    bar.onRemove = [&](const std::string& path) { removed.push_back(path); };
    EXPECT_TRUE(bar.isHidden());
    bar.add(file);
    bar.add(file);
    EXPECT_EQ(changes, 1) << "a duplicate is ignored without a callback";
    ASSERT_EQ(bar.tokens().size(), 1);
    EXPECT_FALSE(bar.isHidden());
    const auto* size = bar.tokens()[0]->findChild<QLabel*>("attachmentSize");
    EXPECT_EQ(size->text(), "5 bytes");
    // A file that does not exist still becomes a token, shown with size 0, and counts as the
    // second change.
    bar.add((dir / "missing.bin").string());
    EXPECT_EQ(bar.tokens()[1]->findChild<QLabel*>("attachmentSize")->text(), "0 bytes");

    bar.remove("/not/attached");
    EXPECT_EQ(removed, std::vector<std::string>{"/not/attached"});
    // Two additions plus this removal make 3: removing a path that was never attached still calls
    // both callbacks, though the tokens stay as they are.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(bar.tokens().size(), 2);
    bar.remove(file);
    EXPECT_EQ(bar.urls(), std::vector<std::string>{(dir / "missing.bin").string()});
    bar.setUrls({});
    // The removal of the real file was the fourth change; setUrls() empties and hides the bar
    // without adding a fifth.
    EXPECT_EQ(changes, 4) << "assigning calls nothing back";
    EXPECT_TRUE(bar.isHidden());
    std::filesystem::remove_all(dir);
}

} // namespace
