#pragma once
// The thin sunken line that divides a window's sections.

#include <QFrame>

namespace vaveviv::app {

inline QFrame* sunkenRule(QWidget* parent = nullptr) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace vaveviv::app
