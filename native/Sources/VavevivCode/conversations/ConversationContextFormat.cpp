/*
 * Makes number and timestamp formatters bound to one locale, and passes the default-locale pair on
 * when a context report is built from a reply.
 */
#include "VavevivCode/conversations/ConversationContextFormat.hpp"

#include <QDateTime>

namespace vaveviv::app {

core::GroupedIntegerFormatter ConversationContextFormat::grouped(const QLocale& locale) {
    // Captured by value, so the formatter may outlive the caller's locale.
    return [locale](std::int64_t value) {
        return locale.toString(static_cast<qlonglong>(value)).toStdString();
    };
}

core::DateTimeFormatter ConversationContextFormat::shortDateTime(const QLocale& locale) {
    return [locale](double milliseconds) {
        // The cast drops fractions: 1500.9 becomes 1500 ms.
        const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds));
        return locale.toString(when.toLocalTime(), QLocale::ShortFormat).toStdString();
    };
}

std::optional<core::ConversationContextDetails> ConversationContextFormat::details(
    const core::Json& reply, const std::string& conversation) {
    return core::ConversationContextDetails::make(reply, conversation, shortDateTime(), grouped());
}

} // namespace vaveviv::app
