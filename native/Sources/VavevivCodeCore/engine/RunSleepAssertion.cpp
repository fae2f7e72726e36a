/*
 * Holds one process-wide inhibitor behind a mutex and turns the work state of a run into at most
 * one hold per assertion object. The default closures look the inhibitor up at each call, so one
 * installed later also serves assertions made earlier. The lookup returns its own shared pointer,
 * which keeps the inhibitor alive while acquire or release runs outside the lock.
 */
#include "VavevivCodeCore/engine/RunSleepAssertion.hpp"

#include <mutex>

namespace vaveviv::core {
namespace {

std::mutex& inhibitorLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IdleSleepInhibitor>& installedInhibitor() {
    static std::shared_ptr<IdleSleepInhibitor> inhibitor;
    return inhibitor;
}

} // namespace

void setSystemIdleSleepInhibitor(std::shared_ptr<IdleSleepInhibitor> inhibitor) {
    std::lock_guard guard(inhibitorLock());
    installedInhibitor() = std::move(inhibitor);
}

std::shared_ptr<IdleSleepInhibitor> systemIdleSleepInhibitor() {
    std::lock_guard guard(inhibitorLock());
    return installedInhibitor();
}

RunSleepAssertion::RunSleepAssertion()
    : RunSleepAssertion(
          []() -> std::optional<std::uint32_t> {
              auto inhibitor = systemIdleSleepInhibitor();
              return inhibitor ? inhibitor->acquire() : std::nullopt;
          },
          [](std::uint32_t identifier) {
              if (auto inhibitor = systemIdleSleepInhibitor()) inhibitor->release(identifier);
          }) {}

RunSleepAssertion::RunSleepAssertion(Acquire acquire, Release release)
    : acquire_(std::move(acquire)), release_(std::move(release)) {}

RunSleepAssertion::~RunSleepAssertion() { update(false); }

void RunSleepAssertion::update(bool hasWork) {
    if (hasWork) {
        if (assertion_) return;
        assertion_ = acquire_ ? acquire_() : std::nullopt;
        if (!assertion_ && onFailure) onFailure();
        return;
    }
    if (!assertion_) return;
    const auto identifier = *assertion_;
    // Cleared before the release closure runs, so a call back into update() from there finds no
    // hold and cannot release twice.
    assertion_.reset();
    if (release_) release_(identifier);
}

} // namespace vaveviv::core
