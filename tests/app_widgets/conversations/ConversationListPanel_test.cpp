// ctest-labels: s19
// The conversation list as a panel of its own: made from its feature's model and a few
// services, without a window; its buttons reach the services until it is disposed, and with
// its model gone it leaves the list as it was.
#include <memory>
#include <string>
#include <vector>

#include <QWidget>
#include <gtest/gtest.h>

#include "VavevivCode/conversations/ConversationListPanel.hpp"
#include "VavevivCodeCore/conversations/ConversationsModel.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;

TEST(ConversationListPanel, ForwardsItsButtonsToItsServicesUntilItIsDisposed) {
    std::vector<std::string> calls;
    app::ConversationListPanel::Services services;
    services.folder = "/tmp/project";
    services.confirmDelete = [&](const std::string& id) { calls.push_back("delete " + id); };
    services.workspaceMenuAt = [&](QWidget*) { calls.push_back("workspace menu"); };
    services.showProjects = [&] { calls.push_back("projects"); };
    services.showAccount = [&] { calls.push_back("account"); };
    services.setChatTitle = [&](const QString& title) {
        calls.push_back("title " + title.toStdString());
    };

    app::PanelRegistry registry;
    app::ConversationListPanel::registerIn(registry, {}, services);
    QWidget window;
    auto panels = registry.make(app::PanelPlace::conversationList, &window);
    ASSERT_EQ(panels.size(), 1u);
    auto* list = dynamic_cast<app::ConversationListPanel*>(panels.front().get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->widget(), list->sidebar());
    EXPECT_EQ(list->widget()->parentWidget(), &window);

    auto* sidebar = list->sidebar();
    sidebar->onDelete("c1");
    sidebar->onWorkspaceMenu(nullptr);
    sidebar->onProjects();
    sidebar->onAccount();
    // With its model gone, New and paging reach nothing and the list stays as it was.
    sidebar->onNew();
    sidebar->onMore();
    list->showConversations();
    list->showListFailure("failed");
    list->showSwitching();
    EXPECT_EQ(calls, (std::vector<std::string>{"delete c1", "workspace menu", "projects",
                                               "account"}));

    list->dispose();
    EXPECT_FALSE(sidebar->onDelete);
    EXPECT_FALSE(sidebar->onProjects);
    EXPECT_FALSE(sidebar->onWorkspaceMenu);
}

TEST(ConversationListPanel, LetsGoOfASidebarTheWindowDeletedFirst) {
    auto list = std::make_unique<app::ConversationListPanel>(
        std::weak_ptr<core::ConversationsModel>(), app::ConversationListPanel::Services{},
        nullptr);
    delete list->widget();
    EXPECT_EQ(list->sidebar(), nullptr);
    list->showConversations();
    list.reset();
}

} // namespace
