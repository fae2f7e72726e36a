/*
 * Keeps one install block and runs it when a readiness answer allows. postpone() stores the block
 * and asks at once; a negative answer leaves it stored for a later resume().
 */
#include "VavevivCodeCore/updates/UpdateRestartGate.hpp"

namespace vaveviv::core {

std::shared_ptr<UpdateRestartGate> UpdateRestartGate::create(Readiness readiness,
                                                             std::function<void()> waiting) {
    return std::shared_ptr<UpdateRestartGate>(
        new UpdateRestartGate(std::move(readiness), std::move(waiting)));
}

UpdateRestartGate::UpdateRestartGate(Readiness readiness, std::function<void()> waiting)
    : readiness_(std::move(readiness)), waiting_(std::move(waiting)) {}

void UpdateRestartGate::postpone(std::function<void()> install) {
    if (install_ || !install) return;
    install_ = std::move(install);
    if (changed) changed();
    resume();
}

void UpdateRestartGate::resume() {
    if (!install_ || checking_) return;
    // Set before asking, since readiness may answer within the call.
    checking_ = true;
    std::weak_ptr<UpdateRestartGate> weak = weak_from_this();
    readiness_([weak](bool ready) {
        auto self = weak.lock();
        if (!self) return;
        self->checking_ = false;
        if (!ready) {
            if (self->waiting_) self->waiting_();
            return;
        }
        // The block leaves the gate before it runs, so it cannot run twice, and a failed install
        // leaves nothing held.
        auto install = std::move(self->install_);
        self->install_ = nullptr;
        if (self->changed) self->changed();
        if (install) install();
    });
}

} // namespace vaveviv::core
