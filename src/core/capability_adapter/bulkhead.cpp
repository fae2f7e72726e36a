/*
 * Admits work to a lane by counting permits in atomics, without a lock. try_acquire() claims a
 * slot and returns a LanePermit that shares ownership of the bulkhead; resetting or destroying the
 * permit returns the slot through release(). A full lane refuses at once, passing on its capacity
 * and retry hint.
 */
#include "core/capability_adapter/bulkhead.hpp"

#include <algorithm>
#include <cstdlib>

namespace dz::core::capability_adapter {

BulkheadPolicy default_bulkhead_policy(CapabilityLane lane) {
    switch (lane) {
    case CapabilityLane::Control: return {64, 0, 50};
    case CapabilityLane::TurnExecution: return {32, 0, 500};
    case CapabilityLane::WorkspaceIo: return {16, 250, 200};
    case CapabilityLane::ExternalNetwork: return {12, 150, 500};
    case CapabilityLane::Automation: return {8, 200, 300};
    }
    return {64, 0, 50};
}

CapabilityBulkhead::CapabilityBulkhead(Private, CapabilityLane lane, const BulkheadPolicy& policy)
    : lane_(lane), capacity_(std::max<std::size_t>(policy.max_concurrent, 1)),
      queue_wait_ms_(policy.queue_wait_ms),
      retry_after_ms_(std::max(policy.retry_after_ms, kMinRetryAfterMs)) {}

std::shared_ptr<CapabilityBulkhead> CapabilityBulkhead::make(CapabilityLane lane, const BulkheadPolicy& policy) {
    if (policy.max_concurrent > kMaxLanePermits) std::abort();
    // try_acquire() calls shared_from_this(), which needs the object to be owned by a shared_ptr.
    return std::make_shared<CapabilityBulkhead>(Private{}, lane, policy);
}

std::expected<LanePermit, CapabilityAdmissionError> CapabilityBulkhead::try_acquire() {
    // A failed exchange reloads taken, so the capacity test runs again on the fresh count.
    std::size_t taken = taken_.load();
    do {
        if (taken >= capacity_) {
            rejected_.fetch_add(1, std::memory_order_relaxed);
            return std::unexpected(CapabilityAdmissionError::saturated(lane_, capacity_, retry_after_ms_));
        }
    } while (!taken_.compare_exchange_weak(taken, taken + 1));
    const std::uint64_t now = in_flight_.fetch_add(1) + 1;
    std::uint64_t peak = peak_in_flight_.load();
    while (peak < now && !peak_in_flight_.compare_exchange_weak(peak, now)) {
    }
    admitted_.fetch_add(1, std::memory_order_relaxed);
    return LanePermit(shared_from_this());
}

void CapabilityBulkhead::release() {
    // Undoes try_acquire() in reverse order, so in_flight_ never exceeds taken_ and the recorded
    // peak never exceeds capacity_.
    in_flight_.fetch_sub(1);
    taken_.fetch_sub(1);
}

// A permit that holds nothing also reports Control; held() tells the two apart.
CapabilityLane LanePermit::lane() const { return bulkhead_ ? bulkhead_->lane() : CapabilityLane::Control; }

void LanePermit::reset() {
    if (!bulkhead_) return;
    bulkhead_->release();
    bulkhead_.reset();
}

} // namespace dz::core::capability_adapter
