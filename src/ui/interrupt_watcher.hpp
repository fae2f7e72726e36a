#pragma once
// Turns ctrl-c into the cancellation of the running turn.
//
// The program handles SIGINT only while a turn runs. Starting a watcher installs a handler
// that writes one byte to a self-pipe; the watcher's thread waits on that pipe and cancels
// the turn's token at the first interrupt, then ends. Stopping the watcher (or dropping it)
// puts back the signal disposition found at the start (at the REPL, the handler that gives
// the terminal's modes back before the program ends by the signal). One watcher at a time: the
// handler is process-wide.

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "domain/types/runtime.hpp"
#include "plumbing/result.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::ui {

class InterruptWatcher {
public:
    // Installs the handler and starts the thread. Fails when the pipes or the handler
    // cannot be set up (the turn can then not be interrupted) or another watcher runs.
    static Result<std::unique_ptr<InterruptWatcher>> start(domain::types::CancellationToken token);

    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;
    ~InterruptWatcher();

    // Restores the previous SIGINT disposition and ends the thread; later calls do nothing.
    void stop();
    // Whether an interrupt arrived and the token was cancelled.
    bool interrupted() const { return interrupted_.load(); }

private:
    InterruptWatcher() = default;
    void watch();

    domain::types::CancellationToken token_;
    plumbing::UniqueFd signal_read_;
    plumbing::UniqueFd signal_write_;
    plumbing::UniqueFd stop_read_;
    plumbing::UniqueFd stop_write_;
    std::atomic<bool> interrupted_{false};
    struct sigaction previous_ {};
    bool stopped_ = false;
    std::thread thread_;
};

} // namespace dz::ui
