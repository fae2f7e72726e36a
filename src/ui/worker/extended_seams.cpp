/*
 * Answers with empty "patterns" and "procedures" arrays, without consulting the engine it is
 * given.
 */
#include "ui/worker/extended_seams.hpp"


namespace dz::ui::worker {

nlohmann::json behavioral_records(core::AgentEngine& engine) {
    (void)engine;
    return nlohmann::json{{"patterns", nlohmann::json::array()}, {"procedures", nlohmann::json::array()}};
}

} // namespace dz::ui::worker
