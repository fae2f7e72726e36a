#pragma once
// The engine-level methods the worker answers for the client: the execution posture
// (`posture.get`, `posture.set`, `posture.step`), the recent turn receipts (`receipts.list`),
// the preview of the next provider request (`request.preview`) and the undo of the last
// turn (`turn.undo`). None answers with an error: an unknown posture leaves the posture as it
// is, and an undo the engine refuses is reported inside the result.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kDefaultReceiptLimit = 20;
inline constexpr std::uint64_t kMaxReceiptLimit = 64;

// The result object of one of the six methods.
nlohmann::json handle_posture_and_receipts_rpc(std::string_view method,
                                               const nlohmann::json& params,
                                               core::AgentEngine& engine);

// The engine's undo report as the client reads it: the file journal's rollback summary gains
// `restoredCount` (its `rolledBackCount`), which is the one count the client reads.
nlohmann::json undo_report_for_client(nlohmann::json report);

// {"posture","label","sandbox"} of a posture.
nlohmann::json posture_row(domain::types::ExecutionPosture posture);

// `posture.get`, `posture.set`, `posture.step`, `receipts.list`, `request.preview`, answered
// on the loop.
void answer_posture_method(const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
