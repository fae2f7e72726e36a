// ctest-labels: s01 s15
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "plumbing/number_text.hpp"

namespace {

using namespace dz::plumbing;

TEST(NumberText, UnsignedAndSignedDecimals) {
    // One leading plus sign is accepted, but a second sign, a blank on either side, or a minus on
    // the unsigned reader gives nullopt.
    EXPECT_EQ(parse_unsigned_decimal("+42"), 42u);
    // This is 2^64 - 1, the largest value that fits. The list below holds the number one higher,
    // which must give nullopt and not wrap round to 0.
    EXPECT_EQ(parse_unsigned_decimal("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "++1", "-1", " 1", "1 ", "1.0", "18446744073709551616", "0x1"})
        EXPECT_EQ(parse_unsigned_decimal(bad), std::nullopt) << bad;
    // The magnitude 9223372036854775808 fits only on the negative side, so reading it as a
    // positive int64 and negating it afterwards would overflow.
    EXPECT_EQ(parse_signed_decimal("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_signed_decimal("+9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", "-", "9223372036854775808", "-9223372036854775809", "--1", "3.5", "1e3"})
        EXPECT_EQ(parse_signed_decimal(bad), std::nullopt) << bad;
}

TEST(NumberText, FloatDecimals) {
    EXPECT_EQ(parse_float_decimal("+1.5"), 1.5);
    EXPECT_EQ(parse_float_decimal(".5"), 0.5);
    EXPECT_EQ(parse_float_decimal("2.5e1"), 25.0);
    // A number out of range is not a parse failure: too large gives an infinity with the text's
    // sign, too small gives 0.0. Only malformed text gives nullopt.
    EXPECT_EQ(parse_float_decimal("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float_decimal("-1e999"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_float_decimal("1e-999"), 0.0);
    EXPECT_TRUE(std::isinf(*parse_float_decimal("INF")));
    // NaN is unequal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(*parse_float_decimal("NaN")));
    for (const char* bad : {"", "+", "+-1", "abc", "1.5x", " 1", "nan(1)", "0x10"})
        EXPECT_EQ(parse_float_decimal(bad), std::nullopt) << bad;
}

TEST(NumberText, RoundingAndSaturation) {
    EXPECT_EQ(round_to_i32(0.5), 1);
    // Halves round away from zero. Rounding to even would give 0 for 0.5 and -2 for -2.5.
    EXPECT_EQ(round_to_i32(-2.5), -3);
    EXPECT_EQ(round_to_i32(0.432), 0);
    EXPECT_EQ(round_to_i32(1e12), INT32_MAX);
    EXPECT_EQ(round_to_i32(-1e12), INT32_MIN);
    // Casting NaN or 1e12 straight to int32 is undefined in C++, so these inputs need an answer
    // before any cast.
    EXPECT_EQ(round_to_i32(std::nan("")), 0);
    EXPECT_EQ(saturating_add_i32(INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(saturating_add_i32(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(saturating_add_i32(2, 3), 5);
}

} // namespace
