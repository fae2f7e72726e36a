/*
 * Keeps the session from counting as idle by taking a hold from the login manager or, failing
 * that, from the screen saver. acquire() files the hold under a number that release() later trades
 * in, and the destructor ends whatever is left. lock_ guards holds_ and next_; acquire() and
 * release() make their bus calls outside it.
 */
#include "VavevivCode/engine/LoginInhibitor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace vaveviv::app {
namespace {

// Applies to each blocking call, so an acquire() in which both services time out waits about two
// seconds.
constexpr int kCallTimeoutMs = 1000;
const QString kWho = QStringLiteral("VAVEVIV-VEZE");
const QString kWhy = QStringLiteral("ZIVI agent work");

QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

} // namespace

LoginInhibitor::~LoginInhibitor() {
    std::lock_guard guard(lock_);
    for (const auto& [identifier, hold] : holds_) end(hold);
}

std::optional<LoginInhibitor::Hold> LoginInhibitor::inhibitLogin() {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return std::nullopt;
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << kWho << kWhy << QStringLiteral("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) return std::nullopt;
    // The reply's descriptor closes with the reply; the lock lasts while our copy is open.
    const int descriptor = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return std::nullopt;
    return Hold{descriptor, std::nullopt};
}

std::optional<LoginInhibitor::Hold> LoginInhibitor::inhibitScreenSaver() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    auto call = screenSaverCall(QStringLiteral("Inhibit"));
    call << kWho << kWhy;
    QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) return std::nullopt;
    return Hold{-1, reply.value()};
}

// Tests whether a cookie is present, not its value, so a cookie of 0 is still given back. NoBlock
// sends the request without waiting for an answer.
void LoginInhibitor::end(const Hold& hold) {
    if (hold.descriptor >= 0) ::close(hold.descriptor);
    if (hold.cookie) {
        auto call = screenSaverCall(QStringLiteral("UnInhibit"));
        call << *hold.cookie;
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }
}

// The hold is obtained before lock_ is taken, so a slow bus does not stall release() or
// heldCount() on another thread.
std::optional<std::uint32_t> LoginInhibitor::acquire() {
    auto hold = inhibitLogin();
    if (!hold) hold = inhibitScreenSaver();
    if (!hold) return std::nullopt;
    std::lock_guard guard(lock_);
    const auto identifier = next_++;
    holds_[identifier] = *hold;
    return identifier;
}

void LoginInhibitor::release(std::uint32_t identifier) {
    std::optional<Hold> hold;
    {
        std::lock_guard guard(lock_);
        auto found = holds_.find(identifier);
        // An unknown or already released identifier is ignored. Erasing under the lock lets just
        // one caller end a hold, so its descriptor number is not closed twice.
        if (found == holds_.end()) return;
        hold = found->second;
        holds_.erase(found);
    }
    end(*hold);
}

std::size_t LoginInhibitor::heldCount() const {
    std::lock_guard guard(lock_);
    return holds_.size();
}

} // namespace vaveviv::app
