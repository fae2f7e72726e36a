// ctest-labels: s20
// The window's conversation list over a fake client: New refused while work runs, the delete
// sheet and its two answers, and choosing a row.
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/conversations/ConversationSidebar.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"
#include "WidgetTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"
#include "WindowFixture.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::FakeWorkspaceClient;
using vaveviv::testing::runRecord;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// Drives the window's sidebar over a fake client and checks both what the widgets show and which
// requests were recorded. SetUp opens the window without connecting it, so a test starts with
// connectWith, which picks the capabilities and runs and answers the list request that fills the
// rows. The counts from sentCount cover the whole test so far, which is why a refusal is checked
// as 0 before the same action is allowed and counted as 1.
struct ConversationList : vaveviv::testing::WindowFixture {
    void SetUp() override { build().folder(temp.path()).shown().open(); }
    void connectWith(std::set<std::string> capabilities, Json runs = Json::array()) {
        // The capabilities have to be in place before connect(), because the window may look at
        // them as soon as the connection is up.
        client->capabilityNames = std::move(capabilities);
        client->connect();
        client->event({{"kind", "snapshot"},
                       {"payload", {{"conversation", "c1"}, {"runs", std::move(runs)}}}});
        // The snapshot names c1, so "Current" is the open conversation and "Other" the one that
        // can be switched to. A failed ASSERT here leaves this helper but not the calling test.
        ASSERT_TRUE(client->reply(
            "conversation.list",
            {{"conversations",
              {{{"id", "c1"}, {"title", "Current"}, {"updatedAt", 2}},
               {{"id", "c2"}, {"title", "Other"}, {"updatedAt", 1}}}}}));
    }
    app::ConversationSidebar* list() const { return window->conversationSidebar(); }
    std::size_t sentCount(const std::string& method) const {
        const auto methods = client->methods();
        return static_cast<std::size_t>(std::ranges::count(methods, method));
    }
    // Hidden boxes are passed over, so null means that no sheet is on screen, even if a dismissed
    // one is still a child of the window.
    QMessageBox* sheet() const {
        for (auto* box : window->findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
            if (box->isVisible()) return box;
        return nullptr;
    }
};

TEST_F(ConversationList, NewIsRefusedWhileWorkRuns) {
    connectWith({"conversations"}, Json::array({runRecord("r1", "running")}));
    EXPECT_EQ(list()->model().all().size(), 2u);
    EXPECT_EQ(window->chatTitleText(), "Current");
    auto* create = list()->createButton();
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(create->toolTip(), "Finish or stop current work before switching conversations");
    create->click();
    // A disabled button ignores click(), so the handler is also called directly to show that it
    // refuses by itself.
    list()->onNew();
    EXPECT_EQ(sentCount("conversation.create"), 0u);

    // The event carries the same id, r1, so it ends the one running run; the button must follow
    // without a new list reply.
    client->event({{"kind", "event"},
                   {"type", "run.state"},
                   {"payload", runRecord("r1", "completed")}});
    EXPECT_TRUE(create->isEnabled());
    EXPECT_EQ(create->toolTip(), "Start with a fresh conversation");
    create->click();
    EXPECT_EQ(sentCount("conversation.create"), 1u);
    // The create request is still unanswered at this point, so the switch counts as under way.
    EXPECT_EQ(window->probeLayout()["switchingConversation"], true);
}

TEST_F(ConversationList, TheDeleteSheetAsksFirst) {
    connectWith({"conversations", "conversation-delete-v1"});
    ASSERT_EQ(list()->deleteButtons().size(), 2u);
    // There is one delete button per row in list order, so index 1 belongs to c2, "Other".
    list()->deleteButtons()[1]->click();
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    auto* box = sheet();
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Delete conversation?");
    EXPECT_EQ(box->informativeText(),
              QString::fromUtf8("\u201COther\u201D will be removed from the sidebar and its "
                                "draft discarded. Project files and saved checkpoints are kept."
                                "\n\nYour current conversation will stay open."));
    EXPECT_EQ(window->probeLayout()["deleteSheetVisible"], true);
    // The clicks below go by these positions: 0 cancels and 1 deletes.
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->buttons()[0]->text(), "Cancel");
    EXPECT_EQ(box->buttons()[1]->text(), "Delete Conversation");

    list()->deleteButtons()[1]->click();
    // Unlike sheet(), this counts hidden boxes and boxes at any depth, so a second sheet would be
    // noticed even before it is shown.
    EXPECT_EQ(window->findChildren<QMessageBox*>().size(), 1) << "one sheet at a time";
    box->buttons()[0]->click();
    ASSERT_TRUE(waitFor([&] { return sheet() == nullptr; }));
    EXPECT_EQ(sentCount("conversation.delete"), 0u);

    list()->deleteButtons()[1]->click();
    ASSERT_TRUE(waitFor([&] { return sheet() != nullptr; }));
    // The sheet is looked up again because box belongs to the one that was cancelled.
    sheet()->buttons()[1]->click();
    ASSERT_EQ(sentCount("conversation.delete"), 1u);
    EXPECT_EQ(client->sent.back().params, (Json{{"id", "c2"}}));
}

TEST_F(ConversationList, ChoosingARowSelectsThatConversation) {
    connectWith({"conversations"});
    // c2 is not the open conversation, so choosing it has to send a request.
    list()->onSelect("c2");
    ASSERT_EQ(sentCount("conversation.select"), 1u);
    EXPECT_EQ(client->sent.back().params, (Json{{"id", "c2"}}));
}

} // namespace
