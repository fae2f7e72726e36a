/*
 * Waits for a child's exit, its output, a cancel and a deadline in one poll loop, then finishes
 * the run according to which of them ended it. The pump appends straight into the result's two
 * strings, in that loop and in the later drain, so each text stays in read order. The loop settles
 * the end and, for a normal exit, also reaps the child. The switch after it deals with the process
 * group, disarms the guard and closes the pipes.
 */
#include "infrastructure/process/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "infrastructure/process/process_group.hpp"
#include "plumbing/os_error.hpp"

namespace dz::infrastructure::process {

namespace {

using Clock = std::chrono::steady_clock;
using domain::types::ScopedCancelCallback;
using plumbing::UniqueFd;

// Without an eventfd (descriptor limit reached) the token is polled at this interval.
constexpr std::chrono::milliseconds kCancelPollTick{10};
// Reads per stream per wake-up, so one chatty stream cannot starve the other or the exit.
constexpr int kReadsPerWake = 16;

struct Capture {
    // Borrowed, like `buffer`: the child and the result must outlive the pump. An empty descriptor
    // marks a stream that has ended or was never piped.
    UniqueFd* fd;
    std::string* buffer;
    OutputStream stream;
};

// Rounds up, so 0.4 ms left gives 1 and not 0, which would spin until the deadline. With five
// minutes left it gives 60000; the loop in `supervise` then wakes with nothing ready and polls
// again.
int poll_timeout_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

class OutputPump {
public:
    // A chunk size of 0 is replaced, because a read of zero bytes returns 0 and `pump` would take
    // that for end of file.
    OutputPump(ChildProcess& child, Supervision& result, const SupervisionSettings& settings)
        : settings_(settings), chunk_(settings.read_chunk_bytes == 0 ? 8192 : settings.read_chunk_bytes) {
        captures_[0] = {&child.stdout_pipe(), &result.stdout_bytes, OutputStream::Stdout};
        captures_[1] = {&child.stderr_pipe(), &result.stderr_bytes, OutputStream::Stderr};
        for (auto& capture : captures_) {
            if (!*capture.fd) continue;
            int flags = ::fcntl(capture.fd->get(), F_GETFL);
            // `pump` reads repeatedly after one wake-up; on a blocking pipe the read after the
            // last byte would hang and hold up the cancel and the deadline.
            if (flags >= 0) ::fcntl(capture.fd->get(), F_SETFL, flags | O_NONBLOCK);
        }
    }

    bool any_open() const { return *captures_[0].fd || *captures_[1].fd; }

    // Adds the open pipes to a poll list; returns how many were added.
    void add_to(std::vector<pollfd>& fds, std::vector<Capture*>& owners) {
        for (auto& capture : captures_) {
            if (!*capture.fd) continue;
            fds.push_back({capture.fd->get(), POLLIN, 0});
            owners.push_back(&capture);
        }
    }

    // Reads what the pipe holds now; closes it at end of file or on a read error (the
    // capture then ends with what it holds).
    void pump(Capture& capture) {
        for (int i = 0; i < kReadsPerWake && *capture.fd; ++i) {
            ssize_t n = ::read(capture.fd->get(), chunk_.data(), chunk_.size());
            if (n > 0) {
                std::string_view data(chunk_.data(), static_cast<std::size_t>(n));
                if (settings_.on_output) settings_.on_output(capture.stream, data);
                // With a cap of 10 and 8 bytes held, a chunk of 5 has room 2: two bytes are kept
                // and three dropped. Once the buffer is full the room is 0 and reading goes on.
                std::size_t room = settings_.keep_bytes_per_stream > capture.buffer->size()
                                       ? settings_.keep_bytes_per_stream - capture.buffer->size()
                                       : 0;
                capture.buffer->append(data.substr(0, std::min(room, data.size())));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Empty for now, but a writer still holds the other end, so the pipe stays open for
            // the next poll.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            capture.fd->reset();
        }
    }

    // Reads until both pipes are closed or the deadline passes, then closes them.
    void drain_until(Clock::time_point deadline) {
        std::vector<pollfd> fds;
        std::vector<Capture*> owners;
        while (any_open()) {
            fds.clear();
            owners.clear();
            add_to(fds, owners);
            int rc = ::poll(fds.data(), fds.size(), poll_timeout_ms(deadline));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) break;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // Tests for any event, since a hang-up may come without POLLIN; the read then
                // returns 0 and closes the pipe, which would otherwise wake each poll at once.
                if (fds[i].revents != 0) pump(*owners[i]);
            }
        }
        close_all();
    }

