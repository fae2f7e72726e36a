/*
 * Answers questions about a workspace's repository: its branch, its changed files, whether it has
 * a remote and whether a merge is open. Branch and remote lookups try the small files under .git
 * first and start git only when those leave the question open, while the change listings come from
 * one shared status call. Failures of git become empty optionals, empty listings or fixed words,
 * so callers need no error path of their own. No state is kept between calls.
 */
#include "ui/git_rpc/git_inspect.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "infrastructure/search/search_tools.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_command.hpp"

namespace dz::ui::git_rpc {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;


// A failed command and one that prints only white space both give none, so callers can chain
// fallbacks or use has_value() as a yes or no.
std::optional<std::string> git_answer(const fs::path& root, const std::vector<std::string>& arguments) {
    const auto outcome = run_git(root, arguments);
    if (!outcome.succeeded()) return std::nullopt;
    std::string answer = trimmed(outcome.out);
    if (answer.empty()) return std::nullopt;
    return answer;
}

// The work tree's status as NUL-terminated records, so every path arrives as the file is named
// (spaces, quotes and non-ASCII letters) with nothing quoted or escaped; none when git fails.
std::optional<plumbing::PorcelainV2Status> read_git_status(const fs::path& root) {
    const auto outcome = run_git(root, {"status", "--porcelain=v2", "--branch", "-uall", "-z"});
    if (!outcome.succeeded()) return std::nullopt;
    return plumbing::parse_git_porcelain_v2_branch_and_entries(outcome.out, kGitStatusEntryCap);
}

} // namespace

std::optional<std::string> read_git_meta_file(const fs::path& root, std::string_view name) {
    std::error_code error;
    // In a linked worktree or a submodule .git is a file that points elsewhere, so this gives none
    // and the caller falls back to git, which follows the pointer.
    if (!fs::is_directory(root / ".git", error)) return std::nullopt;
    auto text = infrastructure::search_tools::read_text_file_bounded(root / ".git" / std::string(name),
                                                                      kGitMetaFileLimit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

bool is_git_repository(const fs::path& root) {
    const auto outcome = run_git(root, {"rev-parse", "--is-inside-work-tree"});
    return outcome.succeeded() && trimmed(outcome.out) == "true";
}

bool is_safe_rel_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    for (;;) {
        const std::size_t slash = path.find('/');
        // Whole components are compared, not substrings: "a/../b" is refused, while "a..b" and
        // "..x/y" pass.
        if (path.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::string read_git_branch_direct_or_cli(const fs::path& root) {
    if (const auto head = read_git_meta_file(root, "HEAD")) {
        if (auto branch = plumbing::parse_git_head_content(*head)) return std::move(*branch);
    }
    // symbolic-ref also names a branch that has no commit yet; it fails on a detached HEAD, where
    // the short hash stands in for the name.
    if (auto branch = git_answer(root, {"symbolic-ref", "--short", "HEAD"})) return std::move(*branch);
    if (auto hash = git_answer(root, {"rev-parse", "--short", "HEAD"})) return std::move(*hash);
    return "main";
}

std::string held_repository_branch(const fs::path& git_folder) {
    const auto head = infrastructure::search_tools::read_text_file_bounded(git_folder / "HEAD", kGitMetaFileLimit);
    if (head) {
        if (auto branch = plumbing::parse_git_head_content(*head)) return std::move(*branch);
    }
    return "HEAD";
}

json git_status_entry_json(const plumbing::GitStatusEntry& entry) {
    return json{{"path", entry.path},
                {"name", plumbing::git_path_name(entry.path)},
                {"status", entry.status},
                {"staged", entry.staged},
                {"unstaged", entry.unstaged},
                {"untracked", entry.untracked}};
}

std::optional<ConsolidatedGitStatus> inspect_git_status_consolidated(const fs::path& root) {
    const auto read = read_git_status(root);
    if (!read) return std::nullopt;
    const auto& parsed = *read;
    ConsolidatedGitStatus status;
    status.branch = parsed.branch;
    for (const auto& entry : parsed.entries) status.entries.push_back(git_status_entry_json(entry));
    status.ahead = parsed.ahead;
    status.behind = parsed.behind;
    status.limited = parsed.limited;
    // With -q and --verify a missing MERGE_HEAD is a quiet failure, so any answer at all means
    // that a merge is open.
    status.merging = git_answer(root, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).has_value();
    // Cheapest proof first: an upstream in the status output settles it, then the text of
    // .git/config. `git remote` runs only when that file could not be read or its text leaves the
    // matter undecided.
    if (parsed.upstream) {
        status.has_remote = true;
    } else {
        const auto config = read_git_meta_file(root, "config");
        const auto decided = config ? plumbing::parse_git_config_has_remote(*config)
                                    : plumbing::GitConfigRemote::Undecided;
        status.has_remote = decided == plumbing::GitConfigRemote::Undecided ? git_remote_sync_state(root)
                                                                            : decided == plumbing::GitConfigRemote::Present;
    }
    return status;
}

bool git_remote_sync_state(const fs::path& root) { return git_answer(root, {"remote"}).has_value(); }

GitStatusListing list_git_status_entries(const fs::path& root) {
    GitStatusListing listing;
    const auto read = read_git_status(root);
    if (!read) return listing;
    for (const auto& entry : read->entries) listing.entries.push_back(git_status_entry_json(entry));
    listing.limited = read->limited;
    return listing;
}

} // namespace dz::ui::git_rpc
