/*
 * Turns repeated reports of work into single acquire and release calls, with the held identifier
 * as the state between them.
 */
#include "VavevivCodeCore/RunSleepAssertion.hpp"

namespace vaveviv::core {

RunSleepAssertion::RunSleepAssertion(Acquire acquire, Release release)
    : acquire_(std::move(acquire)), release_(std::move(release)) {}

void RunSleepAssertion::update(bool hasWork) {
    if (hasWork) {
        if (identifier_) return;
        // A refusal leaves nothing held, so the next update with work tries again.
        identifier_ = acquire_ ? acquire_() : std::nullopt;
        if (!identifier_ && onFailure) onFailure();
        return;
    }
    if (!identifier_) return;
    // The identifier is cleared before the callback runs, so an update made from inside it cannot
    // release twice.
    const auto identifier = *identifier_;
    identifier_.reset();
    if (release_) release_(identifier);
}

} // namespace vaveviv::core
