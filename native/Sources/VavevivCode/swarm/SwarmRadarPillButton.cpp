/*
 * Shows the radar state as one small flat button. The text is set once while building, from the
 * service or from the initial state when there is none, and again at each update signal.
 */
#include "VavevivCode/swarm/SwarmRadarPillButton.hpp"

#include "VavevivCode/swarm/SwarmRadarService.hpp"

namespace vaveviv::app {

SwarmRadarPillButton::SwarmRadarPillButton(SwarmRadarService* radar, std::function<void()> action,
                                           QWidget* parent)
    : QPushButton(parent), onClick_(std::move(action)) {
    setFlat(true);
    setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; border-radius: 10px; padding: 1px 4px;"
        " background-color: palette(alternate-base); }"));
    auto font = this->font();
    font.setPixelSize(10);
    setFont(font);
    connect(this, &QPushButton::clicked, this, [this] {
        if (onClick_) onClick_();
    });
    // currentState() goes through manager(), so building a pill with a service also creates the
    // heartbeat manager if nothing has yet.
    updateFromState(radar != nullptr ? radar->currentState()
                                     : core::SwarmRadarState::initial());
    if (radar != nullptr) {
        connect(radar, &SwarmRadarService::swarmRadarDidUpdate, this,
                [this](const core::SwarmRadarState& state) { updateFromState(state); });
    }
}

// The title doubles as the accessible name, so both change together.
void SwarmRadarPillButton::updateFromState(const core::SwarmRadarState& state) {
    const auto title = QString::fromStdString(core::radarPillTitle(state));
    setText(title);
    setToolTip(QString::fromStdString(core::radarPillToolTip(state)));
    setAccessibleName(title);
}

} // namespace vaveviv::app
