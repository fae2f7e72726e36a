#pragma once
// All-or-nothing reads of a report object: every key is required, a wrong type, a missing key
// or a null fails the whole object. Reads after a failure return defaults, so a decoder reads
// every field in a row and asks `ok()` once at the end.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// The latest time a report may name, 9999-12-31 23:59:59 UTC, in milliseconds since 1970.
inline constexpr double kLatestReportTimeMs = 253402300799000.0;

// A report time: finite, not negative and not past the year 9999.
inline bool isReportTime(double milliseconds) {
    return std::isfinite(milliseconds) && milliseconds >= 0 && milliseconds <= kLatestReportTimeMs;
}

class StrictFields {
public:
    explicit StrictFields(const Json& object);

    bool ok() const { return ok_; }

    std::string text(std::string_view key);
    std::int64_t integer(std::string_view key);
    double number(std::string_view key);
    bool boolean(std::string_view key);
    std::vector<std::string> texts(std::string_view key);
    // A list whose entries are read by the caller; fails when the value is not a list.
    const Json::array_t& list(std::string_view key);
    // An object the caller reads with a StrictFields of its own.
    const Json& object(std::string_view key);

private:
    const Json* member(std::string_view key);

    const Json& object_;
    bool ok_;
};

} // namespace vaveviv::core
