// ctest-labels: s18
// What the status pass decides is what the window shows: the toolbar's and the composer's
// status line with their Stop, the line under the conversation title, Send, Stop & Send, Up Next,
// the hint, Reconnect / Check Status, Checkpoints, Open File and the model button. Each row puts
// the window's model in one situation and reads the widgets a user sees.
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TextFitCheck.hpp"
#include "VavevivCode/conversations/ChatHeader.hpp"
#include "VavevivCode/drafts/ComposerPanel.hpp"
#include "VavevivCode/drafts/ComposerView.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCode/workspace/NoticeBar.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/conversations/ConversationHeaderState.hpp"
#include "VavevivCodeCore/drafts/ComposerControls.hpp"
#include "VavevivCodeCore/drafts/SubmissionController.hpp"
#include "VavevivCodeCore/workspace/StatusLine.hpp"
#include "WindowFixture.hpp"
#include "drafts/SubmissionControllerTestAccess.hpp"
#include "workspace/window/WorkspaceWindowModelTestAccess.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::activityRecord;
using vaveviv::testing::runRecord;

// What a row reads off one widget.
enum class Read { text, tooltip, enabled, shown, accessibleName, editable };

// One expectation about one widget. The name must match the widget's object name, since read()
// finds it by that.
struct Seen {
    const char* widget; // its object name
    Read read;
    std::string expected; // text, or "true" / "false"; a text in /slashes/ is a pattern
};

// The words of a tool tip set as plain text turned into markup.
std::string toolTipWords(const QWidget& widget) {
    // Reading the markup back through a document undoes the escaping, so an "&amp;" in the tool
    // tip compares as the plain "&" of the expected text.
    QTextDocument document;
    document.setHtml(widget.toolTip());
    return document.toPlainText().toStdString();
}

// Qt takes a single & in a button's text as the mark of a shortcut letter, so a real one is stored
// doubled. "Ask && Go" on the button is read here as "Ask & Go".
std::string buttonText(const QAbstractButton& button) {
    return button.text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
}

// Gives the table rows their two ways to change the window, an engine snapshot and typed text, and
// reads the result back as strings so that all kinds of checks fit in one table.
struct StatusRendering : vaveviv::testing::WindowFixture {
    // Delivers the runs as an engine snapshot of conv-1. An empty list still makes that
    // conversation the one shown, which the row with a side question in flight depends on.
    void snapshot(std::vector<Json> runs) {
        client->event({{"kind", "snapshot"},
                       {"payload", {{"conversation", "conv-1"}, {"runs", std::move(runs)}}}});
    }
    void type(const char* text) {
        window->findChild<app::ComposerView*>(QStringLiteral("composer"))
            ->setText(QString::fromUtf8(text));
        // Runs the status pass at once, so Send, the hint and the other widgets fit the new text
        // before the row reads them.
        window->model().status().update();
    }
    std::string read(const Seen& seen) const {
        auto* widget = window->findChild<QWidget*>(QString::fromUtf8(seen.widget));
        // A missing widget comes back as text. The row then fails with the widget's name in the
        // message, and the test doesn't crash on a null pointer.
        if (widget == nullptr) return std::string("no widget ") + seen.widget;
        const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
        switch (seen.read) {
        case Read::text:
            // Asked before the plain label, because the text() of an elided label can be the
            // shortened line while fullText() is the whole one.
            if (auto* elided = qobject_cast<app::ElidedLabel*>(widget))
                return elided->fullText().toStdString();
            if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) return buttonText(*button);
            return "not a text";
        case Read::tooltip:
            return toolTipWords(*widget);
        case Read::enabled:
            return flag(widget->isEnabled());
        case Read::shown:
            // isHidden() looks at the widget's own state. The windows in the table aren't asked to
            // be shown, and isVisible() is false for a widget inside a window that isn't.
            return flag(!widget->isHidden());
        case Read::accessibleName:
            return widget->accessibleName().toStdString();
        case Read::editable:
            // Turned round, because the editor knows whether it is read-only while the table asks
            // whether it can be edited.
            if (auto* editor = qobject_cast<QPlainTextEdit*>(widget))
                return flag(!editor->isReadOnly());
            return "not an editor";
        }
        return {};
    }
};

