#pragma once
// The posture control beside the composer: shows the window's execution posture (symbol before
// the title) and steps it when clicked.

#include <functional>
#include <string>

#include <QPushButton>

namespace vaveviv::app {

class PostureButton final : public QPushButton {
    Q_OBJECT
public:
    explicit PostureButton(QWidget* parent = nullptr);

    // Redraws the control from the window's posture texts; only changed values are set again.
    void present(const std::string& title, const std::string& symbol, const std::string& toolTip,
                 const std::string& accessibility);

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
