#pragma once
// What a slash instruction did to the model selection. A command such as "/model" or
// "/reasoning" changes the engine's configuration directly; the worker's own selection (what
// `models.list` shows and the application's picker mirrors) follows it after the turn, and
// a changed selection is announced with "models.changed".

#include <optional>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "ui/worker/worker_shared_state.hpp"

namespace dz::ui::worker {

// Brings the selection in line with the engine's configuration; call it with the state lock
// held. The provider counts as unchanged when it is the kept one, empty or "scripted" (a
// test route that never becomes the selection). When provider, model and reasoning all stand,
// nothing changes and nothing is given. Otherwise the selection takes the new values (the
// kept provider stays for an empty or scripted one), is recorded as recent, the model
// revision rises, and the model catalogue for the event is given.
std::optional<nlohmann::json> refresh_model_selection(WorkerSharedState& state,
                                                      const domain::types::AgentConfig& config);

} // namespace dz::ui::worker
