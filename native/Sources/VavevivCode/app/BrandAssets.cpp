#include "VavevivCode/app/BrandAssets.hpp"

#include <QFile>
#include <QHash>

namespace vaveviv::app {

const QPixmap& appIcon() {
    static const QPixmap icon(QStringLiteral(":/Brand/AppIcon.png"));
    return icon;
}

QIcon symbolImage(const QString& name) {
    // An icon made from an SVG file parses the file there and then, and the windows ask for the
    // same few symbols many times while they are built: each is made once and shared (icons
    // are made on the main thread only).
    static QHash<QString, QIcon> made;
    if (const auto found = made.constFind(name); found != made.cend()) return *found;
    const auto path = QStringLiteral(":/Symbols/") + name + QStringLiteral(".svg");
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::exists(path)) return {};
    return *made.insert(name, QIcon(path));
}

} // namespace vaveviv::app
