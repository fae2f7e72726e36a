// ctest-labels: s19
// The posture button, the receipt bar and the approval review sheet on screen: what they show,
// which buttons appear, one decision per sheet, keys that decide nothing, and the window wiring.
#include <filesystem>
#include <set>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/approvals/ApprovalReviewSheet.hpp"
#include "VavevivCode/workspace/PostureButton.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/transcript/TurnReceiptBar.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// Builds a small receipt for the bar tests. Keys in extra are added or replace the defaults, so
// {"turn_id", "t2"} gives another turn with the same duration. The parse result is dereferenced
// unchecked, so the record must stay one that parse() accepts.
core::TurnReceiptPresentation receipt(Json extra = Json::object()) {
    Json r = {{"turn_id", "t1"}, {"duration_ms", 4210}};
    for (const auto& [key, value] : extra.items()) r[key] = value;
    return *core::TurnReceiptPresentation::parse(r);
}

TEST(PostureButton, KeepsOneWidthThroughEveryStop) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* posture = new app::PostureButton(&row);
    auto* neighbour = new QPushButton(QStringLiteral("Next"), &row);
    layout->addWidget(posture);
    layout->addWidget(neighbour);
    // The stretch takes up the spare room of the 800 pixel row, so the two buttons keep their own
    // widths and a change in the first would push the second sideways.
    layout->addStretch(1);
    row.resize(800, 40);
    row.show();
    std::vector<int> widths;
    std::vector<int> neighbourAt;
    for (const auto& stop : core::ExecutionPostureStop::all()) {
        const auto shown = core::PostureControl::presentation(stop);
        posture->present(shown);
        // Lays the row out at once. Without it the width and position read below could still
        // belong to the stop before.
        layout->activate();
        widths.push_back(posture->width());
        neighbourAt.push_back(neighbour->x());
        // The widest title still fits.
        EXPECT_GE(posture->width(), posture->fontMetrics().horizontalAdvance(posture->text()));
    }
    // A set drops duplicates, so a size of 1 means that every stop gave the same width. The next
    // line says the same of the neighbour's position.
    EXPECT_EQ(std::set<int>(widths.begin(), widths.end()).size(), 1u);
    EXPECT_EQ(std::set<int>(neighbourAt.begin(), neighbourAt.end()).size(), 1u);
}

TEST(TurnReceiptBar, ShowsTheSummaryAndOnlyTheButtonsThatApply) {
    QWidget parent;
    auto* bar = new app::TurnReceiptBar(&parent);
    parent.show();
    EXPECT_FALSE(bar->isVisible()) << "hidden until a receipt comes";
    bar->update(receipt());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->summaryLabel()->text().toStdString(),
              "Turn receipt · 0 files changed · KV stable · local / unpriced · 4.2s");
    // This receipt lists no changed files, so there is nothing to compare or undo, and the receipt
    // button is the one of the three that stays.
    EXPECT_TRUE(bar->diffButton()->isHidden());
    EXPECT_TRUE(bar->undoButton()->isHidden());
    EXPECT_FALSE(bar->receiptButton()->isHidden());

    const Json files = Json::array({{{"path", "a"}, {"lines_added", 1}}});
    // File changes alone bring the diff button. Undo stays hidden until the receipt carries
    // snapshotBefore as well, as the update after this one shows.
    bar->update(receipt({{"file_changes", files}}));
    EXPECT_FALSE(bar->diffButton()->isHidden());
    EXPECT_TRUE(bar->undoButton()->isHidden()) << "no snapshot to go back to";
    bar->update(receipt({{"file_changes", files}, {"snapshotBefore", "s1"}}));
    EXPECT_FALSE(bar->undoButton()->isHidden());
    EXPECT_EQ(bar->receiptButton()->toolTip(), "Inspect Turn Receipts & Honest Cost Ledger");
    EXPECT_EQ(bar->undoButton()->toolTip(),
              "Safely revert files modified in the last turn (Ctrl+Alt+Z)");

    // Unset callbacks do nothing; set ones are called.
    bar->diffButton()->click();
    // Counters and callbacks are set after the click above, which ran with onOpenChanges unset, so
    // the totals of 1 count just the clicks that follow.
    int changes = 0, receipts = 0, undos = 0;
    bar->onOpenChanges = [&] { ++changes; };
    bar->onOpenReceipts = [&] { ++receipts; };
    bar->onUndoTurn = [&] { ++undos; };
    bar->diffButton()->click();
    bar->receiptButton()->click();
    bar->undoButton()->click();
    EXPECT_EQ(std::tuple(changes, receipts, undos), std::tuple(1, 1, 1));

    // Dismissing keeps the receipt; the next receipt shows the bar again.
    bar->closeButton()->click();
    EXPECT_FALSE(bar->isVisible());
    // Closing hides the bar without clearing its receipt, so code that asks for the current turn
    // still gets t1.
    ASSERT_TRUE(bar->currentReceipt());
    EXPECT_EQ(bar->currentReceipt()->turnId, "t1");
    bar->update(receipt({{"turn_id", "t2"}}));
    EXPECT_TRUE(bar->isVisible());
    const auto shown = bar->summaryLabel()->text();
    // No receipt hides the bar but leaves the label as it was, so visibility and not the text
    // tells whether there is something to show.
    bar->update(std::nullopt);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(bar->summaryLabel()->text(), shown) << "the texts stay";
}

