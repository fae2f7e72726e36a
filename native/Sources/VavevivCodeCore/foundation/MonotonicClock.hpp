#pragma once
// A monotonic clock that can be handed in, so that time limits are tested in virtual time. It
// never follows changes of the wall clock: a clock set back or forward must not end or extend
// a time limit.

#include <chrono>
#include <stop_token>

namespace vaveviv::core {

class MonotonicClock {
public:
    using Duration = std::chrono::nanoseconds;
    // Time since an arbitrary, fixed origin.
    using TimePoint = std::chrono::nanoseconds;

    virtual ~MonotonicClock() = default;
    virtual TimePoint now() const = 0;
    // Blocks until `deadline` has come or `stop` is requested, whichever is first. True when
    // the deadline came.
    virtual bool sleepUntil(TimePoint deadline, std::stop_token stop) const = 0;
};

// The system's steady clock.
class SteadyClock final : public MonotonicClock {
public:
    TimePoint now() const override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop) const override;
};

} // namespace vaveviv::core
