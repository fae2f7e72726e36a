/*
 * Starts the desktop's opener for an address, preferring xdg-open from the path and leaving the
 * rest to Qt.
 */
#include "VavevivCode/foundation/DesktopOpen.hpp"

#include <QDesktopServices>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/workspace/WorkspaceTerminalLauncher.hpp"

namespace vaveviv::app {

bool openWithDesktop(const QUrl& url) {
    if (!url.isValid()) return false;
    auto environment = core::processEnvironment();
    // PATH's relative entries are skipped: the current folder never chooses the opener.
    const auto opener = core::WorkspaceTerminalLauncher::findOnPath("xdg-open", environment);
    if (!opener) return QDesktopServices::openUrl(url);
    // The address travels as one fully encoded argument, so a space arrives as %20. The result
    // tells whether the opener started, not whether it could show the address.
    return core::spawnDetached({*opener,
                                {url.toString(QUrl::FullyEncoded).toStdString()},
                                {},
                                std::move(environment)})
        .has_value();
}

} // namespace vaveviv::app
