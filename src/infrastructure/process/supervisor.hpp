#pragma once
// Seeing a started child through to its end: both output pipes drained into capped
// buffers, the exit, the turn's cancellation and a deadline waited for in one poll on the
// calling thread, and the whole process group stopped when the run must end early.
//
// The calling thread blocks; it holds no lock of the caller's. Cancellation reaches the
// poll through an eventfd that the token's callback writes, so a cancel wakes the wait at
// once instead of at the next tick.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "domain/types/runtime.hpp"
#include "infrastructure/process/child_process.hpp"

namespace dz::infrastructure::process {

enum class OutputStream : std::uint8_t { Stdout, Stderr };

struct SupervisionSettings {
    // The wait for the exit ends this long after supervision starts.
    std::chrono::milliseconds timeout{30'000};
    // Cancels the run; none means only the exit and the deadline end it.
    const domain::types::CancellationToken* token = nullptr;
    // Bytes kept per stream: the head of the stream survives, the rest is read and dropped
    // so that the child never blocks on a full pipe.
    std::size_t keep_bytes_per_stream = 4 * 1024 * 1024;
    // Size of one read from a pipe.
    std::size_t read_chunk_bytes = 8192;
    // After an exit or a timeout, how long the pipes may still be read: a background
    // process that keeps them open must not hold up the result.
    std::chrono::milliseconds drain_after_end{250};
    // When the child ends by itself, also stop what it left running in its process group
    // (SIGTERM, then SIGKILL) before the pipes are drained. Otherwise such processes are
    // left running and reaped once they end.
    bool stop_group_after_exit = false;
    // Optional: sees every chunk as it is read, before the cap is applied.
    std::function<void(OutputStream, std::string_view)> on_output;
};

enum class SupervisionEnd : std::uint8_t {
    // The child ended by itself; `wait_status` holds its raw status.
    Exited,
    // The deadline passed; the group was stopped and the child reaped.
    TimedOut,
    // The token fired; the group was stopped and the child reaped.
    Cancelled,
    // Waiting for the child failed; the group was stopped. `failure` holds the system text.
    WaitFailed,
};

struct Supervision {
    SupervisionEnd end = SupervisionEnd::Exited;
    int wait_status = 0;
    std::string failure;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Runs the child to one of the four ends. A ProcessGroupGuard is armed for the child's
// group for as long as this call runs. Pipes the child does not have are skipped; the
// child's stdin pipe, if any, is closed first (nothing is written to it here).
Supervision supervise(ChildProcess& child, const SupervisionSettings& settings);

// Starts a program and supervises it. The error is the spawn failure's system text.
Result<Supervision> run_supervised(const SpawnRequest& request, const SupervisionSettings& settings);

} // namespace dz::infrastructure::process
