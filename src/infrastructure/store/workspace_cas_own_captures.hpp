#pragma once
// The snapshots this process captured, by store: what tells a turn of this engine (its own
// captures, those of a specialist team it ran) from a turn another engine process ran on the
// same workspace at the same time. Kept in memory only: a restarted engine knows none, and an
// undo then does not look for other engines' turns.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace dz::infrastructure {

// Notes that this process published the snapshot `id`, stamped `timestamp_ms`, in the store
// at `cas_root`. The stamp goes with the id: an evicted snapshot's id may be taken again.
void note_captured_here(const std::filesystem::path& cas_root, std::string_view id,
                        std::uint64_t timestamp_ms);

// Whether this process published that snapshot.
bool captured_here(const std::filesystem::path& cas_root, std::string_view id,
                   std::uint64_t timestamp_ms);

} // namespace dz::infrastructure
