// ctest-labels: s11
// Lane admission in the worker: rejection lines, and the undo and checkpoint tasks that hold
// a workspace_io permit and the turn gate.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::CapabilityAdmissionError;
using nlohmann::json;

class LaneTasks : public ::testing::Test, protected dz::testing::WorkerFixture {
protected:
    std::vector<LanePermit> fill(CapabilityLane lane, std::size_t count) {
        std::vector<LanePermit> held;
        for (std::size_t i = 0; i < count; ++i) held.push_back(std::move(*handles.lanes->try_acquire(lane)));
        return held;
    }
    std::string checkpoint() {
        engine->create_snapshot_with_cas();
        return engine->save_points().list().back().id;
    }
};

TEST(LaneRejection, EachKindHasItsCodeAndRetryHint) {
    struct Case {
        CapabilityAdmissionError error;
        const char* code;
        std::uint64_t retry;
    };
    const Case cases[] = {
        {CapabilityAdmissionError::saturated(CapabilityLane::TurnExecution, 32, 500), "RUNTIME_QUEUE_FULL", 500},
        {CapabilityAdmissionError::saturated(CapabilityLane::WorkspaceIo, 16, 200), "CAPABILITY_LANE_SATURATED",
         200},
        {CapabilityAdmissionError::timed_out(CapabilityLane::Automation, 250, 20), "CAPABILITY_QUEUE_TIMEOUT", 50},
        {CapabilityAdmissionError::closed(CapabilityLane::ExternalNetwork, 70), "CAPABILITY_LANE_CLOSED", 1000},
    };
    for (const Case& c : cases) {
        const json line = lane_rejection_response("q7", c.error);
        EXPECT_EQ(line["v"], 1);
        EXPECT_EQ(line["kind"], "response");
        EXPECT_EQ(line["id"], "q7");
        EXPECT_EQ(line["error"], (json{{"code", c.code},
                                       {"lane", dz::domain::types::lane_name(c.error.lane)},
                                       {"retryAfterMs", c.retry},
                                       {"message", c.error.message()}}));
    }
    EXPECT_EQ(CapabilityAdmissionError::timed_out(CapabilityLane::Automation, 250).message(),
              "Timed out after 250ms waiting for capacity on capability lane 'automation'.");
    EXPECT_EQ(CapabilityAdmissionError::closed(CapabilityLane::Control).message(),
              "Capability lane 'control' is closed.");
}

TEST_F(LaneTasks, TheThirtyThirdTurnIsRefusedWithOneLine) {
    auto held = fill(CapabilityLane::TurnExecution, 32);
    const json line = call("task.submit", {{"text", "hello"}});
    EXPECT_EQ(line, (json{{"v", 1},
                          {"kind", "response"},
                          {"id", "r"},
                          {"error",
                           {{"code", "RUNTIME_QUEUE_FULL"},
                            {"lane", "turn_execution"},
                            {"retryAfterMs", 500},
                            {"message", "Capability lane 'turn_execution' is saturated (32 in-flight cap); "
                                        "retry shortly."}}}}));
    EXPECT_EQ(handles.lanes->bulkhead(CapabilityLane::TurnExecution).in_flight(), 32u);
    EXPECT_EQ(handles.pending_turns->load(), 0u) << "a refused turn leaves no trace";
}

TEST_F(LaneTasks, TheSeventeenthWorkspaceTaskIsRefusedAndOtherLanesStillAdmit) {
    auto held = fill(CapabilityLane::WorkspaceIo, 16);
    for (const char* method : {"checkpoint.preview", "checkpoint.restore", "turn.undo"}) {
        const json line = call(method, {{"id", "x"}});
        EXPECT_EQ(line["error"]["code"], "CAPABILITY_LANE_SATURATED") << method;
        EXPECT_EQ(line["error"]["lane"], "workspace_io") << method;
        EXPECT_EQ(line["error"]["retryAfterMs"], 200) << method;
        EXPECT_EQ(handles.tasks.size(), 0u) << method << ": nothing spawned";
    }
    EXPECT_EQ(handles.lanes->bulkhead(CapabilityLane::WorkspaceIo).in_flight(), 16u);
    EXPECT_EQ(handles.lanes->bulkhead(CapabilityLane::WorkspaceIo).rejected(), 3u);
    held.pop_back();
    EXPECT_TRUE(call("checkpoint.preview").contains("result"));
    EXPECT_EQ(handles.lanes->bulkhead(CapabilityLane::WorkspaceIo).in_flight(), 15u)
        << "the task's permit went back after its answer";
}

TEST_F(LaneTasks, AnActiveTurnRefusesUndoAndRestoreAndSpawnsNothing) {
    const auto epoch = handles.lanes->current_epoch();
    {
        auto gate = TurnGate::try_acquire_shared(handles.turn_gate);
        ASSERT_TRUE(gate);
        for (const char* method : {"turn.undo", "checkpoint.restore"}) {
            EXPECT_EQ(call(method)["error"]["code"], "TURN_IN_PROGRESS") << method;
        }
    }
    handles.pending_turns->fetch_add(1);
    for (const char* method : {"turn.undo", "checkpoint.restore"}) {
        EXPECT_EQ(call(method)["error"]["code"], "TURN_IN_PROGRESS") << method;
    }
    handles.pending_turns->fetch_sub(1);
    EXPECT_EQ(handles.tasks.size(), 0u);
    EXPECT_EQ(handles.lanes->bulkhead(CapabilityLane::WorkspaceIo).in_flight(), 0u) << "permits given back";
    EXPECT_EQ(handles.lanes->current_epoch(), epoch);
    EXPECT_TRUE(harness.store->restore_log().empty());
}

