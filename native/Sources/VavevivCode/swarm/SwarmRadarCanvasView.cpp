/*
 * Draws the radar game and passes timer, mouse and keyboard input to it. Each tick advances the
 * game by one fixed step and asks for a repaint; the ticks stop when nothing moves or the widget
 * is hidden, and wake starts them again. Painting has two layers: a backdrop cached in a pixmap,
 * rebuilt when the size or pixel ratio changes, and the moving objects drawn over it on every
 * paint. The game stores positions as fractions of the widget, so both layers scale them by the
 * current width and height.
 */
#include "VavevivCode/swarm/SwarmRadarCanvasView.hpp"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "VavevivCode/foundation/QtText.hpp"

namespace vaveviv::app {
namespace {

using core::RadarColor;

// The dark-appearance values of the standard system colours.
QColor color(RadarColor name, double alpha = 1) {
    QColor out;
    switch (name) {
    case RadarColor::teal: out = QColor(64, 200, 224); break;
    case RadarColor::cyan: out = QColor(100, 210, 255); break;
    case RadarColor::green: out = QColor(48, 209, 88); break;
    case RadarColor::yellow: out = QColor(255, 214, 10); break;
    case RadarColor::orange: out = QColor(255, 159, 10); break;
    case RadarColor::red: out = QColor(255, 69, 58); break;
    case RadarColor::white: out = QColor(255, 255, 255); break;
    }
    // Callers cap their fades at 1 but not at 0, so the clamp makes a lifetime that has run below
    // zero draw as fully transparent.
    out.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return out;
}

QColor toneColor(core::RadarTone tone, double alpha) {
    switch (tone) {
    case core::RadarTone::green: return color(RadarColor::green, alpha);
    case core::RadarTone::yellow: return color(RadarColor::yellow, alpha);
    case core::RadarTone::red: return color(RadarColor::red, alpha);
    case core::RadarTone::teal: return color(RadarColor::teal, alpha);
    case core::RadarTone::secondary: break;
    }
    // The secondary tone has a base alpha of 153 out of 255, which is 60 percent, and the
    // requested alpha scales it: 0.9 gives 137.
    return QColor(235, 235, 245, static_cast<int>(std::clamp(alpha, 0.0, 1.0) * 153));
}

// The design's point sizes, taken as device-independent pixels.
QFont monospaced(double points, QFont::Weight weight) {
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Pixel sizes are whole numbers, so halves round up: 9.5 becomes 10 and 10.5 becomes 11.
    font.setPixelSize(static_cast<int>(std::lround(points)));
    font.setWeight(weight);
    return font;
}

QPen pen(const QColor& colour, double width) {
    QPen out(colour);
    out.setWidthF(width);
    return out;
}

void drawText(QPainter& painter, QPointF at, const QString& text) {
    // The rectangle overload makes the point the text's top left corner instead of its baseline.
    // The box is oversized so that long lines are not clipped.
    painter.drawText(QRectF(at, QSizeF(4000, 200)), Qt::AlignLeft | Qt::AlignTop, text);
}

} // namespace

SwarmRadarCanvasView::SwarmRadarCanvasView(std::uint64_t seed, QWidget* parent)
    : QWidget(parent), game_(seed) {
    setFocusPolicy(Qt::StrongFocus);
    // The corners outside the rounded frame are not painted here, so Qt has to fill in what lies
    // behind them.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(200, 160);
    // The callback is looked up when the stats change, so the owner may set or replace it after
    // construction.
    game_.onStatsChanged = [this](const Stats& stats) {
        if (onStatsChanged) onStatsChanged(stats);
    };
    // A fixed step per tick: the game never measures how late a tick came.
    tickTimer_.setInterval(kFrameMs);
    // Game time advances per tick, so a coarse timer's drift would change the game's speed.
    tickTimer_.setTimerType(Qt::PreciseTimer);
    connect(&tickTimer_, &QTimer::timeout, this, [this] {
        game_.step(core::RadarGame::kStep);
        update();
        // A finished game whose effects have faded would only turn the sweep: stop until
        // something wakes the scope again.
        if (!game_.isMoving()) tickTimer_.stop();
    });
}

// Call this after the game's state has changed, since it asks the game whether anything moves. A
// running timer is left alone, because starting it again would restart its interval and frequent
// input would delay the ticks.
void SwarmRadarCanvasView::wake() {
    if (isVisible() && game_.isMoving() && !tickTimer_.isActive()) tickTimer_.start();
}

void SwarmRadarCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The game runs only while it can be seen (a minimised window hides its widgets too), and
    // never draws more frames than the screen shows.
    const double refresh = screen() != nullptr ? screen()->refreshRate() : 0;
    // Rounding up keeps ticks from outpacing the screen: 60 Hz gives 17 ms. An unknown refresh
    // rate gives 0, so the game's own frame time wins below.
    const int screenFrameMs = refresh > 0 ? static_cast<int>(std::ceil(1000.0 / refresh)) : 0;
    tickTimer_.setInterval(std::max(kFrameMs, screenFrameMs));
    wake();
}

