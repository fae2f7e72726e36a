/*
 * Builds the heartbeat manager on the first call to manager() and passes each state it publishes
 * on as a Qt signal. currentState() takes the same path, so whichever caller comes first pays for
 * the set-up.
 */
#include "VavevivCode/swarm/SwarmRadarService.hpp"

#include <QPointer>

#include "RadarAddresses.hpp"
#include "VavevivCode/swarm/QtHeartbeatTransport.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"

namespace vaveviv::app {

SwarmRadarService::Settings SwarmRadarService::Settings::builtIn() {
    return {kBuildHeartbeatAddress, kBuildWebRadarAddress, VAVEVIV_VERSION};
}

SwarmRadarService::SwarmRadarService(core::MainQueue& main, core::SettingsStore* defaults,
                                     core::Environment environment, Settings settings,
                                     QObject* parent)
    : QObject(parent), main_(main), defaults_(defaults), environment_(std::move(environment)),
      settings_(std::move(settings)) {}

SwarmRadarService::~SwarmRadarService() = default;

core::SwarmRadarManager& SwarmRadarService::manager() {
    if (!manager_) {
        core::SwarmRadarManager::Options options;
        // The queue is held by reference and handed on by address, so it must outlive this
        // service.
        options.main = &main_;
        options.defaults = defaults_;
        options.environment = environment_;
        options.applicationSupport = core::applicationSupportFolder(environment_);
        options.heartbeatSetting = settings_.heartbeat;
        options.version = settings_.version;
        options.transport = std::make_shared<QtHeartbeatTransport>();
        manager_ = core::SwarmRadarManager::make(std::move(options));
        // The manager is held by shared pointer and may live longer than this object. The guarded
        // pointer turns a state published after that into a no-op.
        QPointer<SwarmRadarService> self(this);
        manager_->observe([self](const core::SwarmRadarState& state) {
            if (self) Q_EMIT self->swarmRadarDidUpdate(state);
        });
    }
    return *manager_;
}

std::optional<std::string> SwarmRadarService::webRadarAddress() const {
    return core::webRadarAddress(settings_.webRadar);
}

} // namespace vaveviv::app
