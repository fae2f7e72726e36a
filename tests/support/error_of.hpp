#pragma once
// Outcomes as text, so a test compares a success and each failure with one EXPECT_EQ.

#include <string>

namespace dz::testing {

// "ok" for a success, otherwise the error as shown ("CODE: message" when it has a code).
std::string error_of(const auto& result) {
    return result ? std::string("ok") : result.error().rendered();
}

} // namespace dz::testing
