#pragma once
// How a slow workspace capture before a turn speaks: as the turn's own progress.

#include <cstdint>
#include <functional>
#include <string>

#include "domain/types/progress.hpp"

namespace dz::core {

class AgentEngine;

// What a watcher of a slow capture tells `listener`: a planning event "Snapshotting 12,000 of
// 20,000 files…" with scope "snapshot" under `activity_id`, numbered from the engine's progress
// counter like the turn's other events. Empty (nothing to call) without a listener.
std::function<void(std::uint64_t done, std::uint64_t total)> snapshot_progress_reporter(
    AgentEngine& engine, domain::types::ProgressListener listener, std::string activity_id,
    std::uint64_t started_ms);

// What a watcher tells `listener` when the capture counted the store's objects again: one
// planning event `kSnapshotRecountText` with scope "snapshot" under `activity_id`. Empty
// without a listener.
std::function<void()> snapshot_recount_reporter(AgentEngine& engine, domain::types::ProgressListener listener,
                                                std::string activity_id, std::uint64_t started_ms);

} // namespace dz::core
