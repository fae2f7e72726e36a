#pragma once
// The launcher's compact radar pill: sharing state, node count, relay and latency at a glance.
// It follows the heartbeat's update signal and calls its action when clicked.

#include <functional>

#include <QPushButton>

#include "VavevivCodeCore/swarm/SwarmRadarState.hpp"

namespace vaveviv::app {

class SwarmRadarService;

class SwarmRadarPillButton : public QPushButton {
    Q_OBJECT
public:
    // Without a heartbeat service the pill shows the template state (sharing off).
    SwarmRadarPillButton(SwarmRadarService* radar, std::function<void()> action,
                         QWidget* parent = nullptr);

    void updateFromState(const core::SwarmRadarState& state);

private:
    std::function<void()> onClick_;
};

} // namespace vaveviv::app
