// ctest-labels: s19
// The checkpoint panel on screen: its controls follow the model, Return reviews, the review is
// a window-modal alert whose Escape cancels, the search waits for its timer, and the workspace
// window opens the panel, forwards its probe steps and reports its diagnostics.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/conversations/CheckpointPanel.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/drafts/QueuedInstructionEditor.hpp"
#include "VavevivCode/drafts/UpNextPopover.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::waitFor;

// One call the panel made through its request service. The completion is kept unanswered, so a
// test chooses when the reply arrives and can look at the panel while it waits.
struct Request {
    std::string method;
    Json params;
    core::Completion completion;
};

// Builds a checkpoint.list reply that is the last page, since "more" is false and the total is
// offset plus count. page(3) gives cp0 to cp2 with total 3, and page(2, 50) would give cp50 and
// cp51 with total 52. Only the second row carries the moment "before", and page(0) is the empty
// list the empty-state texts need.
Json page(int count, int offset = 0) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"id", "cp" + std::to_string(offset + i)},
                            {"label", "Checkpoint <b>" + std::to_string(offset + i) + "</b>"},
                            {"moment", i == 1 ? "before" : "after"},
                            {"createdAt", 1700000000},
                            {"commit", "abcdef0123456789"}});
    return Json{
        {"checkpoints", list}, {"offset", offset}, {"total", offset + count}, {"more", false}};
}

// Runs the panel over services that only touch the members here, so no program has to answer. A
// test drives it in turns: an action on the panel adds to sent, reply() answers it, and then the
// controls are checked.
struct CheckpointPanelFixture : ::testing::Test {
    QWidget parent;
    std::vector<Request> sent;
    bool restorable = true;
    std::vector<std::string> restored;
    QPointer<app::CheckpointPanel> panel;

    void SetUp() override {
        // The panel builds its own title from this one, which the first test checks as
        // "Checkpoints — ws — VAVEVIV-VEZE".
        parent.setWindowTitle(QStringLiteral("ws — VAVEVIV-VEZE"));
        parent.resize(900, 700);
        parent.show();
        core::CheckpointWindow::Services services;
        services.request = [this](const std::string& method, Json params, core::Completion done) {
            sent.push_back({method, std::move(params), std::move(done)});
        };
        // Reads the member at the time of the call, so a test can change restorable after the
        // panel has been built.
        services.canRestore = [this] { return restorable; };
        // Reports success before returning (an empty initializer is the success value of this
        // expected type), so a click on the confirming button has run the whole restore by the
        // time click() comes back.
        services.restore = [this](const std::string& id, const std::string& token,
                                  std::function<void(std::expected<void, std::string>)> done) {
            restored.push_back(id + " " + token);
            done({});
        };
        // Both formatters ignore the moment they are given, which keeps the expected texts free of
        // the machine's time zone and locale.
        const auto time = [](double) { return std::string("Nov 14, 2023"); };
        panel = new app::CheckpointPanel(&parent, std::move(services), std::nullopt, time, time);
    }
    // Answers the newest request, so sent must not be empty, and one request can be answered only
    // once. The completion is moved out before it runs because the panel may send again from
    // inside it, and that push could reallocate the vector under a running callback. The entry
    // itself stays, so sent.size() counts the requests made so far.
    void reply(Json result) {
        auto done = std::move(sent.back().completion);
        done(core::RequestResult(std::move(result)));
    }
    QPushButton* button(const char* name) { return panel->button(QString::fromLatin1(name)); }
};

