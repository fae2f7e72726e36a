// ctest-labels: s20
// The workspace window's inspector over a fake client: the history with Back and Forward, text
// pages with their labels and Next Page / Previous, replies the user has moved past or that
// arrive after the inspector's panel is gone, reports,
// related evidence, the failure page, Find, the layout's widths and the recent-change tint.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"
#include "VavevivCode/walkthrough/WalkthroughPanel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "WidgetTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
namespace fs = std::filesystem;
using core::Json;
using Kind = core::InspectionDestination::Kind;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// The revision filePage puts in a reply unless a test names another. Paging sends it back with
// later requests, so a page carrying a different revision stands for content that changed in
// between.
const std::string kRevision = "rev-0123456789ab";

// Builds the reply to a page request. The offset is not part of the reply, so the start shown in
// the page label has to come from the request the panel sent. In the paging test the replies pass
// 0 here and the label still reads "20–30"; the 30 is nextOffset.
Json filePage(std::string text, std::int64_t offset, std::int64_t next, std::int64_t size,
              bool more, std::string revision = kRevision) {
    (void)offset;
    return {{"text", std::move(text)},         {"nextOffset", next}, {"size", size}, {"more", more},
            {"revision", std::move(revision)}, {"binary", false}};
}

// Opens a connected window over the fake client and reaches its widgets by object name. A typical
// test triggers a command, checks the request it sent through last(), answers it with answerLast()
// and then reads title(), page() and text().
struct InspectorFixture : vaveviv::testing::WindowFixture {
    std::string folder;
    core::Environment environment;

