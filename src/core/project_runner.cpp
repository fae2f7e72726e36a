/*
 * Supplies a stand-by runner that launches nothing and keeps no state: a listener is dropped, so
 * no snapshot reaches it, while stopping and recording a repair answer with fixed objects saying
 * nothing happened.
 */
#include "core/project_runner.hpp"

#include <string>

namespace dz::core {

namespace {

class IdleProjectRunner final : public IProjectRunner {
public:
    void set_state_listener(std::optional<StateListener>) override {}
    nlohmann::json stop() override { return nlohmann::json{{"stopped", false}}; }
    nlohmann::json record_repair(std::string_view, std::string_view, std::string_view, std::string_view) override {
        return nlohmann::json{{"recorded", false}};
    }
    std::string repair_prompt(std::string_view) const override { return {}; }
};

} // namespace

ProjectRunnerHandle make_idle_project_runner() { return std::make_shared<IdleProjectRunner>(); }

} // namespace dz::core