TEST_F(LaneTasks, ATurnWaitingForTheGateStartsOnlyAfterTheUndoAnswered) {
    std::atomic<bool> open{false};
    std::atomic<bool> undo_running{false};
    harness.store->before_locked_run = [&] {
        undo_running = true;
        dz::testing::wait_until([&] { return open.load(); });
    };
    const std::size_t before = lines().size();
    dispatch_worker_request(request("turn.undo", json::object(), "u1"), handles);
    ASSERT_TRUE(dz::testing::wait_until([&] { return undo_running.load(); })) << "the undo is latched";
    std::atomic<std::size_t> lines_when_started{0};
    std::thread turn([&] {
        auto gate = TurnGate::acquire_shared(handles.turn_gate, std::nullopt);
        lines_when_started = lines().size();
    });
    dz::testing::wait_until([&] { return handles.turn_gate->waiting() == 1; });
    EXPECT_EQ(lines().size(), before) << "the undo has not answered yet";
    open = true;
    turn.join();
    ASSERT_TRUE(handles.tasks.wait_all(std::chrono::seconds(20)));
    EXPECT_EQ(lines_when_started.load(), before + 1) << "the turn began after the undo's line";
    EXPECT_EQ(lines().back()["id"], "u1");
}

TEST_F(LaneTasks, TheEpochMovesAfterEveryUndoAndAfterASuccessfulRestoreOnly) {
    const std::string id = checkpoint();
    std::uint64_t epoch = handles.lanes->current_epoch();
    result("turn.undo");
    EXPECT_EQ(handles.lanes->current_epoch(), ++epoch) << "a refused undo moves it too";
    EXPECT_EQ(call("checkpoint.restore", {{"id", "nope"}})["error"]["code"], "NOT_FOUND");
    EXPECT_EQ(handles.lanes->current_epoch(), epoch);
    harness.store->restore_error = "disk full";
    EXPECT_EQ(call("checkpoint.restore", {{"id", id}})["error"]["code"], "REWIND_FAILED");
    EXPECT_EQ(handles.lanes->current_epoch(), epoch);
    call("checkpoint.preview", {{"id", id}});
    EXPECT_EQ(handles.lanes->current_epoch(), epoch) << "a preview changes nothing";
    harness.store->restore_error.reset();
    EXPECT_TRUE(call("checkpoint.restore", {{"id", id}}).contains("result"));
    EXPECT_EQ(handles.lanes->current_epoch(), epoch + 1);
}

// A restore that found no room to stage its files answers by that code and its own sentence,
// so that the client asks for space rather than sending the user to repair snapshots.
TEST_F(LaneTasks, ARestoreWithoutRoomToStageAnswersByItsOwnCode) {
    const std::string id = checkpoint();
    const std::string text = "Not enough free space to restore: 8192 bytes needed, 0 bytes free on /store.";
    harness.store->restore_failure = dz::Error::coded("RESTORE_NO_SPACE", text);
    EXPECT_EQ(call("checkpoint.restore", {{"id", id}})["error"],
              (json{{"code", "RESTORE_NO_SPACE"}, {"message", text}}));
    harness.store->restore_failure = dz::Error::coded("CAS_HASH_MISMATCH", "decoded sha256 differs");
    EXPECT_EQ(call("checkpoint.restore", {{"id", id}})["error"],
              (json{{"code", "REWIND_FAILED"}, {"message", "CAS_HASH_MISMATCH: decoded sha256 differs"}}));
}

TEST_F(LaneTasks, AnUnknownIdIsNotFoundBeforeAStaleToken) {
    checkpoint();
    EXPECT_EQ(call("checkpoint.restore", {{"id", "nope"}, {"token", "tok-0000000000000000"}})["error"],
              (json{{"code", "NOT_FOUND"}, {"message", "Checkpoint not found"}}));
}

TEST_F(LaneTasks, ARestoreJobThatThrowsAnswersRewindFailedWithItsDescription) {
    const std::string id = checkpoint();
    const auto epoch = handles.lanes->current_epoch();
    harness.store->before_restore = [] { throw std::runtime_error("the disk went away"); };
    const json line = call("checkpoint.restore", {{"id", id}});
    EXPECT_EQ(line["error"]["code"], "REWIND_FAILED");
    EXPECT_NE(line["error"]["message"].get<std::string>().find("the disk went away"), std::string::npos)
        << line;
    EXPECT_EQ(handles.lanes->current_epoch(), epoch);
    EXPECT_TRUE(TurnGate::try_acquire_shared(handles.turn_gate)) << "the gate was given back";
    EXPECT_EQ(handles.lanes->bulkhead(CapabilityLane::WorkspaceIo).in_flight(), 0u);
}

} // namespace