    void close_all() {
        for (auto& capture : captures_) capture.fd->reset();
    }

private:
    const SupervisionSettings& settings_;
    std::vector<char> chunk_;
    std::array<Capture, 2> captures_{};
};

// Stops whatever of the run may still be running and reaps it.
void stop_group(ChildProcess& child) {
    auto group = child.process_group();
    if (group) {
        kill_process_group(group);
    } else {
        child.signal(SIGKILL);
    }
    (void)child.wait();
    // Only after `wait`: reaping by group first could take the leader's status away from it.
    if (group) reap_process_group(*group);
}

} // namespace

Supervision supervise(ChildProcess& child, const SupervisionSettings& settings) {
    Supervision result;
    ProcessGroupGuard guard;
    if (auto group = child.process_group()) guard.arm(*group);
    child.stdin_pipe().reset();

    OutputPump pump(child, result, settings);

    // Declared before `on_cancel`, so the callback is gone before the descriptor it writes to is
    // closed, also when an exception leaves the function.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::optional<ScopedCancelCallback> on_cancel;
    if (settings.token != nullptr && wake) {
        on_cancel.emplace(*settings.token, [fd = wake.get()] {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        });
    }
    // The token alone decides; the eventfd only ends the poll, which is why its counter is not
    // read here.
    auto cancelled = [&] { return settings.token != nullptr && settings.token->is_cancelled(); };

    const auto deadline = Clock::now() + settings.timeout;
    std::optional<SupervisionEnd> end;
    std::vector<pollfd> fds;
    std::vector<Capture*> owners;
    while (!end) {
        if (cancelled()) {
            end = SupervisionEnd::Cancelled;
            break;
        }
        fds.clear();
        owners.clear();
        // The pidfd keeps slot 0, which the exit test below relies on; the pipes begin at 2, or at
        // 1 without an eventfd.
        fds.push_back({child.pidfd(), POLLIN, 0});
        if (wake) fds.push_back({wake.get(), POLLIN, 0});
        const std::size_t first_pipe = fds.size();
        pump.add_to(fds, owners);

        int timeout = poll_timeout_ms(deadline);
        if (settings.token != nullptr && !wake) timeout = std::min<int>(timeout, kCancelPollTick.count());
        int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            result.failure = plumbing::os_error_text(errno);
            end = SupervisionEnd::WaitFailed;
            break;
        }
        for (std::size_t i = first_pipe; i < fds.size(); ++i) {
            if (fds[i].revents != 0) pump.pump(*owners[i - first_pipe]);
        }
        // A cancel outranks an exit seen in the same wake-up, and an exit outranks the deadline,
        // so a child that ends just in time is not reported as timed out.
        if (cancelled()) {
            end = SupervisionEnd::Cancelled;
        } else if (fds[0].revents != 0) {
            auto status = child.wait();
            if (status) {
                result.wait_status = *status;
                end = SupervisionEnd::Exited;
            } else {
                result.failure = status.error().message;
                end = SupervisionEnd::WaitFailed;
            }
        } else if (Clock::now() >= deadline) {
            end = SupervisionEnd::TimedOut;
        }
    }
    on_cancel.reset();

    result.end = *end;
    switch (*end) {
    case SupervisionEnd::Exited: {
        const auto group = child.process_group();
        // Stopping the rest of the group first also closes the pipe ends it held, so the
        // drain below ends at once instead of at its limit.
        if (settings.stop_group_after_exit && group && process_group_exists(*group)) stop_leaderless_group(*group);
        guard.disarm();
        pump.drain_until(Clock::now() + settings.drain_after_end);
        // Otherwise background processes of the command may still run; they are left
        // running, and reaped once they end.
        if (group && process_group_exists(*group)) note_lingering_group(*group);
        break;
    }
    case SupervisionEnd::TimedOut:
        stop_group(child);
        guard.disarm();
        // Output written before the kill may still sit in the pipes and is kept here, unlike after
        // a cancel, where unread output is discarded.
        pump.drain_until(Clock::now() + settings.drain_after_end);
        break;
    case SupervisionEnd::Cancelled:
    case SupervisionEnd::WaitFailed:
        stop_group(child);
        guard.disarm();
        pump.close_all();
        break;
    }
    return result;
}

Result<Supervision> run_supervised(const SpawnRequest& request, const SupervisionSettings& settings) {
    auto child = DZ_TRY(ChildProcess::spawn(request));
    return supervise(child, settings);
}

} // namespace dz::infrastructure::process
