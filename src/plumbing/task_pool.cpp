/*
 * A function-local static makes the pool, so threads racing for the first use share one. The
 * started flag is kept apart from it and can be set before any pool exists.
 */
#include "plumbing/task_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "plumbing/diagnostics.hpp"
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace dz::plumbing {

std::size_t task_pool_threads() {
    // hardware_concurrency may return 0 when the count is unknown; the minimum covers that too.
    return std::max<std::size_t>(kMinTaskPoolThreads, std::thread::hardware_concurrency());
}

namespace {
std::atomic<bool> g_started{false};
}

asio::thread_pool& task_pool() {
    static auto* pool = [] {
        auto* made = new asio::thread_pool(task_pool_threads());
        g_started.store(true);
        return made;
    }();
    return *pool;
}

void allow_task_pool() { g_started.store(true); }

bool task_pool_started() { return g_started.load(); }

void post_task(std::function<void()> task) {
    asio::post(task_pool(), [task = std::move(task)] { run_reporting_escapes("task pool", task); });
}

} // namespace dz::plumbing
