#include "VavevivCode/workspace/PostureButton.hpp"

#include "VavevivCode/app/BrandAssets.hpp"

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

void PostureButton::present(const std::string& title, const std::string& symbol,
                            const std::string& toolTip, const std::string& accessibility) {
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