// Opens a sheet for each test and records what its two callbacks report. The sheet is declared
// last and so released first, while the parent, the decisions and the counter that its callbacks
// reach through this still exist.
struct ApprovalSheet : ::testing::Test {
    QWidget parent;
    std::vector<std::string> decisions;
    int closes = 0;
    // The path contains markup, so a sheet that read the arguments as rich text would swallow the
    // tags and fail the comparison of the details.
    core::ApprovalRequest request{"run-1",    "op-1", "write_file",
                                  "/work/ws", "",     "{\"path\":\"<b>a</b>\"}"};
    std::shared_ptr<app::ApprovalReviewSheet> sheet;
    void SetUp() override {
        parent.resize(800, 600);
        parent.show();
        sheet = app::ApprovalReviewSheet::begin(
            &parent, request,
            [this](const core::ApprovalRequest&, const std::string& d) { decisions.push_back(d); },
            [this] { ++closes; });
    }
};

TEST_F(ApprovalSheet, OpensWindowModalAndDisabledWithTheRequestWhole) {
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(620, 380));
    EXPECT_EQ(sheet->windowTitle(), "Review Request");
    // The line holds a readable title made from the tool's name, then the name itself, so the user
    // can see exactly which tool is asking.
    EXPECT_EQ(sheet->toolLine()->text().toStdString(), "Write File  ·  write_file");
    EXPECT_EQ(sheet->toolLine()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sheet->details()->toPlainText().toStdString(),
              "Workspace\n/work/ws\n\nReason\nReview this operation before it runs.\n\n"
              "Arguments\n{\"path\":\"<b>a</b>\"}");
    EXPECT_EQ(sheet->details()->accessibleName(), "Full operation details for write_file");
    // Until setCanDecide(true) is called the sheet counts as disconnected: the three decision
    // buttons are off and Close still works. Tests that decide something call it first.
    EXPECT_EQ(sheet->message()->text().toStdString(),
              "Disconnected. Reconnect in the workspace to check this request's status.");
    for (auto* b : {sheet->allowButton(), sheet->allowSessionButton(), sheet->denyButton()})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(sheet->closeButton()->isEnabled());
    // In a Qt dialog a push button is autoDefault unless told otherwise, and Return would then
    // press it. With both flags off, a stray Return can't allow or deny a request.
    for (auto* b : {sheet->allowButton(), sheet->allowSessionButton(), sheet->denyButton(),
                    sheet->closeButton()}) {
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    }
}