    void SetUp() override {
        folder = temp / "ws";
        fs::create_directories(temp / "home");
        // HOME points into the temporary folder and GIT_CONFIG_NOSYSTEM is set, so neither the
        // user's nor the machine's Git settings can change a result. The window and the git()
        // helper get the same variables.
        environment = {
            {"HOME", temp / "home"}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
        // The capabilities decide which requests the inspector may send and which links it offers.
        // Tests that need a lesser engine erase names from client->capabilityNames afterwards.
        build()
            .folder(folder)
            .environment(environment)
            .size(1400, 880)
            .connected({"run-details", "walkthrough-v1", "conversation-context-v1",
                        "runtime-state-v1", "conversations"})
            .open();
    }
    // Finds a widget by object name and type. findChild gives null when either does not match, and
    // the helpers below use the result unchecked, so these names must stay in step with the ones
    // the window sets.
    template <typename T> T* child(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    std::string title() const { return child<QLabel>("inspectorTitle")->text().toStdString(); }
    std::string page() const { return child<QLabel>("pageLabel")->text().toStdString(); }
    std::string text() const {
        return child<QPlainTextEdit>("inspection")->toPlainText().toStdString();
    }
    // Needs at least one request to have been sent.
    const FakeWorkspaceClient::Sent& last() const { return client->sent.back(); }
    // Insists that the newest request is still open. If a step that should have sent something
    // sent nothing, the newest request is an older one already answered, and the check reports
    // that. The ASSERT leaves only this helper; the calling test runs on.
    void answerLast(Json reply) {
        ASSERT_FALSE(client->sent.back().answered);
        client->sent.answerLast(std::move(reply));
    }
    // Delivers a snapshot event as the engine would. The conversation tests use it to switch the
    // open conversation while a request is still waiting.
    void snapshot(Json payload) {
        client->event({{"kind", "snapshot"}, {"payload", std::move(payload)}});
    }
    // Runs a shell command in the workspace under "env -i", so it sees just the listed variables
    // and the fixed author and committer, which let a commit work without any user configuration.
    // The command is wrapped in single quotes and so must not contain one itself; callers quote
    // with double quotes.
    void git(const std::string& command) const {
        std::string line = "cd '" + folder + "' && env -i";
        for (const auto& [key, value] : environment) line += " " + key + "='" + value + "'";
        line += " GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.invalid GIT_COMMITTER_NAME=t "
                "GIT_COMMITTER_EMAIL=t@example.invalid sh -c '" +
                command + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
};

// An edit marks the page modified; undoing it back to the text read takes the mark away.
TEST_F(InspectorFixture, UndoingBackToTheTextReadIsNoLongerModified) {
    window->navigation().inspect({Kind::file, "fixture.txt", false}, true);
    ASSERT_EQ(last().method, "files.read");
    // Four letters and four line breaks make 8 bytes. nextOffset equals size and more is false, so
    // the whole file is on the page.
    answerLast(filePage("a\nB\nC\nd\n", 0, 8, 8, false));
    ASSERT_EQ(page(), "0–8 / 8 bytes · Editable");
    auto* editor = child<QPlainTextEdit>("inspection");
    auto* save = child<QPushButton>("saveFileButton");
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    // Typing real keys takes the same path as a user's edit. Events are processed before the label
    // and the button are read, so that queued updates have been applied.
    QTest::keyClicks(editor, "x");
    QCoreApplication::processEvents();
    EXPECT_EQ(page(), "Modified · Unsaved changes (Ctrl+S)");
    EXPECT_TRUE(save->isEnabled());
    // Undo restores the text as read, and with it the byte range in the label and the disabled
    // Save button.
    editor->undo();
    QCoreApplication::processEvents();
    EXPECT_EQ(text(), "a\nB\nC\nd\n");
    EXPECT_EQ(page(), "0–8 / 8 bytes · Editable");
    EXPECT_FALSE(save->isEnabled());
    // Redo crosses the clean point in the other direction, so the mark has to come back as well.
    editor->redo();
    QCoreApplication::processEvents();
    EXPECT_EQ(page(), "Modified · Unsaved changes (Ctrl+S)");
}

// Follows two entries, a file and its diff, and checks that moving between them or reloading
// changes the position at most, not the number of entries.
TEST_F(InspectorFixture, HistoryGoesBackAndForwardWithoutNewEntries) {
    window->navigation().inspect({Kind::file, "fixture.txt", false}, true);
    ASSERT_EQ(last().method, "files.read");
    EXPECT_EQ(last().params, (Json{{"path", "fixture.txt"}, {"offset", 0}}));
    answerLast(filePage("a\nB\nC\nd\n", 0, 8, 8, false));
    EXPECT_EQ(title(), "fixture.txt");
    EXPECT_EQ(page(), "0–8 / 8 bytes · Editable");
    EXPECT_TRUE(child<QPushButton>("saveFileButton")->isVisibleTo(window));
    EXPECT_FALSE(child<QPlainTextEdit>("inspection")->isReadOnly());
    EXPECT_TRUE(child<QWidget>("inspector")->isVisibleTo(window));

    window->navigation().inspectDiff("fixture.txt");
    ASSERT_EQ(last().method, "changes.read");
    EXPECT_EQ(last().params, (Json{{"path", "fixture.txt"}, {"staged", false}, {"offset", 0}}));
    // An empty diff is a valid reply of 0 bytes. The page shows a sentence in its place, so an
    // empty comparison does not look like a page that failed to load.
    answerLast(filePage("", 0, 0, 0, false));
    EXPECT_EQ(title(), "fixture.txt (working tree)");
    EXPECT_EQ(text(), "No changes in this comparison.");
    EXPECT_TRUE(page().ends_with(" bytes · Read only"));
    EXPECT_FALSE(child<QPushButton>("saveFileButton")->isVisibleTo(window));

    window->inspectorPanel()->inspectBack();
    // Back asks the engine again instead of showing a kept copy: answerLast() would fail here
    // without a new open request. The shorter text stands for a file that changed meanwhile.
    answerLast(filePage("a\n", 0, 2, 2, false));
    EXPECT_EQ(title(), "fixture.txt");
    const auto layout = window->probeLayout();
    // The probe has to report as many keys as the core library lists, so a key added on one side
    // alone fails here.
    EXPECT_EQ(layout.size(), core::workspaceProbeLayoutKeys().size());
    EXPECT_EQ(layout["canInspectForward"], true);
    EXPECT_EQ(layout["canInspectBack"], false);
    EXPECT_EQ(window->inspectorPanel()->inspectionHistory.entries().size(), 2U);

    // The reload is left unanswered on purpose. Forward then moves on to the diff, and its request
    // must be the newest one.
    window->inspectorPanel()->reloadPage(); // Reload adds nothing
    window->inspectorPanel()->inspectForward();
    EXPECT_EQ(window->inspectorPanel()->inspectionHistory.entries().size(), 2U);
    EXPECT_EQ(window->inspectorPanel()->inspectionHistory.index(), 1);
    EXPECT_EQ(last().method, "changes.read");
}

// Walks 130 pages forward and then back as far as the Previous button allows, to check the limit
// on remembered offsets and that later pages are requested with the first page's revision.
TEST_F(InspectorFixture, NextPageAndPreviousWalkTheTrailWithTheFirstRevision) {
    window->navigation().inspect({Kind::output, "run-1", false}, true);
    ASSERT_EQ(last().method, "artifact.read");
    answerLast(filePage("p0\n", 0, 10, 2000, true));
    EXPECT_EQ(page(), "0–10 / 2000 bytes · Read only");
    auto* next = child<QPushButton>("moreButton");
    auto* previous = child<QPushButton>("previousButton");
    EXPECT_TRUE(next->isVisibleTo(window));
    EXPECT_TRUE(previous->isVisibleTo(window));
    EXPECT_FALSE(previous->isEnabled());
    // The first page ends at 10, so click n asks for offset n × 10. After 130 clicks the page on
    // screen starts at 1300.
    for (int step = 1; step <= 130; ++step) {
        next->click();
        ASSERT_EQ(last().params["offset"], step * 10);
        ASSERT_EQ(last().params["revision"], kRevision);
        answerLast(filePage("p\n", step * 10, (step + 1) * 10, 2000, true));
    }
    EXPECT_EQ(page(), "1300–1310 / 2000 bytes · Read only");
    int back = 0;
    while (previous->isEnabled()) {
        previous->click();
        // Each reply ends 10 bytes after the offset just requested, which keeps the label's range
        // consistent on the way back.
        answerLast(
            filePage("p\n", 0, last().params["offset"].get<std::int64_t>() + 10, 2000, true));
        ++back;
    }
    // Going forward passed 130 earlier offsets, 0 to 1290, but only the last 128 are kept. The two
    // oldest, 0 and 10, have dropped out, so Previous ends at 1300 − 128 × 10 = 20 and not at the
    // start.
    EXPECT_EQ(back, 128);
    EXPECT_EQ(page(), "20–30 / 2000 bytes · Read only");

    // A later page of content that changed meanwhile keeps the page on screen.
    next->click();
    answerLast(filePage("x\n", 30, 40, 2000, true, "rev-ffffffffffff"));
    EXPECT_EQ(page(), "Page unchanged · use Reload");
    EXPECT_EQ(window->model().presentation().notice,
              "Could not load the requested page. The last loaded page is still visible. The "
              "content changed since its first page was read. Reload to read it again.");
    EXPECT_FALSE(next->isVisibleTo(window));
}

TEST_F(InspectorFixture, FileLinesAreFoundOnTheirPage) {
    // Line 5 lies on the second page: the first is followed by Next Page at once.
    window->inspectorPanel()->inspectFileLine("long.txt", 5, 2);
    answerLast(filePage("l1\nl2\nl3\n", 0, 9, 18, true));
    ASSERT_EQ(last().params["offset"], 9);
    answerLast(filePage("l4\nl5\nl6\n", 9, 18, 18, false));
    auto* view = child<QPlainTextEdit>("inspection");
    EXPECT_EQ(view->textCursor().blockNumber(), 1); // file line 5 is page line 2
    // Columns count from 1: in "l5" column 1 is the letter and column 2 the digit, so the digit is
    // selected.
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("5"));
    ASSERT_TRUE(window->inspectorPanel()->shownTextPage);
    EXPECT_EQ(window->inspectorPanel()->shownTextPage->lineBase, 4);
    // Beyond the last line: the first character of the last line; past its end: nothing.
    window->navigation().goToLine(999, std::nullopt);
    // The page ends with a line break, which gives the editor a fourth, empty block with index 3.
    // That block counts as the last line.
    EXPECT_EQ(view->textCursor().blockNumber(), 3);
    window->navigation().goToLine(4, 9);
    EXPECT_EQ(view->textCursor().blockNumber(), 0);
    EXPECT_FALSE(view->textCursor().hasSelection());
    EXPECT_EQ(view->textCursor().positionInBlock(), 2);
}

TEST_F(InspectorFixture, RepliesTheUserMovedPastAreDropped) {
    // Superseded by a newer load.
    window->navigation().inspect({Kind::file, "a.txt", false}, true);
    // Remembers where the request for a.txt stands, because the next inspect makes another one the
    // newest. The two can then be answered out of order.
    const auto first = client->sent.size() - 1;
    window->navigation().inspect({Kind::file, "b.txt", false}, true);
    client->sent.answer(&client->sent[first], filePage("from a\n", 0, 7, 7, false));
    EXPECT_EQ(text(), "Loading…");
    answerLast(filePage("from b\n", 0, 7, 7, false));
    EXPECT_EQ(text(), "from b\n");

    // After Reconnect replaced the client.
    window->navigation().inspect({Kind::file, "c.txt", false}, true);
    auto fresh = std::make_shared<FakeWorkspaceClient>();
    // Reconnect gets its client from this factory. The fixture's own client variable still holds
    // the old one, so the answerLast() below sends a reply from the client that was replaced.
    window->model().runControl().panels().makeClient = [fresh] { return fresh; };
    client->running = false;
    window->model().runControl().reconnect();
    answerLast(filePage("from c\n", 0, 7, 7, false));
    EXPECT_EQ(text(), "Loading…");
}

// Disposes the panel while its request is open. "Loading…" was the last thing it wrote, so any
// later write by a reply or a document hook would show.
TEST_F(InspectorFixture, RepliesAndDocumentsStopReachingTheInspectorOnceItIsDisposed) {
    window->navigation().inspect({Kind::run, "run-1", false}, true);
    ASSERT_EQ(last().method, "history.read");
    auto* panel = window->inspectorPanel();
    panel->dispose();
    // A complete, well-formed reply: it must be ignored because the panel is disposed, not because
    // it could not be read.
    answerLast({{"run", {{"id", "run-1"}, {"text", "late"}, {"state", "complete"}}}});
    EXPECT_EQ(text(), "Loading…");
    EXPECT_EQ(page(), "Loading…");
    // A document the model checked is no longer handed to the panel either.
    panel->documentHooks->inspectionFailed("late", true);
    EXPECT_EQ(text(), "Loading…");
}

// Switches conversation twice with a request open, once for saved state and once for context
// history, and then asks for a report of a conversation that is not the open one.
TEST_F(InspectorFixture, ConversationBoundRepliesAreDroppedAfterASwitch) {
    snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    window->navigation().inspect({Kind::savedState, "A", false}, true);
    ASSERT_EQ(last().method, "state.inspect");
    snapshot({{"conversation", "B"}, {"runs", Json::array()}});
    answerLast({{"version", 1}});
    // The reply is dropped: the inspector stays as the new conversation opened it.
    const std::string empty = "Choose a file, change, or recorded instruction to inspect.";
    EXPECT_EQ(text(), empty);

    window->navigation().inspect({Kind::contextHistory, "B", false}, true);
    ASSERT_EQ(last().method, "context.history");
    snapshot({{"conversation", "C"}, {"runs", Json::array()}});
    answerLast(filePage("m", 0, 1, 1, false));
    EXPECT_EQ(text(), empty);

    // A context report of another conversation is not even asked for.
    const auto sent = client->sent.size();
    window->navigation().inspect({Kind::context, "A", false}, true);
    EXPECT_EQ(client->sent.size(), sent);
    EXPECT_EQ(text(), "Could not load this content.\n\nConversation context is unavailable. "
                      "Reconnect to a supported runtime.\n\nUse Reload to try again, or go Back "
                      "to your previous view.");
    EXPECT_EQ(page(), "Could not load · use Reload");
}

TEST_F(InspectorFixture, RunDetailsOfferRecordedOutputAndTheLinksThisEngineOpens) {
    // Without this capability the engine cannot open an activity, so of the two related links in
    // the reply only the run is offered.
    client->capabilityNames.erase("walkthrough-v1");
    window->navigation().inspect({Kind::run, "r1", false}, true);
    ASSERT_EQ(last().method, "history.read");
    EXPECT_EQ(last().params, (Json{{"run", "r1"}}));
    answerLast({{"run", {{"state", "completed"}, {"text", "Do it"}}},
                {"outputAvailable", true},
                {"related", Json::array({{{"kind", "activity"}, {"id", "a"}, {"label", "Step"}},
                                         {{"kind", "run"}, {"id", "r0"}, {"label", "Earlier"}}})}});
    EXPECT_TRUE(text().starts_with("Completed\n\n"));
    EXPECT_EQ(page(), "Last recorded state · Reload to update");
    auto layout = window->probeLayout();
    EXPECT_EQ(layout["recordedOutputAvailable"], true);
    EXPECT_EQ(layout["relatedEvidence"],
              Json::array({{{"kind", "run"}, {"id", "r0"}, {"label", "Earlier"}}}));
    // The index counts the links that are offered, not those in the reply: 0 is r0, although the
    // activity came first.
    window->inspectorPanel()->chooseRelatedEvidence(0);
    EXPECT_EQ(last().method, "history.read");
    EXPECT_EQ(last().params, (Json{{"run", "r0"}}));
    // Leaves r0 before its reply arrives and loads r1 again. Opening the output from here cuts off
    // the forward entry r0, as any new step after Back does.
    window->inspectorPanel()->inspectBack();
    answerLast({{"outputAvailable", true}});
    window->inspectorPanel()->openRecordedOutput();
    EXPECT_EQ(last().method, "artifact.read");
    EXPECT_EQ(window->inspectorPanel()->inspectionHistory.entries().size(),
              2U); // r1, output (r0 dropped)

    // Without the capability nothing is sent.
    client->capabilityNames.erase("run-details");
    const auto sent = client->sent.size();
    window->navigation().inspect({Kind::run, "r2", false}, true);
    EXPECT_EQ(client->sent.size(), sent);
    EXPECT_NE(text().find("Run details are unavailable."), std::string::npos);
}

TEST_F(InspectorFixture, FindOpensItsBarOnTextAndSearchesThePage) {
    window->navigation().inspect({Kind::output, "run-1", false}, true);
    // "alpha" occurs at positions 0 and 11, so there are two matches to move between.
    answerLast(filePage("alpha beta alpha", 0, 16, 16, false));
    EXPECT_FALSE(window->inspectorPanel()->findBarVisible());
    window->findInInspection();
    EXPECT_TRUE(window->inspectorPanel()->findBarVisible());
    auto* field = child<QLineEdit>("inspectionFindField");
    field->setText(QStringLiteral("alpha"));
    emit field->returnPressed();
    auto cursor = child<QPlainTextEdit>("inspection")->textCursor();
    EXPECT_EQ(cursor.selectedText(), QStringLiteral("alpha"));
    const auto firstAt = cursor.selectionStart();
    // A second Enter must go to the other match. The test requires only a different position and
    // leaves open which match comes first.
    emit field->returnPressed();
    EXPECT_NE(child<QPlainTextEdit>("inspection")->textCursor().selectionStart(), firstAt);
    // A new load closes it.
    window->navigation().inspect({Kind::output, "run-2", false}, true);
    // Checked before any reply arrives: starting the load is enough to close the bar.
    EXPECT_FALSE(window->inspectorPanel()->findBarVisible());
}

// Find has two targets, the walkthrough's filter and the page in the centre. The menu state and
// the command are checked together for both, since the menu must not promise something the command
// does not do.
TEST_F(InspectorFixture, FindFiltersTheWalkthroughWhileNoPageIsShown) {
    window->model().layout().changeContext(core::WorkspaceWindowLayout::ContextTab::walkthrough);
    ASSERT_TRUE(child<QWidget>("inspector")->isHidden());
    auto* walkthrough = window->findChild<app::WalkthroughPanel*>("walkthrough");
    ASSERT_NE(walkthrough, nullptr);
    ASSERT_TRUE(walkthrough->isVisibleTo(window));
    // The menu offers to filter the walkthrough, and the command does it: what the user types
    // next goes into the activity filter, not the composer.
    EXPECT_EQ(core::workspaceFind(window->menuState().window), core::WorkspaceFind::walkthrough);
    window->findInInspection();
    // focusWidget() names the child that would take the keys within this window, so the check does
    // not depend on the window being active.
    EXPECT_EQ(window->focusWidget(), walkthrough->searchField());
    EXPECT_FALSE(window->inspectorPanel()->findBarVisible());

    // With a page in the centre, Find searches the page.
    window->navigation().inspect({Kind::output, "run-1", false}, true);
    answerLast(filePage("alpha beta", 0, 10, 10, false));
    EXPECT_EQ(core::workspaceFind(window->menuState().window), core::WorkspaceFind::page);
    window->findInInspection();
    EXPECT_TRUE(window->inspectorPanel()->findBarVisible());
    EXPECT_EQ(window->focusWidget(), child<QLineEdit>("inspectionFindField"));
}

// Opens both destinations with minimal replies, as only the font matters. The family is compared
// with the system's own fixed font because its name differs between platforms.
TEST_F(InspectorFixture, TheRequestPreviewAndTheLedgerUseTheMonospacedPageFont) {
    const auto fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const struct {
        Kind kind;
        const char* method;
        Json reply;
    } cases[] = {
        {Kind::requestPreview, "request.preview", Json::object()},
        {Kind::receipts, "receipts.list", Json{{"receipts", Json::array()}}},
    };
    for (const auto& c : cases) {
        // Names the request in a failure message, so it is clear which of the cases broke.
        SCOPED_TRACE(c.method);
        window->navigation().inspect({c.kind, {}, false}, true);
        ASSERT_EQ(last().method, c.method);
        answerLast(c.reply);
        const auto font = child<QPlainTextEdit>("inspection")->font();
        EXPECT_EQ(font.family(), fixed);
        EXPECT_EQ(font.pointSize(), 12);
    }
}

TEST_F(InspectorFixture, TheContextPanelTakesTheWidthTheLayoutDecides) {
    // The window has to be shown first, since Qt does not lay out the children of a hidden window
    // and their widths would mean nothing.
    window->show();
    // 324 is 27 % of 1200, but 27 % of 1500 would be 405, so the panel does not simply grow in
    // proportion to the window.
    const std::pair<int, int> cases[] = {{1200, 324}, {1500, 400}};
    for (const auto& [width, panel] : cases) {
        window->resize(width, 800);
        window->navigation().adapt();
        EXPECT_EQ(child<QWidget>("contextPanel")->width(), panel) << width;
    }
    // At 999 there is no longer room for both: the context panel is hidden and the surfaces stay.
    window->resize(999, 800);
    window->navigation().adapt();
    EXPECT_FALSE(child<QWidget>("contextPanel")->isVisibleTo(window)); // on "Conversation"
    EXPECT_TRUE(child<QWidget>("surfaces")->isVisibleTo(window));
}

TEST_F(InspectorFixture, ChangedLinesAreTintedAndJumpedToWithoutRunningRepositoryPrograms) {
    git("git init -q -b main && printf \"a\\nb\\nc\\n\" > fixture.txt && git add fixture.txt && "
        "git commit -qm one && printf \"a\\nB\\nC\\nd\\n\" > fixture.txt");
    const auto marker = temp / "marker";
    const auto script = temp / "hook.sh";
    // The script leaves a marker file when it runs. The stream is a temporary, so the file is
    // written and closed at the end of this statement.
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
    // The script must be executable. Otherwise Git could not start it, and the missing marker
    // would prove nothing.
    fs::permissions(script, fs::perms::owner_all);
    // Git runs the programs named by these two settings when it refreshes the index or makes a
    // diff. They are added after the commit, because the setup's own Git commands could otherwise
    // create the marker.
    std::ofstream(folder + "/.git/config", std::ios::app)
        << "[core]\n\tfsmonitor = " << script << "\n[diff]\n\texternal = " << script << "\n";

    window->navigation().inspect({Kind::file, "fixture.txt", false}, true);
    answerLast(filePage("a\nB\nC\nd\n", 0, 8, 8, false));
    auto* jump = child<QPushButton>("jumpToChangesButton");
    // The comparison with Git finishes some time after the page is shown, so the button has to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return jump->isVisibleTo(window); }));
    EXPECT_EQ(jump->text(), "Jump to Changes (3)");
    EXPECT_EQ(window->inspectorPanel()->recentChanges.modified, (std::set<std::int64_t>{2, 3}));
    EXPECT_EQ(window->inspectorPanel()->recentChanges.added, (std::set<std::int64_t>{4}));
    auto* view = child<QPlainTextEdit>("inspection");
    // One selection for each changed line: two modified and one added.
    EXPECT_EQ(view->extraSelections().size(), 3);
    // Meaningful only here, after the button has appeared, because Git has then already run.
    EXPECT_FALSE(fs::exists(marker));

    jump->click();
    EXPECT_EQ(view->textCursor().blockNumber(), 1); // line 2
    child<QPushButton>("highlightChangesButton")->click(); // off
    EXPECT_TRUE(view->extraSelections().isEmpty());
    jump->click(); // switches the tint on again
    EXPECT_EQ(view->textCursor().blockNumber(), 2);
    EXPECT_EQ(view->extraSelections().size(), 3);
    EXPECT_FALSE(child<QPushButton>("saveFileButton")->isEnabled()); // a tint is no edit

    // A diff shows no tint, and a late result for an older file tints nothing.
    window->navigation().inspectDiff("fixture.txt");
    answerLast(filePage("", 0, 0, 0, false));
    window->inspectorPanel()->inspectBack();
    answerLast(filePage("a\nB\nC\nd\n", 0, 8, 8, false)); // its git runs now
    // Moves on to the diff while the file's Git comparison may still be running, so its result
    // comes back to a page it does not belong to.
    window->inspectorPanel()->inspectForward();
    answerLast(filePage("@@ -2 +2 @@\n-b\n+B\n", 0, 10, 10, false));
    // The condition is never true, so this simply lets 500 ms pass. Without the wait the checks
    // below could succeed before the late result had a chance to arrive.
    waitFor([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(view->extraSelections().isEmpty());
    EXPECT_FALSE(jump->isVisibleTo(window));
}

} // namespace
