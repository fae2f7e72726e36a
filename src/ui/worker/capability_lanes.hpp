#pragma once
// Admission of the work the worker spawns to its capability lanes, and the rejection line a
// refused request gets. The lanes, their bulkheads and the workspace epoch live in the core
// adapter; the worker holds one for its whole life and clones it into every task.

#include <memory>
#include <string_view>

#include "core/capability_adapter/capability_adapter.hpp"
#include "domain/types/capability_admission.hpp"
#include "ui/worker/worker_stdout.hpp"

namespace dz::ui::worker {

using core::capability_adapter::BulkheadPolicy;
using core::capability_adapter::CapabilityIsolationAdapter;
using core::capability_adapter::LanePermit;
using domain::types::CapabilityAdmissionError;
using domain::types::CapabilityLane;

using CapabilityLanesHandle = std::shared_ptr<CapabilityIsolationAdapter>;

// A closed lane tells clients to wait a whole second.
inline constexpr std::uint64_t kClosedLaneRetryMs = 1000;

// The versioned error reply for a refused request, whatever shape the request had:
// saturated gives "RUNTIME_QUEUE_FULL" on turn_execution and "CAPABILITY_LANE_SATURATED"
// elsewhere, a queue timeout "CAPABILITY_QUEUE_TIMEOUT", a closed lane "CAPABILITY_LANE_CLOSED";
// `lane` and `retryAfterMs` (at least 50; 1000 for closed) sit beside code and message.
nlohmann::json lane_rejection_response(std::string_view request_id, const CapabilityAdmissionError& rejection);

// Writes that reply as one line; a failed write is ignored.
void emit_lane_rejection(WorkerStdout& out, std::string_view request_id, const CapabilityAdmissionError& rejection);

} // namespace dz::ui::worker
