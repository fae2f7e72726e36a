/*
 * Carries out the workspace's git methods, turning request parameters into git command lines and
 * outcomes into JSON replies. Methods that change the repository, and the commit message
 * suggestion, first pass a gate that refuses while a setup change is held or no repository exists;
 * initializing checks only for the held change. Behind the gate, helpers validate the parameters
 * and choose between git on the engine's account and git as the user asked for it. Commit and sync
 * reuse the push helper, so its upstream retry serves them too. Nothing is cached here, and every
 * call asks git afresh.
 */
#include "ui/git_rpc/git_ops.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_command.hpp"
#include "ui/git_rpc/git_inspect.hpp"
#include "ui/git_rpc/github_tool.hpp"
#include "ui/checked_reads/checked_file_read.hpp"
#include "ui/checked_reads/run_lookup.hpp"

namespace dz::ui::git_rpc {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using nlohmann::json;

constexpr std::string_view kNotRepository = "Not a Git repository.";
constexpr std::string_view kSetupNotPutBack =
    "Part of the previous git setup could not be put back; review it before using git here.";
constexpr std::string_view kInvalidPath = "Invalid relative path.";
constexpr std::string_view kInvalidTarget = "Invalid branch or commit target.";
constexpr std::string_view kEmptyMessage = "Commit message cannot be empty.";
constexpr std::string_view kNoRemote = "No Git remote configured. Add an origin remote first.";
constexpr std::string_view kNothingToSummarize = "No changes to summarize.";
constexpr std::string_view kPushFailedAfterCommit = "Committed locally, but git push failed.";
constexpr std::string_view kPushedSilently = "Pushed to remote.";
constexpr std::string_view kPushedWithUpstream = "Pushed and set upstream origin/{}.";
constexpr std::string_view kCommittedAndPushed = "Committed and pushed to remote.";



// Only a JSON true counts: a missing key, null, 1 or the string "true" all read as false.
bool flag(const json& params, std::string_view key) {
    const json* value = pj::member(params, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

const std::string* text_param(const json& params, std::string_view key) {
    return pj::string_of(pj::member(params, key));
}

// An empty text passes, so callers must test for emptiness themselves. The cast matters because
// isxdigit is undefined for negative char values, which non-ASCII bytes can be.
bool is_hex(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<std::string> safe_path_param(const json& params) {
    const std::string* path = text_param(params, "path");
    if (path == nullptr || !is_safe_rel_path(*path)) return std::nullopt;
    return *path;
}

json stage_git_paths(const fs::path& root, const json& params, bool stage) {
    // "all" wins over "path", which is then not even looked at. The bare reset moves the whole
    // index back to HEAD and leaves the files on disk as they are.
    if (flag(params, "all")) {
        return git_command_result(stage ? run_git(root, {"add", "-A"}) : run_git(root, {"reset", "HEAD"}));
    }
    const auto path = safe_path_param(params);
    if (!path) return failed(kInvalidPath);
    // The "--" keeps a path that starts with a dash from being read as an option, and the last
    // argument turns pathspec magic off, so a file really named ":(top)x" or "*.c" matches only
    // itself.
    return git_command_result(stage ? run_git(root, {"add", "--", *path}, true)
                                    : run_git(root, {"reset", "HEAD", "--", *path}, true));
}

json push_git_changes(const fs::path& root) {
    if (!git_remote_sync_state(root)) return failed(kNoRemote);
    const auto push = run_git_as_asked(root, {"push"});
    if (push.failure) return failed(*push.failure);
    if (push.succeeded()) {
        // git push reports on standard error even when it succeeds, so the summary is taken from
        // there and not from standard output.
        std::string summary = trimmed(push.err);
        return json{{"ok", true}, {"summary", summary.empty() ? std::string(kPushedSilently) : summary}};
    }
    const std::string error = trimmed(push.err);
    // Git refuses a plain push of a branch without an upstream and names the missing upstream in
    // its message. Only that case is tried again, once, with -u and the remote name "origin";
    // other errors go back to the user unchanged.
    if (error.find("has no upstream branch") != std::string::npos ||
        error.find("set-upstream") != std::string::npos) {
        const std::string branch = read_git_branch_direct_or_cli(root);
        const auto retry = run_git_as_asked(root, {"push", "-u", "origin", branch});
        if (retry.failure) return failed(*retry.failure);
        if (!retry.succeeded()) return failed(trimmed(retry.err));
        return json{{"ok", true}, {"summary", fmt::format(fmt::runtime(kPushedWithUpstream), branch)}};
    }
    return failed(error);
}

json commit_git_changes(const fs::path& root, const json& params) {
    const std::string* given = text_param(params, "message");
    const std::string message = given != nullptr ? trimmed(*given) : std::string();
    if (message.empty()) return failed(kEmptyMessage);
    std::vector<std::string> skipped;
    if (flag(params, "autoStage")) {
        // `diff --cached --quiet` exits with 0 when the index equals HEAD and with 1 when
        // something is staged. Automatic staging therefore runs only for an empty selection (or
        // when the check could not run), and a choice the user has already staged is committed as
        // it stands.
        const auto staged = run_git(root, {"diff", "--cached", "--quiet"});
        if (staged.failure || staged.exit_code == 0) {
            // Staging is part of the commit the user asked for: the repository's filters apply.
            (void)run_git_as_asked(root, {"add", "-A"});
            skipped = unstage_sensitive_additions(root);
        }
    }
    // This must come before the commit, which git refuses when it knows no author name and
    // address.
    ensure_git_identity(root);
    // The message goes on standard input: one argument is bounded, a message is not.
    std::vector<std::string> arguments = {"commit"};
    if (flag(params, "amend")) arguments.emplace_back("--amend");
    // "-F -" makes git read the message from standard input, and has to stay paired with the call
    // below that supplies it.
    arguments.insert(arguments.end(), {"-F", "-"});
    const auto commit = run_git_as_asked_with_input(root, arguments, message);
    json answer;
    if (!commit.succeeded()) {
        answer = git_command_result(commit);
    } else if (!flag(params, "push")) {
        answer = json{{"ok", true}, {"summary", trimmed(commit.out)}};
    } else {
        // The commit already exists at this point and a failed push does not undo it. The reply
        // then has ok false together with committed true, so that a caller can tell it from a
        // failed commit and retry only the push.
        const json push = push_git_changes(root);
        const std::string* summary = pj::string_of(pj::member(push, "summary"));
        const std::string* error = pj::string_of(pj::member(push, "error"));
        if (push.value("ok", false)) {
            answer = json{{"ok", true},
                          {"pushed", true},
                          {"summary", summary != nullptr ? *summary : std::string(kCommittedAndPushed)}};
        } else {
            answer = json{{"ok", false},
                          {"committed", true},
                          {"error", error != nullptr ? *error : std::string(kPushFailedAfterCommit)}};
        }
    }
    // Added to failed replies as well, since the files were taken out of the index before the
    // commit was tried.
    if (!skipped.empty()) answer["skippedSensitive"] = skipped;
    return answer;
}

json git_log(const fs::path& root) {
    // An absent repository and one without commits both give an empty list; isGitRepo tells them
    // apart.
    if (!is_git_repository(root)) return json{{"commits", json::array()}, {"isGitRepo", false}};
    const auto log = run_git(root, {"log", "-n", "40", std::string(kGitLogFormat)});
    json commits = json::array();
    if (log.succeeded()) {
        const auto lines = plumbing::split_git_lines(log.out);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (auto record = parse_git_log_record(lines[index], index == 0)) commits.push_back(std::move(*record));
        }
    }
    return json{{"commits", std::move(commits)}, {"isGitRepo", true}};
}

std::uint64_t page_limit(const json& params) {
    const auto given = pj::non_negative_integer(pj::member(params, "limit"));
    if (!given) return kGitShowDefaultLimit;
    // A limit of 0 becomes 1, so a page can always make progress, and a huge one is cut to the
    // maximum. A missing or unusable value takes the default instead.
    return std::clamp<std::uint64_t>(*given, 1, kGitShowMaxLimit);
}

json show_git_commit(const fs::path& root, const json& params) {
    const std::string* given = text_param(params, "hash");
    const std::string hash = given != nullptr ? trimmed(*given) : std::string();
    // Requiring hex digits keeps options such as "--output=x", ranges and most ref names away from
    // git. Full and shortened hashes pass; "HEAD" and "main" get the empty page.
    if (hash.empty() || !is_hex(hash) || !is_git_repository(root)) {
        return json{{"text", ""}, {"revision", "git-show"}, {"offset", 0},
                    {"nextOffset", 0}, {"size", 0},          {"more", false}};
    }
    const auto show = run_git(root, {"show", "--stat", "--patch", hash});
    const std::string text = show.succeeded() ? show.out : std::string();
    const std::uint64_t offset = pj::non_negative_integer(pj::member(params, "offset")).value_or(0);
    // The whole patch is produced again for each page and then cut at the offset. The hash in the
    // revision name ties the pages of one commit together.
    return checked_reads::paginate_text_response(text, "commit-" + hash, offset, page_limit(params));
}

json branch_list(const fs::path& root) {
    // Each line holds git's HEAD marker, a tab and the short name, so "*\tmain" is the current
    // branch and " \tdev" is another one. The tab keeps the marker apart from the name without
    // counting columns.
    const auto listing = run_git(root, {"branch", "--format=%(HEAD)\t%(refname:short)"});
    if (!listing.succeeded()) return json{{"branches", json::array()}, {"current", "unversioned"}};
    json branches = json::array();
    std::optional<std::string> current;
    for (const std::string_view line : plumbing::split_git_lines(listing.out)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string name = trimmed(line.substr(tab + 1));
        if (name.empty()) continue;
        if (line.substr(0, tab) == "*") current = name;
        branches.push_back(std::move(name));
    }
    return json{{"branches", std::move(branches)},
                {"current", current ? *current : read_git_branch_direct_or_cli(root)}};
}

json checkout(const fs::path& root, const json& params) {
    const std::string* given = text_param(params, "target");
    const std::string target = given != nullptr ? trimmed(*given) : std::string();
    // A leading dash would be taken as an option, because the target stands before the "--". This
    // also refuses git's "-" shorthand for the previous branch. A NUL would cut the argument short
    // when it is handed to the child process.
    if (target.empty() || target.find('\0') != std::string::npos || target.front() == '-') {
        return failed(kInvalidTarget);
    }
    // The trailing "--" makes git read the target as a branch or commit only: a file name
    // fails as an invalid reference instead of discarding that file's changes.
    if (flag(params, "create")) return git_command_result(run_git(root, {"checkout", "-b", target, "--"}));
    return git_command_result(run_git(root, {"checkout", target, "--"}));
}

json pull_git_changes(const fs::path& root) { return git_command_result(run_git_as_asked(root, {"pull", "--rebase"})); }

json sync_git_changes(const fs::path& root) {
    json pulled = pull_git_changes(root);
    // A failed pull, for instance a rebase stopped by conflicts, ends the sync with the pull's own
    // answer, and nothing is pushed.
    if (!pulled.value("ok", false)) return pulled;
    return push_git_changes(root);
}

json run_git_stash(const fs::path& root, bool pop) {
    // -u takes untracked files into the stash too; without it they would stay behind in the work
    // tree.
    return git_command_result(pop ? run_git(root, {"stash", "pop"}) : run_git(root, {"stash", "push", "-u"}));
}

bool is_text_file_name(std::string_view path) {
    return path.ends_with(".md") || path.ends_with(".txt") || path.starts_with("docs/");
}

} // namespace

json git_command_result(const CommandOutcome& outcome) {
    // The failure is tested first because a command that never reached its own exit has no
    // meaningful exit code; the field is still -1 by default.
    if (outcome.failure) return failed(*outcome.failure);
    if (outcome.exit_code != 0) {
        std::string error = trimmed(outcome.err);
        // Some commands explain a refusal on standard output, such as commit with "nothing to
        // commit", so that text is used when standard error is blank.
        if (error.empty()) error = trimmed(outcome.out);
        return failed(error);
    }
    return json{{"ok", true}, {"summary", trimmed(outcome.out)}};
}

// Splits one line at the 0x1f bytes into hash, short hash, subject, author, relative time and,
// optionally, decorations. Fewer than five fields give none; a missing sixth gives empty refs. A
// control byte is used since subjects and names may hold commas, tabs or bars.
std::optional<json> parse_git_log_record(std::string_view line, bool is_head) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t separator = line.find('\x1f');
        fields.push_back(line.substr(0, separator));
        if (separator == std::string_view::npos) break;
        line.remove_prefix(separator + 1);
    }
    if (fields.size() < 5) return std::nullopt;
    json refs = json::array();
    if (fields.size() > 5) {
        std::string_view decorations = fields[5];
        for (;;) {
            const std::size_t comma = decorations.find(',');
            std::string_view part = plumbing::utf8::trim(decorations.substr(0, comma));
            // "HEAD -> main, origin/main" becomes ["main", "origin/main"]: the arrow prefix is
            // eight characters long. A bare "HEAD", as on a detached commit, is kept, and so is
            // the "tag: " prefix of a tag.
            if (part.starts_with("HEAD -> ")) part.remove_prefix(8);
            if (!part.empty()) refs.push_back(std::string(part));
            if (comma == std::string_view::npos) break;
            decorations.remove_prefix(comma + 1);
        }
    }
    return json{{"hash", fields[0]},         {"shortHash", fields[1]}, {"subject", fields[2]},
                {"author", fields[3]},       {"relativeTime", fields[4]}, {"refs", std::move(refs)},
                {"isHead", is_head}};
}

