#pragma once
// Agent profiles, the CI gate on demand and the memory editor's methods.
//
// The profile and memory handlers are plain functions of the engine; their method
// handlers wrap their answers. `ci_gate.run` waits for the gate, up to its own time limit, so it
// runs as a task on the pool and the loop keeps reading (a cancel included) meanwhile.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "domain/types/memory_types.hpp"
#include "plumbing/result.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kMemoryPageSize = 50;
inline constexpr std::size_t kMemoryKeyCharacters = 160;
inline constexpr std::size_t kMemoryPreviewCharacters = 120;
inline constexpr std::size_t kMemoryValueCharacters = 8000;

// `profile.get`, `profile.set`, `profile.list` and `ci_gate.run`; "UNKNOWN_PROFILE" or
// "UNKNOWN_METHOD" as coded errors.
Result<nlohmann::json> handle_profile_and_ci_rpc(std::string_view method,
                                                 const nlohmann::json& params,
                                                 core::AgentEngine& engine);

// `memory.list`, `memory.read`, `memory.write` and `memory.remove`; refusals are inside the
// result. Holds the engine's memory lock for the whole call.
nlohmann::json handle_memory_rpc(std::string_view method, const nlohmann::json& params,
                                 std::string_view default_conversation, core::AgentEngine& engine);

nlohmann::json build_memory_entry(const domain::types::MemoryFact& fact);

} // namespace dz::ui::worker
