#pragma once
// The quick structural check behind `dazazod.check`: reads up to 64 workspace files, hashes
// them, applies the layer-tag rule (TRE-208) and the 800-line cap (TRE-203), counts import
// lines and summarises.
//
// The report never claims more than it examined: a file that was refused, missing,
// unreadable, over 2 MiB or not UTF-8 is listed as skipped with the reason, and a check
// without findings that skipped anything is "incomplete", not verified.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::size_t kMaxCheckedPaths = 64;
inline constexpr std::uint64_t kMaxCheckedFileBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kLayerTagWindowBytes = 10000;
inline constexpr std::uint64_t kModuleLineCap = 800;
inline constexpr std::size_t kMaxLimitationLines = 16;
inline constexpr std::string_view kDefaultCheckedPath = "src/main.rs";

nlohmann::json build_dazazod_check_multi_response(const std::filesystem::path& workspace_root,
                                                  const std::vector<std::string>& paths);

// The paths a request names: "paths" (its strings), else "file", else "path".
std::vector<std::string> requested_check_paths(const nlohmann::json& params);

} // namespace dz::ui::worker
