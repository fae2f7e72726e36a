#pragma once
// Finding a program by name on a search-path value, for the spawner, which itself never
// searches. Only absolute entries are looked in: an empty or relative entry ("", ".") would
// run whatever file of that name the current folder (a workspace) holds.

#include <filesystem>
#include <optional>
#include <string_view>

namespace dz::infrastructure::process {

// The first `<entry>/<name>` that is an executable regular file, over the absolute entries of
// the colon-separated `search_path`, in order.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view search_path);

// Whether `path` names a regular file (links followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

} // namespace dz::infrastructure::process