TEST_F(ApprovalSheet, TheToolLineShowsTheNameMonospacedAndGivesWayInTheMiddle) {
    // shown() takes a width in pixels and returns the title part and the name part as they would
    // be drawn in it. 10000 is wide enough for both to stay whole.
    auto* line = sheet->toolLine();
    const auto whole = line->shown(10000);
    EXPECT_EQ(whole.first.toStdString(), "Write File  ·  ");
    EXPECT_EQ(whole.second.toStdString(), "write_file");
    // With 20 pixels less than the line asks for, the title gives way first and the name stays
    // complete.
    const auto tight = line->shown(line->sizeHint().width() - 20);
    EXPECT_TRUE(tight.first.contains(QChar(0x2026))) << tight.first.toStdString();
    // The first letter and the dot near the end (0xB7) both survive, which shows that the ellipsis
    // (0x2026) replaced text between them and didn't cut off the tail.
    EXPECT_TRUE(tight.first.startsWith(QLatin1Char('W')) && tight.first.contains(QChar(0xB7)))
        << "cut in the middle: " << tight.first.toStdString();
    EXPECT_EQ(tight.second.toStdString(), "write_file") << "the name keeps its room";

    // The name is 4 + 80 + 4 = 88 characters, too long for 160 pixels even without the title. Only
    // then is the name itself cut, and it keeps its start and its end.
    app::ApprovalToolLine longName("run_" + std::string(80, 'x') + "_end", nullptr);
    const auto narrow = longName.shown(160);
    EXPECT_TRUE(narrow.second.contains(QChar(0x2026)));
    EXPECT_TRUE(narrow.second.startsWith(QStringLiteral("run_")) && narrow.second.endsWith(QStringLiteral("_end")))
        << narrow.second.toStdString();
}

TEST_F(ApprovalSheet, TwoQuickClicksMakeOneDecision) {
    sheet->setCanDecide(true);
    EXPECT_TRUE(sheet->allowButton()->isEnabled());
    // The first click settles the matter. The second Allow and the Deny after it must be dropped,
    // otherwise one request would get several and even opposite answers.
    sheet->allowButton()->click();
    sheet->allowButton()->click();
    sheet->denyButton()->click();
    EXPECT_EQ(decisions, std::vector<std::string>{"allow"});
    // Nothing answers the decision in this test, so the sheet stays in its saving state, with its
    // message up and Allow switched off.
    EXPECT_TRUE(sheet->submitting());
    EXPECT_EQ(sheet->message()->text().toStdString(), "Saving your decision…");
    EXPECT_FALSE(sheet->allowButton()->isEnabled());
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays open after a decision";
}

