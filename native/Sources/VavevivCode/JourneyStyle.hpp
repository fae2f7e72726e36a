#pragma once
// Shared layout helpers: pinning a view inside its container and fitting a window to its screen.

#include <optional>

#include <QSize>
#include <QWidget>

namespace vaveviv::app {

struct JourneyStyle {
    // Places `view` as the only child of `container`'s layout with `inset` on every edge.
    static void pin(QWidget* view, QWidget* container, int inset);
    // Sizes and places a top-level window on its screen (the core's fitWindow rule). Windows are
    // moved only where the platform lets applications place them (not on Wayland).
    static void fitWindow(QWidget* window, std::optional<QSize> desiredSize, int margin,
                          bool center);
};

} // namespace vaveviv::app
