#pragma once
// The user's locale for the conversation context report: its counts and token numbers grouped
// as QLocale groups them, and its caption's time in QLocale's short date and time formats.

#include <optional>

#include <QLocale>

#include "VavevivCodeCore/conversations/ConversationContextReport.hpp"

namespace vaveviv::app {

struct ConversationContextFormat {
    // `locale` defaults to the user's.
    static core::GroupedIntegerFormatter grouped(const QLocale& locale = QLocale());
    static core::DateTimeFormatter shortDateTime(const QLocale& locale = QLocale());
    // The report of a "context.inspect" reply in the user's locale, or nothing when refused.
    static std::optional<core::ConversationContextDetails> details(const core::Json& reply,
                                                                   const std::string& conversation);
};

} // namespace vaveviv::app