// Takes newly added files whose paths the safety policy counts as credentials out of the index
// again and returns their names for the reply. The files on disk are not touched. The filter "A"
// limits this to additions, so changes to a file that is already tracked stay staged.
std::vector<std::string> unstage_sensitive_additions(const fs::path& root) {
    std::vector<std::string> sensitive;
    const auto added = run_git(root, {"diff", "--cached", "--name-only", "--diff-filter=A", "-z"});
    if (!added.succeeded()) return sensitive;
    // With -z the paths arrive unquoted and each ends in a NUL, so names with spaces, line breaks
    // or non-ASCII letters reach the policy and the reset exactly as they are on disk.
    std::string_view rest = added.out;
    while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        const std::string_view path = rest.substr(0, nul);
        if (!path.empty() &&
            plumbing::SafetyPolicy::check_credential_path_with_target(fs::path(std::string(path)), std::nullopt, true)) {
            sensitive.emplace_back(path);
        }
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    if (sensitive.empty()) return sensitive;
    // Before the first commit there is no HEAD to reset to, so the entries are removed from the
    // index instead; --cached is what keeps the files themselves.
    const bool has_head = run_git(root, {"rev-parse", "--verify", "-q", "HEAD"}).succeeded();
    std::vector<std::string> arguments =
        has_head ? std::vector<std::string>{"reset", "-q", "HEAD", "--"} : std::vector<std::string>{"rm", "--cached", "-q", "--"};
    arguments.insert(arguments.end(), sensitive.begin(), sensitive.end());
    (void)run_git(root, arguments, true);
    return sensitive;
}