// Each panel alone, given two values that differ in every field: each field is drawn, so one
// the panel ignores leaves the first value's field on screen and fails.
TEST(StatusPanels, TheComposerDrawsEveryFieldOfItsControlsAndStatusLine) {
    QWidget window;
    app::ComposerPanel panel({}, &window);
    // The hint and its tool tip differ by "· more", so a panel that used the hint for both would
    // fail. The second set turns every flag of the first around.
    core::ComposerControls first{true,  "Queue", true,  false, true,
                                 "Up Next (2)", "Up Next, 2 queued instructions",
                                 "Queue full · draft preserved", "Queue full · draft preserved · more"};
    core::ComposerControls second{false, "Ask & Go", false, true, false, "Up Next",
                                  "Up Next, 0 queued instructions",
                                  "Side question · temporary · no tools", "Side questions use a copy"};
    core::StatusLine lineA{"Connected · Running · Working · 4s", "Force Stop", true};
    core::StatusLine lineB{"Disconnected · 1 queued", "Stop", false};
    // Three rounds: both first values, both second values, then the first controls again with the
    // line left at the second. The last round shows that the panel can go back, and that new
    // controls don't disturb the status line.
    for (const auto& [controls, line] :
         {std::pair{first, lineA}, std::pair{second, lineB}, std::pair{first, lineB}}) {
        panel.present(controls);
        panel.showStatus(line);
        EXPECT_EQ(!panel.composer->isReadOnly(), controls.editable);
        EXPECT_EQ(buttonText(*panel.sendButton), controls.sendTitle);
        EXPECT_EQ(panel.sendButton->isEnabled(), controls.sendEnabled);
        EXPECT_EQ(panel.stopSendButton->isHidden(), controls.stopSendHidden);
        EXPECT_EQ(panel.stopSendButton->isEnabled(), controls.stopSendEnabled);
        EXPECT_EQ(buttonText(*panel.queueButton), controls.queueTitle);
        EXPECT_EQ(panel.queueButton->accessibleName().toStdString(), controls.queueAccessibility);
        EXPECT_EQ(panel.hint->fullText().toStdString(), controls.hint);
        EXPECT_EQ(toolTipWords(*panel.hint), controls.hintTooltip);
        EXPECT_EQ(panel.status->fullText().toStdString(), line.text);
        // The status line's tool tip is the line itself in full, which is what a user falls back
        // on when the label is cut.
        EXPECT_EQ(toolTipWords(*panel.status), line.text);
        EXPECT_EQ(buttonText(*panel.stopButton), line.stopTitle);
        EXPECT_EQ(panel.stopButton->isEnabled(), line.stopEnabled);
    }
}

// A status line or title wider than its room ends in "…" with the whole line in its tooltip,
// where the buttons beside it keep their whole titles.
TEST(StatusPanels, ALineTooLongForItsRoomEndsInAnEllipsisBesideWholeButtons) {
    // The header and the composer share one narrow column, so both have to fit their text into the
    // same 420 pixels.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    app::ComposerPanel panel({}, &window);
    app::ChatHeader header({}, &window);
    column->addWidget(header.widget());
    column->addWidget(panel.widget());
    const std::string line = "Connected · Waiting for your review · Running · Working · 42s";
    panel.showStatus({line, "Stop", true});
    header.setTitle(QStringLiteral("A conversation about the tally café app and its many screens"));
    window.resize(420, 300);
    window.show();
    // Whether a text is cut depends on the width the label really has. The window must be on
    // screen and its pending layout events handled before the labels are read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    // text() is what is drawn, so it ends in the ellipsis, while the tool tip below must still
    // hold the complete line.
    EXPECT_TRUE(panel.status->text().endsWith(QStringLiteral("…")))
        << panel.status->text().toStdString();
    EXPECT_EQ(toolTipWords(*panel.status), line);
    // Reports each text in the two areas that doesn't fit its widget. The buttons must therefore
    // keep their whole titles, with the status line and the title giving way.
    for (const char* part : {"composerSurface", "chatHeader"})
        for (const auto& cut :
             vaveviv::testing::unfittedTexts(window.findChild<QWidget*>(QString::fromUtf8(part))))
            ADD_FAILURE() << cut;
}

TEST(StatusPanels, TheHeaderAndTheNoticeBarDrawEveryFieldOfTheirValues) {
    QWidget window;
    app::ChatHeader header({}, &window);
    app::NoticeBar notices({}, &window);
    auto* subtitle = window.findChild<QLabel*>(QStringLiteral("chatState"));
    auto* checkpoints = window.findChild<QAbstractButton*>(QStringLiteral("checkpointsButton"));
    auto* reconnect = notices.reconnectButton();
    ASSERT_NE(subtitle, nullptr);
    ASSERT_NE(checkpoints, nullptr);
    // The two states differ in both fields, so a header that kept an old subtitle or never changed
    // the button would fail in the second round.
    for (const auto& state : {core::ConversationHeaderState{"Running · Starting · 3s", true},
                              core::ConversationHeaderState{"Opening conversation…", false}}) {
        header.present(state);
        EXPECT_EQ(subtitle->text().toStdString(), state.subtitle);
        EXPECT_EQ(toolTipWords(*subtitle), state.subtitle);
        EXPECT_EQ(checkpoints->isEnabled(), state.checkpointsEnabled);
    }
    // The button is shown, hidden and shown again with another title, so hiding it must be undone
    // when the next control asks for it.
    for (const auto& control : {core::ReconnectControl{"Check Status", true, false},
                                core::ReconnectControl{"Checking…", false, true},
                                core::ReconnectControl{"Reconnect", true, false}}) {
        notices.show("ZIVI stopped.", true, control);
        EXPECT_EQ(buttonText(*reconnect), control.title);
        EXPECT_EQ(reconnect->isEnabled(), control.enabled);
        EXPECT_EQ(reconnect->isHidden(), control.hidden);
    }
}

