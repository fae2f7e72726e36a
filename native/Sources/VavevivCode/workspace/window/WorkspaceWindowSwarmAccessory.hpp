#pragma once
// The widgets of one swarm alert's accessory and their link to the model's control records.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/swarm/SwarmAlerts.hpp"

namespace vaveviv::app {

class SwarmAccessory {
public:
    explicit SwarmAccessory(const core::SwarmAlert& alert);
    // The stacked controls (none for an alert without an accessory); the alert takes them.
    QWidget* widget() const { return widget_; }
    // The controls as the user left them.
    const core::AlertControls& read();

private:
    void show();
    void toggled(const std::string& id);

    core::AlertControls controls_;
    std::function<void(const std::string&, core::AlertControls&)> onToggle_;
    QWidget* widget_ = nullptr;
    std::vector<QWidget*> widgets_;
};

} // namespace vaveviv::app
