/*
 * Moves a panel over a window, measuring both by their outer frames; a null window leaves the
 * panel where it is.
 */
#include "VavevivCode/widgets/ToolWindowPlacement.hpp"

#include <QWidget>

namespace vaveviv::app {

void placeOverWindow(QWidget* panel, const QWidget* window, int offset) {
    if (window == nullptr) return;
    const auto frame = window->frameGeometry();
    const auto width = panel->frameGeometry().width();
    panel->move(frame.x() + (frame.width() - width) / 2, frame.y() + offset);
}

} // namespace vaveviv::app
