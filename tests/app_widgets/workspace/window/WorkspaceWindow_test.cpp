// ctest-labels: s18
// The workspace window on screen over a fake client: its main controls and toolbar, the
// composer's keys and drops, engine text that looks like markup, the jump bar, the side-panel
// openers and the probe hooks.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "TextFitCheck.hpp"
#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/transcript/WorkspaceTranscriptModel.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/workspace/WorkspaceJumpBarView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"
#include "VavevivCodeCore/workspace/window/ClosingGate.hpp"
#include "WidgetTestSupport.hpp"
#include "WindowFixture.hpp"
#include "WindowServices.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// Stands in for the real navigation and opens nothing. Each request becomes one string, a word, a
// space and the argument, in the order of the calls, so a test compares a whole sequence at once:
// listFolder("src/app") is recorded as "list src/app", navigateToFiles() as plain "files".
struct RecordingNavigation final : core::WorkspaceNavigation {
    std::vector<std::string> calls;
    void navigateToFiles() override { calls.push_back("files"); }
    void readFile(const std::string& path) override { calls.push_back("read " + path); }
    void inspectContext(const std::string& c) override { calls.push_back("context " + c); }
    void listFolder(const std::string& path) override { calls.push_back("list " + path); }
};

// Adds a workspace folder and a recording navigation to the shared window fixture, which supplies
// the window, the fake client, the temporary folder, the defaults and the main queue used below.
// The navigation is a member, so its record carries on when a test opens a second window; tests
// that look at a later stretch clear it first.
struct WorkspaceWindowFixture : vaveviv::testing::WindowFixture {
    RecordingNavigation navigation;
    std::string folder;

    // The folder and its one source file are on disk before the window opens on them. The unnamed
    // stream is destroyed at the end of its statement, which flushes and closes a.ts before open()
    // runs.
    void SetUp() override {
        folder = temp / "ws";
        fs::create_directories(folder + "/src");
        std::ofstream(folder + "/src/a.ts") << "export {}";
        open();
    }
    // Tests call this again to play a relaunch, once the window before has been deleted or has
    // closed. The arguments take the place of the command line; with none given the run is an
    // ordinary one.
    void open(std::vector<std::string> arguments = {}) {
        build().folder(folder).navigation(&navigation).arguments(std::move(arguments)).open();
    }
    // Looks a widget up by object name at whatever depth below the window, and by type. T may be a
    // base class, so child<QWidget>("composer") finds the same editor as child<ComposerView>. A
    // wrong name or type gives null, which is why tests often assert on the result before using
    // it.
    template <typename T>
    T* child(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    // Plays the engine reporting its whole state: the payload is wrapped as a "snapshot" event and
    // handed to the window through the fake client.
    void snapshot(Json payload) {
        client->event({{"kind", "snapshot"}, {"payload", std::move(payload)}});
    }
    // A closed window deletes itself later; deferred deletions run outside nested loops only.
    bool closed() {
        // A null receiver delivers the pending deletions of all objects, not just the window's.
        // The window pointer turns null when its object is destroyed, so isNull() tells a
        // destroyed window from one that is merely hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }
    app::WorkspaceJumpBarView* jumpBar() const { return child<app::WorkspaceJumpBarView>("jumpBar"); }
    // The assertion returns from this helper, not from the test that called it; the test goes on
    // with a recorded failure and no click. Callers count back from the number of segments, so the
    // path must be at least that long.
    void clickSegment(std::size_t index) {
        auto* button = jumpBar()->segmentButton(index);
        ASSERT_NE(button, nullptr);
        button->click();
    }
};

// Saving must report failure through both its result and the model's flag, and must work again in
// the same window once the obstacle is gone, without the text being typed anew.
TEST_F(WorkspaceWindowFixture, ADraftThatCannotBeWrittenKeepsTheWindowFromClosing) {
    // A file where the drafts folder belongs makes every write fail.
    const auto root = core::WorkspaceDraftStore::defaultRoot({{"HOME", temp.path()}});
    // The parent folder has to exist for the stream to create the blocking file; without it
    // nothing would stand in the way and the save could succeed.
    fs::create_directories(fs::path(root).parent_path());
    std::ofstream(root) << "not a folder";
    child<app::ComposerView>("composer")->setText("Keep this text.");
    EXPECT_FALSE(window->saveDraft());
    EXPECT_TRUE(window->model().submission().draftSaveFailed());
    fs::remove(root);
    EXPECT_TRUE(window->saveDraft());
}

// The first size: 1440 × 880, or what the screen has room for (the offscreen screen is
// smaller).
QSize firstSize(const QWidget* window) {
    // The available area leaves out what the desktop reserves, and 24 pixels more are held back in
    // each direction. A room of 800 × 600 gives min(1440, 776) × min(880, 576), so 776 × 576; a
    // room of 1920 × 1080 gives the full 1440 × 880.
    const auto room = window->screen()->availableGeometry();
    return {std::min(1440, room.width() - 24), std::min(880, room.height() - 24)};
}

// What a screen reader names the navigator's tabs and the inspector's controls by.
TEST_F(WorkspaceWindowFixture, TheNavigatorAndInspectorControlsCarryTheirAccessibleNames) {
    // Object names on the left are for lookup in code, the texts on the right are what assistive
    // technology reads out. The widgets are of different kinds, so they are fetched as plain
    // QWidget.
    const std::pair<const char*, const char*> named[] = {
        {"navigatorTabs", "Navigator: Chats, Files, or Changes"},
        {"fileGuideButton", "Explain This in Code Tutor"},
        {"inspection", "Read-only file, diff or recorded evidence"},
    };
    for (const auto& [name, accessible] : named) {
        auto* widget = child<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->accessibleName().toStdString(), accessible) << name;
    }
    // The tabs are the named control's own children.
    for (const char* tab : {"navigatorTab0", "navigatorTab1", "navigatorTab2"})
        EXPECT_EQ(child<QWidget>(tab)->parentWidget(), child<QWidget>("navigatorTabs")) << tab;
}

// Checks the window as it stands before any engine has connected: title, sizes, which controls
// show, which are built but hidden, and the toolbar's order.
TEST_F(WorkspaceWindowFixture, BuildsTheWindowShellWithItsMainControls) {
    // The title begins with the last component of the folder's path, "ws", not the whole path. The
    // dash is not ASCII, hence the explicit UTF-8 conversion.
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("ws — VAVEVIV-VEZE"));
    EXPECT_EQ(window->minimumSize(), QSize(720, 480));
    EXPECT_EQ(window->size(), firstSize(window));
    for (const char* name : {"transcript", "composer", "sendButton", "stopButton", "queueButton",
                             "modelButton", "activeModelLabel", "postureButton", "chatTitle",
                             "leftSidebar", "contextPanel", "conversations"}) {
        auto* widget = child<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        // isVisibleTo(window) asks whether the widget would show if the window did, so the check
        // holds whether or not the window itself is on screen yet. isVisible() would also depend
        // on the window.
        EXPECT_TRUE(widget->isVisibleTo(window)) << name;
    }
    for (const char* name : {"approval", "noticeBar", "inspector", "jumpButton", "navigationSidebar",
                             "surfaces", "stopSendButton", "reconnectButton"}) {
        // These controls exist from the start and are merely hidden. A null result would mean a
        // renamed or unbuilt widget, which must not pass for a hidden one.
        auto* widget = child<QWidget>(name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_FALSE(widget->isVisibleTo(window)) << name;
    }
    EXPECT_FALSE(child<QPushButton>("stopButton")->isEnabled());
    EXPECT_EQ(child<QPushButton>("stopButton")->toolTip(),
              "Stop current and queued instructions (Ctrl+.)");

    auto* toolbar = child<QToolBar>("workspace");
    ASSERT_NE(toolbar, nullptr);
    std::vector<std::string> order;
    // The toolbar's actions carry the item identifiers as their object names, in display order
    // from the leading edge.
    for (auto* action : toolbar->actions()) order.push_back(action->objectName().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"navigation", "history", "jumpBar", "flexibleSpace",
                                               "project", "state", "stop", "actions"}));
    // The literal list above pins the order itself; this ties the identifiers the class publishes
    // to the toolbar really built, so that neither can change alone.
    EXPECT_EQ(order, app::WorkspaceWindow::toolbarItemIdentifiers());
}

