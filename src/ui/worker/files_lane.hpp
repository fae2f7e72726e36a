#pragma once
// The lane work of the listing and the search, and the lane task of the structural code check.
//
// "files.list", "files.search" and "dazazod.check" answers are cached per workspace epoch and
// identical concurrent requests computed once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/worker/worker_handles.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kListingWeight = 8192;
inline constexpr std::uint64_t kCodeCheckWeight = 4096;

// The "files.list" and "files.search" answers; never fail.
nlohmann::json files_list_on_lane(const nlohmann::json& params, const WorkerHandles& handles);
nlohmann::json files_search_on_lane(const nlohmann::json& params, const WorkerHandles& handles);

// The code check's cache key: the root text and the requested paths as a compact JSON array
// (joining them with a separator would let ["a|b"] and ["a","b"] share an entry).
std::string dazazod_check_cache_key(std::string_view root_text, const std::vector<std::string>& paths);

// Spawns the task of "dazazod.check", holding the workspace_io permit the worker loop took,
// that builds, caches and answers the report in the versioned shape.
void spawn_dazazod_check_on_lane(const nlohmann::json& params, std::string request_id,
                                 std::shared_ptr<LanePermit> permit, WorkerHandles& handles);

} // namespace dz::ui::worker
