#pragma once
// Keeps the machine from idle sleep while agent work runs. The operations that take and give
// back the system's assertion are passed in; until the platform one lands, callers pass their
// own (tests pass recording fakes).

#include <cstdint>
#include <functional>
#include <optional>

namespace vaveviv::core {

class RunSleepAssertion {
public:
    using Acquire = std::function<std::optional<std::uint32_t>()>;
    using Release = std::function<void(std::uint32_t)>;

    RunSleepAssertion(Acquire acquire, Release release);

    // Takes the assertion when there is work and none is held (calling onFailure when the
    // system refuses); gives it back when there is no work. Never fails.
    void update(bool hasWork);
    bool held() const { return identifier_.has_value(); }

    std::function<void()> onFailure;

private:
    Acquire acquire_;
    Release release_;
    std::optional<std::uint32_t> identifier_;
};

} // namespace vaveviv::core
