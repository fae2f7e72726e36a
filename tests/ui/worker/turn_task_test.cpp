// ctest-labels: s10
// The turn gate and the task that wraps a submitted turn.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine_support.hpp"
#include "support/wait.hpp"
#include "ui/worker/run_records.hpp"
#include "ui/worker/turn_runner.hpp"
#include "ui/worker/turn_task.hpp"
#include "ui/worker/worker_fixture.hpp"

namespace {

using namespace dz::ui::worker;
using dz::domain::types::CancellationToken;
using namespace std::chrono_literals;

// A turn counts as active when either the gate is held or the pending count is above zero. The
// first half drives the gate with the count at 0; the last two lines drive the count with the gate
// free.
TEST(TurnGate, TryAcquireNeverWaitsAndTheCheckGivesThePermitBack) {
    auto gate = make_turn_gate();
    auto pending = make_pending_turn_count();
    EXPECT_FALSE(is_turn_active(gate, pending));
    // The check may take the permit for a moment to learn whether it is free. If it kept the
    // permit, the first real acquire below would fail.
    EXPECT_FALSE(gate->held());  // the check did not keep it

    auto holder = TurnGate::try_acquire_shared(gate);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(TurnGate::try_acquire_shared(gate));
    EXPECT_TRUE(is_turn_active(gate, pending));
    holder->release();
    EXPECT_FALSE(is_turn_active(gate, pending));

    // The count covers a turn that is queued but does not hold the gate yet, so one pending turn
    // is enough to report activity.
    pending->fetch_add(1);
    EXPECT_TRUE(is_turn_active(gate, pending));
}

// The expected order is {-2, 1, 3}. Waiter 2 is cancelled while the gate is still held and records
// its number negated, then the release serves 1 and 3 in the order they arrived.
TEST(TurnGate, WaitersAreServedInArrivalOrderAndACancelledWaitEnds) {
    auto gate = make_turn_gate();
    auto first = TurnGate::try_acquire_shared(gate);
    ASSERT_TRUE(first);

    std::vector<int> order;
    std::mutex order_mutex;
    CancellationToken cancelled_token;
    auto waiter = [&](int n, std::optional<CancellationToken> token) {
        auto holder = TurnGate::acquire_shared(gate, token);
        std::lock_guard lock(order_mutex);
        // The holder is declared before the lock and outlives it, so a served waiter still owns
        // the gate while it records its number. The next waiter cannot be served, and cannot
        // record, before that, which makes the vector a true record of the serving order.
        order.push_back(holder ? n : -n);
    };
    std::thread a(waiter, 1, std::nullopt);
    // Threads may start in any order, so the next one is created only once this one is counted in
    // the line. Without these waits the arrival order would be left to the scheduler.
    dz::testing::wait_until([&] { return gate->waiting() >= 1; });
    std::thread b(waiter, 2, cancelled_token);
    dz::testing::wait_until([&] { return gate->waiting() >= 2; });
    std::thread c(waiter, 3, std::nullopt);
    dz::testing::wait_until([&] { return gate->waiting() >= 3; });

    // The thread got a copy of the token, and cancelling the original still ends its wait.
    cancelled_token.cancel();
    // Joining before the gate is released puts -2 first in the vector. It also shows that a
    // cancelled wait ends without the gate becoming free.
    b.join();
    // Released on another thread than the one that took it.
    std::thread([holder = std::move(*first)]() mutable { holder.release(); }).join();
    a.join();
    c.join();
    EXPECT_EQ(order, (std::vector<int>{-2, 1, 3}));
}

TEST(TurnGate, AHolderKeepsTheGateAlive) {
    auto gate = make_turn_gate();
    auto holder = TurnGate::try_acquire_shared(gate);
    ASSERT_TRUE(holder);
    // A weak pointer does not own the gate, so it can tell when the last owner has gone without
    // being one.
    std::weak_ptr<TurnGate> watch = gate;
    gate.reset();
    EXPECT_FALSE(watch.expired());
    // The holder object stays in scope here, yet the gate goes away. So release() also drops the
    // holder's share of the gate and does not leave that to its destructor.
    holder->release();
    EXPECT_TRUE(watch.expired());
}

// Stops in the middle of a turn so that a test can look at the shared state while the task runs. A
// promise can be set only once, so one runner serves one turn.
class ScriptedRunner : public ISubmittedTurnRunner {
public:
    std::promise<void> entered;
    std::promise<void> proceed;
    bool fail = false;
    SubmittedTurn seen;

