#pragma once
// The memory editor's methods: `memory.list`, `memory.read`, `memory.write` and
// `memory.remove`, over the engine's memory store.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "domain/types/memory_types.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kMemoryPageSize = 50;
inline constexpr std::size_t kMemoryKeyCharacters = 160;
inline constexpr std::size_t kMemoryPreviewCharacters = 120;
inline constexpr std::size_t kMemoryValueCharacters = 8000;

// `memory.list`, `memory.read`, `memory.write` and `memory.remove`, for the conversation the
// request names, else the current one; refusals are inside the result. Each holds the
// engine's memory lock while it reads or changes the store.
void memory_list(const WorkerRequest& request, WorkerHandles& handles);
void memory_read(const WorkerRequest& request, WorkerHandles& handles);
void memory_write(const WorkerRequest& request, WorkerHandles& handles);
void memory_remove(const WorkerRequest& request, WorkerHandles& handles);

nlohmann::json build_memory_entry(const domain::types::MemoryFact& fact);

} // namespace dz::ui::worker
