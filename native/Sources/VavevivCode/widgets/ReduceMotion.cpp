#include "VavevivCode/widgets/ReduceMotion.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace vaveviv::app {
namespace {

// A portal that does not answer quickly is treated as absent; the panel is waiting on it.
constexpr int kPortalCallTimeoutMs = 250;

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrapped(QVariant value) {
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() &&
                        value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

bool desktopReducesMotion() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.portal.Settings"),
                                               QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const auto reply = bus.call(call, QDBus::Block, kPortalCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const auto value = unwrapped(reply.arguments().constFirst());
    if (value.userType() != QMetaType::Bool) return false;
    return !value.toBool();
}

} // namespace vaveviv::app
