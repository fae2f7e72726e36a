#include "VavevivCode/widgets/JourneyStyle.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QColor>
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
    // The rule places the whole window, its frame included; the frame is known only once the
    // window has been shown (before that the two are the same).
    const auto frame = window->frameGeometry();
    const QSize extra = frame.size() - window->size();
    std::optional<core::FitSize> desired;
    if (desiredSize)
        desired = core::FitSize{double(desiredSize->width() + extra.width()),
                                double(desiredSize->height() + extra.height())};
    const auto fit = core::fitWindow(
        {double(visible.x()), double(visible.y()), double(visible.width()), double(visible.height())},
        {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
        {double(window->minimumWidth() + extra.width()), double(window->minimumHeight() + extra.height())},
        desired, margin, center);
    window->setMinimumSize(int(fit.minimumSize.width) - extra.width(),
                           int(fit.minimumSize.height) - extra.height());
    const QSize size(int(fit.frame.width) - extra.width(), int(fit.frame.height) - extra.height());
    if (size != window->size()) window->resize(size);
    // Moved only when it must: a window whose frame is not known yet would otherwise be moved
    // by the frame's height each time.
    const QPoint place(int(fit.frame.x), int(fit.frame.y));
    if (QGuiApplication::platformName() != QStringLiteral("wayland") && place != frame.topLeft())
        window->move(place);
}

QLabel* JourneyStyle::label(const QString& text, int pixels, bool semibold, bool secondary,
                           QWidget* parent) {
    auto* view = new QLabel(text, parent);
    view->setTextFormat(Qt::PlainText);
    view->setWordWrap(true);
    styleLabel(view, pixels, semibold, secondary);
    return view;
}

void JourneyStyle::styleLabel(QLabel* label, int pixels, bool semibold, bool secondary) {
    auto font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    if (secondary) {
        auto palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
}

QColor JourneyStyle::accentColor(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

double JourneyStyle::contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

void JourneyStyle::accent(QPushButton* button) {
    auto palette = button->palette();
    const auto text = palette.color(QPalette::HighlightedText);
    auto fill = palette.color(QPalette::Highlight);
    // The theme's highlight may be too light behind its own text for a button's label: it is
    // darkened (or lightened, under dark text) until the label reads at 4.5:1.
    const bool darkText = text.lightnessF() < 0.5;
    for (int step = 0; step < 20 && contrast(fill, text) < kAccentContrast; ++step)
        fill = darkText ? fill.lighter(110) : fill.darker(110);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, fill);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    // Disabled, it looks like any other disabled button rather than a faded accent.
    const auto plain = QApplication::palette(button);
    palette.setColor(QPalette::Disabled, QPalette::Button, plain.color(QPalette::Disabled, QPalette::Button));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     plain.color(QPalette::Disabled, QPalette::ButtonText));
    button->setPalette(palette);
    button->setAutoFillBackground(true);
}

} // namespace vaveviv::app