TEST_F(WorkspaceWindowFixture, WindowsAreFittedToTheScreenTheyOpenOn) {
    const auto room = window->screen()->availableGeometry();
    // On a screen with room for 1440 pixels the fitting would have nothing to do and the checks
    // below would prove nothing, so the test stops here instead of passing emptily.
    ASSERT_LT(room.width(), 1440) << "the check needs a screen smaller than the first size";
    EXPECT_TRUE(room.contains(window->geometry()));
    // Saved on a larger screen, partly beyond this one's bottom right corner: it comes back
    // whole on this one, as large as it has room for.
    delete window.data();
    // With a room 800 wide starting at 0, right() is 799, so x is 599 and a width of 1440 would
    // reach to 2039. Both the size and the position have to be corrected, not just one of them.
    defaults.setValue("workspace-" + folder, Json{{"x", room.right() - 200},
                                                  {"y", room.bottom() - 100},
                                                  {"width", 1440},
                                                  {"height", 880}});
    open();
    EXPECT_EQ(window->size(), firstSize(window));
    EXPECT_TRUE(room.contains(window->geometry()));
    // Shown again after being made larger than the screen: fitted once more.
    window->resize(1600, 1000);
    window->bringForward();
    // Shown, its frame is known, and the frame too is inside.
    window->resize(1600, 1000);
    window->bringForward();
    // frameGeometry() takes in the title bar and borders around the client area that geometry()
    // describes. A window whose geometry just fits could still have its frame outside the room.
    const auto frame = window->frameGeometry();
    EXPECT_TRUE(room.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

TEST_F(WorkspaceWindowFixture, TheBreadcrumbAndStatusTakeTheToolbarsFreeWidth) {
    window->resize(1400, 700);
    window->show();
    // Widths are only meaningful once the window is exposed and its layouts have run, so the test
    // waits for that and then handles the events left over.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    // Longer than the jump bar's old fixed limit, far shorter than the free toolbar.
    const std::vector<core::JumpBarSegment> segments = {
        {"/", std::string("/")},
        {"home", std::string("/home")},
        {"someone-with-a-long-name", std::string("/home/someone-with-a-long-name")},
        {"projects", std::string("/home/someone-with-a-long-name/projects")},
        {"a-workspace-folder", std::string("/home/someone-with-a-long-name/projects/w")},
        {"README.markdown", std::string("/home/someone-with-a-long-name/projects/w/R")},
    };
    // The segments are set on the bar directly, not by way of the model, so none of these folders
    // has to exist.
    jumpBar()->setSegments(segments);
    auto* state = child<QToolBar>("workspace")->findChild<app::ElidedLabel*>("state");
    ASSERT_NE(state, nullptr);
    const QString status = QString::fromUtf8(
        "Disconnected · control channel closed. Choose Reconnect to start the engine again.");
    state->setFullText(status);
    // A precondition, not a result: the status must want more than 260 pixels, or showing it whole
    // below would say nothing about the free width it is given.
    ASSERT_GT(state->sizeHint().width(), 260);
    QCoreApplication::processEvents();
    // Longer texts change the size hints, and the toolbar would take them up at some later layout
    // pass. Handling events, activating the layout and handling events again settles the widths
    // before they are measured.
    child<QToolBar>("workspace")->layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_GT(jumpBar()->width(), 320);
    EXPECT_GE(jumpBar()->width(), jumpBar()->sizeHint().width());
    // A segment shown whole has its full title as its text and no tooltip. A tooltip here would
    // mean the bar had shortened the title although there was room for it.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jumpBar()->segmentButton(i)->text(), QString::fromStdString(segments[i].title));
        EXPECT_TRUE(jumpBar()->segmentButton(i)->toolTip().isEmpty());
    }
    EXPECT_EQ(state->text(), status) << state->width() << " of " << state->sizeHint().width()
                                     << "; bar " << jumpBar()->width();
    EXPECT_GE(state->width(), state->sizeHint().width());

    // Without the room, the path gives way segment by segment but keeps more than a letter of
    // each, and the status ends in "…".
    window->resize(720, 700);
    QCoreApplication::processEvents();
    child<QToolBar>("workspace")->layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_GE(jumpBar()->width(), app::WorkspaceJumpBarView::kMinimumWidth);
    // Which of the two holds depends on the font's width, so both are accepted. What must not
    // happen is a text cut off without the "…" that tells the reader so.
    EXPECT_TRUE(state->text() == state->fullText() ||
                state->text().endsWith(QString::fromUtf8("…")))
        << state->text().toStdString() << "|" << state->text().size() << "|"
        << state->fullText().toStdString() << " at " << state->width();
}

TEST_F(WorkspaceWindowFixture, TheConnectionTextReachesBothStatusLines) {
    client->connect();
    EXPECT_EQ(window->statusText(), "Connected");
    // The same status text is kept in two places: the one the window reports through statusText()
    // and this label inside the toolbar. The lookup starts at the toolbar so that a widget named
    // "state" elsewhere cannot be taken for it.
    auto* toolbarState = child<QToolBar>("workspace")->findChild<QLabel*>("state");
    ASSERT_NE(toolbarState, nullptr);
    EXPECT_EQ(toolbarState->text(), "Connected");
}

// Runs the editor alone, without a window or client. Its callbacks merely count, so what is seen
// here is the editor's own handling of the keys.
TEST(ComposerView, ReturnSendsAndShiftReturnBreaksTheLine) {
    app::ComposerView composer;
    int sends = 0;
    composer.submit = [&] { ++sends; };
    composer.show();
    QTest::keyClicks(&composer, "one");
    QTest::keyClick(&composer, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&composer, "two");
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(composer.toPlainText(), "one\ntwo");
    QTest::keyClick(&composer, Qt::Key_Return);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(composer.toPlainText(), "one\ntwo"); // sending leaves the text to the sender
    // The keypad's Enter arrives as Key_Enter with the keypad modifier, a different key from
    // Key_Return. The count staying at 1 shows that it is left to the editor and does not send.
    QTest::keyClick(&composer, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends, 1) << "the keypad's Enter is the editor's";
    int steps = 0;
    composer.onStepPosture = [&] { ++steps; };
    // Qt reports Shift+Tab as Key_Backtab with Shift held, so that is the key that must step the
    // posture; a test sending Key_Tab with Shift would not match what a keyboard produces.
    QTest::keyClick(&composer, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(steps, 1);
}

TEST_F(WorkspaceWindowFixture, DroppedFilesAreAttachedUpTo20MiB) {
    const auto fits = temp / "fits.bin";
    const auto large = temp / "large.bin";
    std::ofstream(fits).close();
    std::ofstream(large).close();
    // The limit is 20 × 1024 × 1024 = 20971520 bytes and is inclusive: this file has exactly that
    // size and the next has one byte more. Resizing sets the length without writing the content,
    // but needs the files to exist, so they were created empty first.
    fs::resize_file(fits, 20971520);
    fs::resize_file(large, 20971521);
    auto* composer = child<app::ComposerView>("composer");
    const auto drop = [&](const std::string& path) {
        // Both events hold a pointer to this object, so it has to live until the second one has
        // been delivered.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        // A drop reaches the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // In a scrolling editor the viewport, not the outer widget, receives the drag and drop
        // events, so they are sent there. sendEvent() handles them before it returns, and the
        // checks can follow at once.
        QCoreApplication::sendEvent(composer->viewport(), &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(composer->viewport(), &event);
    };
    // The refused file goes first, while nothing is attached yet, so the hidden attachment bar
    // shows that it was not taken. Afterwards the fitting file must still be accepted.
    drop(large);
    EXPECT_TRUE(child<QWidget>("noticeBar")->isVisibleTo(window));
    EXPECT_EQ(child<QLabel>("notice")->text(),
              "Attachments are limited to 20MB. Choose a smaller file.");
    EXPECT_FALSE(child<QWidget>("attachmentBar")->isVisibleTo(window));
    // A text editor left to itself may insert a dropped file's address as text. The composer must
    // stay empty when the attachment is refused.
    EXPECT_TRUE(composer->toPlainText().isEmpty());
    drop(fits);
    EXPECT_TRUE(child<QWidget>("attachmentBar")->isVisibleTo(window));
    auto* token = child<QWidget>("attachmentBar")->findChild<QLabel*>("attachmentName");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->text(), "fits.bin");
}

// Text from the engine reaches the window by several routes: an approval, a run, an error and a
// model's name. Tags and ampersands in it must show as characters, because read as markup they
// could change what the user believes is being approved.
TEST_F(WorkspaceWindowFixture, EngineTextThatLooksLikeMarkupIsShownAsWritten) {
    client->connect();
    Json approval = {{"operation", "op-1"}, {"tool", "<b>rm</b>"}, {"scope", "<a href=x>y</a>"}};
    snapshot({{"runs", Json::array({{{"id", "r1"},
                                     {"state", "awaiting_approval"},
                                     {"text", "<i>do</i> it"},
                                     {"approval", approval}}})}});
    client->event({{"kind", "event"},
                   {"type", "runtime.error"},
                   {"payload", {{"message", "<b>bold</b> & <img src=x>"}}}});
    core::WorkspaceModelSelection selection;
    selection.provider = "openai-codex";
    selection.model = "a&b";
    window->model().updateModel(selection);

    EXPECT_TRUE(child<QWidget>("approval")->isVisibleTo(window));
    // The approval puts the tool on the first line and its scope on the second, both with their
    // tags intact.
    EXPECT_EQ(child<QPlainTextEdit>("approvalText")->toPlainText(), "<b>rm</b>\n<a href=x>y</a>");
    EXPECT_EQ(child<QLabel>("notice")->text(), "<b>bold</b> & <img src=x>");
    // The button shows "a&b": a doubled "&" is no mnemonic.
    EXPECT_EQ(child<QPushButton>("modelButton")->text(), "a&&b");
    // A QLabel left at its default format guesses, and would render a text that looks like markup.
    // Checking the labels found in the window, not just those filled above, catches a new one
    // added without the plain format.
    for (auto* label : window->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    // A tooltip has no format setting of its own: Qt renders it as rich text when it looks like
    // it. Engine text may stand in one only in a form where no raw tag is left.
    for (auto* widget : window->findChildren<QWidget*>()) {
        const auto tip = widget->toolTip();
        EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << widget->objectName().toStdString();
    }
}

TEST_F(WorkspaceWindowFixture, TheJumpBarNamesAndOpensOnlyWhatIsInTheWorkspace) {
    // No conversation: it ends at the folder.
    EXPECT_EQ(jumpBar()->segments().back().title, "ws");
    snapshot({{"conversation", "c1"}, {"runs", Json::array()}});
    // A title of nothing but spaces would leave a segment with no visible name, so the bar falls
    // back to "Chat".
    window->setChatTitle("   ");
    EXPECT_EQ(jumpBar()->segments().back().title, "Chat");
    window->setChatTitle("../../etc");
    const auto count = jumpBar()->segments().size();
    // The slashes of the title are shown as U+2215, a division sign that looks like a slash, so
    // that a chat's title cannot pass for several folders of a path. The segment carries no path
    // either, so there is nothing for a click to open.
    EXPECT_EQ(jumpBar()->segments().back().title, "..\u2215..\u2215etc");
    EXPECT_EQ(jumpBar()->segments().back().path, std::nullopt);
    // The last three segments are the parent folder, the workspace folder and the chat. The chat
    // has no path and the parent lies outside the workspace, so neither click may reach the
    // navigation.
    clickSegment(count - 1);
    clickSegment(count - 3); // the workspace folder's parent
    EXPECT_TRUE(navigation.calls.empty());

    clickSegment(count - 2); // the workspace folder itself
    // A click on the workspace folder asks for the files and also brings their tab and the sidebar
    // forward, which was hidden when the window opened.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"files"}));
    EXPECT_TRUE(child<QToolButton>("navigatorTab1")->isChecked());
    EXPECT_TRUE(child<QWidget>("navigationSidebar")->isVisibleTo(window));

    // With something inspected the bar ends in that path, not in the chat. The second argument
    // says that a diff is shown; the bar names and opens the file for a diff too.
    window->model().inspector().setInspected("src/a.ts", true);
    const auto& segments = jumpBar()->segments();
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[segments.size() - 2].title, "src");
    EXPECT_EQ(segments.back().title, "a.ts");
    clickSegment(segments.size() - 1);
    // The path handed on is relative to the workspace folder, while the bar itself begins far
    // above that folder.
    EXPECT_EQ(navigation.calls.back(), "read src/a.ts");

    // By its name this link lies in the workspace, but it leads outside. Comparing path texts
    // would let it through, so the click must be judged by where the link really ends.
    fs::create_directory_symlink("/etc", folder + "/etc-link");
    window->model().inspector().setInspected("etc-link", false);
    navigation.calls.clear();
    clickSegment(jumpBar()->segments().size() - 1);
    EXPECT_TRUE(navigation.calls.empty());

    window->model().inspector().setInspected("/tmp/x.txt", false);
    // An absolute path outside the workspace is still named in the bar, with the path it has, so
    // the reader sees where the file is.
    EXPECT_EQ(jumpBar()->segments().back().path, "/tmp/x.txt");
}

// Above a file the inspector names its path from the workspace folder down; a click on a folder
// of it lists that folder in the navigator, and neither the file itself nor what lies outside
// the workspace opens anything.
TEST_F(WorkspaceWindowFixture, TheInspectedFilePathNamesTheFileAndListsItsFolders) {
    fs::create_directories(folder + "/src/app");
    std::ofstream(folder + "/src/app/main.ts") << "export {}";
    auto* breadcrumb = child<app::WorkspaceJumpBarView>("breadcrumb");
    ASSERT_NE(breadcrumb, nullptr);
    EXPECT_EQ(breadcrumb->accessibleName(), "Inspected file path");
    // isHidden() reads the widget's own flag, whatever its parents do. The inspector around it
    // starts hidden, so isVisible() would be false here even for a breadcrumb that wants to show.
    EXPECT_TRUE(breadcrumb->isHidden());

    window->model().inspector().setInspected("src/app/main.ts", false);
    EXPECT_FALSE(breadcrumb->isHidden());
    std::vector<std::string> titles;
    for (const auto& segment : breadcrumb->segments()) titles.push_back(segment.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"ws", "src", "app", "main.ts"}));

    const auto click = [&](std::size_t index) {
        auto* button = breadcrumb->segmentButton(index);
        ASSERT_NE(button, nullptr) << index;
        button->click();
    };
    // Showing the file may itself have led to navigation calls; clearing them leaves just those
    // caused by the clicks below.
    navigation.calls.clear();
    click(3); // the file shown
    EXPECT_TRUE(navigation.calls.empty());
    click(2);
    click(0);
    // With the titles ws, src, app and main.ts at 0 to 3, index 2 lists "src/app" and index 0
    // lists the workspace folder, whose path relative to itself is ".".
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"list src/app", "list ."}));

    // A diff, and nothing inspected, have no path of a file.
    window->model().inspector().setInspected("src/app/main.ts", true);
    EXPECT_TRUE(breadcrumb->isHidden());
    window->model().inspector().setInspected(std::nullopt, false);
    EXPECT_TRUE(breadcrumb->isHidden());
}

