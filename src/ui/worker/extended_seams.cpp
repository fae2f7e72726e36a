#include "ui/worker/extended_seams.hpp"

#include "ui/worker/code_check.hpp"

namespace dz::ui::worker {

void spawn_code_check_on_lane(const WorkerRequest& request, WorkerHandles& handles) {
    spawn_dazazod_check(request, handles);
}

void kill_lane_children() {}

nlohmann::json behavioral_records(core::AgentEngine& engine) {
    (void)engine;
    return nlohmann::json{{"patterns", nlohmann::json::array()}, {"procedures", nlohmann::json::array()}};
}

} // namespace dz::ui::worker
