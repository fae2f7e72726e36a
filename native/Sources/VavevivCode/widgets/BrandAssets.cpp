#include "VavevivCode/widgets/BrandAssets.hpp"

#include <QFile>
#include <QPainter>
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

QPixmap tintedSymbol(const QString& name, const QColor& color, int size) {
    QPixmap pixmap = symbolImage(name).pixmap(size, size);
    if (pixmap.isNull()) return pixmap;
    // The symbol's own shape, in the colour: every drawn pixel keeps its coverage.
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

} // namespace vaveviv::app
