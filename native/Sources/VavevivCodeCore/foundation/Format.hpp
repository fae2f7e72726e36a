#pragma once
// Number texts of the application. They never depend on the C locale: the program takes its
// locale from the environment, where printf's "%.1f" may write "1,5".

#include <cstdint>
#include <string>
#include <string_view>

namespace vaveviv::core {

// `value` with exactly `fractionDigits` digits after a "." (rounded as printf rounds).
std::string formatFixed(double value, int fractionDigits);

// `value` in plain decimal digits.
std::string formatInteger(std::int64_t value);

// `value` in decimal digits grouped as `localeName` groups them, or as ICU's default locale
// does when it is empty ("1,234" in English, "1.234" in German).
std::string formatGroupedInteger(std::int64_t value, std::string_view localeName = {});

// The application's one byte-count text: "1 byte", "999 bytes", then one decimal in KB, MB, GB
// or TB (powers of 1,000) without a trailing ".0": "1.5 KB", "2 MB".
std::string formatByteCount(std::int64_t bytes);

} // namespace vaveviv::core