json init_git_repository(const fs::path& root) {
    // A subfolder of an existing work tree counts as a repository here, so no nested one is
    // created inside it.
    if (is_git_repository(root)) {
        return json{{"ok", true}, {"isGitRepo", true}, {"branch", read_git_branch_direct_or_cli(root)}};
    }
    bool ok = run_git(root, {"init", "-b", "main"}).succeeded();
    // Older versions of git do not know -b for init. The plain form then leaves the first branch's
    // name to git, which is why the reply reads the branch back instead of assuming "main".
    if (!ok) ok = run_git(root, {"init"}).succeeded();
    return json{{"ok", ok},
                {"isGitRepo", ok && is_git_repository(root)},
                {"branch", ok ? read_git_branch_direct_or_cli(root) : std::string("unversioned")}};
}

std::string read_git_diff_for_path(const fs::path& root, const std::string& path, bool staged) {
    std::vector<std::string> arguments = {"diff"};
    if (staged) arguments.emplace_back("--cached");
    arguments.emplace_back("--");
    arguments.push_back(path);
    const auto diff = run_git(root, arguments, true);
    // `git diff` prints nothing for an untracked file. An unstaged request then falls through to
    // reading the file, within a size bound, and shows its text as added against an empty
    // original. A staged request stops before that, since the file on disk is not what is in the
    // index.
    if (diff.succeeded() && !plumbing::utf8::is_blank(diff.out)) return diff.out;
    if (staged) return {};
    const auto text = checked_reads::read_checked_text(root, path, kUntrackedDiffMaxBytes);
    if (!text) return {};
    return plumbing::render_unified_diff_with_stats(path, "", *text).diff;
}

