#pragma once
// The gate between model-supplied paths and the workspace's files, and the bounded text I/O
// behind every file tool.
//
// Every path the model sends is untrusted. `resolve_and_verify_workspace_path` turns it into
// a canonical absolute path inside the workspace root (no ".." or link escape, no credential
// store); callers use only the path it returns. Reads are bounded in bytes and strictly
// UTF-8; writes replace a file atomically through a temporary sibling.
//
// Paths are byte strings with "/" as separator. Messages show them as text with invalid
// UTF-8 replaced by U+FFFD. All operations are synchronous and reentrant.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plumbing/result.hpp"

namespace dz::infrastructure::search_tools {

// Read limits: the file tools, and symbol search, text search and batch replace.
inline constexpr std::uint64_t kFileToolReadLimit = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kSearchReadLimit = 2ull * 1024 * 1024;

// Links followed while resolving a path whose tail does not exist; meeting one more fails.
inline constexpr unsigned kMaxSymlinkHops = 16;

// The raw path trimmed of white space; absolute as it is, otherwise joined to the root.
// Checks nothing: for callers that only need an absolute spelling.
std::filesystem::path resolve_workspace_path(const std::filesystem::path& root, std::string_view raw_path);

// The gate of every model-supplied path: trims it, joins a relative one to the root,
// canonicalises both sides (a missing tail is allowed), refuses a result outside the
// canonical root with "Access denied: path '<trimmed>' escapes workspace root '<root>'", and
// refuses credential stores (`verify_model_path_access`). Returns the canonical path.
Result<std::filesystem::path> resolve_and_verify_workspace_path(const std::filesystem::path& root,
                                                                std::string_view raw_path);

// Nothing when the model may touch the path; otherwise the safety policy's refusal. Both the
// path as written and the file it finally resolves to are checked.
Result<void> verify_model_path_access(const std::filesystem::path& path);

// The file's whole content as UTF-8 text, refusing anything but a regular file, anything
// larger than `limit` bytes and bytes that are not UTF-8. A file of exactly `limit` bytes is
// read. Never reads more than `limit` + 1 bytes.
Result<std::string> read_text_file_bounded(const std::filesystem::path& path, std::uint64_t limit);

// Replaces the target's content atomically: missing parent folders are created, the bytes
// go to ".<name>.vaveviv-tmp-<pid>-<ms>-<n>" beside the target (created exclusively with
// mode 0600, synced), which gets the target's former permission bits (or 0666 less the
// process umask for a new file) and is renamed over the target. On failure the target is
// unchanged and no temporary file is left.
Result<void> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);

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

} // namespace dz::infrastructure::search_tools