// Before the connection the opener leaves a notice and creates no window. Connected, it creates
// one, and a second call brings back the same object, not another.
TEST_F(WorkspaceWindowFixture, SourceControlOpensOnceConnected) {
    window->showSourceControl();
    EXPECT_EQ(window->sourceControl(), nullptr);
    EXPECT_EQ(window->model().presentation().notice, "Connect to ZIVI to open Source Control.");

    client->connect();
    snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    window->showSourceControl();
    auto* const opened = window->sourceControl();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    window->showSourceControl();
    EXPECT_EQ(window->sourceControl(), opened);
}

TEST_F(WorkspaceWindowFixture, PanelOpenersFollowTheModel) {
    // None of the three openers may create a window or call the navigation while there is no
    // connection.
    window->showModels(); // not connected
    window->showMemory();
    window->showContext();
    EXPECT_EQ(window->modelPicker(), nullptr);
    EXPECT_EQ(window->memoryWindow(), nullptr);
    EXPECT_TRUE(navigation.calls.empty());

    // The engine says by these names what it supports. They are in place before connecting, and
    // the same three openers that did nothing above then have an effect.
    client->capabilityNames = {"model-selection-v1", "conversation-memory-v1",
                               "conversation-context-v1"};
    client->connect();
    snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    window->showModels();
    ASSERT_NE(window->modelPicker(), nullptr);
    EXPECT_TRUE(window->modelPicker()->isVisible());
    // Opening loads the models through the workspace's own client.
    ASSERT_FALSE(client->sent.empty());
    EXPECT_EQ(client->sent.back().method, "models.list");
    auto* const first = window->modelPicker();
    window->showModels();
    // Opening the picker twice must give the same window, as a second one would hold a choice and
    // a list of its own.
    EXPECT_EQ(window->modelPicker(), first);

    window->showContext();
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"context A"}));

    window->showMemory();
    // A guarded pointer, because this panel is replaced further down while the test still holds on
    // to it. It would turn null, not dangle, if the panel were destroyed.
    QPointer<app::ConversationMemoryPanel> memoryA = window->memoryWindow();
    ASSERT_NE(memoryA, nullptr);
    EXPECT_EQ(memoryA->conversation(), "A");
    EXPECT_TRUE(memoryA->isVisible());
    EXPECT_EQ(window->model().collaborators().memoryWindow, memoryA.data());
    // The first presentation loads the first page through the workspace's client.
    ASSERT_EQ(client->sent.back().method, "memory.list");
    // The first page is answered, with no entries, before the draft is started, so that no load is
    // still open when the draft makes the panel dirty.
    client->reply("memory.list", {{"conversation", "A"}, {"entries", Json::array()}});
    memoryA->model().newEntry();
    memoryA->model().edit("k", "v", "fact");
    ASSERT_TRUE(memoryA->state().dirty);
    EXPECT_TRUE(window->memoryDraftUnsaved());
    // The workspace does not close over an unsaved memory draft.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(window->model().presentation().notice,
              "Save or discard your memory draft before closing this workspace. You can copy it "
              "first.");
    // The conversation changes while A's panel holds a draft. Asking for the memory of B must then
    // give back A's panel, since replacing it would lose the text.
    snapshot({{"conversation", "B"}, {"runs", Json::array()}});
    window->showMemory();
    EXPECT_EQ(window->memoryWindow(), memoryA.data()); // unsaved work in A's window is kept
    EXPECT_FALSE(memoryA->model().available()); // A's editor no longer talks to the engine
    // The draft was the one thing that kept A's panel. Once it is discarded the next request
    // closes that panel and opens one for B.
    memoryA->model().discard();
    EXPECT_FALSE(memoryA->state().dirty);
    window->showMemory();
    ASSERT_NE(window->memoryWindow(), nullptr);
    EXPECT_NE(window->memoryWindow(), memoryA.data());
    EXPECT_EQ(window->memoryWindow()->conversation(), "B");
    EXPECT_TRUE(memoryA->closed());
    // The model holds a pointer to the panel as well. It has to follow the replacement, or the
    // model would go on working with the closed panel of A.
    EXPECT_EQ(window->model().collaborators().memoryWindow, window->memoryWindow());
}

