#pragma once
// Finding the GitHub command-line tool, and the author identity of a commit.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/git_rpc/git_command.hpp"

namespace dz::ui::git_rpc {

// How long a lookup's outcome (found or not) is trusted.
inline constexpr std::uint64_t kGhLookupLifetimeMs = 30000;
// Prints the display name (else the login), the public e-mail and the login, tab-separated.
inline constexpr std::string_view kGhIdentityFilter =
    R"([(.name // .login // ""), (.email // ""), (.login // "")] | @tsv)";

// The absolute path of `gh`: the configured candidates that answer "--version", then `gh` on
// the search path (by the path found there) when it answers too, then $HOME/.local/bin/gh
// when it is a regular file. Cached for 30 seconds, a miss included.
std::optional<std::string> resolve_gh_binary();
// Forgets the cached lookup.
void reset_gh_binary_cache();

// Runs `gh` (an absolute path) with the network limit.
CommandOutcome run_gh(const std::string& gh, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_folder = {});

// Gives the repository an author name and e-mail when git has none configured at any level:
// from the signed-in GitHub account, else from $USER, written to the repository's own
// configuration. A configured value is never overwritten; nothing here fails.
void ensure_git_identity(const std::filesystem::path& root);

} // namespace dz::ui::git_rpc
