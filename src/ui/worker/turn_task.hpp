#pragma once
// The task that carries one submitted instruction: it runs the turn runner on a thread of its
// own (the runner waits at the turn gate and then for file jobs on the task pool), and when
// the runner has finished it applies its row's effect (the workspace epoch moves, so that
// cached workspace answers are not reused after the turn). However the task ends, it takes
// its submission off the pending-turn count and gives its lane permit back.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "ui/worker/capability_lanes.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/turn_gate.hpp"
#include "ui/worker/worker_handles.hpp"

namespace dz::ui::worker {

// One admitted instruction, as the turn runner receives it.
struct SubmittedTurn {
    // Named and stored "queued" when the submission was accepted.
    std::string run_id;
    domain::types::CancellationToken cancel;
    // The run's place at the turn gate, taken when it was accepted, so that runs start in
    // the order they were submitted.
    std::shared_ptr<TurnGate::Place> gate_place;
    // The record as it was stored then; a run removed while it waited ends with it.
    nlohmann::json queued_record;
    std::string request_id;
    std::string workspace;
    std::string session;
    std::string instruction;
    // Added to the record's text when the turn runs: the instruction it continues and the
    // attached files ("" for none).
    std::string instruction_suffix;
    // The launch of a `repairProject` submission.
    std::optional<std::string> repair_launch_id;
    bool current_shape = true;
    bool interactive_approval = true;
    // The posture the queued record shows; the turn runs it.
    domain::types::ExecutionPosture posture;
};

// Carries an instruction from its acceptance to its final run record: waits at the turn gate,
// runs the engine's turn, answers the request and writes the run's events. Blocks.
class ISubmittedTurnRunner {
public:
    virtual ~ISubmittedTurnRunner() = default;
    virtual void run_submitted_turn(const WorkerHandles& handles, SubmittedTurn turn) = 0;
};

// Spawns the turn task and adds its handle to the loop's list; `effect` is what the
// submitting row says the turn's end changes. The caller has already raised the pending-turn
// count for it.
void spawn_turn_task(WorkerHandles& handles, std::shared_ptr<ISubmittedTurnRunner> runner, LanePermit permit,
                     MethodEffect effect, SubmittedTurn turn);

} // namespace dz::ui::worker
