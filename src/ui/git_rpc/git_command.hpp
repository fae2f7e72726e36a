#pragma once
// The one runner of `git` and `gh` for the worker's file, change and GitHub methods.
//
// Programs run by absolute path (git is looked up once on the engine's search path, never in
// a relative entry, so a workspace's own `git` never runs), with empty standard input, in a
// session of their own, with a time limit, and with the environment every child of the
// engine gets: no key, token or password, so hooks on commit and push never see the user's
// credentials. Prompts are switched off so that nothing waits for a person who cannot answer,
// and the machine-wide git configuration is not read.
//
// Git that the engine runs on its own (status, diff, show, log, the changes methods, the
// commit message) never runs a program the repository configures: see `engine_git_arguments`.
// Only the commands the user names (commit, push, pull, fetch) run as git would, with the
// repository's hooks and signing. Neither kind enters another repository: git starts a child
// git in a submodule or a nested repository the index records (to see whether it is dirty, to
// fetch or push it, to show its log), and that child reads the other repository's own
// configuration and hooks, which no `-c` switch of ours replaces; see `other_repositories_off`. Both kinds are refused while a sandboxed command's change to
// the repository's git setup waits for review (infrastructure/git_guard/git_setup_guard.hpp).
//
// Every run registers its cancellation token while it runs; `kill_running_children` (called
// by the worker's end sequence) stops them all with their process groups.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/process/environment_block.hpp"

namespace dz::ui::git_rpc {

// One git or GitHub method of the workspace at `root`, its parameters an object; every
// outcome is a result value.
using GitMethod = nlohmann::json (*)(const std::filesystem::path& root, const nlohmann::json& params);

inline constexpr std::size_t kCommandKeepBytes = 64ull * 1024 * 1024;
inline constexpr std::chrono::seconds kNetworkCommandLimit{600};
inline constexpr std::chrono::seconds kLocalCommandLimit{120};
inline constexpr std::string_view kDefaultGithubHost = "github.com";
inline constexpr std::string_view kDefaultNoReplyDomain = "users.noreply.github.com";

// Process-wide settings of the git and GitHub methods; tests replace them.
struct GitToolSettings {
    // Absolute candidates for `gh`, probed with "--version" in order before the search path.
    std::vector<std::string> gh_candidates = {"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh"};
    // Milliseconds since the Unix epoch, for the `gh` location cache.
    std::function<std::uint64_t()> clock;
    std::string github_host = std::string(kDefaultGithubHost);
    std::string no_reply_domain = std::string(kDefaultNoReplyDomain);
    // Limits of commands that reach the network (push, pull, fetch, `gh`) and of the rest.
    std::chrono::milliseconds network_limit = kNetworkCommandLimit;
    std::chrono::milliseconds local_limit = kLocalCommandLimit;
};

GitToolSettings git_tool_settings();
void set_git_tool_settings(GitToolSettings settings);

// What one command did. `failure` is set when it did not run to an exit of its own: the
// system's text for a failed start, or the sentence of a time limit or a stop.
struct CommandOutcome {
    std::optional<std::string> failure;
    int exit_code = -1;
    // Both streams decoded as UTF-8 with replacement characters.
    std::string out;
    std::string err;

    bool succeeded() const { return !failure && exit_code == 0; }
};

struct CommandOptions {
    // Empty keeps the engine's folder.
    std::filesystem::path working_folder;
    // The command carries a path from a request: pathspec magic such as ":(exclude)x" is off.
    bool literal_pathspecs = false;
    // Reaches the network: the longer limit applies.
    bool network = false;
    // Given to the child on its standard input (a commit message of any length through
    // `-F -`, where one argument would be bounded); none gives it an empty input.
    std::optional<std::string> input;
};

// Runs `program` (an absolute path) with `arguments`.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& arguments,
                           const CommandOptions& options);

// Runs git in `root` on the engine's own account: `arguments` go through
// `engine_git_arguments`. Push, pull and fetch get the network limit by their first argument.
CommandOutcome run_git(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                       bool literal_pathspecs = false);

