#pragma once
// The idle-sleep hold on Linux: the login manager's "idle" inhibitor lock over the system bus
// (org.freedesktop.login1.Manager.Inhibit), which lasts while we keep its file descriptor open;
// where there is no login manager, the desktop's screen-saver inhibition on the session bus.
// Each call waits at most one second; without either service, acquiring answers none and the
// runtime client shows its notice.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "VavevivCodeCore/engine/RunSleepAssertion.hpp"

namespace vaveviv::app {

class LoginInhibitor : public core::IdleSleepInhibitor {
public:
    LoginInhibitor() = default;
    ~LoginInhibitor() override;

    std::optional<std::uint32_t> acquire() override;
    void release(std::uint32_t identifier) override;

    // The number of holds this object keeps.
    std::size_t heldCount() const;

private:
    struct Hold {
        int descriptor = -1; // the login manager's lock
        std::optional<std::uint32_t> cookie; // the screen saver's
    };
    std::optional<Hold> inhibitLogin();
    std::optional<Hold> inhibitScreenSaver();
    static void end(const Hold& hold);

    mutable std::mutex lock_;
    std::map<std::uint32_t, Hold> holds_;
    std::uint32_t next_ = 1;
};

} // namespace vaveviv::app
