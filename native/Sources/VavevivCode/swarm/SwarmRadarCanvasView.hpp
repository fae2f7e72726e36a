#pragma once
// The radar's animated scope: star field, grid, rings and sweep, with the defence game drawn on
// top. The game itself lives in the core's `RadarGame`; this view steps it on a 33 ms timer,
// forwards clicks and keys, and paints what it holds. The timer runs only while the view is
// shown and the game moves: a hidden view or a finished game whose effects have faded costs no
// frames until a click, key or reset wakes it. The unchanging layer (frame, stars, grid, rings)
// is drawn once per size and reused by every frame.

#include <cstdint>
#include <functional>
#include <string>

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "VavevivCodeCore/swarm/RadarGame.hpp"

namespace vaveviv::app {

class SwarmRadarCanvasView : public QWidget {
    Q_OBJECT
public:
    using Stats = core::RadarGame::Stats;

    explicit SwarmRadarCanvasView(std::uint64_t seed, QWidget* parent = nullptr);

    std::function<void(const Stats&)> onStatsChanged;

    void resetMission();
    bool deployInterceptor();
    bool deployTurret();
    bool deployHeavyMech();
    bool triggerOverdrive();
    bool triggerOrbitalStrike();

    void setSectorTitle(const std::string& title) { game_.sectorTitle = title; }
    void setCallsignTitle(const std::string& title) { game_.callsignTitle = title; }

    core::RadarGame& game() { return game_; }
    QTimer& tickTimer() { return tickTimer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Starts the tick timer when the view is shown and the game has something to move.
    void wake();
    void paintStillLayer(QPainter& painter) const;

    // About 30 frames a second.
    static constexpr int kFrameMs = 33;
    core::RadarGame game_;
    QTimer tickTimer_;
    QPixmap stillLayer_;
};

} // namespace vaveviv::app
