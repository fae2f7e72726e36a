#pragma once
// The gate between model-supplied paths and the workspace's files, the bounded text I/O
// behind every file tool, and the walkers and searches that read the workspace.
//
// Every path the model sends is untrusted. `resolve_and_verify_workspace_path` turns it into
// a canonical absolute path inside the workspace root (no ".." or link escape, no credential
// store); callers use only the path it returns. Reads are bounded in bytes and strictly
// UTF-8; writes replace a file atomically through a temporary sibling.
//
// Paths are byte strings with "/" as separator. Messages show them as text with invalid
// UTF-8 replaced by U+FFFD. All operations are synchronous and reentrant.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/runtime.hpp"
#include "plumbing/result.hpp"

namespace dz::infrastructure::search_tools {

// Read limits: the file tools, and symbol search, text search and batch replace.
inline constexpr std::uint64_t kFileToolReadLimit = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kSearchReadLimit = 2ull * 1024 * 1024;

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

// Opens the file for reading (following links, without blocking on a pipe) and reads at
// most `max_bytes` of it: the bytes, or the system's error number of the open or a read.
std::expected<std::string, int> read_file_at_most(const std::filesystem::path& path, std::uint64_t max_bytes);

// Replaces the target's content atomically, the target being a path the gate returned for
// `workspace_root`: its folder is opened beneath the root without following links (missing
// folders are created), and the bytes go to ".<name>.vaveviv-tmp-<pid>-<ms>-<n>" in that
// folder (created exclusively with mode 0600, synced), which gets the target's former
// permission bits (or 0666 less the process umask for a new file) and is renamed over the
// target, all relative to the opened folder (`ConfinedFile`). On failure the target is
// unchanged and no temporary file is left.
Result<void> atomic_write_file(const std::filesystem::path& workspace_root, const std::filesystem::path& target,
                               std::string_view bytes);

// =======================================================================================
// Walkers
//
// Every walker stays inside the folder it is given, never follows, lists or enters a
// symbolic link, skips what the credential check refuses, and bounds its work by depth and
// count. None reports an error: unreadable folders and entries are skipped, and a cancelled
// token (read at every folder and before every entry) makes a walker return what it has;
// the calling tool turns that into its cancellation message. Results go into lists the
// caller owns, so recursive calls share one list and one count. Depths start at 0.

using OptionalToken = std::optional<domain::types::CancellationToken>;

// How far a search got: the files it read (for the name search, the files whose names it
// looked at), and whether one of its bounds stopped it with something left unread. Without
// this a search cut short by a bound reads as a complete answer.
struct SearchCoverage {
    std::uint64_t files_searched = 0;
    bool truncated = false;

    // When truncated, adds "truncated": true, "filesSearched" and "note" ("searched the
    // first N files; narrow the path to search the rest") to a tool's answer; otherwise
    // leaves the answer as it is.
    void add_to(nlohmann::json& result) const;
};

inline constexpr std::size_t kFindResultLimit = 500;
inline constexpr std::size_t kTreeLineLimit = 400;
inline constexpr std::size_t kCollectFileLimit = 1500;
inline constexpr std::uint64_t kCollectMaxDepth = 15;
inline constexpr std::uint64_t kGrepMaxDepth = 12;
inline constexpr std::size_t kNearbySuggestionLimit = 4;
// A name is proposed when its distance to the missing name is below this (or contains it).
inline constexpr std::size_t kNearbyDistanceBound = 5;

// Appends the base-relative paths of every entry that is not a folder whose lower-cased
// name or relative path contains `pattern` with its leading and trailing "*" removed (the
// caller lower-cases the pattern). Depth first in listing order; a folder at depth d is
// listed while d <= `max_depth`; ignored folders are skipped; at most 500 results.
// `coverage`, when given, counts the entries looked at and notes when the 500 results
// stopped the walk.
void walk_find_files_cancellable(const std::filesystem::path& base, const std::filesystem::path& folder,
                                 std::string_view pattern, std::uint64_t depth, std::uint64_t max_depth,
                                 std::vector<std::string>& results, const OptionalToken& token,
                                 SearchCoverage* coverage = nullptr);

// Appends the outline of `folder`: per folder its entries sorted folders first, then by
// name in byte order, each line `prefix` + "├── " (or "└── " for the last) + name, "/"
// after a folder, whose own entries follow with the prefix extended by "│   " (or four
// spaces after the last). A folder at depth d is listed while d < `max_depth`; entries with
// an ignored folder's name are left out whatever their kind; at most 400 lines in the list,
// the caller's root line included.
void build_directory_tree_cancellable(const std::filesystem::path& folder, std::string_view prefix,
                                      std::uint64_t depth, std::uint64_t max_depth, std::vector<std::string>& lines,
                                      const OptionalToken& token);

// Appends the regular files under `path` (a file yields itself when the model may read
// it), depth first in listing order, skipping names that begin with "." and ignored folder
// names below the start; folders down to depth 15; at most 1,500 paths in the list.
// `truncated`, when given, is set when the 1,500 paths stopped the walk with entries left.
void collect_regular_files(const std::filesystem::path& path, std::vector<std::filesystem::path>& files,
                           std::uint64_t depth, const OptionalToken& token, bool* truncated = nullptr);

// The regular files under the root, breadth first, as sorted "/"-separated relative paths.
struct WorkspaceFileMap {
    std::vector<std::string> files;
    // Regular files found beyond `max_files`, saturating.
    std::uint64_t left_out = 0;
};

// Hidden names and "venv", "dist", "build", "target", "__pycache__", "node_modules" are
// skipped at every depth; a folder found at depth d is entered while d < `max_depth`.
WorkspaceFileMap collect_workspace_file_map(const std::filesystem::path& root, std::uint64_t max_depth,
                                            std::size_t max_files);

// Up to four names from the missing file's folder that look like it: byte-wise edit
// distance of the lower-cased names below 5, or containing the lower-cased missing name;
// nearest first, then by name.
std::vector<std::string> suggest_nearby_files(const std::filesystem::path& missing);

// =======================================================================================
// Symbol and text search

// One definition found by symbol search.
struct SymbolRecord {
    // Relative to the search's base folder (the whole path when the file is not under it).
    std::string file;
    // The label of the pattern that matched: "function", "struct", "enum", "trait", "class",
    // "interface" or "type".
    std::string_view kind;
    // Counted from 1.
    std::uint64_t line = 0;
    // The pattern's first group; empty when it did not take part.
    std::string name;
    // The whole line trimmed of white space, cut to 240 bytes on a character boundary.
    std::string signature;

