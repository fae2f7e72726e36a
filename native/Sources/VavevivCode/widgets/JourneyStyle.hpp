#pragma once
// Shared layout helpers: pinning a view inside its container, fitting a window to its screen,
// the plain-text labels every window uses, and the accent look of a window's main button.

#include <optional>

#include <QSize>
#include <QString>
#include <QWidget>

class QColor;
class QPalette;
class QLabel;
class QPushButton;

namespace vaveviv::app {

struct JourneyStyle {
    // Places `view` as the only child of `container`'s layout with `inset` on every edge.
    static void pin(QWidget* view, QWidget* container, int inset);
    // Sizes and places a top-level window on its screen (the core's fitWindow rule). Windows are
    // moved only where the platform lets applications place them (not on Wayland).
    static void fitWindow(QWidget* window, std::optional<QSize> desiredSize, int margin,
                          bool center);
    // A word-wrapped plain-text label in `pixels`-sized type; `secondary` takes the muted
    // placeholder colour.
    static QLabel* label(const QString& text, int pixels, bool semibold, bool secondary,
                         QWidget* parent = nullptr);
    // Gives `label` that type and colour.
    static void styleLabel(QLabel* label, int pixels, bool semibold, bool secondary);
    // The control accent colour: what the main buttons are filled with and symbols tinted in.
    static QColor accentColor(const QPalette& palette);
    // Draws `button` in the highlight colours, as the one button a window leads with, with its
    // label at least kAccentContrast against its fill.
    static void accent(QPushButton* button);
    static constexpr double kAccentContrast = 4.5;
    // The contrast ratio of two colours (1 to 21) by their relative luminance.
    static double contrast(const QColor& a, const QColor& b);
};

} // namespace vaveviv::app
