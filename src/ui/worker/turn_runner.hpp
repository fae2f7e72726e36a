#pragma once
// The worker's turn runner: carries one accepted instruction from its "queued" record to its
// final one.
//
// It waits at the turn gate in arrival order (a cancelled run leaves the queue at once and
// ends "cancelled" without a checkpoint or an engine call), and while the client has deferred
// turns it starts nothing. Holding the gate it re-reads its record (an edit while queued
// counts), switches to the run's conversation, takes the pre-turn checkpoint, writes
// "running", runs the engine's turn in the posture its record shows with the run's listener
// and (when asked for) approval gate, takes the post-turn checkpoint and writes the final
// record. Requests in the older shape get no events, only the final reply with the turn.

#include <chrono>
#include <memory>

#include "core/engine_loop.hpp"
#include "ui/worker/turn_task.hpp"

namespace dz::ui::worker {

class WorkerTurnRunner final : public ISubmittedTurnRunner {
public:
    explicit WorkerTurnRunner(std::chrono::steady_clock::duration approval_wait_limit = std::chrono::seconds(120))
        : approval_wait_limit_(approval_wait_limit) {}
    void run_submitted_turn(const WorkerHandles& handles, SubmittedTurn turn) override;

private:
    std::chrono::steady_clock::duration approval_wait_limit_;
};

// The older-shape reply's turn frame.
nlohmann::json turn_frame_value(const core::TurnOutput& output);

} // namespace dz::ui::worker
