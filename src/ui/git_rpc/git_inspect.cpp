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


std::optional<std::string> git_answer(const fs::path& root, const std::vector<std::string>& arguments) {
    const auto outcome = run_git(root, arguments);
    if (!outcome.succeeded()) return std::nullopt;
    std::string answer = trimmed(outcome.out);
    if (answer.empty()) return std::nullopt;
    return answer;
}

std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::string v1_status(char x, char y, bool untracked) {
    if (untracked) return "untracked";
    const bool unmerged = x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
    if (unmerged) return "conflicted";
    if (x == 'D' || y == 'D') return "deleted";
    if (x == 'A' || y == 'A') return "added";
    if (x == 'R' || y == 'R') return "renamed";
    return "modified";
}

} // namespace

std::optional<std::string> read_git_meta_file(const fs::path& root, std::string_view name) {
    std::error_code error;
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
        if (path.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::string read_git_branch_direct_or_cli(const fs::path& root) {
    if (const auto head = read_git_meta_file(root, "HEAD")) {
        if (auto branch = plumbing::parse_git_head_content(*head)) return std::move(*branch);
    }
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
    const auto outcome = run_git(root, {"status", "--porcelain=v2", "--branch", "-uall"});
    if (!outcome.succeeded()) return std::nullopt;
    const auto parsed = plumbing::parse_git_porcelain_v2_branch_and_entries(outcome.out, kGitStatusEntryCap);
    ConsolidatedGitStatus status;
    status.branch = parsed.branch;
    for (const auto& entry : parsed.entries) status.entries.push_back(git_status_entry_json(entry));
    status.ahead = parsed.ahead;
    status.behind = parsed.behind;
    status.limited = parsed.limited;
    status.merging = git_answer(root, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).has_value();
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
    const auto outcome = run_git(root, {"status", "--porcelain=v1", "-uall"});
    if (!outcome.succeeded()) return listing;
    for (const std::string_view line : plumbing::split_git_lines(outcome.out)) {
        if (line.size() < 4) continue;
        if (listing.entries.size() == kGitStatusEntryCap) {
            listing.limited = true;
            break;
        }
        const char x = line[0];
        const char y = line[1];
        std::string_view rest = plumbing::utf8::trim(line.substr(3));
        if (const std::size_t arrow = rest.find(" -> "); arrow != std::string_view::npos)
            rest = rest.substr(arrow + 4);
        const bool untracked = x == '?' && y == '?';
        const plumbing::GitStatusEntry entry{std::string(strip_quotes(rest)), v1_status(x, y, untracked),
                                             !untracked && x != ' ', y != ' ', untracked};
        listing.entries.push_back(git_status_entry_json(entry));
    }
    return listing;
}

} // namespace dz::ui::git_rpc