TEST_F(ApprovalSheet, ReturnDecidesNothingAndEscapeDismisses) {
    sheet->setCanDecide(true);
    sheet->activateWindow();
    // Focus goes to the text and to two of the decision buttons in turn, since a focused button is
    // where a Return is most likely to be taken as a click.
    for (QWidget* focus : std::initializer_list<QWidget*>{sheet->details(), sheet->allowButton(),
                                                          sheet->denyButton()}) {
        focus->setFocus();
        // Qt reports the main Return key and the keypad's Enter as different keys, so each is
        // pressed.
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
    }
    EXPECT_TRUE(decisions.empty());
    EXPECT_TRUE(sheet->isVisible());
    // Escape is sent to the text field, not to the sheet, so it also has to get past the widget
    // that has the focus.
    QTest::keyClick(sheet->details(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(decisions.empty());
    // A second dismissal must not run the close callback again: the counter stays at 1.
    sheet->dismiss();
    EXPECT_EQ(closes, 1) << "dismissed once";
}

TEST_F(ApprovalSheet, CloseAndTheCloseBoxDismissWithoutADecision) {
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(closes, 1);

    int closedAgain = 0;
    // A second sheet with its own counter, because the first is already dismissed. close() takes
    // the same path as the window's close box and must report the closing as the button does.
    auto other = app::ApprovalReviewSheet::begin(&parent, request, {}, [&] { ++closedAgain; });
    other->close();
    EXPECT_EQ(closedAgain, 1);
    EXPECT_TRUE(decisions.empty());
}

TEST_F(ApprovalSheet, TabRunsThroughTheDetailsAndTheButtons) {
    sheet->setCanDecide(true);
    std::vector<QWidget*> order;
    QWidget* at = sheet->details();
    for (int i = 0; i < 5; ++i) {
        order.push_back(at);
        at = at->nextInFocusChain();
        // The focus chain is a ring that also runs through widgets which take no focus or are
        // hidden within the sheet. These are passed over, so that order holds just the places
        // where Tab would stop.
        while (at->focusPolicy() == Qt::NoFocus || !at->isVisibleTo(sheet.get()))
            at = at->nextInFocusChain();
    }
    // Allow comes last, four Tabs away from the details, with Close and Deny reached before either
    // way of allowing.
    const std::vector<QWidget*> expected = {sheet->details(), sheet->closeButton(),
                                            sheet->denyButton(), sheet->allowSessionButton(),
                                            sheet->allowButton()};
    EXPECT_EQ(order, expected);
}

// Opens a visible window on the fixture's client without connecting it. Tests that need the
// engine's side call client->connect() themselves before they send events or look at what was
// sent.
struct PostureWindow : vaveviv::testing::WindowFixture {
    core::WorkspaceNavigation navigation;

    void SetUp() override { build().navigation(&navigation).shown().open(); }
};

TEST_F(PostureWindow, PostureButtonStepsAndTellsTheEngine) {
    auto* button = window->findChild<app::PostureButton*>(QStringLiteral("postureButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Posture: Auto-Review");
    client->connect();
    button->click();
    EXPECT_EQ(button->text(), "Posture: Full Access");
    EXPECT_EQ(button->accessibleName(), "Execution posture Full Access. Press Shift Tab to cycle.");
    // The tool tip is plain text turned into markup, so the expected words go through the same
    // conversion before the two are compared.
    EXPECT_EQ(button->toolTip(),
              Qt::convertFromPlainText(QString::fromStdString(std::string(
                  core::ExecutionPostureStop{core::ExecutionPostureStop::fullAccess}.toolTip()))));
    // The whole list is searched, because connecting or opening the window may have sent other
    // messages before or after this one.
    bool sent = false;
    for (const auto& s : client->sent)
        sent = sent || (s.method == "posture.set" && s.params == Json{{"posture", "full-access"}});
    EXPECT_TRUE(sent);
}

// The model row's posture button draws what the window's posture control shows, for every stop
// the posture can take, whoever changed it.
TEST_F(PostureWindow, PostureButtonDrawsThePostureControlsPresentationForEveryStop) {
    auto* button = window->findChild<app::PostureButton*>(QStringLiteral("postureButton"));
    ASSERT_NE(button, nullptr);
    for (const auto& stop : core::ExecutionPostureStop::all()) {
        // The posture is changed through the model and not by a click, so the button is right only
        // if it follows the control. Both the control's own presentation and the drawn button are
        // then compared with the stop.
        window->model().posture().applyPosture(stop, false);
        const auto shown = core::PostureControl::presentation(stop);
        EXPECT_EQ(window->model().posture().presentation().title, shown.title);
        EXPECT_EQ(button->text().toStdString(), shown.title);
        EXPECT_EQ(button->accessibleName().toStdString(), shown.accessibility);
        EXPECT_EQ(button->toolTip(),
                  Qt::convertFromPlainText(QString::fromStdString(shown.toolTip)));
    }
}

TEST_F(PostureWindow, TheBannerNamesTheCommandAndItsButtonsFollowTheDecisionInFlight) {
    client->connect();
    // The arguments are themselves JSON inside a string. The banner has to take the command out of
    // it and show it under the tool's name, without the braces and quotes.
    Json run = {{"id", "run-1"},
                {"state", "awaiting_approval"},
                {"text", "run the tests"},
                {"approval",
                 {{"operation", "op-1"},
                  {"tool", "run_command"},
                  {"scope", window->model().folder()},
                  {"args", R"({"command":"python3 -m unittest -v"})"}}}};
    client->event({{"kind", "event"}, {"type", "run.state"}, {"seq", 1}, {"payload", run}});
    const auto button = [&](const char* name) {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    };
    EXPECT_EQ(window->findChild<QPlainTextEdit*>(QStringLiteral("approvalText"))->toPlainText(),
              "run_command\npython3 -m unittest -v");
    for (const char* name : {"allowButton", "allowSessionButton", "denyButton", "reviewApprovalButton"})
        EXPECT_TRUE(button(name)->isEnabled()) << name;

    button("allowButton")->click();
    // Asserted before the buttons are read, so the checks below surely look at a decision that is
    // still being saved.
    ASSERT_TRUE(window->model().approvals().deciding());
    for (const char* name : {"allowButton", "allowSessionButton", "denyButton"})
        EXPECT_FALSE(button(name)->isEnabled()) << name << " while the decision saves";

    // The review button is left out of the loop above and checked here, once showReview() has
    // attached the sheet.
    window->model().approvals().showReview();
    EXPECT_FALSE(button("reviewApprovalButton")->isEnabled()) << "not while the sheet is attached";
}

TEST_F(PostureWindow, ReviewOpensTheSheetOnTheWindowAndItFollowsTheRequest) {
    client->connect();
    Json run = {{"id", "run-1"},
                {"state", "awaiting_approval"},
                {"text", "do it"},
                {"approval", {{"operation", "op-1"}, {"tool", "write_file"}}}};
    client->event({{"kind", "event"}, {"type", "run.state"}, {"seq", 1}, {"payload", run}});
    ASSERT_TRUE(window->model().approvals().current());
    window->model().approvals().showReview();
    ASSERT_TRUE(window->model().approvals().review());
    auto* sheet = window->findChild<app::ApprovalReviewSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(window->hasAttachedSheet());
    // The review is kept to compare: asking again while the sheet is up must leave this review in
    // place and open no second sheet.
    const auto first = window->model().approvals().review();
    window->model().approvals().showReview();
    EXPECT_EQ(window->model().approvals().review(), first) << "not while a sheet is attached";
    EXPECT_EQ(window->findChildren<app::ApprovalReviewSheet*>().size(), 1);
    EXPECT_TRUE(sheet->allowButton()->isEnabled());
    EXPECT_NE(
        sheet->details()->toPlainText().indexOf(QString::fromStdString(window->model().folder())),
        -1)
        << "the workspace folder stands in for a missing scope";

    sheet->allowSessionButton()->click();
    ASSERT_FALSE(client->sent.empty());
    EXPECT_EQ(client->sent.back().method, "approval.resolve");
    // The run and operation come from the event above, so the answer names exactly the request the
    // user was shown.
    EXPECT_EQ(client->sent.back().params,
              (Json{{"run", "run-1"}, {"operation", "op-1"}, {"decision", "allow_session"}}));
    EXPECT_EQ(sheet->message()->text().toStdString(), "Saving your decision…");

    // The engine moves on: the sheet says so and allows nothing.
    run["state"] = "running";
    // The same run object is changed and sent again with the next sequence number, 2 after 1, as
    // an engine would report progress on the run.
    run["approval"]["decision"] = "allow_session";
    client->event({{"kind", "event"}, {"type", "run.state"}, {"seq", 2}, {"payload", run}});
    // The sheet may take the news in a later turn of the event loop, so its text is waited for and
    // not read at once.
    ASSERT_TRUE(waitFor([&] {
        return sheet->message()->text().toStdString() ==
               "This request is no longer waiting. Close this review to see the current task.";
    }));
    EXPECT_FALSE(sheet->allowButton()->isEnabled());
    sheet->closeButton()->click();
    // Closing the sheet clears the review in the model too, not only on the screen.
    EXPECT_FALSE(window->model().approvals().review());
}

} // namespace
