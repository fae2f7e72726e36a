#pragma once
// The "Riveruvu Swarm Radar" window: the installation's display identifier with a copy button,
// the uplink pill, the sharing switch, a latency ping, the web radar page and, around them, the
// radar canvas with its game buttons and score line. It shows whatever state the heartbeat
// publishes and keeps none of its own.

#include <cstdint>
#include <functional>

#include <QMainWindow>

#include "VavevivCodeCore/swarm/RadarGame.hpp"
#include "VavevivCodeCore/swarm/SwarmRadarState.hpp"

class QCheckBox;
class QLabel;
class QProgressBar;

namespace vaveviv::app {

class JourneyButton;
class SwarmRadarCanvasView;
class SwarmRadarService;

class SwarmRadarWindow : public QMainWindow {
    Q_OBJECT
public:
    SwarmRadarWindow(SwarmRadarService& radar, std::uint64_t seed, QWidget* parent = nullptr);

    // Hides the window when it is visible and active; otherwise shows, raises and activates it.
    void toggle();
    void bringForward();

    // Opens an address in the default browser; tests replace it.
    std::function<void(const QString&)> openAddress;

    void copyNodeId();
    void pingEdge();
    void openWebRadar();
    void togglePrivacy();
    void updateUI(const core::SwarmRadarState& state);

    QLabel* statusPill() const { return statusPill_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* nodeIdLabel() const { return nodeIdLabel_; }
    QLabel* statsSummaryLabel() const { return statsSummaryLabel_; }
    JourneyButton* deployInterceptorButton() const { return deployInterceptorBtn_; }
    JourneyButton* deployTurretButton() const { return deployTurretBtn_; }
    JourneyButton* deployHeavyButton() const { return deployHeavyBtn_; }
    JourneyButton* overdriveButton() const { return overdriveBtn_; }
    JourneyButton* orbitalStrikeButton() const { return orbitalStrikeBtn_; }
    JourneyButton* resetMissionButton() const { return resetMissionBtn_; }
    JourneyButton* copyButton() const { return copyButton_; }
    JourneyButton* pingButton() const { return pingButton_; }
    JourneyButton* webButton() const { return webButton_; }
    QCheckBox* privacyCheckbox() const { return privacyCheckbox_; }
    QProgressBar* pingSpinner() const { return pingSpinner_; }
    SwarmRadarCanvasView* radarCanvas() const { return radarCanvas_; }

protected:
    // Escape that no control took closes the window, as its close button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildUI();
    void statsChanged(const core::RadarGame::Stats& stats);

    SwarmRadarService& radar_;
    QLabel* statusPill_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* nodeIdLabel_ = nullptr;
    QLabel* statsSummaryLabel_ = nullptr;
    JourneyButton* deployInterceptorBtn_ = nullptr;
    JourneyButton* deployTurretBtn_ = nullptr;
    JourneyButton* deployHeavyBtn_ = nullptr;
    JourneyButton* overdriveBtn_ = nullptr;
    JourneyButton* orbitalStrikeBtn_ = nullptr;
    JourneyButton* resetMissionBtn_ = nullptr;
    JourneyButton* copyButton_ = nullptr;
    JourneyButton* pingButton_ = nullptr;
    JourneyButton* webButton_ = nullptr;
    QCheckBox* privacyCheckbox_ = nullptr;
    QProgressBar* pingSpinner_ = nullptr;
    SwarmRadarCanvasView* radarCanvas_ = nullptr;
};

} // namespace vaveviv::app
