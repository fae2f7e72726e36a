#pragma once
// The narrow rail of turn dots beside the transcript: a dot per turn, joined by a line; a hover
// shows the turn's preview, a click scrolls the transcript to its row. Hidden below two turns.

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/transcript/TurnScrubberRail.hpp"
#include "VavevivCodeCore/transcript/TurnScrubberRailGeometry.hpp"

namespace vaveviv::app {

class TurnScrubberRailView : public QWidget {
    Q_OBJECT
public:
    using TurnItem = core::TurnScrubberRail::TurnItem;

    explicit TurnScrubberRailView(QWidget* parent = nullptr);

    const std::vector<TurnItem>& turns() const { return turns_; }
    // Stores the list, shows the rail from two turns on and redraws; the hover stays a position.
    void setTurns(std::vector<TurnItem> turns);
    std::function<void(std::int64_t)> onSelectTurn; // with the turn's row index
    std::optional<std::size_t> hoveredIndex() const { return hovered_; }
    std::vector<core::RailPoint> dotCenters() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<TurnItem> turns_;
    std::optional<std::size_t> hovered_;
};

} // namespace vaveviv::app
