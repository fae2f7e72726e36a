/*
 * Writes numbers as text, with std::to_chars for plain digits and ICU for grouped ones. The
 * byte-count text is built from the two plain writers, and the grouped writer falls back to plain
 * digits when ICU gives no format.
 */
#include "VavevivCodeCore/foundation/Format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/numfmt.h>

namespace vaveviv::core {

std::string formatFixed(double value, int fractionDigits) {
    // The largest double has 309 digits before the point, so 400 characters leave room for a sign,
    // the point and up to 89 fraction digits.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, fractionDigits);
    if (result.ec != std::errc{}) return std::string(std::isnan(value) ? "nan" : "inf");
    return std::string(buffer.data(), result.ptr);
}

std::string formatGroupedInteger(std::int64_t value, std::string_view localeName) {
    const icu::Locale locale = localeName.empty()
                                   ? icu::Locale::getDefault()
                                   : icu::Locale::createFromName(std::string(localeName).c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !format) return formatInteger(value);
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string formatInteger(std::int64_t value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string formatByteCount(std::int64_t bytes) {
    constexpr std::int64_t kStep = 1000;
    // Negative counts also end here and are written in plain bytes.
    if (bytes < kStep) return formatInteger(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes) / kStep;
    // The test below works on the rounded text: a "." at index 4 or later means four or more
    // digits before it. 999,960 bytes first read "1000.0", so the value is divided again to
    // 0.99996, reads "1.0" and ends as "1 MB". At TB the loop stops, however large the figure.
    std::string text = formatFixed(value, 1);
    // Move up a unit when the rounded figure reads 1000 or more ("1 MB", not "1000 KB").
    while (unit + 1 < kUnits.size() && text.find('.') >= 4) {
        value /= kStep;
        ++unit;
        text = formatFixed(value, 1);
    }
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + " " + std::string(kUnits[unit]);
}

} // namespace vaveviv::core