TEST_F(CheckpointPanelFixture, PresentingTitlesThePanelAndLoadsTheFirstPage) {
    panel->present();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Checkpoints — ws — VAVEVIV-VEZE");
    EXPECT_TRUE(panel->windowFlags() & Qt::Tool);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(panel->status()->text(), "Loading checkpoints…");
    // The list stays locked until the first page has arrived, so no row can be acted on while the
    // request is open.
    EXPECT_FALSE(panel->table()->isEnabled());
    reply(page(3));
    // The range is offset + 1 to offset + count: with offset 0 and three rows that is 1–3, of
    // total 3.
    EXPECT_EQ(panel->status()->text(), "1–3 of 3 · Newest first");
    EXPECT_TRUE(panel->table()->isEnabled());
    EXPECT_TRUE(button("checkpointReview")->isEnabled());
    EXPECT_FALSE(button("checkpointNewest")->isEnabled());
    EXPECT_EQ(panel->table()->model()->rowCount(), 3);
    // Engine text is plain text: the label's markup is shown as typed.
    EXPECT_TRUE(panel->table()->model()->index(0, 0).data().toString().startsWith(
        "Checkpoint <b>0</b>\nAfter reply · Nov 14, 2023"));
    // The details show the first eight characters of the commit: "abcdef0123456789" becomes
    // "abcdef01".
    EXPECT_TRUE(panel->detail()->toPlainText().contains("Local checkpoint revision abcdef01"));
    // In a Qt dialog a default button takes Return for itself, while here Return in the list has
    // to open the review.
    for (auto* b : panel->findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault());
}

// A checkpoint that holds no workspace files shows that state where a file count would be.
TEST_F(CheckpointPanelFixture, ACheckpointWithoutWorkspaceFilesShowsThatInItsDetails) {
    panel->present();
    Json listed = page(2);
    // Row 0 is selected once the page has loaded, so its details can be checked without a click.
    // Its count is 0 on purpose: the text must come from "workspace" being false and not read as
    // zero files in the snapshot.
    listed["checkpoints"][0]["files"] = 0;
    listed["checkpoints"][0]["workspace"] = false;
    listed["checkpoints"][0]["reason"] = "No space left on device";
    listed["checkpoints"][1]["files"] = 6;
    listed["checkpoints"][1]["workspace"] = true;
    reply(listed);
    EXPECT_TRUE(panel->detail()->toPlainText().contains("Conversation only, no workspace files · Local"))
        << panel->detail()->toPlainText().toStdString();
    EXPECT_FALSE(panel->detail()->toPlainText().contains("files in snapshot"));
    panel->table()->selectRow(1);
    EXPECT_TRUE(panel->detail()->toPlainText().contains("6 files in snapshot · Local"))
        << panel->detail()->toPlainText().toStdString();
}

TEST_F(CheckpointPanelFixture, SelectingARowAndCopyingTheRevision) {
    panel->present();
    reply(page(3));
    panel->table()->selectRow(2);
    EXPECT_EQ(panel->model().selectedID(), "cp2");
    button("checkpointCopy")->click();
    // Copy takes the whole revision, not the eight characters the details show.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abcdef0123456789");
}

TEST_F(CheckpointPanelFixture, ReturnReviewsAndEscapeCancelsTheWindowModalAlert) {
    panel->present();
    reply(page(3));
    panel->table()->setFocus();
    // Return asks for a preview of the selected row, here cp0. The alert is there only once that
    // preview has been answered, which is why the reply comes before reviewAlert() is read.
    QTest::keyClick(panel->table(), Qt::Key_Return);
    ASSERT_EQ(sent.back().method, "checkpoint.preview");
    EXPECT_EQ(sent.back().params, (Json{{"id", "cp0"}}));
    reply(Json{{"token", "tok-1"}, {"total", 0}, {"changes", Json::array()}});
    auto* alert = panel->reviewAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), "Restore after this message?");
    auto* affected = alert->findChild<QPlainTextEdit*>("affectedFiles");
    ASSERT_NE(affected, nullptr);
    // A preview with total 0 puts this sentence where the list of affected files would stand.
    EXPECT_EQ(affected->toPlainText(), "Project files already match this checkpoint.");
    // Cancel is the default, so a Return pressed by habit does not restore anything.
    EXPECT_EQ(alert->defaultButton()->text(), "Cancel");
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(restored.empty());
    EXPECT_FALSE(panel->model().reviewOpen());

    // A second review asks for a new preview and gets a new token. The restore has to carry tok-2;
    // sending tok-1 from the cancelled review would show up in the comparison below.
    panel->model().review();
    reply(Json{{"token", "tok-2"}, {"total", 0}});
    ASSERT_NE(panel->reviewAlert(), nullptr);
    for (auto* b : panel->reviewAlert()->buttons())
        if (b->text() == "Restore && Continue") b->click(); // a literal "&", no mnemonic
    // One entry in all: the id, a space and the token. The review cancelled with Escape added
    // nothing.
    EXPECT_EQ(restored, (std::vector<std::string>{"cp0 tok-2"}));
    EXPECT_FALSE(panel->isVisible()) << "a confirmed restore closes the panel";
}

