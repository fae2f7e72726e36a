#include "plumbing/dedicated_threads.hpp"

#include "plumbing/diagnostics.hpp"
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dz::plumbing {

namespace {

// How long an idle thread waits for more work before it ends.
constexpr auto kLinger = std::chrono::seconds(5);

struct Threads {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> queue;
    std::size_t waiting = 0;
    std::size_t alive = 0;
};

// Made once and never destroyed, so that threads still running at exit find it intact.
Threads& threads() {
    static auto* made = new Threads;
    return *made;
}

void serve(Threads& t) {
    std::unique_lock lock(t.mutex);
    while (true) {
        while (t.queue.empty()) {
            ++t.waiting;
            const bool woken = t.work.wait_for(lock, kLinger, [&] { return !t.queue.empty(); });
            --t.waiting;
            if (!woken) {
                --t.alive;
                return;
            }
        }
        auto task = std::move(t.queue.front());
        t.queue.pop_front();
        lock.unlock();
        run_reporting_escapes("dedicated thread", task);
        task = nullptr; // whatever the task held is released before the thread idles
        lock.lock();
    }
}

} // namespace

void run_on_dedicated_thread(std::function<void()> task) {
    auto& t = threads();
    bool spawn = false;
    {
        std::lock_guard lock(t.mutex);
        t.queue.push_back(std::move(task));
        // Every queued task needs a waiting thread of its own, or a new one.
        spawn = t.queue.size() > t.waiting;
        if (spawn) ++t.alive;
    }
    if (spawn) {
        std::thread([&t] { serve(t); }).detach();
    } else {
        t.work.notify_one();
    }
}

std::size_t dedicated_threads_alive() {
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    return t.alive;
}

} // namespace dz::plumbing
