/*
 * Wraps one ICU date format in a callable that turns a time into text. The locale and zone are
 * settled once, when the callable is made, so each later call only formats and converts to UTF-8.
 */
#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace vaveviv::core {

namespace {

icu::DateFormat::EStyle icuStyle(DateTimeStyle style) {
    switch (style) {
    case DateTimeStyle::none: return icu::DateFormat::kNone;
    case DateTimeStyle::shortStyle: return icu::DateFormat::kShort;
    case DateTimeStyle::medium: return icu::DateFormat::kMedium;
    case DateTimeStyle::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

} // namespace

DateTimeFormatter makeDateTimeFormatter(DateTimeStyle date, DateTimeStyle time,
                                        std::string_view localeName, std::string_view timeZone) {
    const icu::Locale locale = localeName.empty()
                                   ? icu::Locale::getDefault()
                                   : icu::Locale::createFromName(std::string(localeName).c_str());
    std::shared_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), locale));
    // The zone is set only when a name was given; otherwise the format keeps ICU's default zone.
    // The name is passed with its length because a string_view need not end in a zero byte.
    if (format && !timeZone.empty()) {
        const auto id = icu::UnicodeString::fromUTF8(
            icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())));
        // The format takes ownership of the new zone object.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(id));
    }
    // Copies of the returned callable share this one format object. If ICU could not create it,
    // every call gives an empty text.
    return [format](double millisecondsSinceEpoch) {
        if (!format) return std::string();
        icu::UnicodeString text;
        format->format(static_cast<UDate>(millisecondsSinceEpoch), text);
        std::string out;
        text.toUTF8String(out);
        return out;
    };
}

} // namespace vaveviv::core