TEST_F(WorkspaceWindowFixture, ProbeHooksStepAndReportTheLayout) {
    const auto layout = window->probeLayout();
    // Equal size together with each listed key being present means that the layout has no key
    // beyond the list, so a new one cannot be added in one place alone.
    EXPECT_EQ(layout.size(), core::workspaceProbeLayoutKeys().size());
    for (const auto& key : core::workspaceProbeLayoutKeys()) EXPECT_TRUE(layout.contains(key)) << key;
    // Five entries are empty objects because their windows are not open. The count together with
    // the five names below shows that no other part of the layout is reported empty.
    int empty = 0;
    for (const auto& [key, value] : layout.items())
        if (value.is_object() && value.empty()) ++empty;
    EXPECT_EQ(empty, 5);
    for (const char* key : {"memory", "checkpoints", "quickOpen", "modelPicker", "actionPalette"})
        EXPECT_EQ(layout[key], Json::object()) << key;
    const auto& controls = layout["controls"];
    // The report leaves out hidden controls altogether instead of listing them as invisible, so a
    // reader must look for the key first.
    EXPECT_FALSE(controls.contains("jumpLatest")); // hidden
    EXPECT_FALSE(controls.contains("inspection")); // inside the hidden inspector
    ASSERT_TRUE(controls.contains("send"));
    EXPECT_TRUE(controls["send"]["visibleWithinWindow"].get<bool>());
    EXPECT_EQ(layout["selectedSurface"], 0);
    EXPECT_EQ(layout["appearance"], "system");

    client->capabilityNames = {"conversation-memory-v1", "model-selection-v1"};
    client->connect();
    snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    window->navigateProbe("memory:search");
    EXPECT_EQ(window->memoryWindow(), nullptr); // the prefix drives an open window only
    window->navigateProbe("memory");
    EXPECT_NE(window->memoryWindow(), nullptr);
    EXPECT_EQ(window->probeLayout()["memory"].size(), 16u);
    // "memory:" steps reach the open memory window.
    client->reply("memory.list", {{"conversation", "A"}, {"entries", Json::array()}});
    window->navigateProbe("memory:new");
    // A step after the "memory:" prefix is passed to the open panel: "memory:new" starts an entry,
    // and "memory:draft" fills it until it can be saved.
    EXPECT_TRUE(window->memoryWindow()->model().creating());
    window->navigateProbe("memory:draft");
    EXPECT_EQ(window->probeLayout()["memory"]["canSave"], true);
    window->navigateProbe("context-close-memory");
    // This step closes the panel although a draft that can be saved was just put into it, and
    // clears the window's and the model's pointers together.
    EXPECT_EQ(window->memoryWindow(), nullptr);
    EXPECT_EQ(window->model().collaborators().memoryWindow, nullptr);

    // Prefixed steps reach the model window once it is open.
    window->navigateProbe("models");
    window->navigateProbe("model-draft:typed-id");
    // What follows the first colon is the value itself, so "model-draft:typed-id" puts "typed-id"
    // into the picker's draft.
    EXPECT_EQ(window->probeLayout()["modelPicker"]["draft"], "typed-id");

    window->navigateProbe("dark");
    EXPECT_EQ(window->probeLayout()["appearance"], "dark");
    window->navigateProbe("wide");
    EXPECT_EQ(window->probeLayout()["selectedSurface"], 1);
    window->navigateProbe("narrow");
    const auto narrow = window->probeLayout();
    // The "narrow" step takes the window to its minimum size of 720 × 480. The report gives frame
    // sizes as floating-point numbers.
    EXPECT_EQ(narrow["windowFrameWidth"], 720.0);
    EXPECT_EQ(narrow["windowFrameHeight"], 480.0);
    window->navigateProbe("draft");
    // The length is counted in UTF-16 units, as Qt strings are, so a character outside the basic
    // plane would count as two.
    EXPECT_EQ(window->probeLayout()["composerUTF16Count"], 57);
    window->navigateProbe("no-such-step");
    window->navigateProbe("files");
    // The "files" step asks for the files and then reads a fixture file. That these are the only
    // calls shows that the steps before it, the unknown one included, did not reach the
    // navigation.
    EXPECT_EQ(navigation.calls, (std::vector<std::string>{"files", "read fixture.txt"}));
}

