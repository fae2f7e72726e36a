// ctest-labels: s22
// The Run page's widgets drawing the console: a fed console that follows its end or keeps the
// reader's place as the engine's output window slides, user edits of the draft, and outside
// text shown as plain text.
#include <gtest/gtest.h>

#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/project_run/ProjectRunPanel.hpp"
#include "WidgetTestSupport.hpp"

namespace {

using vaveviv::app::ProjectRunPanel;
using vaveviv::app::QtMainQueue;
using vaveviv::core::Json;

std::string outputLines(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(ProjectRunPanel, ConsoleFollowsItsEndOrKeepsTheReadersPlace) {
    QtMainQueue main;
    ProjectRunPanel panel(main.queue());
    panel.resize(520, 900);
    panel.show();
    auto& console = panel.console();
    console.readyOverride = [] { return true; };
    console.toggleDetails();
    ASSERT_TRUE(panel.consoleText()->isVisible());
    QScrollBar* bar = panel.consoleText()->verticalScrollBar();

    console.render({{"revision", 1}, {"state", "running"}, {"output", outputLines(0, 400)}});
    EXPECT_EQ(panel.consoleText()->toPlainText().toStdString(), outputLines(0, 400));
    bar->setValue(bar->maximum());
    // The window slides: 20 lines out at the start, 20 in at the end; the reader at the end
    // follows.
    console.render({{"revision", 2}, {"state", "running"}, {"output", outputLines(20, 420)}});
    EXPECT_EQ(panel.consoleText()->toPlainText().toStdString(), outputLines(20, 420));
    EXPECT_EQ(bar->value(), bar->maximum());
    // A reader further up keeps their place.
    bar->setValue(10);
    console.render({{"revision", 3}, {"state", "running"}, {"output", outputLines(40, 440)}});
    EXPECT_EQ(panel.consoleText()->toPlainText().toStdString(), outputLines(40, 440));
    EXPECT_EQ(bar->value(), 10);
    // A text that is no slide is replaced whole, the place kept all the same.
    console.render(
        {{"revision", 4}, {"state", "running"}, {"output", "fresh\n" + outputLines(0, 300)}});
    EXPECT_TRUE(panel.consoleText()->toPlainText().startsWith("fresh\nline 0"));
    EXPECT_EQ(bar->value(), 10);
}

TEST(ProjectRunPanel, OnlyUserEditsMarkTheDraftAndOutsideTextStaysPlain) {
    QtMainQueue main;
    ProjectRunPanel panel(main.queue());
    panel.show();
    auto& console = panel.console();
    console.readyOverride = [] { return true; };
    std::vector<std::pair<std::string, Json>> sent;
    console.requestOverride = [&](const std::string& method, const Json& params,
                                  vaveviv::core::ProjectRunView::Reply reply) {
        sent.emplace_back(method, params);
        if (method == "project.discover") {
            reply(Json{{"targets",
                        {{{"id", "dev"},
                          {"title", "<b>dev</b> server"},
                          {"command", "npm run dev"},
                          {"cwd", "web"}}}}});
        } else if (method == "project.status") {
            reply(Json{{"revision", 1}, {"state", "idle"}});
        }
    };
    console.setVisibleAndRefresh(true);
    EXPECT_EQ(panel.targets()->currentText(), "<b>dev</b> server");
    EXPECT_EQ(panel.commandInput()->text(), "npm run dev");
    EXPECT_FALSE(console.draftChanged());
    console.openConfiguration();
    ASSERT_TRUE(panel.commandInput()->isVisible());
    panel.commandInput()->setFocus();
    panel.commandInput()->selectAll();
    QTest::keyClicks(panel.commandInput(), "make serve");
    EXPECT_TRUE(console.draftChanged());
    EXPECT_EQ(console.commandDraft(), "make serve");
    console.discardEdits();
    EXPECT_EQ(panel.commandInput()->text(), "npm run dev");
    EXPECT_FALSE(console.draftChanged());

    console.requestOverride = [](const std::string& method, const Json&,
                                 vaveviv::core::ProjectRunView::Reply reply) {
        if (method == "project.status") {
            reply(Json{{"revision", 2}, {"state", "idle"}});
            return;
        }
        reply(std::unexpected(vaveviv::core::RuntimeFailure{"<i>engine</i> said no", false, {}}));
    };
    console.clearOutput();
    EXPECT_EQ(panel.status()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel.status()->text(), "Ready to run\n<i>engine</i> said no");
}

} // namespace
