#pragma once
// The shared push button: a title, an optional symbol before it, and a closure run on every
// activation (click, shortcut or accessibility press).

#include <functional>
#include <optional>

#include <QPushButton>
#include <QString>

namespace vaveviv::app {

class JourneyButton : public QPushButton {
    Q_OBJECT
public:
    JourneyButton(const QString& title, const std::optional<QString>& symbol,
                  std::function<void()> action, QWidget* parent = nullptr);

private:
    std::function<void()> handler_;
};

} // namespace vaveviv::app
