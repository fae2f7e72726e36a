#include "ui/worker/turn_task.hpp"

#include <nlohmann/json.hpp>

#include "ui/worker/worker_methods.hpp"

namespace dz::ui::worker {

void spawn_turn_task(WorkerHandles& handles, std::shared_ptr<ISubmittedTurnRunner> runner, LanePermit permit,
                     MethodEffect effect, SubmittedTurn turn) {
    auto shared = share_for_task(handles);
    auto held = std::make_shared<LanePermit>(std::move(permit));
    auto submitted = std::make_shared<SubmittedTurn>(std::move(turn));
    handles.tasks.add(spawn_dedicated_task([shared, runner = std::move(runner), held, effect, submitted]() mutable {
        // Runs on every way out, a fault in the runner included.
        struct Settle {
            WorkerHandles& handles;
            std::shared_ptr<LanePermit>& permit;
            ~Settle() {
                handles.pending_turns->fetch_sub(1);
                permit.reset();
            }
        } settle{*shared, held};
        runner->run_submitted_turn(*shared, std::move(*submitted));
        apply_method_effect(effect, *shared);
    }));
}

} // namespace dz::ui::worker
