#pragma once
// Agent profiles and the CI gate on demand: `profile.get`, `profile.set`, `profile.list` and
// `ci_gate.run`.
//
// Each method is a plain function of the engine; the method handlers wrap its answers.
// `ci_gate.run` waits for the gate, up to its own time limit, so it runs as a task on the pool
// and the loop keeps reading (a cancel included) meanwhile.

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "plumbing/result.hpp"

namespace dz::ui::worker {

// `profile.get`: the active profile.
nlohmann::json active_profile_answer(core::AgentEngine& engine);
// `profile.set`: {"activeProfile", "posture"}; "UNKNOWN_PROFILE" as a coded error.
Result<nlohmann::json> set_profile_answer(const nlohmann::json& params, core::AgentEngine& engine);
// `profile.list`: {"activeProfile", "profiles"}.
nlohmann::json profile_list_answer(core::AgentEngine& engine);
// `ci_gate.run`: the receipt of a gate run now.
nlohmann::json ci_gate_answer(core::AgentEngine& engine);

} // namespace dz::ui::worker
