/*
 * Admits or refuses turns by counting them and their prompt bytes under one mutex. A successful
 * try_acquire adds both to the counters and returns a permit that remembers its byte count, and
 * releasing the permit subtracts the same amounts.
 */
#include "core/request_queue.hpp"

#include <fmt/format.h>

#include "core/error_codes.hpp"
#include "plumbing/saturating.hpp"

namespace dz::core {

using plumbing::saturating_add;
using plumbing::saturating_sub;

std::shared_ptr<RuntimeRequestQueue> RuntimeRequestQueue::create() {
    return std::shared_ptr<RuntimeRequestQueue>(new RuntimeRequestQueue());
}

Result<QueuePermit> RuntimeRequestQueue::try_acquire(std::uint64_t bytes) {
    std::lock_guard lock(state_->mutex);
    QueueSnapshot& q = state_->counters;
    if (bytes > q.max_request_bytes) {
        return std::unexpected(Error::coded(
            "RUNTIME_REQUEST_TOO_LARGE",
            fmt::format("prompt is {} bytes (max {} bytes)", bytes, q.max_request_bytes)));
    }
    // Saturation keeps a huge sum from wrapping below the limit. With the default limits, eight
    // prompts of 1,048,576 bytes fill the byte budget, so a ninth of one byte is refused with only
    // 8 pending.
    const std::uint64_t total = saturating_add(q.queued_bytes, bytes);
    if (q.pending < q.max_pending && total <= q.max_queued_bytes) {
        q.busy = true;
        q.pending += 1;
        q.queued_bytes = total;
        return QueuePermit(state_, bytes);
    }
    return std::unexpected(
        Error::coded(std::string(error_codes::kRuntimeQueueFull), fmt::format("{} pending requests ({} bytes queued)",
                                                       q.pending, q.queued_bytes)));
}

QueueSnapshot RuntimeRequestQueue::snapshot() const {
    std::lock_guard lock(state_->mutex);
    return state_->counters;
}

QueuePermit& QueuePermit::operator=(QueuePermit&& other) noexcept {
    if (this != &other) {
        // The slot held so far is given back before the other's is taken over; on self-assignment
        // this would lose the permit's own slot.
        release();
        state_ = std::move(other.state_);
        bytes_ = other.bytes_;
    }
    return *this;
}

void QueuePermit::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        QueueSnapshot& q = state_->counters;
        const bool was_last = q.pending < 2;
        q.pending = saturating_sub(q.pending, 1);
        q.queued_bytes = saturating_sub(q.queued_bytes, bytes_);
        if (was_last) q.busy = false;
    }
    // Dropped after the lock's scope ends: this may be the last reference, and the mutex must not
    // be destroyed while locked.
    state_.reset();
}

} // namespace dz::core