TEST_F(WorkspaceWindowFixture, MessageRolesFollowTheRows) {
    client->connect();
    snapshot({{"runs", Json::array({{{"id", "r1"}, {"state", "failed"}, {"text", "Add a README"}}})}});
    // Rows do not have to be there as soon as the snapshot is delivered, so the test waits for
    // them before it reads the first one.
    ASSERT_TRUE(waitFor([&] { return !window->model().transcript().rows().empty(); }));
    const auto roles = window->probeLayout()["messageRoles"];
    ASSERT_FALSE(roles.empty());
    EXPECT_EQ(roles.size(), window->model().transcript().rows().size());
    EXPECT_EQ(roles[0], window->model().transcript().rows()[0].user ? "user" : "agent");
    auto* transcript = child<QListView>("transcript");
    // Three views of the transcript must agree: the rows of the model, the roles that the probe
    // reports and the row count of the list on screen.
    EXPECT_EQ(transcript->model()->rowCount(),
              static_cast<int>(window->model().transcript().rows().size()));
    // A row is shown by a real widget set on its index, not just painted by the delegate.
    EXPECT_NE(transcript->indexWidget(transcript->model()->index(0, 0)), nullptr);
}

TEST_F(WorkspaceWindowFixture, TheComposerTakesItsSizesFromItsLayout) {
    using core::ComposerLayout;
    auto* composer = child<app::ComposerView>("composer");
    auto* stack = child<QWidget>("composerSurface")->layout();
    // The values are read as top, left, bottom, right and then the spacing between rows, which
    // differs from the order QMargins uses. {6, 10, 6, 10, 4} thus means 6 above and below, 10 at
    // the sides and 4 between.
    const auto margins = [&] {
        const auto m = stack->contentsMargins();
        return std::vector<int>{m.top(), m.left(), m.bottom(), m.right(), stack->spacing()};
    };
    // Empty: the compact height with the tight insets.
    EXPECT_EQ(composer->height(), static_cast<int>(ComposerLayout::kEmptyHeight));
    EXPECT_EQ(margins(), (std::vector<int>{6, 10, 6, 10, 4}));
    composer->setText("one");
    const int one = composer->height();
    EXPECT_GE(one, static_cast<int>(ComposerLayout::kMinHeight));
    // With the first character typed the insets loosen from 6 and 10 to 9 and 12 and the spacing
    // from 4 to 7, so height and margins have to change together.
    EXPECT_EQ(margins(), (std::vector<int>{9, 12, 9, 12, 7}));
    composer->setText("one\ntwo\nthree");
    EXPECT_GT(composer->height(), one);
    composer->setText(QString("line\n").repeated(100));
    // A hundred lines would need far more than the limit; the height stops at the maximum.
    // Clearing the text then has to bring back both the compact height and the tight insets,
    // whatever was there before.
    EXPECT_EQ(composer->height(), static_cast<int>(ComposerLayout::kMaxHeight));
    composer->setText("");
    EXPECT_EQ(composer->height(), static_cast<int>(ComposerLayout::kEmptyHeight));
    EXPECT_EQ(margins(), (std::vector<int>{6, 10, 6, 10, 4}));
}

