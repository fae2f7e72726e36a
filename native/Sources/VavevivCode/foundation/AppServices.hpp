#pragma once
// What every window of the program shares: the main queue, the process environment, the
// engine layout, the settings store, the on-device model service and, in builds with test
// hooks, the probe factory.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/engine/EngineManager.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/probe/IntegrationProbeConfig.hpp"

namespace vaveviv::core {
class OnDevicePlaygroundService;
} // namespace vaveviv::core

namespace vaveviv::app {

class LauncherWindow;
class SwarmRadarService;
class WorkspaceWindow;

// A window's own probe: each window builds one, which reads the configuration again.
class WindowProbe {
public:
    virtual ~WindowProbe() = default;
    virtual const core::ProbeConfig& config() const = 0;
    virtual void launcherCreated(LauncherWindow& launcher) = 0;
    virtual void connected(WorkspaceWindow& window) = 0;
    virtual void walkthroughChanged(WorkspaceWindow& window, const std::string& stage) = 0;
    virtual void outcome(WorkspaceWindow& window, const std::string& state) = 0;
};

using ProbeFactory = std::function<std::unique_ptr<WindowProbe>()>;

struct AppServices {
    core::MainQueue* main = nullptr;
    core::Environment environment;
    core::EngineManager::Layout engineLayout;
    core::SettingsStore* defaults = nullptr;
    std::string admissionLock;
    std::vector<std::string> arguments; // without the program name
    ProbeFactory probes; // empty in builds without test hooks
    SwarmRadarService* radar = nullptr; // the opt-in heartbeat; none: no heartbeat, no radar
    // The local model service the application made at launch; none: workers get no address
    // and the model window says the on-device model is unavailable.
    std::shared_ptr<core::OnDevicePlaygroundService> onDevice;

    std::unique_ptr<WindowProbe> makeProbe() const { return probes ? probes() : nullptr; }
};

} // namespace vaveviv::app
