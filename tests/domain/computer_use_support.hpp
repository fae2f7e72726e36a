#pragma once
// Shared by the virtual display tests: a display at a fixed time, and its actions run with
// the test failing when one does not end as expected.

#include <string>

#include <nlohmann/json.hpp>

#include "domain/computer_use.hpp"

namespace dz::testing {

// A new display whose clock stands still.
dz::domain::VirtualDisplayState fresh();

// Runs an action that must succeed; its result (null when it failed).
nlohmann::json ok(dz::domain::VirtualDisplayState& d, const nlohmann::json& args);

// Runs an action that must be refused; the refusal's message (empty when it succeeded).
std::string refused(dz::domain::VirtualDisplayState& d, const nlohmann::json& args);

// The newest entry of the display's action ledger.
const nlohmann::json& last_entry(const dz::domain::VirtualDisplayState& d);

} // namespace dz::testing
