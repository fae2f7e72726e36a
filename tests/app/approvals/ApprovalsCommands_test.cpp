// ctest-labels: s18
// The approval request's command rows: the menu items and the palette entries of its review
// and decisions are one row each, offered while a request waits and run on the window's
// approvals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/approvals/ApprovalsModel.hpp"
#include "VavevivCodeCore/workspace/CommandRegistry.hpp"
#include "VavevivCodeCore/workspace/MenuTable.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "workspace/WorkspaceActionTestSupport.hpp"
#include "workspace/window/RunControlTestSupport.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::awaitingApproval;
using vaveviv::testing::indexOf;
using vaveviv::testing::RunControlHarness;

// A missing item gives a text that matches no row name, so the test fails with a readable
// difference instead of reading through a null pointer.
std::string approvalsCommandOf(const std::string& title) {
    const auto* item = vaveviv::testing::menuItem(title);
    return item != nullptr ? item->command : "(no item)";
}

TEST(ApprovalsCommands, TheMenuItemsAreTheApprovalsRows) {
    EXPECT_EQ(approvalsCommandOf("Review Request\u2026"), "approvals.review");
    EXPECT_EQ(approvalsCommandOf("Allow Operation Once"), "approvals.allowOnce");
    EXPECT_EQ(approvalsCommandOf("Deny Operation"), "approvals.deny");
    // The session-wide decision is looked up in the registry alone, while the menu titles above
    // cover the other three rows.
    for (const char* row : {"approvals.review", "approvals.allowOnce",
                            "approvals.allowForSession", "approvals.deny"})
        EXPECT_NE(core::workspaceCommandRegistry().find(row), nullptr) << row;
}

// Each title must send its own decision word, spelled exactly as listed, such as "allow_session"
// with an underscore.
TEST(ApprovalsCommands, DecisionsAreOfferedWhileARequestWaitsAndSendTheirWord) {
    struct Case {
        const char* entry;
        const char* decision;
    } cases[] = {
        {"Allow Operation Once", "allow"},
        {"Allow Operation for Session", "allow_session"},
        {"Deny Operation", "deny"},
    };
    for (const auto& c : cases) {
        // Each decision gets a fresh window. No reply is given here, so a shared window would
        // still have the previous decision in flight and refuse the next one.
        RunControlHarness h;
        h.connect({"workspace-stop"});
        const auto idle = h.model->commands().buildActions();
        EXPECT_EQ(indexOf(idle, c.entry), -1) << "no request: " << c.entry;

        h.showRuns({awaitingApproval("r1", "op-1", {{"scope", "/work/folder/a.txt"}})});
        ASSERT_TRUE(h.model->approvals().canDecide());
        // The list reflects the moment it was built, so it is built again once the request has
        // arrived. The earlier one has no decision entries.
        auto actions = h.model->commands().buildActions();
        // The three decisions have to stay next to each other in this order, from one operation to
        // the whole session to refusal.
        EXPECT_EQ(indexOf(actions, "Allow Operation Once") + 1,
                  indexOf(actions, "Allow Operation for Session"));
        EXPECT_EQ(indexOf(actions, "Allow Operation for Session") + 1,
                  indexOf(actions, "Deny Operation"));
        const auto at = indexOf(actions, c.entry);
        ASSERT_GE(at, 0) << c.entry;
        actions[static_cast<std::size_t>(at)].perform();
        const auto sent = h.sentOf("approval.resolve");
        ASSERT_EQ(sent.size(), 1u) << c.entry;
        // The whole parameter object is compared, so an extra or missing key fails as well as a
        // wrong value.
        EXPECT_EQ(sent[0]->params,
                  (Json{{"decision", c.decision}, {"operation", "op-1"}, {"run", "r1"}}));
    }
}

} // namespace
