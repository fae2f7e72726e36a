#pragma once
// The application's main queue: everything a window or a runtime client decides runs here, one
// block at a time, in the order it was posted. Background threads only post. Delayed posts
// run on the queue's monotonic clock and can be cancelled. A queue on virtual time moves its
// clock only when told to, so tests step through minutes of deadlines without waiting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vaveviv::core {

class MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using Block = std::function<void()>;
    using TimerId = std::uint64_t;

    enum class Time { real, simulated };

    // What background threads keep: posting through it after the queue is gone does nothing,
    // so a thread that outlives its window (an engine reaped late) never touches freed memory.
    class Poster {
    public:
        void post(Block block) const;

    private:
        friend class MainQueue;
        struct Inbox;
        std::weak_ptr<Inbox> inbox_;
    };

    explicit MainQueue(Time time = Time::real);
    Poster poster() const;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread.
    void post(Block block);
    TimerId postAt(TimePoint when, Block block);
    void cancel(TimerId timer);
    TimePoint now() const;

    // The thread that owns the queue. Runs every posted block and every timer that is due,
    // including what those blocks post; returns how many blocks ran.
    std::size_t runPending();

    // Runs blocks as they arrive until `done` holds or `limit` of real time has passed.
    // Simulated time does not move here. Returns whether `done` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Simulated time only: moves the clock forward, running each timer at its own time.
    void advanceBy(Duration step);

    // For an event loop that drives the queue: `wake` is called, from whichever thread posted,
    // after every post and every new timer (under the queue's lock, so it must only schedule
    // work, never run blocks). An empty function removes it.
    void setWakeHandler(Block wake);
    // When the earliest timer is due; none without timers.
    std::optional<TimePoint> nextTimer() const;

private:
    bool takeOne(Block& block);

    Time time_;
    std::shared_ptr<Poster::Inbox> inbox_;
    std::mutex& mutex_;
    std::condition_variable& wake_;
    std::deque<Block>& posted_;
    // Timers in (time, id) order, so equal times run in the order they were set.
    std::map<std::pair<TimePoint, TimerId>, Block> timers_;
    std::map<TimerId, TimePoint> timerTimes_;
    TimerId nextTimer_ = 1;
    TimePoint simulatedNow_{};
};

} // namespace vaveviv::core
