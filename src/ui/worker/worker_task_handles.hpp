#pragma once
// Join handles of the tasks the worker spawns, and the two ways it spawns them.
//
// Model and lane tasks run on the shared task pool. A turn task waits at the turn gate and
// then for file jobs on the pool, so it runs on a thread of its own instead. Every task
// signals its completion when it ends, however it ends; the worker's end sequence waits for
// the list under one deadline and leaves tasks that are still running behind.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dz::ui::worker {

class TaskCompletion {
public:
    void finish();
    bool finished() const;
    // True when the task finished before the deadline.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool finished_ = false;
};

using TaskHandle = std::shared_ptr<TaskCompletion>;

// Owned by the loop alone (tasks never touch the list), so it needs no lock.
class WorkerTaskHandles {
public:
    void add(TaskHandle handle) { handles_.push_back(std::move(handle)); }
    // Drops the handles of finished tasks, keeping the order of the rest.
    void prune_finished();
    std::size_t size() const { return handles_.size(); }

    // Waits for the tasks in list order under one deadline, then empties the list. True when
    // every task finished in time.
    bool wait_all(std::chrono::steady_clock::duration limit);

private:
    std::vector<TaskHandle> handles_;
};

// Runs `task` on the shared task pool; the handle finishes when it ends or throws.
TaskHandle spawn_pool_task(std::function<void()> task);
// Runs `task` on a thread of its own, started now.
TaskHandle spawn_dedicated_task(std::function<void()> task);

} // namespace dz::ui::worker