// A run that started `seconds` ago by the window's clock.
Json startedRun(core::WorkspaceWindowModel& model, const std::string& id, const std::string& state,
                std::int64_t seconds, Json extra = Json::object()) {
    // Reckoned back from the window's own clock, the one the elapsed time is read against. 42
    // seconds means the current time minus 42000 milliseconds.
    extra["startedAt"] = model.status().epochMillis() - seconds * 1000;
    return runRecord(id, state, std::move(extra));
}

// An activity in progress is what makes a running run read "Running · Working" in the status line.
Json working() {
    return Json::array({activityRecord("a1", 1, {{"status", "in_progress"}})});
}

TEST_F(StatusRendering, EveryDecisionOfTheStatusPassIsOnScreen) {
    // One situation and what must then be on screen. The capabilities are given to the window as
    // it connects, arrange changes the model afterwards, and the widgets are read last.
    struct Case {
        const char* name;
        std::set<std::string> capabilities;
        std::function<void(StatusRendering&)> arrange;
        std::vector<Seen> seen;
    };
    // In rows without capabilities the checkpoint, file and model buttons are off even though the
    // engine is connected. The row that lists those capabilities shows the same buttons on.
    const std::vector<Case> cases = {
        {"idle and connected",
         {},
         [](StatusRendering&) {},
         {{"state", Read::text, "Connected"},
          {"connectionStatus", Read::text, "Connected"},
          {"chatState", Read::text, "Tell ZIVI what you want to build."},
          {"sendButton", Read::text, "Send"},
          {"sendButton", Read::enabled, "false"},
          {"stopButton", Read::enabled, "false"},
          {"stop", Read::enabled, "false"},
          {"stopSendButton", Read::shown, "false"},
          {"queueButton", Read::text, "Up Next"},
          {"queueButton", Read::accessibleName, "Up Next, 0 queued instructions"},
          {"hint", Read::text, "Enter to send · Shift–Enter for a new line"},
          {"reconnectButton", Read::shown, "false"},
          {"checkpointsButton", Read::enabled, "false"},
          {"openFileButton", Read::enabled, "false"},
          {"modelButton", Read::enabled, "false"},
          {"composer", Read::editable, "true"}}},
        {"a run at work, its stage and time, one more queued",
         {},
         [](StatusRendering& t) {
             // The run began 42 seconds ago, and the patterns accept 43 as well in case the clock
             // moves on before the text is read. The second run shows up twice, as "1 queued" in
             // the line and as "(1)" on the button.
             t.snapshot({startedRun(t.window->model(), "r", "running", 42,
                                    {{"activities", working()}}),
                         runRecord("q", "queued")});
         },
         {{"state", Read::text, "/Connected · Running · Working · 4[23]s · 1 queued/"},
          {"state", Read::tooltip, "/Connected · Running · Working · 4[23]s · 1 queued/"},
          {"connectionStatus", Read::text, "/Connected · Running · Working · 4[23]s · 1 queued/"},
          {"chatState", Read::text, "/Running · Working · 4[23]s.*/"},
          {"stopButton", Read::enabled, "true"},
          {"stop", Read::enabled, "true"},
          {"queueButton", Read::text, "Up Next (1)"},
          {"queueButton", Read::accessibleName, "Up Next, 1 queued instructions"}}},
        {"text typed while a run works",
         {},
         [](StatusRendering& t) {
             // This run has no start time, and the row checks the buttons only. Text typed while
             // it works turns Send into Queue and brings up Stop & Send.
             t.snapshot({runRecord("r", "running", {{"activities", working()}})});
             t.type("Then add tests");
         },
         {{"sendButton", Read::text, "Queue"},
          {"sendButton", Read::enabled, "true"},
          {"stopSendButton", Read::shown, "true"},
          {"stopSendButton", Read::enabled, "true"}}},
        {"Stop pressed",
         {},
         [](StatusRendering& t) {
             t.snapshot({runRecord("r", "running", {{"activities", working()}})});
             // The flag is set directly and not through a Stop button, so the status pass has to
             // be run by hand on the next line. "Cancelling" then replaces the run's stage, and
             // both Stop buttons go off.
             core::WorkspaceWindowModelTestAccess::setCancelRequested(t.window->model(), true);
             t.window->model().status().update();
         },
         {{"state", Read::text, "Connected · Cancelling"},
          {"connectionStatus", Read::text, "Connected · Cancelling"},
          {"stopButton", Read::enabled, "false"},
          {"stop", Read::enabled, "false"}}},
        {"a side question typed",
         {"side-query-v1"},
         [](StatusRendering& t) { t.type("/btw why this library?"); },
         {{"sendButton", Read::text, "Ask"},
          {"sendButton", Read::enabled, "true"},
          {"hint", Read::text, "Side question · temporary · no tools"},
          {"hint", Read::tooltip,
           "Side questions use a copy of recent context, run no tools, and do not stop the "
           "active instruction."}}},
        {"a side question in flight",
         {"conversations", "side-query-v1"},
         [](StatusRendering& t) {
             t.snapshot({}); // a side question is asked in the conversation shown
             t.type("/btw why this library?");
             // Submitted after the snapshot and the typing. No answer comes in this row, so the
             // question is still open when the two lines are read.
             t.window->model().submission().submit();
         },
         {{"state", Read::text, "Connected · Answering side question…"},
          {"chatState", Read::text, "Answering side question…"}}},
        {"a recorded conversation",
         {},
         [](StatusRendering& t) { t.snapshot({runRecord("a", "completed")}); },
         {{"chatState", Read::text, "Recorded conversation · send a follow-up to continue"},
          {"chatState", Read::tooltip, "Recorded conversation · send a follow-up to continue"}}},
        {"a submission of unknown acceptance",
         {},
         [](StatusRendering& t) {
             // The text typed next differs from the submission in doubt, and Send is still off:
             // it's the open question about the earlier one that blocks sending, not an empty
             // draft. type() also runs the status pass that brings this on screen.
             core::SubmissionControllerTestAccess::setUncertainSubmission(
                 t.window->model().submission(),
                 core::WorkspaceDraftSubmission{"sub-1", "Add tests", std::nullopt});
             t.type("Something else");
         },
         {{"reconnectButton", Read::shown, "true"},
          {"reconnectButton", Read::text, "Check Status"},
          {"reconnectButton", Read::enabled, "true"},
          {"hint", Read::text, "Acceptance unknown · Check Status before sending"},
          {"sendButton", Read::enabled, "false"}}},
        {"an engine that can do everything the controls offer",
         {"checkpoints-v1", "file-search-v1", "model-selection-v1", "autonomous-execution-v1"},
         [](StatusRendering&) {},
         {{"checkpointsButton", Read::enabled, "true"},
          {"openFileButton", Read::enabled, "true"},
          {"modelButton", Read::enabled, "true"},
          {"hint", Read::text, "Autonomous · Enter to send · Stop anytime"}}},
        {"a conversation being opened",
         {"checkpoints-v1", "file-search-v1", "conversations"},
         [](StatusRendering& t) {
             // The switch is begun and not completed. The engine offers checkpoints and file
             // search here, so those buttons are off because of the opening and not for want of a
             // capability.
             t.window->model().conversations().beginConversationSwitch("conv-2");
             t.window->model().status().update();
         },
         {{"chatState", Read::text, "Opening conversation…"},
          {"composer", Read::editable, "false"},
          {"checkpointsButton", Read::enabled, "false"},
          {"openFileButton", Read::enabled, "false"}}},
    };
    for (const auto& c : cases) {
        // Each row starts with a new client and window, so no run, draft or flag from the row
        // before can colour the result. The client has to be replaced before build() sets up the
        // window.
        client = std::make_shared<vaveviv::testing::FakeWorkspaceClient>();
        build().connected(c.capabilities).open();
        c.arrange(*this);
        // EXPECT and not ASSERT inside, so one wrong widget doesn't hide the others, and the
        // failure names the row and the widget.
        for (const auto& seen : c.seen) {
            const auto shown = read(seen);
            // The length check keeps "/" and "//" as ordinary text, since there is nothing between
            // the slashes to match. For "/ab/" the substr below starts at 1, takes 4 - 2 = 2
            // characters and leaves "ab".
            if (seen.expected.size() > 2 && seen.expected.front() == '/' &&
                seen.expected.back() == '/')
                EXPECT_TRUE(std::regex_match(
                    shown, std::regex(seen.expected.substr(1, seen.expected.size() - 2))))
                    << c.name << ": " << seen.widget << " shows " << shown;
            else
                EXPECT_EQ(shown, seen.expected) << c.name << ": " << seen.widget;
        }
        // The window goes first, then whatever is still queued is run, so that left-over work is
        // finished before the next row opens its own window.
        delete window.data();
        main.queue().runPending();
    }
}

} // namespace
