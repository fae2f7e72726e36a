#pragma once
// A child process that holds a loopback port, for tests of what may stop it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace dz::testing {

// A child process in a process group of its own that listens on a loopback port (or, with
// `listen` false, only waits) until it is stopped, working in `working_folder` when one is
// given (else in this process's folder). Killed and reaped when the object goes.
class ChildListener {
public:
    explicit ChildListener(bool ignore_sigterm, bool listen = true,
                           const std::optional<std::filesystem::path>& working_folder = std::nullopt);
    ~ChildListener();
    ChildListener(const ChildListener&) = delete;
    ChildListener& operator=(const ChildListener&) = delete;

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    bool still_running();
    // The signal that ended the child (blocks until it has ended).
    int terminating_signal();

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
    int status_ = 0;
};

} // namespace dz::testing