TEST_F(WorkspaceWindowFixture, StopAndCloseShowsTheStoppingLineAndTakesNoMoreText) {
    client->connect({"workspace-stop"});
    auto* composer = child<app::ComposerView>("composer");
    composer->setText("one more thing");
    auto* status = child<app::ElidedLabel>("connectionStatus");
    ASSERT_NE(status, nullptr);
    // Before the stop the line shows the connection's own text, and the composer holds something
    // that can be sent. The changes checked below are therefore due to the stop alone.
    EXPECT_EQ(status->fullText().toStdString(), window->model().connection());
    EXPECT_FALSE(composer->isReadOnly());
    EXPECT_TRUE(child<QPushButton>("sendButton")->isEnabled());

    // The close button's Stop and Close: the worker is asked to flush, the window waits.
    window->model().closingGate().stopAndClose();
    ASSERT_TRUE(window->model().closing());
    EXPECT_EQ(status->fullText().toStdString(), "Stopping and flushing workspace…");
    EXPECT_TRUE(composer->isReadOnly());
    EXPECT_FALSE(child<QPushButton>("sendButton")->isEnabled());
    // A status update that arrives while the window is closing would normally write the
    // connection's text. It must leave the stopping line in place, or the user would see a
    // connected window that takes no text.
    window->model().status().update();
    EXPECT_EQ(status->fullText().toStdString(), "Stopping and flushing workspace…");
}

TEST_F(WorkspaceWindowFixture, AnUnreadableFolderPromisesNoModelAndTakesNoInstruction) {
    auto* active = child<QLabel>("activeModelLabel");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->text(), "Active: Preparing…");
    // A given reason turns access off and nullopt turns it on again. While it is off the label is
    // empty, since "Preparing…" would promise a model that is not coming.
    window->model().setFolderAccessDenied(std::string("ZIVI cannot read this folder."));
    EXPECT_EQ(active->text(), "");
    window->model().setFolderAccessDenied(std::nullopt);
    EXPECT_EQ(active->text(), "Active: Preparing…");

    client->connect({"workspace-stop"});
    // Connected and with text in the composer the button is enabled, so that the denial afterwards
    // is what turns it off.
    child<app::ComposerView>("composer")->setText("Add a README");
    auto* send = child<QPushButton>("sendButton");
    EXPECT_TRUE(send->isEnabled());
    window->model().setFolderAccessDenied(std::string("ZIVI cannot read this folder."));
    EXPECT_FALSE(send->isEnabled());
}

