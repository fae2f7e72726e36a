#pragma once
// The process-wide pool of task threads. Work that a caller may stop waiting for (a token
// refresh, a catalog refresh, a sign-in) runs here; long loops with their own lifetime (the
// worker's reader, listeners) get threads of their own instead.
//
// The pool is made on first use with at least 16 threads, so that a machine with few cores
// does not starve tasks that block. It is never torn down: a task still blocked at process
// exit (a sign-in waiting for the browser) must not hold the process open, so whatever a task
// shares with others has to outlive static destruction too.

#include <cstddef>
#include <functional>

namespace asio {
class thread_pool;
}

namespace dz::plumbing {

inline constexpr std::size_t kMinTaskPoolThreads = 16;

asio::thread_pool& task_pool();
std::size_t task_pool_threads();

// Marks the process as one whose background work runs on the pool, without making it: its
// threads start with the first task, so that a worker answers its first request without
// waiting for them.
void allow_task_pool();

// Whether the pool has been made or allowed. Work that only makes sense inside a running
// engine (a background catalog refresh) is skipped when nothing has set the pool up.
bool task_pool_started();

// Runs `task` on the pool. An exception escaping it is reported to the diagnostic sink and
// goes no further; tasks that report an outcome catch their own (see the callers).
void post_task(std::function<void()> task);

} // namespace dz::plumbing