json generate_commit_message(const fs::path& root) {
    const auto listing = list_git_status_entries(root);
    // A failed status also arrives here as an empty listing and gets the same answer.
    if (listing.entries.empty()) return failed(kNothingToSummarize);
    // These point into `listing`, which has to outlive them and stay unchanged. Staged entries
    // alone are described if there are any, as they are what a commit would take; otherwise all
    // entries are.
    std::vector<const json*> selected;
    for (const auto& entry : listing.entries) {
        if (entry.value("staged", false)) selected.push_back(&entry);
    }
    if (selected.empty()) {
        for (const auto& entry : listing.entries) selected.push_back(&entry);
    }
    const auto status_of = [](const json* entry) { return entry->value("status", std::string()); };
    std::string type = "chore";
    // Docs is tested before feat, so a single new README.md gives "docs: add README.md" and a new
    // a.cpp gives "feat: add a.cpp". One changed source file among the texts is enough to fall
    // back to "chore".
    if (std::ranges::all_of(selected, [](const json* e) { return is_text_file_name(e->value("path", "")); })) {
        type = "docs";
    } else if (std::ranges::all_of(selected, [&](const json* e) {
                   const std::string status = status_of(e);
                   return status == "untracked" || status == "added";
               })) {
        type = "feat";
    }
    const std::string first_name = selected.front()->value("name", std::string());
    std::string message;
    if (selected.size() == 1) {
        const std::string status = status_of(selected.front());
        const char* verb = (status == "untracked" || status == "added") ? "add"
                           : status == "deleted"                          ? "remove"
                                                                          : "update";
        message = fmt::format("{}: {} {}", type, verb, first_name);
    } else {
        // The first file is named and the others counted: three modified sources give "chore:
        // update a.cpp and 2 more file(s)". The listing is capped at 500 entries, so the count
        // never passes 499.
        message = fmt::format("{}: update {} and {} more file(s)", type, first_name, selected.size() - 1);
    }
    return json{{"ok", true}, {"message", message}};
}

