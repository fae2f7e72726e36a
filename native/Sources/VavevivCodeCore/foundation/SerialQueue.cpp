/*
 * Runs blocks one at a time on a thread that sleeps until a block arrives or the queue ends. The
 * queue and its thread each hold the shared State, whose mutex guards the blocks and the ending
 * flag.
 */
#include "VavevivCodeCore/foundation/SerialQueue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vaveviv::core {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    bool ending = false;
    std::thread thread;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_] {
        for (;;) {
            std::function<void()> block;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->ending || !state->blocks.empty(); });
                if (state->ending) return;
                block = std::move(state->blocks.front());
                state->blocks.pop_front();
            }
            // Runs without the lock, so a block can itself call async.
            block();
        }
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
        state_->blocks.clear();
    }
    state_->wake.notify_all();
    // A thread cannot join itself. When detached, it still owns State through its capture, sees
    // `ending` after the current block and returns.
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ending) return;
        state_->blocks.push_back(std::move(block));
    }
    state_->wake.notify_one();
}

} // namespace vaveviv::core
