/*
 * Carries an interrupt from the signal handler to an ordinary thread, which can then cancel the
 * token outside signal context. The handler and the thread share one pipe, named by a process-wide
 * atomic; a second pipe lets stop() wake the thread when no interrupt came.
 */
#include "ui/interrupt_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "plumbing/os_error.hpp"

namespace dz::ui {

namespace {

// The write end of the running watcher's self-pipe, -1 when none runs. The handler may
// only touch async-signal-safe things: this lock-free atomic and write(2).
std::atomic<int> g_signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    // write() may change errno, which the interrupted code might be about to read.
    const int saved_errno = errno;
    const int fd = g_signal_pipe.load();
    if (fd >= 0) {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);  // a full pipe already holds an interrupt
    }
    errno = saved_errno;
}

Result<std::pair<plumbing::UniqueFd, plumbing::UniqueFd>> make_pipe() {
    int fds[2];
    // Non-blocking, so that a full pipe cannot hang the signal handler; close-on-exec, so that
    // programs started meanwhile do not inherit the ends.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected(Error::text("Failed to create a pipe: " + plumbing::last_os_error_text()));
    }
    return std::pair{plumbing::UniqueFd(fds[0]), plumbing::UniqueFd(fds[1])};
}

} // namespace

Result<std::unique_ptr<InterruptWatcher>> InterruptWatcher::start(domain::types::CancellationToken token) {
    std::unique_ptr<InterruptWatcher> watcher(new InterruptWatcher());
    watcher->token_ = std::move(token);
    auto signal_pipe = DZ_TRY(make_pipe());
    auto stop_pipe = DZ_TRY(make_pipe());
    watcher->signal_read_ = std::move(signal_pipe.first);
    watcher->signal_write_ = std::move(signal_pipe.second);
    watcher->stop_read_ = std::move(stop_pipe.first);
    watcher->stop_write_ = std::move(stop_pipe.second);

    int expected = -1;
    // The pipe is published before the handler is installed, so the first signal already finds it.
    if (!g_signal_pipe.compare_exchange_strong(expected, watcher->signal_write_.get())) {
        return std::unexpected(Error::text("Another interrupt watcher is running."));
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &watcher->previous_) != 0) {
        g_signal_pipe.store(-1);
        return std::unexpected(Error::text("Failed to install the interrupt handler: " + plumbing::last_os_error_text()));
    }
    watcher->thread_ = std::thread([w = watcher.get()] { w->watch(); });
    return watcher;
}

InterruptWatcher::~InterruptWatcher() { stop(); }

// The old disposition returns before the pipe is withdrawn: the other way round, an interrupt in
// between would reach on_interrupt and be dropped.
void InterruptWatcher::stop() {
    if (stopped_) return;
    stopped_ = true;
    (void)::sigaction(SIGINT, &previous_, nullptr);
    g_signal_pipe.store(-1);
    const char byte = 1;
    (void)!::write(stop_write_.get(), &byte, 1);
    if (thread_.joinable()) thread_.join();
}

void InterruptWatcher::watch() {
    pollfd fds[2] = {{signal_read_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            // poll is not restarted after a signal, even with SA_RESTART.
            if (errno == EINTR) continue;
            return;  // the wait failed: end without cancelling
        }
        if (fds[0].revents & POLLIN) {
            // Set before the cancel, so that code woken by the cancellation already sees
            // interrupted() as true.
            interrupted_.store(true);
            token_.cancel();
            return;  // one interrupt per turn
        }
        if (fds[1].revents != 0) return;
    }
}

} // namespace dz::ui
