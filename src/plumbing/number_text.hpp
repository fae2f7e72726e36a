#pragma once
// Numbers read from loosely typed text (model-written arguments, query tokens, image
// headers) and rounded back to pixels. Every reader takes the whole text or nothing: a
// trailing character, a blank or an empty text gives none.

#include <cstdint>
#include <optional>
#include <string_view>

namespace dz::plumbing {

// Decimal digits with at most one leading "+"; none past 18446744073709551615.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);
// Decimal digits with at most one leading "+" or "-"; none outside the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);
// A decimal floating-point number: optional sign, digits with an optional point, an optional
// exponent; "inf", "infinity" and "nan" in any letter case count too (callers that need a
// finite value check for it).
std::optional<double> parse_float_decimal(std::string_view text);

// The nearest integer, halves away from zero, saturating at the signed 32-bit limits; NaN 0.
std::int32_t round_to_i32(double value);
// a + b, saturating at the signed 32-bit limits.
constexpr std::int32_t saturating_add_i32(std::int64_t a, std::int64_t b) {
    const std::int64_t sum = a + b;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

} // namespace dz::plumbing
