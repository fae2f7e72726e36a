#pragma once
// One capability lane's bulkhead: a fixed number of permits taken without waiting, the hint
// a refused client gets, and counters for diagnostics.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "domain/types/capability_admission.hpp"

namespace dz::core::capability_adapter {

using domain::types::CapabilityAdmissionError;
using domain::types::CapabilityLane;

// A lane's limits: permits, the queue wait (kept, but no admission waits) and the retry hint.
struct BulkheadPolicy {
    std::size_t max_concurrent = 0;
    std::uint64_t queue_wait_ms = 0;
    std::uint64_t retry_after_ms = 0;

    bool operator==(const BulkheadPolicy&) const = default;
};

// The policy a lane runs with when the caller gives none.
BulkheadPolicy default_bulkhead_policy(CapabilityLane lane);

// Refused clients are never told to come back sooner than this.
inline constexpr std::uint64_t kMinRetryAfterMs = 50;
// Far above any lane's permits; a larger policy is a programming error.
inline constexpr std::size_t kMaxLanePermits = std::size_t{1} << 30;

class LanePermit;

class CapabilityBulkhead : public std::enable_shared_from_this<CapabilityBulkhead> {
    struct Private {};

public:
    CapabilityBulkhead(Private, CapabilityLane lane, const BulkheadPolicy& policy);
    // Capacity is the policy's max concurrent raised to 1; the retry hint is raised to 50.
    static std::shared_ptr<CapabilityBulkhead> make(CapabilityLane lane, const BulkheadPolicy& policy);

    // A permit, or a saturated refusal (counted) when every permit is held. Never waits.
    std::expected<LanePermit, CapabilityAdmissionError> try_acquire();

    CapabilityLane lane() const { return lane_; }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t queue_wait_ms() const { return queue_wait_ms_; }
    std::uint64_t retry_after_ms() const { return retry_after_ms_; }
    std::uint64_t in_flight() const { return in_flight_.load(); }
    std::uint64_t peak_in_flight() const { return peak_in_flight_.load(); }
    std::uint64_t admitted() const { return admitted_.load(std::memory_order_relaxed); }
    std::uint64_t rejected() const { return rejected_.load(std::memory_order_relaxed); }

private:
    friend class LanePermit;
    void release();

    CapabilityLane lane_;
    std::size_t capacity_;
    std::uint64_t queue_wait_ms_;
    std::uint64_t retry_after_ms_;
    // The semaphore: permits currently taken, never above capacity.
    std::atomic<std::size_t> taken_{0};
    std::atomic<std::uint64_t> in_flight_{0};
    std::atomic<std::uint64_t> peak_in_flight_{0};
    std::atomic<std::uint64_t> admitted_{0};
    std::atomic<std::uint64_t> rejected_{0};
};

// One unit of a lane's capacity, held by the work it admitted and given back when dropped.
// Move-only; a moved-from permit holds nothing.
class LanePermit {
public:
    LanePermit(LanePermit&& other) noexcept : bulkhead_(std::move(other.bulkhead_)) {}
    LanePermit& operator=(LanePermit&& other) noexcept {
        if (this != &other) {
            reset();
            bulkhead_ = std::move(other.bulkhead_);
        }
        return *this;
    }
    LanePermit(const LanePermit&) = delete;
    LanePermit& operator=(const LanePermit&) = delete;
    ~LanePermit() { reset(); }

    CapabilityLane lane() const;
    bool held() const { return bulkhead_ != nullptr; }
    // Gives the permit back now.
    void reset();

private:
    friend class CapabilityBulkhead;
    explicit LanePermit(std::shared_ptr<CapabilityBulkhead> bulkhead) : bulkhead_(std::move(bulkhead)) {}
    std::shared_ptr<CapabilityBulkhead> bulkhead_;
};

} // namespace dz::core::capability_adapter