namespace {

// The answer of git refused while a change of its setup is held: why, and what changed.
std::optional<json> git_held_refusal(const fs::path& root) {
    auto refusal = infrastructure::git_setup_guard::git_refusal(root);
    if (!refusal) return std::nullopt;
    json answer = failed(*refusal);
    answer["code"] = infrastructure::git_setup_guard::kGitSetupChangedCode;
    answer["setupChanges"] = held_setup_changes_json(root);
    return answer;
}

// Refused git is not a missing repository: the answer says why. The commands the user names
// (commit, push, pull, fetch, sync) ask here first, before any hook could run.
std::optional<json> git_refused_or_missing(const fs::path& root) {
    // The order matters: the repository probe itself runs git, which is refused while a change is
    // held, so asking it first would report a missing repository instead of the real reason.
    if (auto refused = git_held_refusal(root)) return refused;
    if (!is_git_repository(root)) return failed(kNotRepository);
    return std::nullopt;
}

} // namespace

json answer_git_log(const fs::path& root, const json&) { return git_log(root); }

json answer_git_show(const fs::path& root, const json& params) { return show_git_commit(root, params); }

json answer_git_branch_list(const fs::path& root, const json&) { return branch_list(root); }

json answer_git_init(const fs::path& root, const json&) {
    // A held change is reviewed, not initialized away: only the user's acceptance
    // (git.acceptSetup) or putting the previous setup back frees git here.
    if (auto refused = git_held_refusal(root)) return std::move(*refused);
    auto answer = init_git_repository(root);
    // The new repository is the user's own setup (unless a writer runs now: then it is
    // compared when that writer ends).
    infrastructure::git_setup_guard::note_user_git_action(root);
    return answer;
}

json answer_git_accept_setup(const fs::path& root, const json&) {
    // Only the user's application sends this, after showing the refusal; no tool of the model
    // reaches the worker's methods.
    infrastructure::git_setup_guard::accept_git_setup(root);
    return json{{"ok", true}};
}

