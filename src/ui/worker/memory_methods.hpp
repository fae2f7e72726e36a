#pragma once
// The memory editor's methods: `memory.list`, `memory.read`, `memory.write` and
// `memory.remove`, over the engine's memory store.

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/engine.hpp"
#include "domain/types/memory_types.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kMemoryPageSize = 50;
inline constexpr std::size_t kMemoryKeyCharacters = 160;
inline constexpr std::size_t kMemoryPreviewCharacters = 120;
inline constexpr std::size_t kMemoryValueCharacters = 8000;

// `memory.list`, `memory.read`, `memory.write` and `memory.remove`; refusals are inside the
// result. Holds the engine's memory lock for the whole call.
nlohmann::json handle_memory_rpc(std::string_view method, const nlohmann::json& params,
                                 std::string_view default_conversation, core::AgentEngine& engine);

nlohmann::json build_memory_entry(const domain::types::MemoryFact& fact);

} // namespace dz::ui::worker
