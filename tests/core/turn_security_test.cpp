// ctest-labels: s05
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/approval_permit.hpp"
#include "core/tool_registry.hpp"
#include "support/wait.hpp"

namespace {

using dz::core::ApprovalPermit;
using dz::core::ToolRegistry;
using dz::domain::types::approval_answer_from_byte;
using dz::domain::types::ApprovalAnswer;
using dz::domain::types::CancellationToken;
using dz::domain::types::ExecutionPosture;
using dz::domain::types::make_turn_approval_gate;
using dz::domain::types::RepoConstitution;
using P = ExecutionPosture;

std::shared_ptr<ToolRegistry> make_registry() { return ToolRegistry::create(nullptr); }

TEST(TurnSecurity, EffectivePostureTableAndOverride) {
    auto registry = make_registry();
    EXPECT_FALSE(registry->posture_override());
    const P expected[] = {P::AutoReview, P::AutoReview, P::AcceptEdits, P::Ask, P::Ask, P::Ask};
    for (std::uint8_t requested = 0; requested < 6; ++requested) {
        EXPECT_EQ(registry->effective_posture_for(requested), expected[requested]) << int(requested);
    }
    registry->configure_turn_security(P::Plan, std::nullopt, nullptr);
    for (std::uint8_t requested = 0; requested < 5; ++requested) {
        EXPECT_EQ(registry->effective_posture_for(requested), P::Plan) << int(requested);
    }
}

TEST(TurnSecurity, ConfigureReplacesSlotsAndEmptiesTheLog) {
    auto registry = make_registry();
    registry->append_approval_log("write_file: allow_once (ask_mode)");
    registry->approve_for_session("edit:write_file", "write_file: allow_session (edit:write_file)");
    ASSERT_EQ(registry->approval_log().size(), 2u);

    std::atomic<int> calls{0};
    auto gate = make_turn_approval_gate([&](const std::string&, const std::string&, const std::string&,
                                            const std::string&) -> std::uint8_t {
        ++calls;
        return 1;
    });
    auto constitution = RepoConstitution::parse_strict(R"({"rules":[{"paths":["a"]}]})");
    registry->configure_turn_security(P::Ask, std::move(constitution), gate);
    EXPECT_TRUE(registry->approval_log().empty());
    // Session approvals live as long as the registry.
    EXPECT_EQ(registry->session_approvals(), std::vector<std::string>{"edit:write_file"});
    ASSERT_TRUE(registry->turn_constitution());
    EXPECT_EQ(registry->turn_constitution()->rules.size(), 1u);
    ASSERT_EQ(registry->approval_gate(), gate);
    EXPECT_EQ((*registry->approval_gate())("write_file", "r", "k", "{}"), 1);
    EXPECT_EQ(calls.load(), 1);

    // The next turn without a constitution file and without a gate has neither.
    registry->configure_turn_security(P::AcceptEdits, std::nullopt, nullptr);
    EXPECT_FALSE(registry->turn_constitution());
    EXPECT_FALSE(registry->approval_gate());
    EXPECT_EQ(gate.use_count(), 1);
}

TEST(TurnSecurity, ClearingTheGateKeepsPostureAndConstitution) {
    auto registry = make_registry();
    auto gate = make_turn_approval_gate([](const std::string&, const std::string&, const std::string&,
                                           const std::string&) -> std::uint8_t { return 0; });
    registry->configure_turn_security(P::FullAccess, RepoConstitution::parse_strict("{"), gate);
    registry->append_approval_log("line");
    registry->clear_turn_approval_gate();
    EXPECT_FALSE(registry->approval_gate());
    EXPECT_EQ(gate.use_count(), 1);
    EXPECT_EQ(registry->posture_override(), P::FullAccess);
    EXPECT_EQ(registry->effective_posture_for(3), P::FullAccess);
    ASSERT_TRUE(registry->turn_constitution());
    EXPECT_TRUE(registry->turn_constitution()->fail_closed_reason);
    EXPECT_EQ(registry->approval_log(), std::vector<std::string>{"line"});
}

TEST(TurnSecurity, SessionKeyIsAddedOnceAndEveryApprovalIsLogged) {
    auto registry = make_registry();
    for (int i = 0; i < 3; ++i) registry->approve_for_session("shell:mkdir", "run_command: allow_session (shell:mkdir)");
    registry->approve_for_session("edit:write_file", "write_file: allow_session (edit:write_file)");
    EXPECT_EQ(registry->session_approvals(), (std::vector<std::string>{"shell:mkdir", "edit:write_file"}));
    EXPECT_EQ(registry->approval_log().size(), 4u);
}

TEST(ApprovalAnswers, OnlyZeroAndOneAllow) {
    EXPECT_EQ(approval_answer_from_byte(0), ApprovalAnswer::AllowOnce);
    EXPECT_EQ(approval_answer_from_byte(1), ApprovalAnswer::AllowSession);
    for (int byte : {2, 3, 7, 255}) EXPECT_EQ(approval_answer_from_byte(std::uint8_t(byte)), ApprovalAnswer::Deny);
}

TEST(ApprovalPermitTest, GrantsInArrivalOrderOneAtATime) {
    ApprovalPermit permit;
    auto first = permit.acquire(std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_TRUE(permit.held());

    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // Each waiter is queued before the next one starts.
        waiters.emplace_back([&, i] {
            auto guard = permit.acquire(std::nullopt);
            ASSERT_TRUE(guard);
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        dz::testing::wait_until([&] { return permit.waiting() == static_cast<std::size_t>(i + 1); });
    }
    first.reset();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(permit.held());
    EXPECT_EQ(permit.waiting(), 0u);
}

TEST(ApprovalPermitTest, CancelledWaitGivesUpAndLetsTheNextIn) {
    ApprovalPermit permit;
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(permit.acquire(cancelled));
    EXPECT_FALSE(permit.held());

    auto holder = permit.acquire(std::nullopt);
    ASSERT_TRUE(holder);
    CancellationToken token;
    auto gave_up = std::async(std::launch::async, [&] { return permit.acquire(token).has_value(); });
    dz::testing::wait_until([&] { return permit.waiting() == 1; });
    auto behind = std::async(std::launch::async, [&] { return permit.acquire(std::nullopt).has_value(); });
    dz::testing::wait_until([&] { return permit.waiting() == 2; });

    token.cancel();
    EXPECT_FALSE(gave_up.get());
    EXPECT_EQ(permit.waiting(), 1u);
    holder.reset();
    EXPECT_TRUE(behind.get());
    EXPECT_FALSE(permit.held());
}

} // namespace
