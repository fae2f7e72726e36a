#pragma once
// Path operations on the bytes of a path, as the workspace gate, the walks and the confined
// file layer share them. Paths are byte strings with "/" as separator; messages show them as
// text with invalid UTF-8 replaced by U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/result.hpp"

namespace dz::infrastructure::path_bytes {

// Links followed while resolving a path whose tail does not exist; meeting one more fails.
inline constexpr unsigned kMaxSymlinkHops = 16;

// Folder names the workspace walks skip: ".git", "dist", "build", ".next", ".venv",
// "target", "__pycache__", "node_modules", compared byte for byte.
bool is_ignored_dir(std::string_view name);

// Path operations on the bytes of a path, without looking at the disk.

// "." dropped, ".." removing the component before it (a ".." with nothing before it is
// kept): "/a/./b/../c" gives "/a/c", "/.." and "../x" stay.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The operating system's canonical form when the path exists; otherwise the canonical form
// of its deepest existing ancestor with the missing names appended, following at most 15
// dangling links on the way ("Symlink resolution exceeded 16-hop limit for '<path>'").
Result<std::filesystem::path> canonicalize_allowing_missing(const std::filesystem::path& path);

// `base` joined with `path`: `path` itself when it is absolute.
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view path);

// Whether the components of `prefix` are the first components of `path`, compared whole
// (/ws is not a prefix of /ws2/a); repeated separators count as one.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// `path` with the components of `prefix` removed from its front, when it starts with them.
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& prefix);

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// realpath(3), or none.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

} // namespace dz::infrastructure::path_bytes
