// ctest-labels: s23
// The swarm dialogs on screen over a fake client: engine and user text shown as plain text in
// the plan review, buttons in the order given, the settings' stacked controls with the master
// switch's rule, and pictures of both dialogs for a person to look at.
#include <algorithm>
#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "WindowServices.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "AppTestSupport.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "WidgetTestSupport.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "VavevivCodeCore/swarm/SwarmPanelModel.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"
#include "workspace/MenuTableTestSupport.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// Shared helpers for the tests below. Dialogs are found by their message text and requests by
// their method name, so a test drives the window from outside: run a command, find the dialog,
// click, then inspect what reached the fake client and reply in its place.
struct SwarmAlerts : vaveviv::testing::WindowFixture {
    void SetUp() override { build().shown().connected().open(); }
    // Hidden dialogs are skipped, because a closed one can still be a child of the window and
    // would otherwise match. The text must match in full, so "Review Specialist Plan" is not found
    // by a part of it.
    app::AlertDialog* alert(const QString& message) const {
        for (auto* dialog : window->findChildren<app::AlertDialog*>())
            if (dialog->isVisible() && dialog->text() == message) return dialog;
        return nullptr;
    }
    // The result of the wait is dropped and the dialog looked up once more, so a timeout comes
    // back as null. Callers assert on the pointer before they use it.
    app::AlertDialog* waitForAlert(const QString& message) const {
        waitFor([&] { return alert(message) != nullptr; });
        return alert(message);
    }
    // Matches the whole label, case included, among all nested buttons; null when the dialog has
    // no such button.
    static QPushButton* button(app::AlertDialog* dialog, const QString& title) {
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
    // Counts a request only while it still waits for an answer. Tests poll this before replying,
    // since the request may go out some time after the click that causes it.
    bool sent(const std::string& method) const {
        for (const auto& s : client->sent)
            if (s.method == method && !s.answered) return true;
        return false;
    }
    // Walks from the newest request back, answered or not, so a second request with the same
    // method hides the first. With no match it gives a null JSON value, which a caller can compare
    // or poll without a separate check.
    Json lastParams(const std::string& method) const {
        for (auto it = client->sent.rbegin(); it != client->sent.rend(); ++it)
            if (it->method == method) return it->params;
        return nullptr;
    }
    // The picture goes to the directory the test runs in, replacing one of the same name. The test
    // fails if it cannot be written, but nothing compares its content.
    static void save(QWidget* widget, const char* name) {
        const auto picture = std::filesystem::current_path() / name;
        EXPECT_TRUE(widget->grab().save(QString::fromStdString(picture.string())));
    }
};

TEST_F(SwarmAlerts, TheMenuFollowsTheSwarmSettingsAndAnOpenDialog) {
    // Builds the context anew on every call, so each check sees the menu state of that moment. The
    // missing item is reported with EXPECT because ASSERT returns without a value and cannot stand
    // in a lambda that returns one; a default validation is handed back instead.
    const auto validate = [&](const std::string& title) {
        core::MenuContext context;
        context.workspace = window->menuState();
        const auto* item = vaveviv::testing::menuItem(title);
        EXPECT_NE(item, nullptr) << title;
        return item != nullptr ? core::validateMenuItem(*item, context) : core::MenuValidation{};
    };
    EXPECT_FALSE(validate("Engage Specialist Team…").enabled) << "off until the settings say";
    // Answers a request the window made by itself while connecting, which is why this test does
    // not forget the sent requests first.
    ASSERT_TRUE(client->reply("agentSwarm.settings", {{"enabled", true},
                                                      {"criticalCompletionReview", false},
                                                      {"hierarchicalDefer", true},
                                                      {"diridu", false},
                                                      {"maxSpecialists", 8}}));
    // With deferred true the same menu item changes its title from "Defer Agent Work" to "Resume
    // Agent Work", while it is still looked up by the original one.
    ASSERT_TRUE(
        client->reply("task.deferStatus", {{"enabled", true}, {"deferred", true}, {"queued", 0}}));
    EXPECT_TRUE(validate("Engage Specialist Team…").enabled);
    EXPECT_TRUE(validate("Review Latest Completion…").enabled);
    EXPECT_TRUE(validate("Defer Agent Work").enabled);
    EXPECT_EQ(validate("Defer Agent Work").title, "Resume Agent Work");

    ASSERT_TRUE(window->model().commands().run("swarm.engageSpecialists", {}));
    auto* engage = waitForAlert(QStringLiteral("Engage Specialist Team"));
    ASSERT_NE(engage, nullptr);
    EXPECT_FALSE(validate("Formation Status…").enabled) << "one dialog at a time";
    button(engage, QStringLiteral("Cancel"))->click();
    // Polled, as the menu state may be released some time after the click on Cancel returns.
    EXPECT_TRUE(waitFor([&] { return validate("Formation Status…").enabled; }));
    // The engage dialog was cancelled, so no team was started and the stop command is expected to
    // be turned down.
    EXPECT_FALSE(window->model().commands().run("swarm.stop", {}));
}

TEST_F(SwarmAlerts, ThePlanReviewShowsTheObjectiveAsPlainTextWithButtonsInOrder) {
    client->sent.forget(); // the connection's own requests stay unanswered
    ASSERT_TRUE(window->model().commands().run("swarm.engageSpecialists", {}));
    auto* engage = waitForAlert(QStringLiteral("Engage Specialist Team"));
    ASSERT_NE(engage, nullptr);
    EXPECT_EQ(engage->windowModality(), Qt::ApplicationModal);
    auto* field = engage->findChild<QLineEdit*>(QStringLiteral("objective"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Objective"));
    // Markup as input shows two things at once: the request must carry it unchanged, and the
    // review must show the tags as typed.
    field->setText(QStringLiteral("<b>x</b>"));
    button(engage, QStringLiteral("Engage"))->click();
    ASSERT_TRUE(waitFor([&] { return sent("agentSwarm.classify"); }));
    // Compares the whole object, so an extra or missing key fails as well as a wrong objective.
    EXPECT_EQ(lastParams("agentSwarm.classify"), (Json{{"objective", "<b>x</b>"}}));
    client->reply("agentSwarm.classify",
                  Json::parse(R"({"intent":"FIX","strategy":"tactical_strike","complexity":2,
                      "assignments":[{"id":"s1","role":"<i>Researcher</i>"},
                                     {"id":"s2","role":"Implementer","dependsOn":["s1"]}]})"));
    auto* review = waitForAlert(QStringLiteral("Review Specialist Plan"));
    ASSERT_NE(review, nullptr);
    // The cast gives null if the dialog shows its text in another kind of view, as the long stream
    // test expects it to.
    auto* text = qobject_cast<QLabel*>(review->informativeView());
    ASSERT_NE(text, nullptr);
    // A QLabel left on its default format guesses whether text is rich and would draw <b>x</b> as
    // a bold x.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("Your request\n<b>x</b>\n\n")))
        << text->text().toStdString();
    EXPECT_TRUE(text->text().contains(QStringLiteral("1. <i>Researcher</i> — ")));
    EXPECT_TRUE(review->text() == QStringLiteral("Review Specialist Plan"));
    auto* start = button(review, QStringLiteral("Start Team"));
    auto* cancel = button(review, QStringLiteral("Cancel"));
    ASSERT_TRUE(start && cancel);
    // Global positions are compared because each button's own x is relative to its parent, and the
    // two need not share one.
    EXPECT_LT(start->mapToGlobal(QPoint()).x(), cancel->mapToGlobal(QPoint()).x());
    EXPECT_TRUE(start->isDefault());
    save(review, "swarm-plan.png");
    cancel->click();
    EXPECT_TRUE(
        waitFor([&] { return alert(QStringLiteral("Review Specialist Plan")) == nullptr; }));
    // Checked after the review has gone, so a request sent while closing would be caught too.
    EXPECT_FALSE(sent("agentSwarm.form"));
}

TEST_F(SwarmAlerts, ReturnInTheObjectiveEngagesAndTheReportsReturnToTheConversation) {
    // Puts the window in conversation A with no runs before the team is engaged, so the reports
    // have a conversation to return to.
    client->event({{"kind", "snapshot"},
                   {"payload", {{"conversation", "A"}, {"runs", Json::array()}}}});
    client->sent.forget(); // the connection's own requests stay unanswered
    ASSERT_TRUE(window->model().commands().run("swarm.engageSpecialists", {}));
    auto* engage = waitForAlert(QStringLiteral("Engage Specialist Team"));
    ASSERT_NE(engage, nullptr);
    auto* field = engage->findChild<QLineEdit*>(QStringLiteral("objective"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("Fix the parser"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sent("agentSwarm.classify"); }));
    EXPECT_EQ(lastParams("agentSwarm.classify"), (Json{{"objective", "Fix the parser"}}));
    client->reply("agentSwarm.classify",
                  Json::parse(R"({"intent":"FIX","strategy":"adaptive","complexity":1,
                      "assignments":[{"id":"s1","role":"Implementer"}]})"));
    auto* review = waitForAlert(QStringLiteral("Review Specialist Plan"));
    ASSERT_NE(review, nullptr);
    button(review, QStringLiteral("Start Team"))->click();
    ASSERT_TRUE(waitFor([&] { return sent("agentSwarm.form"); }));
    client->reply("agentSwarm.form",
                  {{"objective", "Fix the parser"},
                   {"status", "completed"},
                   {"reports", {{{"id", "s1"}, {"role", "Implementer"}, {"status", "completed"},
                                 {"response", "Parser fixed."}}}}});
    // The reports are in the conversation, under the objective they answer.
    const auto& rows = window->model().transcript().rows();
    // Searches again on each call. The rows are held by reference and grow while the test waits,
    // so an iterator kept from before the wait could be stale.
    const auto find = [&] {
        return std::find_if(rows.begin(), rows.end(), [](const auto& row) {
            return row.title == "Specialist team · Reports";
        });
    };
    ASSERT_TRUE(waitFor([&] { return find() != rows.end(); }));
    const auto reports = find();
    // Searches within the row's text, leaving other lines free to change. The status "completed"
    // from the reply appears here as "Completed".
    EXPECT_NE(reports->text.find("• Implementer · Completed\n  Report: Parser fixed."),
              std::string::npos)
        << reports->text;
    // Guards the next two lines: std::prev on the first row would be undefined.
    ASSERT_NE(reports, rows.begin());
    EXPECT_EQ(std::prev(reports)->text, "Fix the parser");
    EXPECT_TRUE(std::prev(reports)->user);
}

// Typed as a user types, into whatever has the focus: the objective has it from the start, so
// neither a space (which would press the focused button) nor the rest of the sentence reaches
// the editor that had the focus before, and an empty objective keeps the dialog open.
TEST_F(SwarmAlerts, TheObjectiveHasTheFocusAndAnEmptyOneKeepsTheDialogOpen) {
    client->sent.forget(); // the connection's own requests stay unanswered
    auto* composer = window->findChild<QPlainTextEdit*>(QStringLiteral("composer"));
    ASSERT_NE(composer, nullptr);
    composer->setPlainText(QStringLiteral("def total"));
    // With everything selected, a single stray key would replace "def total", so a leak of typing
    // into the editor shows in the final check.
    composer->selectAll();
    window->activateWindow();
    // A widget has keyboard focus only in an active window, so the focus checks below depend on
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    composer->setFocus();
    ASSERT_TRUE(waitFor([&] { return composer->hasFocus(); }));

    ASSERT_TRUE(window->model().commands().run("swarm.engageSpecialists", {}));
    auto* engage = waitForAlert(QStringLiteral("Engage Specialist Team"));
    ASSERT_NE(engage, nullptr);
    // Becomes null when the dialog is destroyed, so it is tested before the raw pointer is used.
    QPointer<app::AlertDialog> open(engage);
    auto* field = engage->findChild<QLineEdit*>(QStringLiteral("objective"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));

    QWidget* const focused = nullptr; // keys go where the focus is, as a person's do
    // Return and the default button with nothing (or only spaces) typed: refused, with why.
    for (const char* typed : {"", "   "}) {
        QTest::keyClicks(focused, QString::fromUtf8(typed));
        QTest::keyClick(focused, Qt::Key_Return);
        // Runs work already queued, so a close or a request triggered by Return has happened
        // before the checks that neither did.
        main.queue().runPending();
        ASSERT_TRUE(open) << typed;
        EXPECT_TRUE(engage->isVisible()) << "'" << typed << "'";
        const auto* reason = engage->findChild<QLabel*>(QStringLiteral("alertRefusal"));
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_EQ(reason->text().toStdString(),
                  "Describe the objective before engaging the specialist team.");
        EXPECT_TRUE(field->hasFocus());
        EXPECT_FALSE(sent("agentSwarm.classify"));
    }
    button(engage, QStringLiteral("Engage"))->click();
    main.queue().runPending();
    EXPECT_TRUE(open && engage->isVisible()) << "the button is refused as Return is";

    // Removes the three spaces left by the loop; otherwise the field would read "   Fix the
    // parser".
    field->clear();
    QTest::keyClicks(focused, QStringLiteral("Fix the parser"));
    EXPECT_EQ(field->text(), QStringLiteral("Fix the parser"));
    QTest::keyClick(focused, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sent("agentSwarm.classify"); }));
    EXPECT_EQ(lastParams("agentSwarm.classify"), (Json{{"objective", "Fix the parser"}}));
    EXPECT_EQ(composer->toPlainText(), QStringLiteral("def total")) << "the editor is untouched";
    // Either outcome counts as closed: the dialog deleted, or still alive but hidden.
    EXPECT_TRUE(waitFor([&] { return !open || !open->isVisible(); }));
}

TEST_F(SwarmAlerts, ALongStreamScrollsAsPlainText) {
    client->sent.forget(); // the connection's own requests stay unanswered
    // Called on the model directly, with a specialist that has no status; its label therefore ends
    // in "Unknown".
    window->model().swarm().chooseInterruptedFormationStream("f", {Json{{"id", "a"}, {"role", "Builder"}}});
    auto* chooser = waitForAlert(QStringLiteral("Inspect Saved Specialist Stream"));
    ASSERT_NE(chooser, nullptr);
    auto* popup = chooser->findChild<QComboBox*>(QStringLiteral("specialist"));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->currentText(), QStringLiteral("Builder · Unknown"));
    EXPECT_EQ(popup->accessibleName(), QStringLiteral("Saved specialist stream to inspect"));
    button(chooser, QStringLiteral("Inspect Stream"))->click();
    ASSERT_TRUE(waitFor([&] { return sent("agentSwarm.formStream"); }));
    // The excerpt is 3,026 characters: 25 of markup, a line break and 3,000 letters without a
    // space.
    client->reply("agentSwarm.formStream",
                  {{"childSessionId", "cs-1"},
                   {"messageCount", 1},
                   {"excerpt", "<script>alert(1)</script>\n" + std::string(3000, 'x')}});
    auto* stream = waitForAlert(QStringLiteral("Saved Stream · Builder · Unknown"));
    ASSERT_NE(stream, nullptr);
    // Long text is expected in a text edit, which can scroll, where the plan review uses a label.
    auto* view = qobject_cast<QPlainTextEdit*>(stream->informativeView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isReadOnly());
    // Had the excerpt been read as HTML, the tags would be missing from the plain text.
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("<script>alert(1)</script>")));
    button(stream, QStringLiteral("Close"))->click();
}

