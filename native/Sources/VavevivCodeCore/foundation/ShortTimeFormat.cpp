/*
 * Builds a formatter with no date style and a short time style, and scales seconds to the
 * milliseconds it is called with, so 90 becomes 90,000.
 */
#include "VavevivCodeCore/foundation/ShortTimeFormat.hpp"

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"

namespace vaveviv::core {

ShortTimeFormatter makeShortTimeFormatter(std::string_view localeName, std::string_view timeZone) {
    auto format = makeDateTimeFormatter(DateTimeStyle::none, DateTimeStyle::shortStyle,
                                        localeName, timeZone);
    return [format = std::move(format)](double secondsSinceEpoch) {
        return format(secondsSinceEpoch * 1000.0);
    };
}

} // namespace vaveviv::core
