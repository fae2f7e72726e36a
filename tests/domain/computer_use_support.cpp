/*
 * Builds a display on a constant clock and runs actions on it, turning an unexpected outcome into
 * a test failure that does not abort, so the caller goes on with null or an empty string.
 */
#include "domain/computer_use_support.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace dz::testing {

dz::domain::VirtualDisplayState fresh() {
    return dz::domain::VirtualDisplayState::create([] { return std::uint64_t{1700000000000}; });
}

nlohmann::json ok(dz::domain::VirtualDisplayState& d, const nlohmann::json& args) {
    auto result = d.execute_action(args);
    EXPECT_TRUE(result.has_value()) << args.dump() << ": " << (result ? "" : result.error().message);
    return result ? *result : nlohmann::json();
}

std::string refused(dz::domain::VirtualDisplayState& d, const nlohmann::json& args) {
    auto result = d.execute_action(args);
    EXPECT_FALSE(result.has_value()) << args.dump() << " gave " << (result ? result->dump() : "");
    return result ? std::string() : result.error().message;
}

// The ledger must hold an entry, since back() on an empty container is undefined.
const nlohmann::json& last_entry(const dz::domain::VirtualDisplayState& d) { return d.action_ledger.back(); }

} // namespace dz::testing
