#pragma once
// The engine-level methods the worker answers for the client on the loop: the execution
// posture (`posture.get`, `posture.set`, `posture.step`), the recent turn receipts
// (`receipts.list`) and the preview of the next provider request (`request.preview`). None
// answers with an error: an unknown posture leaves the posture as it is.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kDefaultReceiptLimit = 20;
inline constexpr std::uint64_t kMaxReceiptLimit = 64;

// {"posture","label","sandbox"} of a posture.
nlohmann::json posture_row(domain::types::ExecutionPosture posture);

// `posture.get`: the posture's row and the stops of the posture control.
void posture_get(const WorkerRequest& request, WorkerHandles& handles);
// `posture.set`: the "posture" (else "mode") label, when it names one; the posture's row.
void posture_set(const WorkerRequest& request, WorkerHandles& handles);
// `posture.step`: the next stop's row.
void posture_step(const WorkerRequest& request, WorkerHandles& handles);
// `receipts.list`: the newest receipts first, "limit" of them (20 unless given, 1 to 64).
void receipts_list(const WorkerRequest& request, WorkerHandles& handles);
// `request.preview`: the manifest of the provider request the "prompt" would make.
void request_preview(const WorkerRequest& request, WorkerHandles& handles);

} // namespace dz::ui::worker
