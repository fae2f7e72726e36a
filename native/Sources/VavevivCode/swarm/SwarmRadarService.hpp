#pragma once
// The application's one heartbeat manager, made on first use, and the Qt signal through which
// the radar window and the launcher's pill follow its state. The signal is always emitted on the
// main thread, where the manager publishes.

#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/swarm/SwarmRadarManager.hpp"

namespace vaveviv::app {

class SwarmRadarService : public QObject {
    Q_OBJECT
public:
    struct Settings {
        std::string heartbeat; // the endpoint, checked by core::heartbeatAddress()
        std::string webRadar;  // the web radar page, opened only when https
        std::string version;   // the application's version
        // This build's settings.
        static Settings builtIn();
    };

    SwarmRadarService(core::MainQueue& main, core::SettingsStore* defaults,
                      core::Environment environment, Settings settings,
                      QObject* parent = nullptr);
    ~SwarmRadarService() override;

    core::SwarmRadarManager& manager();
    core::SwarmRadarState currentState() { return manager().currentState(); }
    std::optional<std::string> webRadarAddress() const;

Q_SIGNALS:
    void swarmRadarDidUpdate(const vaveviv::core::SwarmRadarState& state);

private:
    core::MainQueue& main_;
    core::SettingsStore* defaults_;
    core::Environment environment_;
    Settings settings_;
    std::shared_ptr<core::SwarmRadarManager> manager_;
};

} // namespace vaveviv::app
