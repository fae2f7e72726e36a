#include "plumbing/task_pool.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace dz::plumbing {

std::size_t task_pool_threads() {
    return std::max<std::size_t>(kMinTaskPoolThreads, std::thread::hardware_concurrency());
}

asio::thread_pool& task_pool() {
    static auto* pool = new asio::thread_pool(task_pool_threads());
    return *pool;
}

void post_task(std::function<void()> task) {
    asio::post(task_pool(), [task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
    });
}

} // namespace dz::plumbing
