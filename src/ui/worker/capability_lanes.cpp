#include "ui/worker/capability_lanes.hpp"

#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

std::shared_ptr<CapabilityIsolationAdapter>
CapabilityIsolationAdapter::with_policies(std::map<CapabilityLane, LanePolicy> /*overrides*/) {
    return std::make_shared<CapabilityIsolationAdapter>();
}

std::expected<LanePermit, CapabilityAdmissionError> CapabilityIsolationAdapter::try_acquire(CapabilityLane lane) {
    return LanePermit(lane);
}

void emit_lane_rejection(WorkerStdout& out, std::string_view request_id, const CapabilityAdmissionError& rejection) {
    const char* code =
        rejection.lane == CapabilityLane::TurnExecution ? "RUNTIME_QUEUE_FULL" : "CAPABILITY_LANE_SATURATED";
    auto reply = response_error(request_id, code, rejection.message());
    auto& error = reply["error"];
    error["lane"] = domain::types::lane_name(rejection.lane);
    error["retryAfterMs"] = rejection.retry_after_ms;
    emit_jsonl_line(out, reply);
}

} // namespace dz::ui::worker
