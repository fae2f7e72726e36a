#pragma once
// Where a window's tool panels (the omnibar, the action palette) appear over it.

class QWidget;

namespace vaveviv::app {

// Places a tool window centred over `window`, its top `offset` below the window's top.
void placeOverWindow(QWidget* panel, const QWidget* window, int offset);

} // namespace vaveviv::app