    void run_submitted_turn(const WorkerHandles&, SubmittedTurn turn) override {
        // Stored before `entered` is signalled, so a thread that has waited for that signal may
        // read `seen`.
        seen = std::move(turn);
        entered.set_value();
        proceed.get_future().wait();
        // The fault is thrown only after the test lets the turn proceed, so both kinds of ending
        // pass through the same observed middle.
        if (fail) throw std::runtime_error("runner fault");
    }
};

// Fills in the parts of the handles that the turn task test works with: output, event numbers,
// gate, pending count and lanes. The sink accepts a line and discards it, and the empty policy set
// still leaves the turn lane able to give a permit.
WorkerHandles bare_handles() {
    WorkerHandles handles;
    handles.out = WorkerStdout::with_sink([](std::string_view) { return true; });
    handles.events = make_event_seq_counter();
    handles.turn_gate = make_turn_gate();
    handles.pending_turns = make_pending_turn_count();
    handles.lanes = CapabilityIsolationAdapter::with_policies({});
    return handles;
}

// A place fixes a caller's position when it is taken, apart from the later moment when the caller
// starts to wait on it. The service order follows the places and not the threads.
TEST(TurnGate, PlacesTakenInOrderAreServedInThatOrderWhoeverWaitsFirst) {
    auto gate = make_turn_gate();
    auto holder = TurnGate::try_acquire_shared(gate);
    ASSERT_TRUE(holder);
    auto first = TurnGate::take_place(gate);
    auto second = TurnGate::take_place(gate);
    // Held through a unique_ptr so that the test can end this one place's life while the other two
    // stay in line.
    auto dropped = std::make_unique<TurnGate::Place>(TurnGate::take_place(gate));
    EXPECT_EQ(gate->waiting(), 3u);
    dropped.reset();
    EXPECT_EQ(gate->waiting(), 2u) << "a dropped place leaves the line";

    std::atomic<int> order{0};
    // The second place waits first; it is still served after the first.
    auto late = std::async(std::launch::async, [&] {
        auto guard = TurnGate::acquire_at(second, std::nullopt);
        // The guard lives until the return value has been computed, so the two increments cannot
        // overlap in turn: the one served first returns 1 and the other 2. An empty guard gives
        // -1, which fails the checks below.
        return guard ? ++order : -1;
    });
    auto early = std::async(std::launch::async, [&] {
        auto guard = TurnGate::acquire_at(first, std::nullopt);
        return guard ? ++order : -1;
    });
    // Either thread may or may not be waiting yet when this runs. The result is the same, since
    // the gate goes to the earlier place first.
    holder->release();
    EXPECT_EQ(early.get(), 1);
    EXPECT_EQ(late.get(), 2);

    auto cancelled = TurnGate::take_place(gate);
    CancellationToken token;
    token.cancel();
    // The gate is free at this point, but a token cancelled beforehand still wins and no guard is
    // given.
    EXPECT_FALSE(TurnGate::acquire_at(cancelled, token));
    // The variable `cancelled` is still in scope, so the failed acquire itself took the place out
    // of the line. A place left behind would block the acquire below.
    EXPECT_EQ(gate->waiting(), 0u);
    EXPECT_TRUE(TurnGate::try_acquire_shared(gate));
}

// Runs the task once with a normal end and once with a runner that throws. The pending count must
// return to 0 both times, while the epoch moves from 1 to 2 only for the normal end.
TEST(TurnTask, ANormalEndRaisesTheEpochAndSettlesTheCount) {
    for (const bool fail : {false, true}) {
        auto handles = bare_handles();
        auto runner = std::make_shared<ScriptedRunner>();
        runner->fail = fail;
        auto entered = runner->entered.get_future();
        auto permit = handles.lanes->try_acquire(CapabilityLane::TurnExecution);
        ASSERT_TRUE(permit);
        // The submitting side raises the count before it spawns the task, and the task lowers it
        // when the turn ends. The count therefore reads 1 during the turn and 0 afterwards.
        handles.pending_turns->fetch_add(1);
        SubmittedTurn turn;
        turn.request_id = "r1";
        turn.instruction = "do it";
        spawn_turn_task(handles, runner, std::move(*permit), MethodEffect::Workspace, turn);
        // Waits until the runner is inside the turn, so that the count is read in the middle of it
        // and not before it starts.
        entered.wait();
        EXPECT_EQ(handles.pending_turns->load(), 1u);
        runner->proceed.set_value();
        // The task settles the count and the epoch after the runner has returned or thrown, so
        // both may be read only once the task itself has ended.
        EXPECT_TRUE(handles.tasks.wait_all(10s));
        EXPECT_EQ(runner->seen.instruction, "do it");
        EXPECT_EQ(handles.pending_turns->load(), 0u) << fail;
        // Only a turn that ended normally makes cached workspace answers stale.
        EXPECT_EQ(handles.lanes->workspace_epoch()->load(), fail ? 1u : 2u) << "the epoch starts at 1";
    }
}

// A slow checkpoint before the turn says how far it got, as the run's own activity with scope
// "snapshot", in both shapes of run; the run's other events follow as before.
// One non-interactive turn, "look around" as run_1_1, queued and then run by the worker's runner.
void run_look_around(dz::testing::WorkerFixture& worker, bool current_shape = true) {
    SubmittedTurn turn;
    turn.run_id = "run_1_1";
    turn.request_id = "s1";
    turn.workspace = "ws";
    turn.session = "sess";
    turn.instruction = "look around";
    turn.current_shape = current_shape;
    turn.interactive_approval = false;
    turn.queued_record = queued_run_record(
        QueuedRun{turn.run_id, turn.request_id, turn.instruction, "sess", "main", "accept_edits", 1, 1000});
    // The run is stored in its queued form first, as a submission leaves it, and the runner then
    // takes it from there. The record is copied into the state because the turn that carries it is
    // moved away on the next line.
    worker.handles.state->with([&](WorkerSharedState& state) { state.store_run(turn.queued_record); });
    WorkerTurnRunner().run_submitted_turn(worker.handles, std::move(turn));
}

TEST(TurnRunner, ASlowFirstCaptureSendsItsProgressAsTheRunsActivity) {
    for (const bool current_shape : {true, false}) {
        dz::testing::WorkerFixture worker;
        auto store = worker.harness.store;
        bool first = true;
        // The store calls this hook in place of its plain capture. The hook reports through the
        // watch and then makes the ordinary snapshot, so the turn goes on with a real result.
        store->watched_capture = [&](const dz::core::CaptureWatch& watch) -> dz::Result<std::string> {
            // Only the first capture of the run reports progress. A later capture stays silent, so
            // the expected list of messages holds the two from before the turn.
            if (std::exchange(first, false) && watch.progress) {
                watch.progress(12'000, 20'000);
                watch.progress(20'000, 20'000);
            }
            return store->capture_snapshot("pre-turn", 1);
        };
        run_look_around(worker, current_shape);

        std::vector<std::string> reports;
        std::optional<std::size_t> running_at;
        std::optional<std::size_t> last_report_at;
        std::uint64_t report_sequence = 0;
        std::uint64_t other_sequence = 0;
        const auto lines = worker.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& line = lines[i];
            const auto type = line.value("type", std::string());
            const auto payload = line.value("payload", nlohmann::json::object());
            // Keeps the index of the first running state only, since a later one would make the
            // order check below too easy to pass.
            if (type == "run.state" && payload.value("state", "") == "running" && !running_at) running_at = i;
            const bool activity = type == "activity" || type == "progress";
            if (!activity) continue;
            // The current shape carries the activity as the line's payload, the older one under
            // the line's `event` member.
            const auto event = current_shape ? payload : line.value("event", nlohmann::json::object());
            const auto sequence = event.value("sequence", std::uint64_t{0});
            // An activity of another scope belongs to the turn itself. Its highest sequence is
            // kept for the comparison at the end.
            if (event.value("metadata", nlohmann::json::object()).value("scope", "") != "snapshot") {
                other_sequence = std::max(other_sequence, sequence);
                continue;
            }
            if (current_shape) {
                EXPECT_EQ(line.value("run", ""), "run_1_1");
            }
            EXPECT_EQ(event.value("phase", ""), "planning");
            EXPECT_EQ(event["metadata"].value("totalSteps", 0), 20'000);
            reports.push_back(event.value("message", ""));
            report_sequence = std::max(report_sequence, sequence);
            last_report_at = i;
        }
        EXPECT_EQ(reports, (std::vector<std::string>{"Snapshotting 12,000 of 20,000 files\u2026",
                                                     "Snapshotting 20,000 of 20,000 files\u2026"}))
            << current_shape;
        // The older shape announces no start.
        ASSERT_EQ(running_at.has_value(), current_shape);
        ASSERT_TRUE(last_report_at);
        if (running_at) {
            EXPECT_LT(*last_report_at, *running_at) << "the capture ends before the run is announced";
        }
        // Compares the highest number on each side. With no other event `other_sequence` stays 0
        // and the check fails, so it also proves that the turn sent events of its own.
        EXPECT_GT(other_sequence, report_sequence) << "numbered before the turn's own events";
    }
}

// When the checkpoint before the turn had to count the store's objects again, the run says
// so as its own planning activity with scope "snapshot", before the run is announced. A store
// that held no snapshot yet is counting them for the first time: no word then.
TEST(TurnRunner, TheCheckpointSaysWhenTheStoreCountedItsObjectsAgain) {
    for (const bool held_snapshots : {true, false}) {
        dz::testing::WorkerFixture worker;
        auto store = worker.harness.store;
        if (held_snapshots) {
            // One earlier manifest is what makes the store one that already held a snapshot. In
            // the second round the list stays empty.
            dz::domain::types::CasSnapshotManifest earlier;
            earlier.id = "snap-0";
            store->manifests.push_back(earlier);
        }
        bool first = true;
        store->watched_capture = [&](const dz::core::CaptureWatch& watch) -> dz::Result<std::string> {
            if (std::exchange(first, false)) {
                // The callback is expected in both rounds, also for the store without snapshots.
                // Keeping quiet about a first count is therefore decided behind the callback, not
                // by leaving it out.
                EXPECT_TRUE(watch.recounted) << "the store must hear that its recount was told";
                if (watch.recounted) watch.recounted();
            }
            return store->capture_snapshot("pre-turn", 1);
        };
        run_look_around(worker);

        std::vector<nlohmann::json> reports;
        std::optional<std::size_t> running_at;
        std::optional<std::size_t> report_at;
        const auto lines = worker.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto type = lines[i].value("type", std::string());
            const auto payload = lines[i].value("payload", nlohmann::json::object());
            if (type == "run.state" && payload.value("state", "") == "running" && !running_at) running_at = i;
            // The type is tested first because `payload` is const, and looking up a missing key in
            // a const json object is undefined. Only activity lines are asked for their metadata.
            if (type != "activity" || payload["metadata"].value("scope", "") != "snapshot") continue;
            reports.push_back(payload);
            report_at = i;
        }
        ASSERT_EQ(reports.size(), held_snapshots ? 1u : 0u);
        ASSERT_TRUE(running_at);
        // The remaining checks read the one report, which this round must not have.
        if (!held_snapshots) continue;
        EXPECT_EQ(reports[0].value("message", ""), dz::domain::types::kSnapshotRecountText);
        EXPECT_EQ(reports[0].value("phase", ""), "planning");
        EXPECT_EQ(reports[0].value("run", ""), "run_1_1");
        EXPECT_EQ(reports[0].value("activityId", ""), "run_1_1-checkpoint");
        EXPECT_LT(*report_at, *running_at) << "the checkpoint ends before the run is announced";
    }
}

TEST(WorkerTaskHandles, WaitGivesUpAtTheDeadlineAndPruneKeepsRunningTasks) {
    WorkerTaskHandles tasks;
    std::promise<void> release;
    // A shared future can be copied, so the task keeps its own copy and does not refer to this
    // function's variables.
    auto blocker = release.get_future().share();
    tasks.add(spawn_dedicated_task([blocker] { blocker.wait(); }));
    auto done = spawn_pool_task([] {});
    tasks.add(done);
    // Pruning removes only what has already finished, so the test first makes sure that the pool
    // task has.
    dz::testing::wait_until([&] { return done->finished(); });
    tasks.prune_finished();
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_FALSE(tasks.wait_all(50ms));
    // The wait gave up after 50 ms with the task still blocked, yet the list is empty. wait_all
    // takes the tasks out of the list whether or not they end in time.
    EXPECT_EQ(tasks.size(), 0u);
    release.set_value();
}

} // namespace
