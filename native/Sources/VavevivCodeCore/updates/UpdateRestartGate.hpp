#pragma once
// Holds a verified, staged update's install-and-relaunch block until the application says it
// may restart (no window has work). A false answer tells the user and keeps the block for the
// "Install Downloaded Update…" menu item; at most one readiness question is outstanding. Main
// thread only.

#include <functional>
#include <memory>

namespace vaveviv::core {

class UpdateRestartGate : public std::enable_shared_from_this<UpdateRestartGate> {
public:
    using Readiness = std::function<void(std::function<void(bool ready)> completion)>;

    static std::shared_ptr<UpdateRestartGate> create(Readiness readiness,
                                                     std::function<void()> waiting);

    // Called whenever the gate takes or gives up an install block.
    std::function<void()> changed;

    // Keeps `install` (a second block while one is held is dropped) and asks readiness.
    void postpone(std::function<void()> install);
    // Asks readiness again; nothing without a block or while a question is outstanding.
    void resume();

    bool holdsInstall() const { return static_cast<bool>(install_); }
    bool checking() const { return checking_; }

private:
    UpdateRestartGate(Readiness readiness, std::function<void()> waiting);

    Readiness readiness_;
    std::function<void()> waiting_;
    std::function<void()> install_;
    bool checking_ = false;
};

} // namespace vaveviv::core
