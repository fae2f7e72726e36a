#pragma once
// Connecting the workspace's repository to a remote and to GitHub: "git.addRemote",
// "git.connectRepo", "git.githubStatus", "git.githubSignIn" and "git.publishGitHub".
// Answers are result objects; failures carry a sentence for the user in "error".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_command.hpp"

namespace dz::ui::git_rpc {

inline constexpr std::string_view kDefaultRepoName = "vaveviv-project";
inline constexpr std::string_view kSignInScriptName = "vaveviv-github-signin.command";
inline constexpr int kPublishAttempts = 5;

// One function per method, each a `GitMethod` (params: an object).
nlohmann::json answer_git_add_remote(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_connect_repo(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_github_status(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_github_sign_in(const std::filesystem::path& root, const nlohmann::json& params);
nlohmann::json answer_git_publish_github(const std::filesystem::path& root, const nlohmann::json& params);

std::string sanitize_repo_name(std::string_view text);
std::optional<std::string> normalize_remote_input(std::string_view text);
std::optional<std::string> remote_url_to_web_url(std::string_view url);
std::string remote_display_name(std::string_view url);
std::string origin_remote_url(const std::filesystem::path& root);

// Makes sure HEAD exists: an initial commit of everything but sensitive files (named in the
// answer), else an empty one.
std::vector<std::string> ensure_initial_commit(const std::filesystem::path& root);

// The sign-in script's text for `gh` at `gh` and the host `host`, both quoted for sh.
std::string github_sign_in_script(std::string_view gh, std::string_view host);

// The folder the sign-in script is written to: $XDG_RUNTIME_DIR when it is this user's 0700
// folder, else one private folder of this process.
std::optional<std::filesystem::path> sign_in_script_folder();

} // namespace dz::ui::git_rpc
