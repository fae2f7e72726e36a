#pragma once
// The clock time of a point in time, as the user's locale writes it in its short style
// without a date ("3:45 PM", "15:45").

#include <functional>
#include <string>
#include <string_view>

namespace vaveviv::core {

// Writes a point in time (seconds since the epoch) as a clock time without a date in the
// user's locale and short style, such as "3:45 PM".
using ShortTimeFormatter = std::function<std::string(double secondsSinceEpoch)>;

// A formatter for `localeName` (an ICU locale id such as "en_US"; empty for the process's
// default locale) in `timeZone` (an IANA id; empty for the system's zone). ICU's formatter is
// made once here and reused for every call; the result is meant for one thread.
ShortTimeFormatter makeShortTimeFormatter(std::string_view localeName,
                                          std::string_view timeZone = {});

} // namespace vaveviv::core
