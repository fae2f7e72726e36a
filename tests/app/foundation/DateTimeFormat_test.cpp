// ctest-labels: s23
#include <string>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace {

using namespace vaveviv::core;

// Formats fixed instants with an explicit locale and time zone, so the results don't depend on the
// machine's own settings, then measures UTF-8 text in UTF-16 code units.
TEST(DateTimeFormat, StylesFollowTheLocaleAndReachTheYear9999) {
    const double ms = 1700000000000.0; // 2023-11-14 22:13:20 UTC
    const auto mediumShort =
        makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::shortStyle, "en_US", "UTC");
    const auto shortShort = makeDateTimeFormatter(DateTimeStyle::shortStyle,
                                                  DateTimeStyle::shortStyle, "en_US", "UTC");
    const auto fullMedium =
        makeDateTimeFormatter(DateTimeStyle::full, DateTimeStyle::medium, "en_US", "UTC");
    const auto timeOnly =
        makeDateTimeFormatter(DateTimeStyle::none, DateTimeStyle::shortStyle, "en_US", "UTC");
    // rfind with position 0 tests for a prefix. The twelve-hour texts are checked only that far,
    // which leaves the spacing and day-period marker after the time open.
    EXPECT_EQ(mediumShort(ms).rfind("Nov 14, 2023, 10:13", 0), 0U) << mediumShort(ms);
    EXPECT_EQ(shortShort(ms).rfind("11/14/23, 10:13", 0), 0U) << shortShort(ms);
    EXPECT_EQ(fullMedium(ms).rfind("Tuesday, November 14, 2023 at 10:13:20", 0), 0U)
        << fullMedium(ms);
    EXPECT_EQ(timeOnly(ms).rfind("10:13", 0), 0U) << timeOnly(ms);
    // The last second of the year 9999 in UTC, in milliseconds.
    EXPECT_EQ(mediumShort(253402300799000.0).rfind("Dec 31, 9999, 11:59", 0), 0U);
    const auto german =
        makeDateTimeFormatter(DateTimeStyle::medium, DateTimeStyle::shortStyle, "de_DE", "UTC");
    EXPECT_EQ(german(ms), "14.11.2023, 22:13");
}

TEST(TextUtf16, CountsCodeUnits) {
    EXPECT_EQ(utf16Length(""), 0U);
    EXPECT_EQ(utf16Length("abc"), 3U);
    // Five bytes of UTF-8, but one code unit for each character.
    EXPECT_EQ(utf16Length("é…"), 2U);
    EXPECT_EQ(utf16Length("\U0001F44D\U0001F3FD"), 4U); // one character, two surrogate pairs
    // The literal is split because a hex escape would otherwise take the "b" as another digit.
    EXPECT_EQ(utf16Length("a\xff" "b"), 3U); // shown as a replacement character
}

} // namespace
