#pragma once
// Keeps the machine from idle sleep while agent work runs: one hold per owner, taken when the
// owner reports work and given back when the work ends or the object goes away. Failing to get
// the hold is reported through `onFailure` and never stops the work.
//
// The hold itself comes from the system's inhibitor, which the program installs once at start
// (the login manager over D-Bus); without one, acquiring answers none. Tests pass their own
// closures.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vaveviv::core {

// What the user is told when the hold could not be taken. A window says it once: the machine
// does not gain an inhibitor between one turn and the next.
inline constexpr std::string_view kIdleSleepUnavailableNotice =
    "The system could not prevent idle sleep while ZIVI is working.";

// The system facility behind the default closures.
class IdleSleepInhibitor {
public:
    virtual ~IdleSleepInhibitor() = default;
    // A new hold, or none when the system refused or is not there.
    virtual std::optional<std::uint32_t> acquire() = 0;
    virtual void release(std::uint32_t identifier) = 0;
};

// Installs the inhibitor that default-made assertions use from now on; null removes it.
void setSystemIdleSleepInhibitor(std::shared_ptr<IdleSleepInhibitor> inhibitor);
std::shared_ptr<IdleSleepInhibitor> systemIdleSleepInhibitor();

class RunSleepAssertion {
public:
    using Acquire = std::function<std::optional<std::uint32_t>()>;
    using Release = std::function<void(std::uint32_t)>;

    // The system's inhibitor as installed when the hold is taken.
    RunSleepAssertion();
    RunSleepAssertion(Acquire acquire, Release release);
    // Gives back a hold still taken.
    ~RunSleepAssertion();
    RunSleepAssertion(const RunSleepAssertion&) = delete;
    RunSleepAssertion& operator=(const RunSleepAssertion&) = delete;

    // Takes the hold when there is work and none is held (calling onFailure when the system
    // refuses; the next call with work tries again); gives it back when there is no work.
    void update(bool hasWork);
    bool held() const { return assertion_.has_value(); }
    std::optional<std::uint32_t> assertion() const { return assertion_; }

    std::function<void()> onFailure;

private:
    Acquire acquire_;
    Release release_;
    std::optional<std::uint32_t> assertion_;
};

} // namespace vaveviv::core
