#pragma once
// Qt reads "&" in a button's or menu item's title as a mnemonic marker: "Model & Provider…"
// would show as "Model _Provider…". Titles written for people pass through here first.

#include <QString>

namespace vaveviv::app {

inline QString literalLabel(QString title) {
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace vaveviv::app
