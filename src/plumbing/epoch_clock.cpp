#include "plumbing/epoch_clock.hpp"

namespace dz::plumbing {

std::uint64_t epoch_ms_of(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    // Whole seconds times 1000 plus the sub-second part in whole milliseconds, so the
    // result never rounds up into the next millisecond.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return static_cast<std::uint64_t>(seconds.count()) * 1000u +
           static_cast<std::uint64_t>(nanos.count()) / 1'000'000u;
}

std::uint64_t now_epoch_ms() { return epoch_ms_of(std::chrono::system_clock::now()); }

} // namespace dz::plumbing
