#pragma once
// Outcomes as text, so a test compares a success and each failure with one EXPECT_EQ.

#include <string>

namespace dz::testing {

// "ok" for a success, otherwise the error's message.
std::string error_of(const auto& result) {
    return result ? std::string("ok") : result.error().message;
}

} // namespace dz::testing
