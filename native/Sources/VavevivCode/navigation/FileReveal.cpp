// Asks the desktop's file manager to show the item (org.freedesktop.FileManager1.ShowItems on
// the session bus); where no file manager answers, the item's folder opens instead. The call is
// asynchronous, so a file manager that is slow to start never holds up the window.
#include "VavevivCode/navigation/FileReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

#include "VavevivCode/foundation/DesktopOpen.hpp"

namespace vaveviv::app {
namespace {

std::function<void(const QString&)>& testRevealer() {
    static std::function<void(const QString&)> revealer;
    return revealer;
}

void openParentFolder(const QString& absolutePath) {
    openWithDesktop(QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath()));
}

} // namespace

void revealInFiles(const QString& absolutePath) {
    if (testRevealer()) {
        testRevealer()(absolutePath);
        return;
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolder(absolutePath);
        return;
    }
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("/org/freedesktop/FileManager1"),
                                                  QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("ShowItems"));
    message << QStringList{QUrl::fromLocalFile(absolutePath).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [absolutePath](QDBusPendingCallWatcher* call) {
                         if (call->isError()) openParentFolder(absolutePath);
                         call->deleteLater();
                     });
}

void setFileRevealerForTesting(std::function<void(const QString&)> revealer) {
    testRevealer() = std::move(revealer);
}

} // namespace vaveviv::app
