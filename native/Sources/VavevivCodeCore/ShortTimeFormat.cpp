/*
 * Builds a function that writes a moment as a short time of day in a chosen locale and time zone,
 * both fixed when it is made.
 */
#include "VavevivCodeCore/ShortTimeFormat.hpp"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace vaveviv::core {

WorkspaceModelDiscovery::ShortTimeFormatter makeShortTimeFormatter(std::string_view localeName,
                                                                   std::string_view timeZone) {
    const icu::Locale locale = localeName.empty()
                                   ? icu::Locale::getDefault()
                                   : icu::Locale::createFromName(std::string(localeName).c_str());
    std::shared_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    // The format takes ownership of the new zone, so it is not deleted here. An empty zone name
    // leaves the format's default zone.
    if (format && !timeZone.empty()) {
        const auto id = icu::UnicodeString::fromUTF8(
            icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())));
        format->adoptTimeZone(icu::TimeZone::createTimeZone(id));
    }
    // Copies of the returned function share one format through the pointer; without a format they
    // return an empty string.
    return [format](double secondsSinceEpoch) {
        if (!format) return std::string();
        icu::UnicodeString text;
        // ICU dates count milliseconds, so 1.5 seconds is passed as 1500.
        format->format(static_cast<UDate>(secondsSinceEpoch * 1000.0), text);
        std::string out;
        text.toUTF8String(out);
        return out;
    };
}

} // namespace vaveviv::core
