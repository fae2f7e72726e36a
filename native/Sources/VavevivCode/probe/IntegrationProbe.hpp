#pragma once
// The scripted capture mode, compiled only into builds with test hooks: each window that finds
// a configuration walks itself through its steps and writes a PNG and a JSON file per step into
// the output folder. It never ends the process; the harness does.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCodeCore/probe/IntegrationProbeConfig.hpp"

namespace vaveviv::app {

class IntegrationProbe final : public WindowProbe {
public:
    IntegrationProbe(core::ProbeConfig config, core::MainQueue& main);

    const core::ProbeConfig& config() const override { return config_; }
    void launcherCreated(LauncherWindow& launcher) override;
    void connected(WorkspaceWindow& window) override;
    void walkthroughChanged(WorkspaceWindow& window, const std::string& stage) override;
    void outcome(WorkspaceWindow& window, const std::string& state) override;

private:
    void navigationStep(WorkspaceWindow& window, std::size_t index);
    void awaitStep(WorkspaceWindow& window, std::size_t index, std::string condition,
                   core::MainQueue::TimePoint deadline);
    void capture(WorkspaceWindow& window, const std::string& suffix,
                 const std::optional<std::string>& state);

    core::ProbeConfig config_;
    core::MainQueue& main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::set<std::string> capturedStages_;
    bool submitted_ = false;
    bool finished_ = false;
};

// Builds a probe for each window from the process arguments; none without a configuration.
ProbeFactory makeIntegrationProbeFactory(std::vector<std::string> arguments, core::MainQueue& main);

} // namespace vaveviv::app
