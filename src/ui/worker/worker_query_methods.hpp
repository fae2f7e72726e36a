#pragma once
// The read-only state queries the loop answers inline: `snapshot` (what a client loads after
// `hello`), `history.list`, `history.read`, `activity.list`, `artifact.read` and
// `providers.list` (`conversation.list` sits with the conversations). None changes anything
// and none fails: unknown identifiers get the fixed forms of a missing run.

#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

void answer_snapshot(const WorkerRequest& request, WorkerHandles& handles);
void answer_history_list(const WorkerRequest& request, WorkerHandles& handles);
void answer_history_read(const WorkerRequest& request, WorkerHandles& handles);
void answer_activity_list(const WorkerRequest& request, WorkerHandles& handles);
void answer_artifact_read(const WorkerRequest& request, WorkerHandles& handles);
void answer_providers_list(const WorkerRequest& request, WorkerHandles& handles);

// The `snapshot` result for the state as it is: `active` is the executing run (running or
// awaiting approval), else the oldest queued; `queue` the queued run ids in their order.
nlohmann::json build_worker_snapshot(const WorkerSharedState& state, const WorkerRequest& request,
                                     std::string_view posture_wire_name, std::uint64_t seq);

} // namespace dz::ui::worker