void SwarmRadarCanvasView::hideEvent(QHideEvent* event) {
    // Only the ticks stop; the game keeps its state and continues from there when the widget is
    // shown again.
    tickTimer_.stop();
    QWidget::hideEvent(event);
}

// The reset comes before wake because a finished game has stopped the timer and wake starts it
// only for a game that moves. The explicit update repaints even if no tick follows.
void SwarmRadarCanvasView::resetMission() {
    game_.resetMission();
    wake();
    update();
}

// The operations answer false on a finished game, which stays settled.
bool SwarmRadarCanvasView::deployInterceptor() { return game_.deployInterceptor(); }
bool SwarmRadarCanvasView::deployTurret() { return game_.deployTurret(); }
bool SwarmRadarCanvasView::deployHeavyMech() { return game_.deployHeavyMech(); }
bool SwarmRadarCanvasView::triggerOverdrive() { return game_.triggerOverdrive(); }
bool SwarmRadarCanvasView::triggerOrbitalStrike() { return game_.triggerOrbitalStrike(); }

void SwarmRadarCanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const auto at = event->position();
    // The click goes over in widget pixels together with the size they refer to. A click the game
    // does not take causes no repaint.
    if (game_.click(at.x(), at.y(), width(), height())) {
        wake();
        update();
    }
}

void SwarmRadarCanvasView::keyPressEvent(QKeyEvent* event) {
    // Keys such as Shift carry no text and skip the game. Lower-casing makes a letter work with
    // Shift or Caps Lock too, and keys the game refuses go on to the base class, so that a parent
    // can handle them.
    if (!event->text().isEmpty() && game_.key(event->text().toLower().toStdString())) {
        wake();
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Whatever is drawn here stays on screen until the size or pixel ratio changes, so nothing that
// moves or fades belongs in it. Coordinates are logical pixels.
void SwarmRadarCanvasView::paintStillLayer(QPainter& painter) const {
    const double w = width();
    const double h = height();
    const QPointF c(w / 2, h / 2);
    const double radius = core::radarScopeRadius(w, h);
    // Turns a fractional position into pixels: (0.5, 0.5) in a 400 by 300 widget is (200, 150).
    const auto point = [w, h](core::RadarPoint p) { return QPointF(w * p.x, h * p.y); };

    // Background and the scope's border.
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, w, h), 12, 12);
    painter.fillPath(frame, QColor::fromRgbF(0.035f, 0.06f, 0.095f, 0.98f));
    painter.setPen(pen(color(RadarColor::teal, 0.55), 1.25));
    // The inset is half the pen's width, so the whole stroke falls inside the widget instead of
    // losing its outer half.
    painter.drawRoundedRect(QRectF(0.625, 0.625, w - 1.25, h - 1.25), 12, 12);

    painter.setPen(Qt::NoPen);
    for (const auto& star : game_.stars) {
        painter.setBrush(QColor::fromRgbF(1, 1, 1, static_cast<float>(star.brightness * 0.35)));
        painter.drawEllipse(QRectF(point(star.pos), QSizeF(1.5, 1.5)));
    }

    QPainterPath grid;
    // Starting at 32 keeps lines off the left edge; a width of 200 gives six, from 32 to 192.
    for (double x = 32; x < w; x += 32) {
        grid.moveTo(x, 0);
        grid.lineTo(x, h);
    }
    for (double y = 32; y < h; y += 32) {
        grid.moveTo(0, y);
        grid.lineTo(w, y);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(color(RadarColor::teal, 0.075), 0.75));
    painter.drawPath(grid);

    painter.setPen(pen(color(RadarColor::teal, 0.16), 0.8));
    for (double ring : {0.26, 0.52, 0.78}) painter.drawEllipse(c, ring * radius, ring * radius);
    painter.setPen(pen(color(RadarColor::teal, 0.34), 1.15));
    painter.drawEllipse(c, radius, radius);
}

