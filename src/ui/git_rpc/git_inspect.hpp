#pragma once
// Read-only probes of the workspace's git repository. None fails towards its caller: a missing
// git, a failing command or an unreadable file under .git gives a defined fallback. Where a
// file under .git answers the question it is read first, and git runs only when it cannot.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plumbing/roundtrip_etag.hpp"

namespace dz::ui::git_rpc {

inline constexpr std::size_t kGitStatusEntryCap = 500;
// Files under .git that the probes read directly are small; anything larger goes to git.
inline constexpr std::uint64_t kGitMetaFileLimit = 1024 * 1024;

struct ConsolidatedGitStatus {
    std::string branch;
    // Git status entry objects: path, name, status, staged, unstaged, untracked.
    nlohmann::json entries = nlohmann::json::array();
    std::uint64_t ahead = 0;
    std::uint64_t behind = 0;
    bool limited = false;
    bool has_remote = false;
    // A merge stopped for the user (MERGE_HEAD stands) and is not yet concluded.
    bool merging = false;
};

struct GitStatusListing {
    nlohmann::json entries = nlohmann::json::array();
    bool limited = false;
};

// `git rev-parse --is-inside-work-tree` says "true" (a subfolder of a work tree counts).
bool is_git_repository(const std::filesystem::path& root);

// Not empty, not absolute, no NUL byte and no ".." component.
bool is_safe_rel_path(std::string_view path);

// .git/HEAD, else `symbolic-ref --short HEAD`, else `rev-parse --short HEAD`, else "main".
std::string read_git_branch_direct_or_cli(const std::filesystem::path& root);
// The branch of a repository whose git is held for review, read from the HEAD of its git
// folder without running git: the branch, a detached commit's first digits, or "HEAD".
std::string held_repository_branch(const std::filesystem::path& git_folder);

// `status --porcelain=v2 --branch -uall` parsed with a cap of 500; none when git fails.
std::optional<ConsolidatedGitStatus> inspect_git_status_consolidated(const std::filesystem::path& root);

// Whether `git remote` lists anything.
bool git_remote_sync_state(const std::filesystem::path& root);

// `status --porcelain=v1 -uall` as entry objects, at most 500.
GitStatusListing list_git_status_entries(const std::filesystem::path& root);

// The entry object of one parsed entry.
nlohmann::json git_status_entry_json(const plumbing::GitStatusEntry& entry);

// The content of root/.git/<name> when root/.git is a folder and the file reads as text.
std::optional<std::string> read_git_meta_file(const std::filesystem::path& root, std::string_view name);

} // namespace dz::ui::git_rpc
