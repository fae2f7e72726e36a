#pragma once
// The application's one way to write a point in time for a person: ICU's date and time styles
// for a locale and a time zone. A formatter is made once and reused for every call; the
// result is meant for one thread. Tests pin the locale and the zone ("en_US", "UTC").

#include <functional>
#include <string>
#include <string_view>

namespace vaveviv::core {

// ICU's styles; `none` leaves the date or the time out.
enum class DateTimeStyle { none, shortStyle, medium, full };

// Milliseconds since 1970-01-01 UTC to text. Milliseconds as a double reach the year 9999,
// which a nanosecond clock cannot.
using DateTimeFormatter = std::function<std::string(double millisecondsSinceEpoch)>;

// `localeName` is an ICU locale id ("en_US"; empty for the process's default locale),
// `timeZone` an IANA id (empty for the system's zone).
DateTimeFormatter makeDateTimeFormatter(DateTimeStyle date, DateTimeStyle time,
                                        std::string_view localeName = {},
                                        std::string_view timeZone = {});

} // namespace vaveviv::core
