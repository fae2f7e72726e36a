#pragma once
// Engine services for the flight suite's tests: those the program ships, so the tests run the
// scenarios exactly as the flight mode does.

#include "core/engine_services.hpp"
#include "infrastructure/shipped_engine_services.hpp"

namespace dz::testing {

inline core::EngineServices flight_test_services() { return infrastructure::make_shipped_engine_services(); }

} // namespace dz::testing
