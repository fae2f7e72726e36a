/*
 * Draws one dot per turn on a line and turns mouse positions into turn indexes. The dot centres
 * are computed afresh from the turn count and the widget's size for painting, hovering and
 * clicking alike, so what is drawn and what can be hit agree after a resize. A move changes
 * hovered_ and the tool tip, while a release reports the row of the turn under it through
 * onSelectTurn.
 */
#include "VavevivCode/transcript/TurnScrubberRailView.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "VavevivCode/foundation/StyledTextFormats.hpp"

namespace vaveviv::app {

using Geometry = core::TurnScrubberRailGeometry;

TurnScrubberRailView::TurnScrubberRailView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("turnScrubber"));
    setFixedWidth(static_cast<int>(Geometry::kWidth));
    // Without tracking, move events arrive only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    hide();
}

void TurnScrubberRailView::setTurns(std::vector<TurnItem> turns) {
    turns_ = std::move(turns);
    setVisible(Geometry::visible(turns_.size()));
    update();
}

std::vector<core::RailPoint> TurnScrubberRailView::dotCenters() const {
    return Geometry::dotCenters(turns_.size(), width(), height());
}

void TurnScrubberRailView::paintEvent(QPaintEvent*) {
    // Also guards the front() and back() calls below, which need at least one centre.
    if (!Geometry::visible(turns_.size())) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto appearance = StyledTextFormats::appearanceOf(palette());
    const auto centers = dotCenters();
    painter.setPen(QPen(StyledTextFormats::color({core::ColorRole::separator, Geometry::kLineAlpha},
                                                 appearance),
                        1));
    painter.drawLine(QPointF(centers.front().x, centers.front().y),
                     QPointF(centers.back().x, centers.back().y));
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < turns_.size(); ++i) {
        // An empty hovered_ equals no index, so without a hover no dot is highlighted.
        const bool hovered = hovered_ == i;
        const double r = Geometry::radius(turns_[i], hovered);
        painter.setBrush(
            StyledTextFormats::color({Geometry::color(turns_[i], hovered), 1.0}, appearance));
        painter.drawEllipse(QPointF(centers[i].x, centers[i].y), r, r);
    }
}

void TurnScrubberRailView::mouseMoveEvent(QMouseEvent* event) {
    const auto at = event->position();
    const auto hit = Geometry::dotAt(dotCenters(), {at.x(), at.y()}, Geometry::kHoverReach);
    // Moves within the same dot, or between dots, end here without a repaint or a new tool tip.
    if (hit == hovered_) return;
    hovered_ = hit;
    update();
    if (hit) {
        const auto tip = QString::fromStdString(turns_[*hit].preview);
        setToolTip(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
        QToolTip::showText(event->globalPosition().toPoint(), toolTip(), this);
    } else {
        setToolTip(QString());
        QToolTip::hideText();
    }
}

void TurnScrubberRailView::leaveEvent(QEvent*) {
    hovered_.reset();
    setToolTip(QString());
    update();
}

void TurnScrubberRailView::mouseReleaseEvent(QMouseEvent* event) {
    const auto at = event->position();
    const auto hit = Geometry::dotAt(dotCenters(), {at.x(), at.y()}, Geometry::kClickReach);
    // The hit is computed from the release position with its own reach, so it need not match
    // hovered_.
    if (hit && onSelectTurn) onSelectTurn(turns_[*hit].rowIndex);
}

} // namespace vaveviv::app