TEST_F(WorkspaceWindowFixture, RowHeightsAreMeasuredOncePerWidthAndContent) {
    client->connect();
    snapshot({{"runs", Json::array({{{"id", "r1"}, {"state", "failed"}, {"text", "Add a README"}}})}});
    auto* transcript = child<QListView>("transcript");
    // The cast gives null if the list has some other delegate, and the test ends there, as its
    // counter of measurements exists on this class alone.
    auto* delegate = qobject_cast<app::TranscriptRowDelegate*>(transcript->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    option.widget = transcript;
    const auto index = transcript->model()->index(0, 0);
    const auto first = delegate->sizeHint(option, index);
    // The counter is read after the first request, because the list may have measured rows on its
    // own before. Asking again with the same width and content must return the stored size and
    // leave the counter as it is.
    const auto measured = delegate->measurements();
    EXPECT_EQ(delegate->sizeHint(option, index), first);
    EXPECT_EQ(delegate->measurements(), measured);
    // Fifty pixels more make the stored height useless, as the text may wrap differently. Exactly
    // one further measurement is expected: none would mean a stale height, more would mean
    // needless work on each request.
    transcript->viewport()->resize(transcript->viewport()->width() + 50, 300);
    delegate->sizeHint(option, index);
    EXPECT_EQ(delegate->measurements(), measured + 1);
}

TEST_F(WorkspaceWindowFixture, TwoResizesBeforeTheRestoreKeepTheFirstAnchor) {
    // Wide enough for two narrowings above the minimum width.
    window->resize(1440, 880);
    client->connect();
    Json runs = Json::array();
    for (int i = 0; i < 30; ++i)
        runs.push_back({{"id", "r" + std::to_string(i)},
                        {"state", "completed"},
                        {"text", "Instruction " + std::to_string(i)},
                        {"response", "Answer " + std::to_string(i)}});
    snapshot({{"runs", runs}});
    window->show();
    auto* transcript = child<QListView>("transcript");
    // A range above 400 puts both positions used below, 200 and 260, well away from the end, where
    // the list would follow new rows instead of keeping its place.
    ASSERT_TRUE(waitFor([&] { return transcript->verticalScrollBar()->maximum() > 400; }));
    auto* bar = transcript->verticalScrollBar();
    bar->setValue(200);
    window->resize(window->width() - 40, window->height());
    // Delivers the posted layout requests and nothing else. Running the whole event loop could
    // carry out the restore too, and the anchor would no longer be pending when the second resize
    // comes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(window->model().layout().resizeAnchorPending());
    // The position moves while the first restore is still waiting. A second anchor taken now would
    // remember 260, so the final 200 tells which of the two was kept.
    bar->setValue(260);
    window->resize(window->width() - 40, window->height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(waitFor([&] { return !window->model().layout().resizeAnchorPending(); }));
    EXPECT_EQ(bar->value(), 200) << "the first anchor wins";
}

// Rows that overflow the transcript bring its scroll bar in while the list scrolls to them: the
// narrower list reports its resize from a range that has grown and a position that has not
// moved yet, which is no reader scrolled away from the end. (After a checkpoint restore this
// left the next turn's rows unfollowed, with Jump to Latest shown.)
TEST_F(WorkspaceWindowFixture, ATranscriptThatFollowsKeepsFollowingWhenItsScrollBarComesIn) {
    window->resize(1440, 880);
    client->connect();
    const auto run = [](int i) {
        return Json{{"id", "r" + std::to_string(i)},
                    {"state", "completed"},
                    {"text", "Instruction " + std::to_string(i)},
                    {"response", "Answer " + std::to_string(i)}};
    };
    snapshot({{"runs", Json::array({run(0)})}});
    window->show();
    auto* transcript = child<QListView>("transcript");
    auto* bar = transcript->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return transcript->model()->rowCount() > 0; }));
    // The main queue is run by hand in these tests. What the snapshot put there has to be done
    // before the scroll range is read.
    main.queue().runPending();
    // The scroll bar must be absent at this point, or its coming in, which is what the test is
    // about, would not happen in the step that follows.
    ASSERT_EQ(bar->maximum(), 0) << "one turn fits";
    // The last answer is taller than the list: following shows its end, not its top.
    Json runs = Json::array();
    // Twelve turns replace the one, again as a snapshot, and the first of them is the turn already
    // shown. The blank line after each line of the answer makes it sixty paragraphs.
    for (int i = 0; i < 12; ++i) runs.push_back(run(i));
    std::string tall;
    for (int line = 0; line < 60; ++line)
        tall += "Line " + std::to_string(line) + " of the answer.\n\n";
    runs.back()["response"] = tall;
    snapshot({{"runs", runs}});
    // The three waits go in order: the range has grown, the resize from the new scroll bar has
    // been dealt with, and the queued work is done. Reading the position sooner could catch the
    // list halfway.
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 100; }));
    ASSERT_TRUE(waitFor([&] { return !window->model().layout().resizeAnchorPending(); }));
    main.queue().runPending();
    // Being at the end is checked by position and by the hidden jump button, in the model and on
    // screen, because the button is what shows when the window believes that the reader has
    // scrolled away.
    EXPECT_EQ(bar->value(), bar->maximum()) << "the transcript still shows its end";
    EXPECT_TRUE(window->model().presentation().jumpButtonHidden);
    EXPECT_FALSE(child<QPushButton>("jumpButton")->isVisible());
}

// A compact window has no room for the navigator beside the task context: the panel offers
// "Browse files" and holds the navigator's file browser while the user browses; a wide window
// keeps the navigator in its own column and offers nothing.
TEST_F(WorkspaceWindowFixture, ACompactTaskContextBrowsesFilesInThePanel) {
    // The window lays itself out (no recording navigation in between).
    delete window.data();
    // Built directly, not by open(), because the fixture's builder would put the recording
    // navigation in. The new window takes over the client that the deleted one had.
    window = new app::WorkspaceWindow(
        folder, vaveviv::testing::windowServices(temp.path(), main.queue(), defaults), client);
    window->resize(900, 600);
    window->show();
    client->connect();
    window->model().layout().switchSurface(core::WindowLayoutModel::Surface::taskContext);
    auto* panel = child<QWidget>("contextPanel");
    auto* sidebar = child<QWidget>("leftSidebar");
    auto* browser = child<QWidget>("navigationSidebar");
    auto* browse = child<QPushButton>("browseContext");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->text(), "Browse files");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_TRUE(browse->isVisible());
    EXPECT_TRUE(browse->isChecked()) << "browsing is where a window starts";
    // There is one file browser, and it changes its parent between the panel and the sidebar.
    // Being an ancestor tells where it is now, and visibility is checked separately.
    EXPECT_TRUE(panel->isAncestorOf(browser));
    EXPECT_TRUE(browser->isVisible());

    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_FALSE(window->model().layout().browsingCompact());
    EXPECT_FALSE(browse->isChecked());
    EXPECT_TRUE(sidebar->isAncestorOf(browser)) << "back in its column";
    // The browser is back in the sidebar, but at this width the sidebar itself is hidden, so the
    // browser cannot be seen there either.
    EXPECT_FALSE(browser->isVisible());

    QTest::mouseClick(browse, Qt::LeftButton);
    EXPECT_TRUE(window->model().layout().browsingCompact());
    EXPECT_TRUE(panel->isAncestorOf(browser));
    EXPECT_TRUE(browser->isVisible());

    window->resize(1200, 600);
    // The layout is told of the new width directly, so the checks do not depend on when the resize
    // would be noticed.
    window->model().layout().adaptToWindowWidth();
    EXPECT_FALSE(browse->isVisible());
    EXPECT_TRUE(sidebar->isAncestorOf(browser));
}

TEST_F(WorkspaceWindowFixture, GeometryIsSavedUnderTheFolderButNeverInAProbeRun) {
    // A size the (small) offscreen screen has room for: one it has not is fitted to it.
    window->resize(740, 500);
    // The window closes once its worker has flushed and exited.
    window->close();
    // The order matters: close() starts the flush, the client's exit lets the closing finish, and
    // only then does closed() deliver the deletion. The saved geometry is read after that.
    client->exit();
    ASSERT_TRUE(closed());
    const auto saved = defaults.value("workspace-" + folder);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["width"], 740);
    EXPECT_EQ((*saved)["height"], 500);

    // The client before has exited and belongs to the closed window, so the relaunch gets a new
    // one.
    client = std::make_shared<FakeWorkspaceClient>();
    open();
    EXPECT_EQ(window->size(), QSize(740, 500));
    delete window.data();
    // An empty object is put in as a mark that a save would replace. Finding it unchanged at the
    // end shows that the probe run wrote nothing, even after a resize and a proper close.
    defaults.setValue("workspace-" + folder, Json::object());
    client = std::make_shared<FakeWorkspaceClient>();
    open({"--integration-probe", temp / "none.json"});
    EXPECT_EQ(window->size(), firstSize(window));
    window->resize(800, 500);
    window->close();
    client->exit();
    ASSERT_TRUE(closed());
    EXPECT_EQ(defaults.value("workspace-" + folder), Json::object());
}

