#include "ui/worker/capability_lanes.hpp"

#include <algorithm>

#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using Kind = CapabilityAdmissionError::Kind;

const char* rejection_code(const CapabilityAdmissionError& rejection) {
    switch (rejection.kind) {
    case Kind::Saturated:
        return rejection.lane == CapabilityLane::TurnExecution ? "RUNTIME_QUEUE_FULL" : "CAPABILITY_LANE_SATURATED";
    case Kind::TimedOut: return "CAPABILITY_QUEUE_TIMEOUT";
    case Kind::Closed: return "CAPABILITY_LANE_CLOSED";
    }
    return "CAPABILITY_LANE_CLOSED";
}

} // namespace

nlohmann::json lane_rejection_response(std::string_view request_id, const CapabilityAdmissionError& rejection) {
    auto reply = response_error(request_id, rejection_code(rejection), rejection.message());
    auto& error = reply["error"];
    error["lane"] = domain::types::lane_name(rejection.lane);
    error["retryAfterMs"] = rejection.kind == Kind::Closed
                                ? kClosedLaneRetryMs
                                : std::max(rejection.retry_after_ms, core::capability_adapter::kMinRetryAfterMs);
    return reply;
}

void emit_lane_rejection(WorkerStdout& out, std::string_view request_id, const CapabilityAdmissionError& rejection) {
    emit_jsonl_line(out, lane_rejection_response(request_id, rejection));
}

} // namespace dz::ui::worker
