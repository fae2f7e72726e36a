#pragma once
// The project runner the worker is given by the program entry: it runs the workspace's
// project, keeps its state, pushes that state to one listener and records repair runs.
//
// This build ships a runner with nothing to run (`make_idle_project_runner`): it never has
// state to push, `stop` answers that nothing ran, and repairs are not recorded.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dz::core {

class IProjectRunner {
public:
    // Receives the runner's project state whenever it changes.
    using StateListener = std::function<void(const nlohmann::json& state)>;

    virtual ~IProjectRunner() = default;

    // Installs the listener, or removes it with none.
    virtual void set_state_listener(std::optional<StateListener> listener) = 0;
    // Stops whatever runs; the answer describes what was stopped.
    virtual nlohmann::json stop() = 0;
    // Records the progress of a repair run and pushes the project state.
    virtual nlohmann::json record_repair(std::string_view launch_id, std::string_view conversation_id,
                                         std::string_view run_id, std::string_view state) = 0;
    // The instruction that asks the model to repair the launch, from the runner's status.
    virtual std::string repair_prompt(std::string_view launch_id) const = 0;
};

using ProjectRunnerHandle = std::shared_ptr<IProjectRunner>;

ProjectRunnerHandle make_idle_project_runner();

} // namespace dz::core