TEST_F(CheckpointPanelFixture, ReturnChecksCanRestoreLikeTheButton) {
    panel->present();
    reply(page(2));
    // Changed after the page was drawn and without telling the panel, so the key handler must ask
    // canRestore itself and not rely on how the button was last drawn. The one request counted
    // below is the first list.
    restorable = false;
    QTest::keyClick(panel->table(), Qt::Key_Return);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(CheckpointPanelFixture, SearchWaitsForTheTimerAndTheCloseButtonWaitsForRequests) {
    panel->present();
    reply(page(2));
    // Three keystrokes restart one wait, and a single request with the complete "fix" follows. The
    // count of 1 just after typing shows that nothing is sent per key.
    QTest::keyClicks(panel->search(), "fix");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(panel->searchTimer()->isActive());
    EXPECT_EQ(panel->searchTimer()->interval(), 250);
    // The rows on screen belong to the old query, so the list is locked from the first keystroke
    // and not just from the moment the request leaves.
    EXPECT_FALSE(panel->table()->isEnabled());
    // The limit of five seconds is far above the 250 ms interval, so a slow machine does not fail
    // the test.
    ASSERT_TRUE(waitFor([&] { return sent.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(sent.back().params["query"], "fix");
    panel->close(); // busy: refused
    EXPECT_TRUE(panel->isVisible());
    // The answer ends the busy state that refused the close above, and the same close() then
    // succeeds.
    reply(page(0));
    EXPECT_EQ(panel->status()->text(), "No matching checkpoints. Clear the search or choose All.");
    panel->close();
    EXPECT_FALSE(panel->isVisible());
}

// Escape is the window's close: refused while a request is in flight, as the close button is;
// with a search typed it empties the search first.
TEST_F(CheckpointPanelFixture, EscapeEmptiesTheSearchThenClosesTheWindow) {
    panel->present();
    QTest::keyClick(panel, Qt::Key_Escape); // the first page is still being read
    EXPECT_TRUE(panel->isVisible());
    reply(page(2));
    panel->search()->setText(QStringLiteral("fix"));
    QTest::keyClick(panel->search(), Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->search()->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !panel->searchTimer()->isActive(); }, std::chrono::seconds(5)));
    // The search went from empty to "fix" and back before the timer ran out, so a request may or
    // may not have been sent. If one was, it must be answered, because an open request would
    // refuse the Escape that follows.
    if (sent.size() > 1) reply(page(2));
    QTest::keyClick(panel->search(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(CheckpointPanelFixture, FilterSegmentsSendTheirValues) {
    panel->present();
    reply(page(1));
    panel->filters()->button(1)->click();
    // The filter is sent within the click, with no timer in between as there is for typing.
    EXPECT_EQ(sent.back().params["filter"], "flagged");
    reply(page(0));
    // An empty page has a text of its own for each cause: a search, the flagged filter, or no
    // checkpoints at all.
    EXPECT_EQ(panel->status()->text(), "No flags yet. Flag a checkpoint in All to find it here.");
    EXPECT_EQ(panel->diagnostics()["filter"], "flagged");
}

TEST_F(CheckpointPanelFixture, DisposalHidesThePanelAndDropsLateReplies) {
    panel->present();
    panel->dispose();
    EXPECT_FALSE(panel->isVisible());
    // The completion still runs after dispose(), as a slow reply would make it. It must leave the
    // table empty and not fill a panel that has been let go.
    reply(page(3));
    EXPECT_EQ(panel->table()->model()->rowCount(), 0);
}

// Uses a whole workspace window with a connected client that offers "checkpoints-v1", in place of
// the bare panel above.
struct CheckpointWindowFixture : vaveviv::testing::WindowFixture {
    void SetUp() override { build().shown().connected({"checkpoints-v1"}).open(); }
};

TEST_F(CheckpointWindowFixture, TheWindowOpensThePanelForwardsProbeStepsAndReportsDiagnostics) {
    // Until the panel has been opened its diagnostics are an empty object; after a close they are
    // still reported, with "visible" false.
    EXPECT_EQ(window->probeLayout()["checkpoints"], Json::object());
    window->navigateProbe("checkpoint-flagged"); // no panel: nothing
    window->navigateProbe("checkpoints");
    ASSERT_TRUE(client->reply("checkpoint.list", page(0)));
    auto layout = window->probeLayout()["checkpoints"];
    EXPECT_EQ(layout["visible"], true);
    EXPECT_EQ(layout["count"], 0);
    EXPECT_EQ(layout["filter"], "all");
    EXPECT_EQ(layout["status"], "Your first checkpoint appears when ZIVI starts an instruction.");
    window->navigateProbe("checkpoint-flagged");
    ASSERT_TRUE(client->reply("checkpoint.list", page(0)));
    EXPECT_EQ(window->probeLayout()["checkpoints"]["status"],
              "No flags yet. Flag a checkpoint in All to find it here.");
    window->navigateProbe("checkpoint-search-empty");
    // The reply is given straight after the step, without waiting for the search timer, so the
    // probe step has to send its search at once.
    ASSERT_TRUE(client->reply("checkpoint.list", page(0)));
    layout = window->probeLayout()["checkpoints"];
    EXPECT_EQ(layout["query"], "no-such-message");
    EXPECT_EQ(layout["status"], "No matching checkpoints. Clear the search or choose All.");
    EXPECT_EQ(layout["newestEnabled"], false);
    window->navigateProbe("checkpoint-close");
    EXPECT_EQ(window->probeLayout()["checkpoints"]["visible"], false);
}

TEST_F(CheckpointWindowFixture, UpNextShowsWaitingRunsAndQueueEditOpensTheSheet) {
    // The queue capabilities were not part of the first connection, so the client connects again
    // to announce them. The edit and remove controls checked below depend on them.
    client->capabilityNames = {"checkpoints-v1", "queue-edit", "queue-remove"};
    client->connect();
    // One run is running and one is queued. Only q1 is waiting, so the list has a single row, and
    // its number counts the waiting runs: "1. one".
    client->event({{"kind", "snapshot"},
                   {"payload",
                    {{"conversation", "c1"},
                     {"seq", 1},
                     {"runs", Json::array({Json{{"id", "r1"}, {"state", "running"}, {"text", "go"}},
                                           Json{{"id", "q1"},
                                                {"state", "queued"},
                                                {"text", "one"},
                                                {"revision", 1},
                                                {"queueOrder", 1}}})}}}});
    window->navigateProbe("queue");
    auto* popover = window->upNext();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->popoverShown());
    const auto rows = popover->list().rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "1. one");
    EXPECT_TRUE(rows[0].editShown && rows[0].removeShown && rows[0].enabled);

    window->navigateProbe("queue-edit");
    // The editor opens on the run as history.read returns it, not on the text in the snapshot, so
    // the sheet is there only after this reply.
    ASSERT_TRUE(client->reply(
        "history.read",
        {{"run", Json{{"id", "q1"}, {"state", "queued"}, {"text", "one"}, {"revision", 1}}}}));
    auto* editor = window->findChild<app::QueuedInstructionEditor*>("queuedInstructionEditor");
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(window->hasAttachedSheet());
    EXPECT_EQ(editor->text()->toPlainText(), "one");
}

} // namespace
