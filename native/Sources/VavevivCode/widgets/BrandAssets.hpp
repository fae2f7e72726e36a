#pragma once
// The application's bundled images: the brand icon and the symbol images, each named after the
// system symbol it stands for. An unknown symbol name gives no image.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vaveviv::app {

// The application icon, loaded once; null when it cannot be read.
const QPixmap& appIcon();
QIcon symbolImage(const QString& name);
// The symbol drawn `size` pixels square in one colour; null for an unknown symbol.
QPixmap tintedSymbol(const QString& name, const QColor& color, int size);

} // namespace vaveviv::app
