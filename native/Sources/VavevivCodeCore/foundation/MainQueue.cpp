/*
 * Runs blocks in order on the thread that drains the queue, while other threads may post to it.
 * Posted blocks and timers wait under one mutex; takeOne picks the next one, and it runs after the
 * mutex is released, so a block may itself post, set timers or cancel them. The clock is either
 * the real one or a simulated one that moves only through advanceBy.
 */
#include "VavevivCodeCore/foundation/MainQueue.hpp"

namespace vaveviv::core {

struct MainQueue::Poster::Inbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> posted;
    Block onWake;
};

void MainQueue::Poster::post(Block block) const {
    // The poster holds only a weak reference. Once the queue is gone the block is dropped; until
    // then the locked pointer keeps the mutex alive for the whole call.
    auto inbox = inbox_.lock();
    if (!inbox) return;
    {
        std::lock_guard lock(inbox->mutex);
        inbox->posted.push_back(std::move(block));
        // The wake handler runs with the mutex held, so it must not call back into the queue,
        // which would lock the same mutex again.
        if (inbox->onWake) inbox->onWake();
    }
    inbox->wake.notify_all();
}

MainQueue::Poster MainQueue::poster() const {
    Poster poster;
    poster.inbox_ = inbox_;
    return poster;
}

// The mutex, the condition and the posted list refer to fields of the shared inbox, so posters and
// the queue work on the same ones.
MainQueue::MainQueue(Time time)
    : time_(time), inbox_(std::make_shared<Poster::Inbox>()), mutex_(inbox_->mutex),
      wake_(inbox_->wake), posted_(inbox_->posted) {
    // Simulated time starts far from zero so that "now minus a limit" never underflows.
    simulatedNow_ = TimePoint{} + std::chrono::hours(24);
}

void MainQueue::post(Block block) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(block));
        if (inbox_->onWake) inbox_->onWake();
    }
    wake_.notify_all();
}

MainQueue::TimerId MainQueue::postAt(TimePoint when, Block block) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        // The key is time, then id, so timers due at the same moment run in the order they were
        // set.
        timers_.emplace(std::pair{when, id}, std::move(block));
        timerTimes_.emplace(id, when);
        if (inbox_->onWake) inbox_->onWake();
    }
    wake_.notify_all();
    return id;
}

void MainQueue::cancel(TimerId timer) {
    std::lock_guard lock(mutex_);
    auto found = timerTimes_.find(timer);
    // A timer that has already been taken to run, or was cancelled before, is no longer listed,
    // and cancelling it does nothing.
    if (found == timerTimes_.end()) return;
    timers_.erase(std::pair{found->second, timer});
    timerTimes_.erase(found);
}

MainQueue::TimePoint MainQueue::now() const {
    if (time_ == Time::real) return Clock::now();
    std::lock_guard lock(mutex_);
    return simulatedNow_;
}

bool MainQueue::takeOne(Block& block) {
    std::lock_guard lock(mutex_);
    // Posted blocks go before timers, even overdue ones.
    if (!posted_.empty()) {
        block = std::move(posted_.front());
        posted_.pop_front();
        return true;
    }
    if (timers_.empty()) return false;
    const auto current = time_ == Time::real ? Clock::now() : simulatedNow_;
    auto first = timers_.begin();
    if (first->first.first > current) return false;
    block = std::move(first->second);
    timerTimes_.erase(first->first.second);
    timers_.erase(first);
    return true;
}

std::size_t MainQueue::runPending() {
    std::size_t ran = 0;
    Block block;
    while (takeOne(block)) {
        block();
        // Frees what the block captured before the next one is taken, with the mutex not held.
        // Blocks posted meanwhile run in this same call.
        block = nullptr;
        ++ran;
    }
    return ran;
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The limit is in real time, even when the queue's own clock is simulated.
    const auto giveUp = Clock::now() + limit;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        auto wakeAt = giveUp;
        if (time_ == Time::real && !timers_.empty()) {
            wakeAt = std::min(wakeAt, timers_.begin()->first.first);
        }
        // The list is checked under the same lock the wait releases, so a post made since
        // runPending cannot be missed.
        if (posted_.empty()) wake_.wait_until(lock, wakeAt);
        if (Clock::now() >= giveUp && posted_.empty()) {
            lock.unlock();
            runPending();
            return done();
        }
    }
}

void MainQueue::setWakeHandler(Block wake) {
    std::lock_guard lock(mutex_);
    inbox_->onWake = std::move(wake);
}

std::optional<MainQueue::TimePoint> MainQueue::nextTimer() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

void MainQueue::advanceBy(Duration step) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = simulatedNow_ + step;
    }
    for (;;) {
        runPending();
        std::lock_guard lock(mutex_);
        if (timers_.empty() || timers_.begin()->first.first > target) break;
        // Time moves from timer to timer, so each block sees its own due time as now. With timers
        // at +10 and +20, a step of 15 runs the first at +10 and ends at +15. The max keeps an
        // overdue timer from turning the clock back.
        simulatedNow_ = std::max(simulatedNow_, timers_.begin()->first.first);
    }
    {
        std::lock_guard lock(mutex_);
        simulatedNow_ = target;
    }
    runPending();
}

} // namespace vaveviv::core
