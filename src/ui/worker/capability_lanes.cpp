/*
 * Turns a lane's refusal into the error reply a client can act on: the kind of refusal picks the
 * code, and the lane and a waiting time are added to the standard error body.
 */
#include "ui/worker/capability_lanes.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ui/error_codes.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using Kind = CapabilityAdmissionError::Kind;

std::string_view rejection_code(const CapabilityAdmissionError& rejection) {
    switch (rejection.kind) {
    case Kind::Saturated:
        return rejection.lane == CapabilityLane::TurnExecution ? error_codes::kRuntimeQueueFull
                                                               : error_codes::kCapabilityLaneSaturated;
    case Kind::TimedOut: return error_codes::kCapabilityQueueTimeout;
    case Kind::Closed: return error_codes::kCapabilityLaneClosed;
    }
    // Reached only by a value outside the three kinds, which is then reported as a closed lane.
    return error_codes::kCapabilityLaneClosed;
}

} // namespace

nlohmann::json lane_rejection_response(std::string_view request_id, const CapabilityAdmissionError& rejection) {
    auto reply = response_error(request_id, rejection_code(rejection), rejection.message());
    auto& error = reply["error"];
    error["lane"] = domain::types::lane_name(rejection.lane);
    // A wait shorter than the minimum is raised to it, a longer one passes unchanged. A closed
    // lane ignores the rejection's own figure.
    error["retryAfterMs"] = rejection.kind == Kind::Closed
                                ? kClosedLaneRetryMs
                                : std::max(rejection.retry_after_ms, core::capability_adapter::kMinRetryAfterMs);
    return reply;
}

void emit_lane_rejection(WorkerStdout& out, std::string_view request_id, const CapabilityAdmissionError& rejection) {
    emit_jsonl_line(out, lane_rejection_response(request_id, rejection));
}

} // namespace dz::ui::worker
