#pragma once
// Durations on the steady clock in whole milliseconds, for the times the engine reports.

#include <chrono>
#include <cstdint>

namespace dz::plumbing {

// Milliseconds from `started` until now; 0 should the clock read earlier.
inline std::uint64_t millis_since(std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

} // namespace dz::plumbing