void SwarmRadarCanvasView::paintEvent(QPaintEvent*) {
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The cache is measured in physical pixels: 300 by 200 at a ratio of 1.5 needs 450 by 300. The
    // ratio is compared as well, since it decides how the pixmap maps to logical coordinates.
    if (stillLayer_.size() != pixels || stillLayer_.devicePixelRatioF() != ratio) {
        stillLayer_ = QPixmap(pixels);
        stillLayer_.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, and the corners outside the frame must stay
        // see-through.
        stillLayer_.fill(Qt::transparent);
        QPainter still(&stillLayer_);
        still.setRenderHint(QPainter::Antialiasing);
        paintStillLayer(still);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, stillLayer_);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const QPointF c(w / 2, h / 2);
    const double radius = core::radarScopeRadius(w, h);
    const auto point = [w, h](core::RadarPoint p) { return QPointF(w * p.x, h * p.y); };
    const bool overdrive = game_.overdriveActive();

    painter.setPen(pen(color(overdrive ? RadarColor::green : RadarColor::teal, 0.32), 1.4));
    // The angle is in radians and y grows downwards, so a rising angle turns the line clockwise.
    painter.drawLine(c, c + QPointF(radius * std::cos(game_.sweepAngle),
                                    radius * std::sin(game_.sweepAngle)));

    if (game_.rallyPoint) {
        painter.setPen(pen(color(RadarColor::teal, 0.65), 1.2));
        painter.drawEllipse(point(*game_.rallyPoint), 8, 8);
    }
    for (const auto& beam : game_.beams) {
        // A beam keeps full strength until a sixth of a unit of lifetime is left, then fades: 0.1
        // left gives an alpha of 0.6.
        painter.setPen(pen(color(beam.color, std::min(beam.ttl * 6, 1.0)), 2));
        painter.drawLine(point(beam.from), point(beam.to));
    }
    for (const auto& burst : game_.bursts) {
        // Bursts fade the same way from about 0.45 left. Their radius is used as pixels and,
        // unlike the position, does not scale with the widget.
        painter.setPen(pen(color(burst.color, std::min(burst.ttl * 2.2, 1.0)), 2.2));
        painter.drawEllipse(point(burst.pos), burst.radius, burst.radius);
    }

    // Both enemies and units are filled without an outline and rely on this pen staying off
    // through both loops.
    painter.setPen(Qt::NoPen);
    for (const auto& enemy : game_.enemies) {
        const auto at = point(enemy.pos);
        const double half = enemy.isBoss ? 8 : 5;
        const QPointF diamond[] = {at + QPointF(0, -half), at + QPointF(half, 0),
                                   at + QPointF(0, half), at + QPointF(-half, 0)};
        painter.setBrush(color(enemy.isBoss ? RadarColor::red : RadarColor::orange));
        painter.drawPolygon(diamond, 4);
        if (enemy.hp < enemy.maxHp) {
            const double barWidth = enemy.isBoss ? 22 : 14;
            const QRectF bar(at.x() - barWidth / 2, at.y() - half - 5, barWidth, 2.5);
            painter.fillRect(bar, QColor::fromRgbF(0, 0, 0, 0.55f));
            // The clamp keeps the bar inside its track even if health drops below zero; a boss at
            // half health fills 11 of 22 pixels.
            const double fraction = std::clamp(enemy.hp / enemy.maxHp, 0.0, 1.0);
            painter.fillRect(QRectF(bar.topLeft(), QSizeF(barWidth * fraction, 2.5)),
                             color(RadarColor::red));
        }
    }
    for (const auto& unit : game_.units) {
        const auto at = point(unit.pos);
        if (unit.isTurret) {
            painter.setBrush(color(RadarColor::cyan));
            painter.drawRoundedRect(QRectF(at.x() - 5, at.y() - 5, 10, 10), 2, 2);
        } else {
            const double size = unit.isHeavy ? 7.5 : 5.5;
            const auto corner = [&](double angle) {
                return at + QPointF(size * std::cos(angle), size * std::sin(angle));
            };
            // The first corner is the nose, pointing along the heading. The other two lie 2.4
            // radians, about 137 degrees, to either side, which makes the triangle longer than it
            // is wide.
            const QPointF triangle[] = {corner(unit.heading), corner(unit.heading + 2.4),
                                        corner(unit.heading - 2.4)};
            painter.setBrush(color(unit.isHeavy ? RadarColor::green : RadarColor::teal));
            painter.drawPolygon(triangle, 3);
        }
        if (unit.hp < unit.maxHp) {
            const QRectF bar(at.x() - 8, at.y() - 10, 16, 2.5);
            painter.fillRect(bar, QColor::fromRgbF(0, 0, 0, 0.55f));
            const double fraction = std::clamp(unit.hp / unit.maxHp, 0.0, 1.0);
            painter.fillRect(QRectF(bar.topLeft(), QSizeF(16 * fraction, 2.5)),
                             color(RadarColor::green));
        }
    }

    const auto hqColor = overdrive ? RadarColor::green : RadarColor::teal;
    painter.setBrush(Qt::NoBrush);
    // The ring dims with the hull, from 0.55 at 100 to 0.275 at 50, and the floor of 0.15 keeps it
    // visible when the hull is nearly gone.
    painter.setPen(pen(color(hqColor, std::max(game_.hull / 100 * 0.55, 0.15)),
                       overdrive ? 2.2 : 1.3));
    painter.drawEllipse(c, 18, 18);
    painter.setPen(Qt::NoPen);
    // The core turns red at a hull of exactly 35, not just below it.
    painter.setBrush(color(game_.hull > 35 ? RadarColor::teal : RadarColor::red));
    painter.drawEllipse(c, 7, 7);

    // Text comes last so that no unit, beam or burst covers it.
    painter.setFont(monospaced(9.5, QFont::Bold));
    for (const auto& tag : game_.tags) {
        // Text is drawn with the pen, so the pen turned off for the core has to be replaced here.
        // Tags start to fade at 0.625 left.
        painter.setPen(color(tag.color, std::min(tag.ttl * 1.6, 1.0)));
        drawText(painter, QPointF(w * tag.pos.x - 14, h * tag.pos.y - 10), qt(tag.text));
    }
    painter.setFont(monospaced(10.5, QFont::DemiBold));
    painter.setPen(color(RadarColor::teal));
    drawText(painter, QPointF(16, 14), qt(core::radarStatusLine(game_)));
    const auto footer = core::radarFooterLine(game_);
    painter.setPen(toneColor(footer.tone, 0.9));
    drawText(painter, QPointF(16, h - 24), qt(footer.text));
    painter.setFont(monospaced(9.5, QFont::Bold));
    painter.setPen(color(RadarColor::white, 0.9));
    drawText(painter, QPointF(c.x() + 12, c.y() - 16), qt(game_.callsignTitle));
}

} // namespace vaveviv::app