// Runs git in `root` for a command the user asked for by name: the repository's hooks,
// signing and drivers run as git would run them, but git enters no other repository
// (`other_repositories_off`).
CommandOutcome run_git_as_asked(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                                bool literal_pathspecs = false);
// The same with `input` on git's standard input.
CommandOutcome run_git_as_asked_with_input(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                                           std::string input);

// The drivers that the repository's own configuration (local or worktree scope, includes
// followed) defines, by name. Drivers from the user's global configuration are the user's and
// stay.
struct RepositoryDrivers {
    // filter.<name>.clean / smudge / process
    std::vector<std::string> filters;
    // merge.<name>.driver, also reached without any attribute through "merge.default"
    std::vector<std::string> merges;
};

// What leads git into another repository from the workspace's: the submodules `.gitmodules`
// names (their own `ignore` setting there would make status look inside), read where git
// reads it (the work tree's file, else the index's, else HEAD's), and the gitlinks of the
// index (paths relative to the top of the work tree).
struct OtherRepositories {
    std::vector<std::string> submodule_names;
    std::vector<std::string> gitlinks;
    // Past `kMaxSubmoduleSwitches` names, a configuration file that sets `ignore = all` for
    // every one of them, given to git by one switch, so that the command line stays bounded
    // however many names `.gitmodules` holds. Removed with the last copy.
    std::shared_ptr<const std::filesystem::path> submodule_settings;
    // Past `kMaxSubmoduleSwitches` gitlinks, the file of NUL-separated pathspecs that leave
    // them out (`--pathspec-from-file`), likewise.
    std::shared_ptr<const std::filesystem::path> gitlink_pathspecs;
};

// Submodule names (and gitlinks) passed as arguments of their own; past it they go through a
// file.
inline constexpr std::size_t kMaxSubmoduleSwitches = 64;

// The configuration text that sets `submodule.<name>.ignore = all` for every name.
std::string submodule_ignore_settings(const std::vector<std::string>& names);
// The NUL-separated pathspecs of the whole work tree without `gitlinks`.
std::string gitlink_exclude_pathspecs(const std::vector<std::string>& gitlinks);

// The names among the lines of `git config --file .gitmodules --name-only --get-regexp
// '^submodule\..*\.path$'`.
std::vector<std::string> submodule_names(std::string_view gitmodules_listing);

// The gitlink paths among the records of `git ls-files --stage -z --full-name`.
std::vector<std::string> index_gitlinks(std::string_view stage_listing);

// `arguments` (a git command line without its options before the command) with git kept out
// of every other repository: no submodule recursion of any command, no look into a submodule
// or a gitlink for its state by status, diff, commit or stash, no submodule summary or inline
// log; `add` and `stash push` without a pathspec of their own (which read a gitlink's state
// whatever the configuration says) get one that leaves the gitlinks out. Options come first.
std::vector<std::string> other_repositories_off(const std::vector<std::string>& arguments,
                                                const OtherRepositories& others);

// The argument list of git the engine runs on its own: no file-system monitor, no hooks, no
// external diff or text conversion, no pager, no signature check (which would run a gpg
// program), submodules not entered for their dirty state (their own configuration is not
// the workspace's), every filter driver of `drivers` replaced by a pass-through and every
// merge driver of `drivers` left without a command (the file is reported as conflicted).
std::vector<std::string> engine_git_arguments(const std::vector<std::string>& arguments,
                                              const RepositoryDrivers& drivers, const OtherRepositories& others = {});

// The drivers among the lines of `git config --show-scope --name-only --get-regexp
// '^(filter|merge)\.'` that come from the repository's own configuration.
RepositoryDrivers repository_drivers(std::string_view config_listing);

// The git program found on the engine's search path at the first call; none without one.
std::optional<std::string> git_program();

// The environment of every git and gh child: the engine's, scrubbed as for the sandbox and
// project commands (every sensitive variable), without any provider route's key variables
// and the local model token, with prompts switched off and no machine-wide git configuration.
infrastructure::process::EnvironmentBlock command_environment();

// Stops every git and gh child that is running now, with its process group.
void kill_running_children();

// The text without its surrounding white space.
std::string trimmed(std::string_view text);

// The reply of an operation that failed: {"ok": false, "error": error}.
nlohmann::json failed(std::string_view error);

} // namespace dz::ui::git_rpc