namespace {

// How a file of the git setup is shown: relative to the workspace when inside it.
std::string shown_setup_path(const fs::path& path, const fs::path& root) {
    std::error_code error;
    // The root is made canonical so that a workspace opened through a symbolic link still matches
    // setup paths given in resolved form. If that fails, the root is used as it was passed in.
    fs::path base = fs::weakly_canonical(root, error);
    if (error) base = root;
    // Compares whole path components, so /work/app2/x is not taken to be inside /work/app. Paths
    // outside the workspace, and the root itself, are shown in full.
    const auto [in_base, in_path] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    const fs::path shown = in_base == base.end() && path != base ? path.lexically_relative(base) : path;
    // JSON text must be valid UTF-8 and a file name need not be; without the lossy decoding,
    // serializing the reply could throw.
    return plumbing::utf8::decode_lossy(shown.generic_string());
}

json shown_setup_paths(const std::vector<fs::path>& paths, const fs::path& root) {
    json out = json::array();
    for (const auto& path : paths) out.push_back(shown_setup_path(path, root));
    return out;
}

} // namespace

json held_setup_changes_json(const fs::path& root) {
    json out = json::array();
    // The listing travels with every status while git is held: a new repository's sample
    // hooks alone are dozens of kilobytes, so past this the files are named without a diff.
    constexpr std::size_t kMaxDiffBytes = 256 * 1024;
    std::size_t diff_bytes = 0;
    for (const auto& change : infrastructure::git_setup_guard::held_setup_changes(root)) {
        // A diff that does not fit is left empty and uses up none of the budget, so smaller ones
        // after it can still be shown. With diffs of 200, 100 and 50 KiB, the first and third are
        // sent (250 of 256 KiB) and the second is only named.
        const bool fits = diff_bytes + change.diff.size() <= kMaxDiffBytes;
        if (fits) diff_bytes += change.diff.size();
        out.push_back(json{{"path", shown_setup_path(change.path, root)},
                           {"change", change.change},
                           {"diff", fits ? plumbing::utf8::decode_lossy(change.diff) : std::string()}});
    }
    return out;
}

json answer_git_put_back_setup(const fs::path& root, const json&) {
    // Like the acceptance, only the user's application sends this, from the held setup's review.
    const auto outcome = infrastructure::git_setup_guard::put_back_git_setup(root);
    // When the hold is not lifted, the reply keeps the same code as a refusal and lists what was
    // restored, what was kept and which changes are held now, read after the attempt, so the
    // review can go on from there.
    if (outcome.lifted) return json{{"ok", true}, {"restored", shown_setup_paths(outcome.restored, root)}};
    json answer = failed(kSetupNotPutBack);
    answer["code"] = infrastructure::git_setup_guard::kGitSetupChangedCode;
    answer["restored"] = shown_setup_paths(outcome.restored, root);
    answer["kept"] = shown_setup_paths(outcome.kept, root);
    answer["setupChanges"] = held_setup_changes_json(root);
    return answer;
}

json answer_git_stage(const fs::path& root, const json& params) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return stage_git_paths(root, params, true);
}

json answer_git_unstage(const fs::path& root, const json& params) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return stage_git_paths(root, params, false);
}

json answer_git_discard(const fs::path& root, const json& params) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    const auto path = safe_path_param(params);
    if (!path) return failed(kInvalidPath);
    // Restores the file from the index, not from HEAD: unstaged edits are lost for good, while
    // changes already staged survive. An untracked path is an error from git, and the file stays.
    return git_command_result(run_git(root, {"checkout", "--", *path}, true));
}

json answer_git_commit(const fs::path& root, const json& params) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return commit_git_changes(root, params);
}

json answer_git_push(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return push_git_changes(root);
}

json answer_git_pull(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return pull_git_changes(root);
}

json answer_git_fetch(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    // --prune also drops remote-tracking branches whose branch is gone on the remote; local
    // branches and the work tree are left alone.
    return git_command_result(run_git_as_asked(root, {"fetch", "--all", "--prune"}));
}

json answer_git_sync(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return sync_git_changes(root);
}

json answer_git_stash(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return run_git_stash(root, false);
}

json answer_git_stash_pop(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return run_git_stash(root, true);
}

json answer_git_checkout(const fs::path& root, const json& params) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return checkout(root, params);
}

json answer_git_generate_commit_message(const fs::path& root, const json&) {
    if (auto refused = git_refused_or_missing(root)) return std::move(*refused);
    return generate_commit_message(root);
}

} // namespace dz::ui::git_rpc
