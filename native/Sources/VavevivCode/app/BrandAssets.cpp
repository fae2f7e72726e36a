#include "VavevivCode/app/BrandAssets.hpp"

#include <QFile>

namespace vaveviv::app {

const QPixmap& appIcon() {
    static const QPixmap icon(QStringLiteral(":/Brand/AppIcon.png"));
    return icon;
}

QIcon symbolImage(const QString& name) {
    const auto path = QStringLiteral(":/Symbols/") + name + QStringLiteral(".svg");
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(path)) return {};
    return QIcon(path);
}

} // namespace vaveviv::app
