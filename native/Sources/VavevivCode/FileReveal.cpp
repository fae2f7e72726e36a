/*
 * Opens the folder containing a path with the desktop's handler, unless a replacement function is
 * set, which then receives the path unchanged.
 */
#include "FileReveal.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace vaveviv::app {
namespace {

std::function<void(const QString&)>& testRevealer() {
    static std::function<void(const QString&)> revealer;
    return revealer;
}

} // namespace

void revealInFiles(const QString& absolutePath) {
    if (testRevealer()) {
        testRevealer()(absolutePath);
        return;
    }
    // For /a/b.txt this opens /a, not the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath()));
}

void setFileRevealerForTesting(std::function<void(const QString&)> revealer) {
    testRevealer() = std::move(revealer);
}

} // namespace vaveviv::app
