#pragma once
// The engine-level methods the worker answers for the client on the loop: the execution
// posture (`posture.get`, `posture.set`, `posture.step`), the recent turn receipts
// (`receipts.list`) and the preview of the next provider request (`request.preview`). None
// answers with an error: an unknown posture leaves the posture as it is.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kDefaultReceiptLimit = 20;
inline constexpr std::uint64_t kMaxReceiptLimit = 64;

// The result object of one of the five methods.
nlohmann::json handle_posture_and_receipts_rpc(std::string_view method,
                                               const nlohmann::json& params,
                                               core::AgentEngine& engine);

// {"posture","label","sandbox"} of a posture.
nlohmann::json posture_row(domain::types::ExecutionPosture posture);

// `posture.get`, `posture.set`, `posture.step`, `receipts.list`, `request.preview`, answered
// on the loop.
void answer_posture_method(const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
