#pragma once
// The engine's single admission counter for agent turns. A turn holds a permit for its whole
// run; the queue bounds how many turns are admitted at once, how large one prompt may be and
// how many prompt bytes are admitted in total. It never waits: a request that does not fit is
// refused at once with a text that begins with an upper-case code.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "plumbing/result.hpp"

namespace dz::core {

inline constexpr std::uint64_t kQueueMaxPending = 32;
inline constexpr std::uint64_t kQueueMaxRequestBytes = 1'048'576;
inline constexpr std::uint64_t kQueueMaxQueuedBytes = 8'388'608;

// A copy of the queue's counters and limits, taken under its lock.
struct QueueSnapshot {
    std::uint64_t pending = 0;
    std::uint64_t queued_bytes = 0;
    std::uint64_t max_pending = kQueueMaxPending;
    std::uint64_t max_request_bytes = kQueueMaxRequestBytes;
    std::uint64_t max_queued_bytes = kQueueMaxQueuedBytes;
    bool busy = false;

    bool operator==(const QueueSnapshot&) const = default;
};

class QueuePermit;

// Shared by reference count between the engine and the permits it handed out, so that a
// permit released after the engine is gone still finds its counters.
class RuntimeRequestQueue {
public:
    static std::shared_ptr<RuntimeRequestQueue> create();

    // Admits a turn whose user text is `bytes` UTF-8 bytes long, or refuses with the code
    // RUNTIME_REQUEST_TOO_LARGE or RUNTIME_QUEUE_FULL. The size test comes first, and a
    // refusal changes nothing.
    Result<QueuePermit> try_acquire(std::uint64_t bytes);

    QueueSnapshot snapshot() const;

private:
    struct State {
        mutable std::mutex mutex;
        QueueSnapshot counters;
    };
    friend class QueuePermit;

    RuntimeRequestQueue() : state_(std::make_shared<State>()) {}

    std::shared_ptr<State> state_;
};

// One admitted turn. Moving it hands the slot on; the slot and its bytes are given back
// exactly once, when the last owner drops it, on whichever thread that happens.
class QueuePermit {
public:
    QueuePermit(QueuePermit&& other) noexcept = default;
    QueuePermit& operator=(QueuePermit&& other) noexcept;
    QueuePermit(const QueuePermit&) = delete;
    QueuePermit& operator=(const QueuePermit&) = delete;
    ~QueuePermit() { release(); }

    std::uint64_t bytes() const { return bytes_; }

private:
    friend class RuntimeRequestQueue;
    QueuePermit(std::shared_ptr<RuntimeRequestQueue::State> state, std::uint64_t bytes)
        : state_(std::move(state)), bytes_(bytes) {}
    void release();

    std::shared_ptr<RuntimeRequestQueue::State> state_;
    std::uint64_t bytes_ = 0;
};

} // namespace dz::core
