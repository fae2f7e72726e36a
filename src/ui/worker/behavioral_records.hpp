#pragma once
// Where the worker's methods meet work that the registry is still growing:
// `behavioral_records` answers `computer.patterns` with the behavioural store's pattern and
// procedure lists as arrays, read under the store's mutex; both are empty when the registry
// has no store.

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

nlohmann::json behavioral_records(core::AgentEngine& engine);

} // namespace dz::ui::worker
