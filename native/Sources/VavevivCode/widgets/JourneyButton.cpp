/*
 * Fills a push button with its title and icon and runs the stored closure on each clicked signal.
 */
#include "VavevivCode/widgets/JourneyButton.hpp"

#include "VavevivCode/widgets/BrandAssets.hpp"

namespace vaveviv::app {

JourneyButton::JourneyButton(const QString& title, const std::optional<QString>& symbol,
                             std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent), handler_(std::move(action)) {
    if (symbol) {
        const auto image = symbolImage(*symbol);
        // An unknown symbol name gives a null icon, leaving the title alone.
        if (!image.isNull()) setIcon(image);
    }
    setAccessibleName(title);
    connect(this, &QPushButton::clicked, this, [this] {
        if (handler_) handler_();
    });
}

} // namespace vaveviv::app
