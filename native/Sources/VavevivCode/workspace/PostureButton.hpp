#pragma once
// The posture control beside the composer: shows the window's execution posture (symbol before
// the title) and steps it when clicked.

#include <functional>
#include <string>

#include <QPushButton>

#include "VavevivCodeCore/workspace/window/PostureControl.hpp"

namespace vaveviv::app {

class PostureButton final : public QPushButton {
    Q_OBJECT
public:
    explicit PostureButton(QWidget* parent = nullptr);

    // Redraws the control from the posture control's presentation; only changed values are set
    // again.
    void present(const core::PostureControlPresentation& posture);

    // Called on a click; the window steps its posture.
    std::function<void()> onStep;

    // As wide as the widest posture title: stepping never resizes the control nor moves the
    // controls beside it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    std::string symbol_;
};

} // namespace vaveviv::app