TEST_F(WorkspaceWindowFixture, GeometryComesBackTheSameOverThreeRelaunches) {
    const auto room = window->screen()->availableGeometry();
    delete window.data();
    // Well inside the (small) offscreen screen, frame and margin included.
    const QRect placed(room.x() + 30, room.y() + 36, 740, 500);
    const Json stored{{"x", placed.x()},
                      {"y", placed.y()},
                      {"width", placed.width()},
                      {"height", placed.height()}};
    // Written after the old window is gone, so that nothing it might still save can take the place
    // of this value.
    defaults.setValue("workspace-" + folder, stored);
    // One relaunch could hide a small shift. If saving used the frame and restoring the client
    // area, the window would move by the title bar's height in each round and the stored value
    // would drift with it.
    for (int round = 1; round <= 3; ++round) {
        client = std::make_shared<FakeWorkspaceClient>();
        open();
        window->bringForward();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->geometry(), placed) << "round " << round;
        EXPECT_TRUE(room.contains(window->frameGeometry())) << "round " << round;
        window->close();
        client->exit();
        ASSERT_TRUE(closed());
        // The whole stored object is compared, position and size, so each round starts from
        // exactly what the first one did.
        EXPECT_EQ(defaults.value("workspace-" + folder), stored) << "round " << round;
    }
}

TEST_F(WorkspaceWindowFixture, ANewWindowOpensOffsetFromTheOneBefore) {
    window->bringForward();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto first = window->frameGeometry();
    const auto otherFolder = temp / "other";
    fs::create_directories(otherFolder);
    // The second window gets services built from the same temporary folder, queue and defaults, as
    // two windows of one application would have.
    auto services = vaveviv::testing::windowServices(temp.path(), main.queue(), defaults);
    QPointer<app::WorkspaceWindow> second = new app::WorkspaceWindow(
        otherFolder, services, std::make_shared<FakeWorkspaceClient>(), nullptr);
    second->bringForward();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    const auto room = window->screen()->availableGeometry();
    // The two folders differ, so no saved place is shared. The new window must not cover the first
    // one exactly, and the offset may not push its frame off the screen.
    EXPECT_NE(second->frameGeometry().topLeft(), first.topLeft());
    EXPECT_TRUE(room.contains(second->frameGeometry()));
    delete second.data();
    // Work that the second window left in the queue runs here, while the objects of this test are
    // still alive.
    main.queue().runPending();
}

TEST_F(WorkspaceWindowFixture, AtItsSmallestSizeTheComposersRowsStayApart) {
    // The font belongs to the whole application, so it is kept here and put back after the last
    // situation for the tests that follow.
    const QFont font = QApplication::font();
    // What a window at 720x480 may hold at once above its composer.
    struct Situation {
        const char* name;
        int pixels; // the font's size; 0 keeps the platform's own
        bool notice;
        bool approval; // a command waiting for review, with its strip
    };
    const Situation situations[] = {
        {"the platform's font", 0, false, false},
        {"a larger font and a notice", 17, true, false},
        {"an approval and a notice", 0, true, true},
        {"an approval and a notice in a larger font", 17, true, true},
    };
    for (const auto& s : situations) {
        QFont shown = font;
        if (s.pixels > 0) shown.setPixelSize(s.pixels);
        // The font is in place before the window is built, so that its sizes and layouts are
        // worked out from it from the start.
        QApplication::setFont(shown);
        delete window.data();
        client = std::make_shared<FakeWorkspaceClient>();
        open();
        client->connect();
        window->resize(720, 480);
        window->bringForward();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // What appears while the window is shown.
        if (s.notice) window->model().showNotice("Connected to a new engine.");
        if (s.approval) {
            // The arguments are JSON inside a string, not a nested object; the raw literal keeps
            // their quotes readable.
            Json run = {{"id", "run-1"},
                        {"state", "awaiting_approval"},
                        {"text", "run the tests"},
                        {"approval",
                         {{"operation", "op-1"},
                          {"tool", "run_command"},
                          {"scope", window->model().folder()},
                          {"args", R"({"command":"python3 -m unittest -v"})"}}}};
            client->event({{"kind", "event"}, {"type", "run.state"}, {"seq", 1}, {"payload", run}});
        }
        QCoreApplication::processEvents();
        // Gives a widget's rectangle in the window's coordinates, so that widgets with different
        // parents can be compared. A widget not found is reported and gives an empty rectangle,
        // which intersects nothing and so adds no misleading second failure.
        const auto placed = [this](const char* name) {
            auto* widget = child<QWidget>(name);
            EXPECT_NE(widget, nullptr) << name;
            return widget != nullptr ? QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())
                                     : QRect();
        };
        const auto editor = placed("composer");
        // However cramped the window is, the editor must keep the height of one whole line in the
        // font in use.
        EXPECT_GE(editor.height(), QFontMetrics(shown).lineSpacing()) << s.name;
        for (const char* name :
             {"connectionStatus", "sendButton", "stopButton", "queueButton", "hint"})
            EXPECT_FALSE(editor.intersects(placed(name)))
                << name << " over the editor with " << s.name << ": editor " << editor.y() << "+"
                << editor.height() << ", " << name << " " << placed(name).y();
        // QRect::bottom() is the last row of pixels inside the rectangle: a button at y 400 with a
        // height of 28 ends at 427, and the hint may begin at 428.
        EXPECT_LE(placed("sendButton").bottom(), placed("hint").top()) << s.name;
        EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(placed("hint"))) << s.name;
        // The approval's and the header's texts are whole, or end in "…" with the whole text in
        // their tooltip.
        for (const char* part : {"approval", "chatHeader"}) {
            auto* region = child<QWidget>(part);
            ASSERT_NE(region, nullptr) << part;
            // Texts that do not fit are reported one by one without stopping, so that a single run
            // shows them all with the situation they belong to.
            for (const auto& cut : vaveviv::testing::unfittedTexts(region))
                ADD_FAILURE() << cut << " with " << s.name;
        }
        // The window grows past its smallest size only for what does not fit in it.
        if (!s.approval) {
            // Without an approval, notice and larger font have to fit into 720 × 480. With one the
            // window may grow, so there the order and the separation of the parts are checked
            // instead of the size.
            EXPECT_EQ(window->size(), QSize(720, 480)) << s.name;
        } else {
            const auto text = placed("approvalText");
            EXPECT_GE(text.height(), QFontMetrics(shown).lineSpacing()) << s.name;
            for (const char* name : {"allowButton", "denyButton"})
                EXPECT_FALSE(text.intersects(placed(name))) << name << " with " << s.name;
            EXPECT_LE(placed("allowButton").bottom(), placed("composerSurface").top()) << s.name;
        }
    }
    QApplication::setFont(font);
}

} // namespace
