#pragma once
// Where the extended match meets work that the registry is still growing:
// `behavioral_records` answers `computer.patterns` with the behavioural store's pattern and
// procedure lists as arrays. The shipped registry has no behavioural store yet, so both are
// empty; the store's list operations fill them once the store is part of the registry.

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

nlohmann::json behavioral_records(core::AgentEngine& engine);

} // namespace dz::ui::worker
