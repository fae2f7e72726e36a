#include "ui/worker/worker_task_handles.hpp"

#include <algorithm>

#include "plumbing/dedicated_threads.hpp"
#include "plumbing/task_pool.hpp"

namespace dz::ui::worker {

void TaskCompletion::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

bool TaskCompletion::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool TaskCompletion::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, deadline, [&] { return finished_; });
}

void WorkerTaskHandles::prune_finished() {
    std::erase_if(handles_, [](const TaskHandle& handle) { return handle->finished(); });
}

bool WorkerTaskHandles::wait_all(std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all = true;
    for (const auto& handle : handles_) {
        if (!handle->wait_until(deadline)) {
            all = false;
            break;
        }
    }
    handles_.clear();
    return all;
}

namespace {

// Finishes the completion however the task leaves.
std::function<void()> finishing(TaskHandle handle, std::function<void()> task) {
    return [handle = std::move(handle), task = std::move(task)] {
        struct Finish {
            TaskCompletion& completion;
            ~Finish() { completion.finish(); }
        } finish{*handle};
        try {
            task();
        } catch (...) {
        }
    };
}

} // namespace

TaskHandle spawn_pool_task(std::function<void()> task) {
    auto handle = std::make_shared<TaskCompletion>();
    plumbing::post_task(finishing(handle, std::move(task)));
    return handle;
}

TaskHandle spawn_dedicated_task(std::function<void()> task) {
    auto handle = std::make_shared<TaskCompletion>();
    plumbing::run_on_dedicated_thread(finishing(handle, std::move(task)));
    return handle;
}

} // namespace dz::ui::worker
