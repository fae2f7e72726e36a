/*
 * Reads the steady clock as nanoseconds since its own epoch and sleeps until such a reading, with
 * a stop token able to end the sleep early.
 */
#include "VavevivCodeCore/foundation/MonotonicClock.hpp"

#include <condition_variable>
#include <mutex>

namespace vaveviv::core {

MonotonicClock::TimePoint SteadyClock::now() const {
    return std::chrono::duration_cast<TimePoint>(
        std::chrono::steady_clock::now().time_since_epoch());
}

bool SteadyClock::sleepUntil(TimePoint deadline, std::stop_token stop) const {
    // The mutex and condition belong to this call alone, so sleepers on several threads share
    // nothing.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
    // Only a stop request wakes this wait early; the predicate reports it.
    wake.wait_until(lock, stop, until, [] { return false; });
    return now() >= deadline;
}

} // namespace vaveviv::core
