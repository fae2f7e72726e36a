#include "VavevivCode/workspace/PostureButton.hpp"

#include <algorithm>

#include <QStyle>
#include <QStyleOptionButton>

#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"
#include "VavevivCodeCore/workspace/window/PostureControl.hpp"

namespace vaveviv::app {

PostureButton::PostureButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("postureButton"));
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(QStringLiteral("Posture: Auto-Review"));
    connect(this, &QPushButton::clicked, this, [this] {
        if (onStep) onStep();
    });
}

QSize PostureButton::sizeHint() const {
    // The push button's own measure (icon, spacing, text, the style's bezel) for each title.
    QStyleOptionButton option;
    initStyleOption(&option);
    const auto metrics = fontMetrics();
    // Every stop has its symbol, so room for it is kept even before the first one is set.
    const int iconWidth = iconSize().width() + 4;
    const int iconHeight = iconSize().height();
    QSize widest;
    for (const auto& stop : core::ExecutionPostureStop::all()) {
        const auto title = QString::fromStdString(core::PostureControl::presentation(stop).title);
        const auto text = metrics.size(Qt::TextShowMnemonic, title);
        const QSize content(iconWidth + text.width(), std::max(iconHeight, text.height()));
        widest = widest.expandedTo(
            style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this));
    }
    return widest;
}

void PostureButton::present(const core::PostureControlPresentation& posture) {
    const auto& [title, symbol, toolTip, accessibility] = posture;
    // "&" would mark a mnemonic; the title is shown as written.
    const auto text = QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (this->text() != text) setText(text);
    if (symbol != symbol_) {
        symbol_ = symbol;
        setIcon(symbolImage(QString::fromStdString(symbol)));
    }
    const auto tip =
        toolTip.empty() ? QString() : Qt::convertFromPlainText(QString::fromStdString(toolTip));
    if (this->toolTip() != tip) setToolTip(tip);
    setAccessibleName(QString::fromStdString(accessibility));
}

} // namespace vaveviv::app
