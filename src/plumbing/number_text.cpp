/*
 * Turns whole texts into integers or doubles with std::from_chars, and rounds doubles to 32-bit
 * integers. The readers share one shape: deal with a leading sign first, parse, then demand that
 * parsing stopped exactly at the end of the text. They report failure as an empty optional,
 * whereas rounding has no failure result and clamps instead.
 */
#include "plumbing/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "plumbing/ascii_text.hpp"

namespace dz::plumbing {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A second sign, as in "++5", is not a digit and is refused here; an empty text fails in
    // from_chars at the latest.
    if (!all_ascii_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_ascii_digits(text)) return std::nullopt;
    // Read the magnitude unsigned so that -9223372036854775808 fits.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > kMax) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // "-9223372036854775808" has the magnitude kMax + 1, which int64 cannot hold as a positive
    // number, so the minimum is returned directly instead of being cast and negated.
    if (magnitude > kMax + 1) return std::nullopt;
    if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_float_decimal(std::string_view text) {
    // from_chars refuses a leading plus; one is allowed here, but not "+-1" or "++1".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    // "nan(chars)" is a from_chars form only; no plain number holds a parenthesis.
    if (text.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    // from_chars leaves value unmodified when the number is out of range, so the result is built
    // from the text: "1e400" gives infinity and "-1e-400" gives -0.0.
    if (ec == std::errc::result_out_of_range) {
        // Too large is infinite and too small is zero, as a correctly rounded reader gives.
        const bool negative = text.front() == '-';
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

// The limits are compared as doubles before the cast, because casting an out-of-range double is
// undefined. 2.5 gives 3, -2.5 gives -3 and 1e12 gives INT32_MAX.
std::int32_t round_to_i32(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (rounded <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(rounded);
}

} // namespace dz::plumbing
