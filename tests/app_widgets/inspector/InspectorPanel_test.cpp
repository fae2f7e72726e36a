// ctest-labels: s20
// The inspector as a panel of its own, made without a window: its controls reach their
// services until it is disposed, the diff scope asks for nothing once its model has gone, and
// the find bar searches the page shown, wrapping around once.
#include <memory>
#include <string>
#include <vector>

#include <QButtonGroup>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "VavevivCode/inspector/InspectorPanel.hpp"
#include "VavevivCodeCore/inspector/InspectorModel.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

std::unique_ptr<app::InspectorPanel> makePanel(app::InspectorPanel::Services services,
                                               QWidget* window) {
    app::PanelRegistry registry;
    app::InspectorPanel::registerIn(registry, {}, std::move(services));
    auto made = registry.make(app::PanelPlace::inspector, window);
    if (made.size() != 1) return nullptr;
    return std::unique_ptr<app::InspectorPanel>(
        dynamic_cast<app::InspectorPanel*>(made.front().release()));
}

TEST(InspectorPanel, ItsControlsReachTheirServicesUntilItIsDisposed) {
    std::vector<std::string> calls;
    app::InspectorPanel::Services services;
    const auto record = [&calls](std::string name) {
        return [&calls, name] { calls.push_back(name); };
    };
    services.backToChat = record("chat");
    services.back = record("back");
    services.forward = record("forward");
    services.reload = record("reload");
    services.find = record("find");
    services.nextPage = record("next");
    services.previousPage = record("previous");
    services.edited = record("edited");
    services.inspect = [&calls](const core::InspectionDestination&) { calls.push_back("diff"); };
    QWidget window;
    auto panel = makePanel(std::move(services), &window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->widget()->parentWidget(), &window);
    EXPECT_EQ(panel->widget()->objectName(), "inspector");

    panel->inspectionBack->setEnabled(true);
    panel->inspectionForward->setEnabled(true);
    panel->previousButton->setEnabled(true);
    for (auto* button :
         {panel->backToChatButton, panel->inspectionBack, panel->inspectionForward,
          panel->reloadButton, panel->inspectionFind, panel->moreButton, panel->previousButton})
        button->click();
    // Text set while a page loads is no edit; the user's typing is.
    panel->inspectionLoading = true;
    panel->inspection->setPlainText("loaded");
    panel->inspectionLoading = false;
    panel->inspection->insertPlainText("typed");
    // Without its model the diff scope asks for nothing.
    panel->diffScope->button(1)->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"chat", "back", "forward", "reload", "find", "next",
                                               "previous", "edited"}));

    calls.clear();
    panel->dispose();
    panel->reloadButton->click();
    panel->inspection->insertPlainText("more");
    EXPECT_TRUE(calls.empty());
}

TEST(InspectorPanel, TheFindBarSearchesThePageAndWrapsAroundOnce) {
    QWidget window;
    auto panel = makePanel({}, &window);
    ASSERT_NE(panel, nullptr);
    panel->inspection->setPlainText("alpha beta alpha gamma");
    EXPECT_FALSE(panel->findBarVisible());
    window.show();
    panel->widget()->show();
    panel->showFindBar();
    EXPECT_TRUE(panel->findBarVisible());

    panel->findField->setText("alpha");
    panel->findNext(false);
    EXPECT_EQ(panel->inspection->textCursor().selectionStart(), 0);
    panel->findNext(false);
    EXPECT_EQ(panel->inspection->textCursor().selectionStart(), 11);
    panel->findNext(false); // past the last: back to the first
    EXPECT_EQ(panel->inspection->textCursor().selectionStart(), 0);
    panel->findNext(true); // backwards from the first: the last
    EXPECT_EQ(panel->inspection->textCursor().selectionStart(), 11);
    panel->findField->setText("delta");
    panel->findNext(false); // nothing found: the selection stays
    EXPECT_EQ(panel->inspection->textCursor().selectionStart(), 11);
}

} // namespace