    // {file, kind, line, name, signature}, keys in byte order.
    nlohmann::json to_json() const;
    bool operator==(const SymbolRecord&) const = default;
};

// The files a search left out for being over `kSearchReadLimit`, so that the model is told
// that the search did not cover them: how many, and the first few as the result names them.
struct SkippedForSize {
    static constexpr std::size_t kListed = 10;
    std::uint64_t count = 0;
    std::vector<std::string> first;

    void add(std::string shown);
    // {"count", "limitBytes", "paths"}.
    nlohmann::json to_json() const;
};

// Definitions found by the seven fixed patterns, in file order (files sorted by path,
// component by component), line order, then pattern order. `query` (lower-cased by the
// caller) must be contained in the lower-cased name; `kind` must equal the pattern's label.
// Files come from `collect_regular_files`; a file that is unreadable, over 2 MiB or not
// UTF-8 is skipped; those over 2 MiB are also counted in `skipped` when given. A cancelled
// token returns what was found so far. `coverage`, when given, counts the files read and
// notes when the file bound or `max_records` stopped the search.
std::vector<SymbolRecord> extract_workspace_symbols_cancellable(const std::filesystem::path& search_path,
                                                                const std::filesystem::path& base,
                                                                std::string_view query,
                                                                const std::optional<std::string>& kind,
                                                                std::size_t max_records, const OptionalToken& token,
                                                                SkippedForSize* skipped = nullptr,
                                                                SearchCoverage* coverage = nullptr);

// Match records {content, file, line} of the lines where `pattern` matches (a pattern
// that does not compile is searched as literal text), in walk order, then line order.
// Fails with the credential refusal of the search path, "Search cancelled by user" when
// the token is cancelled before or after the search, or "Invalid regex pattern: <error>".
// A line whose match exceeds the pattern's resource limits counts as no match. Files over
// `kSearchReadLimit` are not searched; `skipped`, when given, counts them. `coverage`, when
// given, counts the files read and notes when `max_matches` stopped the search with text
// left unread.
Result<std::vector<nlohmann::json>> execute_grep_search_cancellable(const std::filesystem::path& search_path,
                                                                    std::string_view pattern, bool case_insensitive,
                                                                    std::size_t max_matches,
                                                                    const OptionalToken& token,
                                                                    SkippedForSize* skipped = nullptr,
                                                                    SearchCoverage* coverage = nullptr);

// For tests: runs on the searching thread before the symbol and text searches read each
// file, so a test can act at a known point of a search. Set it only while no search runs;
// an empty function removes it.
void set_search_file_hook(std::function<void(const std::filesystem::path&)> hook);

} // namespace dz::infrastructure::search_tools
