#pragma once
// Admission of the work the worker spawns to its capability lanes.
//
// This build's adapter grants every permit: it has no lane limits yet, so nothing is ever
// refused and a permit holds nothing. The workspace epoch counter is real: the turn task
// raises it after a turn so that cached workspace answers are not reused.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string_view>

#include "domain/types/capability_admission.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace dz::ui::worker {

using domain::types::CapabilityAdmissionError;
using domain::types::CapabilityLane;

// Held while admitted work runs; given back when dropped. Move-only.
class LanePermit {
public:
    explicit LanePermit(CapabilityLane lane) : lane_(lane) {}
    LanePermit(LanePermit&&) noexcept = default;
    LanePermit& operator=(LanePermit&&) noexcept = default;
    LanePermit(const LanePermit&) = delete;
    LanePermit& operator=(const LanePermit&) = delete;

    CapabilityLane lane() const { return lane_; }

private:
    CapabilityLane lane_;
};

// A lane's overrides of its built-in policy (none are read in this build).
struct LanePolicy {
    std::uint64_t in_flight_cap = 0;
};

class CapabilityIsolationAdapter {
public:
    static std::shared_ptr<CapabilityIsolationAdapter> with_policies(std::map<CapabilityLane, LanePolicy> overrides);

    // A permit or the lane's refusal; never waits.
    std::expected<LanePermit, CapabilityAdmissionError> try_acquire(CapabilityLane lane);

    // Raised after every turn that ended normally; shared with the roundtrip caches.
    const std::shared_ptr<std::atomic<std::uint64_t>>& workspace_epoch() const { return workspace_epoch_; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> workspace_epoch_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

using CapabilityLanesHandle = std::shared_ptr<CapabilityIsolationAdapter>;

// The current-shape error reply for a refused request: "RUNTIME_QUEUE_FULL" for the
// turn_execution lane, "CAPABILITY_LANE_SATURATED" otherwise, with `lane` and
// `retryAfterMs` in the error object.
void emit_lane_rejection(WorkerStdout& out, std::string_view request_id, const CapabilityAdmissionError& rejection);

} // namespace dz::ui::worker
