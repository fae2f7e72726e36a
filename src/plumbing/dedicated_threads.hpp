#pragma once
// Threads for work that waits on other work. The tool scheduler's dispatches wait for file
// jobs on the shared task pool, for a person's approval, or for another dispatch's run of the
// same call; on the task pool such waiters could take every thread while the work they wait
// for sits in the queue behind them. Here every task starts at once: on a thread that is
// idle, or on a new one. Idle threads linger a little for reuse and then end.
//
// Like the task pool, the threads are never joined: a task still running at process exit
// must not hold the process open, so whatever a task uses is held by shared ownership.

#include <cstddef>
#include <functional>

namespace dz::plumbing {

// Runs `task` on a thread of its own, now. An exception escaping it is reported to the
// diagnostic sink and goes no further.
void run_on_dedicated_thread(std::function<void()> task);

// Threads started and not yet ended, idle ones included.
std::size_t dedicated_threads_alive();

} // namespace dz::plumbing
