#pragma once
// Indexed file search: a bounded walk of the workspace collects at most 1000 files (six
// directory levels below the root, never into ".git", "node_modules", "target" or ".build",
// never through a symbolic link, never into a credential store), and a query scores and
// orders that index, returning the best 60.
//
// Nothing watches the file system: an index stays valid until the workspace epoch moves.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/capability_adapter.hpp"

namespace dz::ui::rpc_lanes {

using core::capability_adapter::FileIndex;
using core::capability_adapter::IndexedFile;

inline constexpr std::size_t kMaxIndexedFiles = 1000;
inline constexpr int kMaxIndexDepth = 6;
inline constexpr std::size_t kMaxSearchEntries = 60;

// Appends the files under `dir` (read at `depth`; the root is depth 0) to `index`, depth
// first with each directory's entries in byte order of their names. Unreadable folders and
// entries are skipped silently.
void collect_indexed_files(const std::filesystem::path& root, const std::filesystem::path& dir, FileIndex& index,
                           int depth);

// The whole index of a workspace.
FileIndex collect_workspace_index(const std::filesystem::path& root);

// The query as the filter expects it: trimmed and fully lower-cased.
std::string normalise_search_query(std::string_view query);

// {"entries","matched","more","scanLimited":false,"scope":"workspace"} for a normalised query.
nlohmann::json filter_indexed_search(const FileIndex& index, std::string_view query);

// The search answer for `root`, from the adapter's caches or a coalesced index build.
core::capability_adapter::SharedJson search_workspace(core::capability_adapter::CapabilityIsolationAdapter& adapter,
                                                      const std::string& response_key,
                                                      const std::filesystem::path& root, std::string_view query);

} // namespace dz::ui::rpc_lanes
