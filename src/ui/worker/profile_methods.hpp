#pragma once
// Agent profiles and the CI gate on demand: `profile.get`, `profile.set`, `profile.list` and
// `ci_gate.run`.
//
// The handler is a plain function of the engine; the method handlers wrap its answers.
// `ci_gate.run` waits for the gate, up to its own time limit, so it runs as a task on the pool
// and the loop keeps reading (a cancel included) meanwhile.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/engine.hpp"
#include "plumbing/result.hpp"

namespace dz::ui::worker {

// `profile.get`, `profile.set`, `profile.list` and `ci_gate.run`; "UNKNOWN_PROFILE" or
// "UNKNOWN_METHOD" as coded errors.
Result<nlohmann::json> handle_profile_and_ci_rpc(std::string_view method,
                                                 const nlohmann::json& params,
                                                 core::AgentEngine& engine);

} // namespace dz::ui::worker
