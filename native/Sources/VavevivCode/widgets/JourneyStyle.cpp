#include "VavevivCode/widgets/JourneyStyle.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "VavevivCodeCore/workspace/WindowFit.hpp"

namespace vaveviv::app {

void JourneyStyle::pin(QWidget* view, QWidget* container, int inset) {
    delete container->layout();
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
    layout->addWidget(view);
}

void JourneyStyle::fitWindow(QWidget* window, std::optional<QSize> desiredSize, int margin,
                             bool center) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        const auto screens = QGuiApplication::screens();
        if (screens.isEmpty()) return;
        screen = screens.front();
    }
    const auto visible = screen->availableGeometry();
    const auto frame = window->geometry();
    std::optional<core::FitSize> desired;
    if (desiredSize) desired = core::FitSize{double(desiredSize->width()), double(desiredSize->height())};
    const auto fit = core::fitWindow(
        {double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())},
        {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
        {double(window->minimumWidth()), double(window->minimumHeight())}, desired, margin, center);
    window->setMinimumSize(int(fit.minimumSize.width), int(fit.minimumSize.height));
    window->resize(int(fit.frame.width), int(fit.frame.height));
    if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
        window->move(int(fit.frame.x), int(fit.frame.y));
    }
}

QLabel* JourneyStyle::label(const QString& text, int pixels, bool semibold, bool secondary,
                           QWidget* parent) {
    auto* view = new QLabel(text, parent);
    view->setTextFormat(Qt::PlainText);
    view->setWordWrap(true);
    auto font = view->font();
    font.setPixelSize(pixels);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    view->setFont(font);
    if (secondary) {
        auto palette = view->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        view->setPalette(palette);
    }
    return view;
}

void JourneyStyle::accent(QPushButton* button) {
    auto palette = button->palette();
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    button->setPalette(palette);
    button->setAutoFillBackground(true);
}

} // namespace vaveviv::app
