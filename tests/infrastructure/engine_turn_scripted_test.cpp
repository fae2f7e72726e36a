// ctest-labels: s04
// Whole turns against the flight tests' scripted provider, with the engine's other services
// faked.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/turn_support.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace dz::domain::types;
using dz::infrastructure::ScriptedProvider;
using dz::infrastructure::ScriptedReply;
using dz::testing::EventLog;
using dz::testing::TurnHarness;

// The first scripted reply has the model call view_file and the second carries the final text, so
// the engine must ask the provider twice within one turn. The test then checks that one run from
// three sides: the returned output, the stored receipt and the ordered progress events.
TEST(ScriptedTurn, ToolCallThenAnswer) {
    TurnHarness h;
    auto scripted = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
        dz::infrastructure::scripted_tool_call("call_1", "view_file", {{"path", "README.md"}}, ""),
        ScriptedReply{ScriptedReply::Response{{}, "Done."}}});
    auto engine = h.turn_engine(scripted);
    EventLog log;
    dz::core::TurnRequest req;
    req.input = "read the readme";
    req.progress = log.listener();
    const auto out = engine->run_turn(req);

    EXPECT_EQ(out.response, "Done.");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Completed);
    ASSERT_EQ(h.store->receipts.size(), 1u);
    EXPECT_EQ(h.store->receipts[0].schema, "vaveviv.receipt/v1");
    EXPECT_EQ(h.store->receipts[0].outcome, "completed");
    EXPECT_EQ(h.store->receipts[0].toolsRun, 1u);
    // Request 0 went out before any tool had run and carries no tool reply; request 1 carries the
    // result of call_1.
    EXPECT_EQ(scripted->tool_reply_count_by_request(), (std::vector<std::size_t>{0, 1}));

    // Pairs of activity id and "phase/status" in the order the listener must receive them. Round 0
    // is the request answered with a tool call, round 1 the one answered with text. The batch
    // tools-r0 opens before its call and closes after it, and turn-1 frames the whole turn.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"turn-1", "planning/started"},
        {"provider-r0-a1", "connecting/started"},
        {"provider-r0-a1", "thinking/completed"},
        {"tools-r0", "tool/started"},
        // The call is an activity of its own while it runs.
        {"tools-r0-call1", "tool/started"},
        {"tools-r0-call1", "tool/completed"},
        {"tools-r0", "tool/in_progress"},
        {"tools-r0", "tool/completed"},
        {"provider-r1-a1", "connecting/started"},
        {"provider-r1-a1", "thinking/completed"},
        {"turn-1", "completed/completed"},
    };
    const auto events = log.events();
    // A fatal check, because the loop below indexes expected with the position in events and a
    // longer log would run past its end.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Sequence numbers start at 1 and have no gaps, so the eleven events carry 1 to 11.
        EXPECT_EQ(events[i].sequence, i + 1);
        EXPECT_EQ(events[i].activity_id, expected[i].first) << i;
        EXPECT_EQ(std::string(progress_phase_name(events[i].phase)) + "/" +
                      std::string(progress_status_name(events[i].status)),
                  expected[i].second)
            << i;
    }
    EXPECT_EQ(events[3].message, "view_file: README.md");
    EXPECT_EQ(events[4].message, "view_file: README.md") << "the call's own activity";
    EXPECT_EQ(events[6].message, "view_file (done)");
}

// The one scripted reply stalls, so run_turn does not return by itself and needs a thread of its
// own while the test cancels it from outside.
TEST(ScriptedTurn, CancelDuringAStalledAnswer) {
    TurnHarness h;
    auto scripted = std::make_shared<ScriptedProvider>(
        std::vector<ScriptedReply>{ScriptedReply{ScriptedReply::Stall{}}});
    auto engine = h.turn_engine(scripted);
    EventLog log;
    CancellationToken token;
    dz::core::TurnRequest req;
    req.input = "wait forever";
    // The request gets its token before the turn starts, and the later cancel() on the local token
    // has to reach the running turn through it.
    req.cancel = token;
    req.progress = log.listener();

    dz::core::TurnOutput out;
    std::thread turn([&] { out = engine->run_turn(req); });
    // Waiting for the provider to receive the request makes the cancellation land during the
    // answer and not before the turn has asked for one.
    ASSERT_TRUE(scripted->wait_for_requests(1, std::chrono::seconds(20)));
    token.cancel();
    // The turn's thread writes out, so the checks may read it only after the join.
    turn.join();

    EXPECT_EQ(out.response, "Turn cancelled by user.");
    EXPECT_EQ(out.outcome, ExecutionOutcome::Cancelled);
    EXPECT_TRUE(out.receipt);
    // Exactly one event may carry both the cancelled phase and the cancelled status, and no
    // activity begun earlier in the turn may report itself completed.
    int cancelled = 0;
    for (const auto& e : log.events()) {
        if (e.phase == ProgressPhase::Cancelled && e.status == ProgressStatus::Cancelled)
            ++cancelled;
        EXPECT_NE(e.status, ProgressStatus::Completed) << e.activity_id;
    }
    EXPECT_EQ(cancelled, 1);
}

TEST(ScriptedTurn, RealRegistryRunsTheToolsOfAnAnswer) {
    dz::testing::TempDir workspace;
    TurnHarness h;
    auto services = h.turn_services();
    // The registry's runner and the workspace file tools take the place of the harness's own
    // services here, so the call really writes to disk.
    services.tool_batches = dz::core::registry_tool_batch_runner();
    services.tool_services.file_tools = std::make_shared<dz::infrastructure::WorkspaceFileTools>();
    auto scripted = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
        dz::infrastructure::scripted_tool_call("w1", "write_file",
                                               {{"path", "notes.txt"}, {"content", "hello\n"}}, ""),
        ScriptedReply{ScriptedReply::Response{{}, "Written."}}});
    // The engine is created directly because it needs the temporary folder as its workspace and
    // the services changed above.
    auto engine = dz::core::AgentEngine::create(workspace.path().string(), TurnHarness::config(),
                                                scripted, services);
    dz::core::TurnRequest req;
    req.input = "write the notes";
    const auto out = engine->run_turn(req);

    EXPECT_EQ(out.response, "Written.");
    ASSERT_EQ(out.tool_results.size(), 1u);
    EXPECT_TRUE(out.tool_results[0].success) << out.tool_results[0].output.dump();
    EXPECT_EQ(workspace.read("notes.txt"), "hello\n");
    // Tool messages are grouped by request: the second group holds the write_file result that the
    // model sees before it answers "Written."
    const auto answered = scripted->tool_messages_by_request();
    ASSERT_EQ(answered.size(), 2u);
    ASSERT_EQ(answered[1].size(), 1u);
    EXPECT_NE(answered[1][0].content.find("\"success\":true"), std::string::npos)
        << answered[1][0].content;
}

} // namespace