TEST_F(SwarmAlerts, TheSettingsDialogStacksItsControlsAndFollowsTheMasterSwitch) {
    client->sent.forget(); // the connection's own requests stay unanswered
    ASSERT_TRUE(window->model().commands().run("swarm.settings", {}));
    ASSERT_TRUE(waitFor([&] { return sent("agentSwarm.settings"); }));
    // The dialog appears once this reply arrives. It has the master switch on but diridu and
    // hierarchicalDefer off, the case in which the switch overrides stored values.
    client->reply("agentSwarm.settings",
                  Json::parse(R"({"enabled":true,"criticalCompletionReview":true,
                      "hierarchicalDefer":false,"diridu":false,"maxSpecialists":8,
                      "strategy":"adaptive","deferBoundary":"safe_boundary"})"));
    auto* dialog = waitForAlert(QStringLiteral("Agent Swarm Settings"));
    ASSERT_NE(dialog, nullptr);
    auto* master = dialog->findChild<QCheckBox*>(QStringLiteral("enabled"));
    auto* diridu = dialog->findChild<QCheckBox*>(QStringLiteral("diridu"));
    auto* specialists = dialog->findChild<QComboBox*>(QStringLiteral("maxSpecialists"));
    ASSERT_TRUE(master && diridu && specialists);
    EXPECT_TRUE(master->isChecked());
    // The reply said false, yet the box is checked and locked: while the master switch is on, it
    // holds this setting on.
    EXPECT_TRUE(diridu->isChecked());
    EXPECT_FALSE(diridu->isEnabled());
    EXPECT_EQ(specialists->currentText(), QStringLiteral("8"));
    EXPECT_EQ(diridu->text(), QStringLiteral("Diridu specialist delegation"));
    save(dialog, "swarm-settings.png");

    master->click(); // off: the three become editable and stay on (opened on)
    EXPECT_TRUE(diridu->isEnabled());
    EXPECT_TRUE(diridu->isChecked());
    // The box is still checked at this point, so one click turns it off.
    diridu->click();
    button(dialog, QStringLiteral("Save"))->click();
    // The method name alone cannot tell the save from the request that loaded the settings, so
    // this waits until the newest one carries "enabled".
    ASSERT_TRUE(waitFor([&] { return lastParams("agentSwarm.settings").contains("enabled"); }));
    const auto saved = lastParams("agentSwarm.settings");
    EXPECT_EQ(saved["enabled"], false);
    EXPECT_EQ(saved["diridu"], false);
    // Loaded as false, forced on by the master switch and not touched since, so it is saved as
    // true; diridu, clicked once, is saved as false.
    EXPECT_EQ(saved["hierarchicalDefer"], true);
    // Saved as a number, although the combo box holds it as the text "8".
    EXPECT_EQ(saved["maxSpecialists"], 8);
}

} // namespace
