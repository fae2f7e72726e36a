/*
 * Links a workspace folder to a GitHub remote: it adds or replaces origin, reports sign-in status,
 * starts a sign-in and creates and publishes a new repository. The answer_ functions at the end
 * hand their parameters to helpers in the unnamed namespace, which run git and gh and build a JSON
 * result. Connecting and publishing follow the same order: make the folder a repository, make sure
 * a first commit exists, then push. What the calls share is the repository itself, above all its
 * origin remote, which is read afresh through origin_remote_url. User input becomes a remote link
 * in normalize_remote_input, and a link becomes display text in remote_url_to_web_url and
 * remote_display_name.
 */
#include "ui/git_rpc/git_remote.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/process/environment_block.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_command.hpp"
#include "ui/git_rpc/git_inspect.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/github_tool.hpp"

namespace dz::ui::git_rpc {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using nlohmann::json;

constexpr std::string_view kCannotPrepare = "Could not prepare this folder for Git.";
constexpr std::string_view kBadRemoteInput = "Enter a GitHub repository like owner/project or a valid Git link.";
// Templates with {} are filled at the point of use through fmt::runtime, so each needs exactly the
// one argument its caller passes.
constexpr std::string_view kConnected = "Connected to {}.";
constexpr std::string_view kConnectedAndSynced = "Connected and synced with {}.";
constexpr std::string_view kConnectedNotPushed =
    "Connected to {}. Click Pull or Sync to merge existing remote commits.";
constexpr std::string_view kSignInGhSummary =
    "Opened GitHub sign-in. Complete authorization in your browser, then click Check Sign-In.";
constexpr std::string_view kSignInBrowserSummary =
    "Opened GitHub in your browser. After signing in, click Check Sign-In or paste your repo link.";
constexpr std::string_view kNeedsGh = "Sign in to GitHub first so VAVEVIV VEZE can create repositories for you.";
constexpr std::string_view kCannotReachGithub =
    "Could not reach GitHub right now. Check your internet connection and try again.";
constexpr std::string_view kNameTaken = "A repository named \"{}\" already exists on GitHub. Try a different name.";
constexpr std::string_view kNotSignedIn = "Sign in to GitHub first using the Sign in to GitHub button.";
constexpr std::string_view kCannotCreate =
    "Could not create your GitHub repository right now. Try again in a moment.";
constexpr std::string_view kPublished = "Created and published {} on GitHub.";



// Lowercases byte by byte so that gh's error text can be matched whatever its capitals. The cast
// to unsigned char matters because std::tolower is undefined for negative char values, which bytes
// of UTF-8 text can be.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view drop_git_suffix(std::string_view text) {
    if (text.size() > 3 && text.ends_with(".git")) text.remove_suffix(4);
    return text;
}

std::string web_origin(const GitToolSettings& settings) { return "https://" + settings.github_host; }

// One half of an owner/project pair. A slash is not accepted, so for "a/b/c", split at its first
// slash, the second half "b/c" fails here and the whole input is refused.
bool is_shorthand_part(std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
    });
}

// A path such as "/" or one ending in a slash has an empty filename, hence the default name.
std::string root_name(const fs::path& root) {
    const std::string name = plumbing::utf8::decode_lossy(root.filename().native());
    return name.empty() ? std::string(kDefaultRepoName) : sanitize_repo_name(name);
}

// The skippedSensitive key is present only when some path was left out of the first commit, so a
// reader must treat its absence as none.
void note_skipped(json& answer, const std::vector<std::string>& skipped) {
    if (!skipped.empty()) answer["skippedSensitive"] = skipped;
}

bool prepare_repository(const fs::path& root) {
    if (is_git_repository(root)) return true;
    return init_git_repository(root).value("ok", false);
}

// Points origin at the link given in "url". A missing or non-string "url" is treated as empty
// text, which normalize_remote_input refuses. On success the answer holds the normalized link, not
// the text typed.
json add_git_remote(const fs::path& root, const json& params) {
    if (!prepare_repository(root)) return failed(kCannotPrepare);
    const std::string* given = pj::string_of(pj::member(params, "url"));
    const auto url = normalize_remote_input(given != nullptr ? *given : std::string());
    if (!url) return failed(kBadRemoteInput);
    // Git refuses to add a remote whose name exists and refuses to change one that does not, so
    // the current state of origin picks the command.
    const bool replace = !origin_remote_url(root).empty();
    const auto outcome = replace ? run_git(root, {"remote", "set-url", "origin", *url})
                                 : run_git(root, {"remote", "add", "origin", *url});
    // A failure carries its own text because the command gave no usable result; a non-zero exit
    // means git ran and explained itself on stderr.
    if (outcome.failure) return failed(*outcome.failure);
    if (outcome.exit_code != 0) return failed(trimmed(outcome.err));
    const std::string name = remote_display_name(*url);
    return json{{"ok", true},
                {"url", *url},
                {"webUrl", remote_url_to_web_url(*url).value_or("")},
                {"remoteName", name},
                {"summary", fmt::format(fmt::runtime(kConnected), name)}};
}

// Adds the remote, then tries to push the current branch. A refused push, for example when the
// remote already has commits, still answers ok: "push" is false and the summary tells the user to
// pull or sync.
json connect_repo(const fs::path& root, const json& params) {
    json added = add_git_remote(root, params);
    if (!added.value("ok", false)) return added;
    // Registers gh as git's credential helper, so it has to come before the push. The result is
    // ignored because the push works without it when git has other credentials.
    if (const auto gh = resolve_gh_binary()) (void)run_gh(*gh, {"auth", "setup-git"}, root);
    // A branch without a commit cannot be pushed, so the first commit is made before the branch is
    // read and pushed.
    const auto skipped = ensure_initial_commit(root);
    const std::string branch = read_git_branch_direct_or_cli(root);
    const bool pushed = run_git(root, {"push", "-u", "origin", branch}).succeeded();
    const std::string* name = pj::string_of(pj::member(added, "remoteName"));
    const std::string remote_name = name != nullptr ? *name : std::string("GitHub");
    json answer = json{{"ok", true},
                       {"url", added["url"]},
                       {"webUrl", added["webUrl"]},
                       {"remoteName", remote_name},
                       {"push", pushed},
                       {"summary", fmt::format(fmt::runtime(pushed ? kConnectedAndSynced : kConnectedNotPushed),
                                               remote_name)}};
    note_skipped(answer, skipped);
    return answer;
}

// Collects what the window needs to offer connecting or publishing. It answers ok even without gh,
// a login or a remote; those states show as false flags and empty strings.
json github_status(const fs::path& root) {
    // Returns gh's path and the login name. No path means gh is missing; a path with an empty
    // login means gh is there but the user query failed, which is reported as not signed in.
    // Capturing root by reference is sound because the future is waited for before this function
    // returns.
    const auto login_of = [&root]() -> std::pair<std::optional<std::string>, std::string> {
        const auto gh = resolve_gh_binary();
        if (!gh) return {std::nullopt, ""};
        const auto user = run_gh(*gh, {"api", "user", "--jq", ".login"}, root);
        return {gh, user.succeeded() ? trimmed(user.out) : std::string()};
    };
    std::string remote;
    std::pair<std::optional<std::string>, std::string> account;
    // The two lookups run side by side; a thread that cannot be started runs its part here.
    try {
        auto pending = std::async(std::launch::async, login_of);
        remote = origin_remote_url(root);
        account = pending.get();
    } catch (const std::system_error&) {
        // Both lookups are run again in sequence, since the exception may have come before either
        // had a result.
        remote = origin_remote_url(root);
        account = login_of();
    }
    const auto& [gh, login] = account;
    json repos = json::array();
    // Existing repositories are listed only for a signed-in user whose folder has no origin yet.
    // In all other cases, and when the listing fails or is not a JSON array, "repos" stays an
    // empty array.
    if (gh && !login.empty() && remote.empty()) {
        const auto listed = run_gh(*gh, {"repo", "list", "--limit", "25", "--json", "nameWithOwner,url,isPrivate"}, root);
        if (listed.succeeded()) {
            if (auto parsed = plumbing::json::parse_value(listed.out); parsed && parsed->is_array()) {
                repos = std::move(*parsed);
            }
        }
    }
    return json{{"ok", true},
                {"ghInstalled", gh.has_value()},
                {"ghAuthenticated", gh.has_value() && !login.empty()},
                {"ghUser", gh ? login : std::string()},
                {"hasRemote", !remote.empty()},
                {"remoteUrl", remote},
                {"webUrl", remote_url_to_web_url(remote).value_or("")},
                {"remoteName", remote.empty() ? std::string() : remote_display_name(remote)},
                {"suggestedName", root_name(root)},
                {"repos", std::move(repos)}};
}

// Accepts letters, digits, dots and hyphens. A host with a port, such as "example.com:8443", fails
// on the colon and leads to the browser mode of sign-in.
bool is_plain_host(std::string_view host) {
    return !host.empty() && std::ranges::all_of(host, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    });
}

// Prefers a script that runs gh's web login, answered as mode "gh-web" with the script's path and
// the device page. If gh is missing, the host is not plain, no private folder is found or the
// write fails, control falls through to mode "browser" with just the login page.
json github_sign_in() {
    const GitToolSettings settings = git_tool_settings();
    if (const auto gh = resolve_gh_binary(); gh && is_plain_host(settings.github_host)) {
        if (const auto folder = sign_in_script_folder()) {
            const fs::path script = *folder / std::string(kSignInScriptName);
            plumbing::AtomicWriteOptions options;
            // The script has to be executable to be opened, and the mode gives no access to other
            // users.
            options.final_mode = 0700;
            if (plumbing::atomic_write_file(script, github_sign_in_script(*gh, settings.github_host), options)) {
                return json{{"ok", true},
                            {"mode", "gh-web"},
                            {"openPath", plumbing::utf8::decode_lossy(script.native())},
                            {"openUrl", web_origin(settings) + "/login/device"},
                            {"summary", kSignInGhSummary}};
            }
        }
    }
    return json{{"ok", true},
                {"mode", "browser"},
                {"openUrl", web_origin(settings) + "/login"},
                {"summary", kSignInBrowserSummary}};
}

// Puts the remote that publishing removed back, when no repository was created.
void restore_origin(const fs::path& root, const std::string& previous) {
    // An empty previous link means there was no origin before publishing, so there is nothing to
    // put back.
    if (previous.empty()) return;
    // gh may have added its own origin before it failed; in that case the link is overwritten,
    // because adding a second origin would be refused.
    if (origin_remote_url(root).empty()) (void)run_git(root, {"remote", "add", "origin", previous});
    else (void)run_git(root, {"remote", "set-url", "origin", previous});
}

// Keeps the list of skipped files in the answer on failure too, since the first commit has already
// been made by then.
json publish_failure(std::string_view error, bool needs_sign_in, const std::vector<std::string>& skipped) {
    json answer = failed(error);
    if (needs_sign_in) answer["needsSignIn"] = true;
    note_skipped(answer, skipped);
    return answer;
}

// Creates a GitHub repository from this folder and pushes to it. The old origin is removed before
// the attempts, so every failing return after that point must call restore_origin first, or the
// user would lose the remote.
json publish_github(const fs::path& root, const json& params) {
    if (!prepare_repository(root)) return failed(kCannotPrepare);
    const auto skipped = ensure_initial_commit(root);
    const auto gh = resolve_gh_binary();
    if (!gh) return publish_failure(kNeedsGh, true, skipped);
    (void)run_gh(*gh, {"auth", "setup-git"}, root);
    const std::string* visibility = pj::string_of(pj::member(params, "visibility"));
    // Only the exact value "public" publishes openly; a missing, misspelled or non-string
    // visibility gives a private repository.
    const std::string flag = visibility != nullptr && *visibility == "public" ? "--public" : "--private";
    const std::string* given_name = pj::string_of(pj::member(params, "name"));
    const std::string base = given_name != nullptr ? sanitize_repo_name(*given_name) : root_name(root);
    const std::string previous = origin_remote_url(root);
    // gh is told to name the new remote origin, which fails while one of that name exists. The old
    // link is kept in previous for restore_origin.
    if (!previous.empty()) (void)run_git(root, {"remote", "remove", "origin"});

    std::string created_name;
    CommandOutcome created;
    // Tries the plain name first and then numbered ones: base "app" gives "app", "app-2", "app-3"
    // and so on up to kPublishAttempts. Only a name clash leads to another round; success leaves
    // the loop and other errors return.
    for (int attempt = 1; attempt <= kPublishAttempts; ++attempt) {
        const std::string name = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
        created = run_gh(*gh, {"repo", "create", name, flag, "--source=.", "--remote=origin", "--push"}, root);
        if (created.failure) {
            restore_origin(root, previous);
            return publish_failure(kCannotReachGithub, false, skipped);
        }
        if (created.succeeded()) {
            created_name = name;
            break;
        }
        const std::string error = trimmed(created.err);
        const std::string lowered = lower(error);
        // gh reports a taken name only as text, so the decision rests on this wording in its
        // stderr. On the last attempt the message names the base, which is what the user chose,
        // not the numbered variant.
        if (lowered.find("already exists") != std::string::npos) {
            if (attempt == kPublishAttempts) {
                restore_origin(root, previous);
                return publish_failure(fmt::format(fmt::runtime(kNameTaken), base), false, skipped);
            }
            continue;
        }
        restore_origin(root, previous);
        if (lowered.find("not logged into") != std::string::npos ||
            lowered.find("authentication") != std::string::npos) {
            // The sign-in flag marks a missing `gh` only; a user who has it but is signed
            // out learns that from the error.
            return publish_failure(kNotSignedIn, false, skipped);
        }
        // The view refers to the local error string, which outlives the call, so nothing dangles
        // while the answer is built.
        return publish_failure(error.empty() ? kCannotCreate : std::string_view(error), false, skipped);
    }

    const std::string output = trimmed(created.out);
    std::string url;
    // gh may print other lines around the address, so the first line starting with "http" is
    // taken. Without one the whole output serves as the link, and if that is empty too, the origin
    // that gh has just set.
    for (const std::string_view line : plumbing::split_git_lines(output)) {
        if (line.starts_with("http")) {
            url = trimmed(line);
            break;
        }
    }
    if (url.empty()) url = output;
    if (url.empty()) url = origin_remote_url(root);
    const std::string name = remote_display_name(url);
    json answer = json{{"ok", true},
                       {"url", url},
                       {"webUrl", remote_url_to_web_url(url).value_or(url)},
                       {"remoteName", name},
                       {"repoName", created_name},
                       {"summary", fmt::format(fmt::runtime(kPublished), name)}};
    note_skipped(answer, skipped);
    return answer;
}

// Requires a real directory owned by this user with mode exactly 0700. lstat does not follow
// links, so a symbolic link to a directory is refused, and the 07777 mask also refuses set-user,
// set-group and sticky bits.
bool is_private_folder(const fs::path& folder) {
    struct stat metadata {};
    return ::lstat(folder.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode) && metadata.st_uid == ::getuid() &&
           (metadata.st_mode & 07777) == 0700;
}

} // namespace

// Turns free text into a repository name. ASCII letters, digits, "_" and "." stay; each run of
// anything else becomes one hyphen, and hyphens and dots are cut from both ends. "My App!" becomes
// "My-App-" and then "My-App"; "..." leaves nothing and gives the default name.
std::string sanitize_repo_name(std::string_view text) {
    const std::string_view source = plumbing::utf8::trim(text);
    std::string out;
    bool after_other = false;
    for (std::size_t at = 0; at < source.size();) {
        const auto step = plumbing::utf8::decode_at(source, at);
        // Steps over a whole UTF-8 character at a time, so "é" counts as one replaced character
        // and not two. The minimum of 1 guarantees that the loop advances.
        const std::size_t length = std::max<std::size_t>(step.length, 1);
        const char c = source[at];
        const bool kept = length == 1 && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.');
        if (kept) {
            out += c;
            after_other = false;
        } else {
            // A hyphen is written only at the start of a run and not before any kept character. A
            // hyphen in the input takes this path as well, so "a--b" gives "a-b".
            if (!out.empty() && !after_other) out += '-';
            after_other = true;
        }
        at += length;
    }
    const std::size_t first = out.find_first_not_of("-.");
    if (first == std::string::npos) return std::string(kDefaultRepoName);
    const std::size_t last = out.find_last_not_of("-.");
    return out.substr(first, last - first + 1);
}

// Turns typed text into a link git can use, or none when it is not recognized. Full links pass
// through trimmed but otherwise unchanged; the rest must be an owner/project pair, with or without
// the GitHub host in front.
std::optional<std::string> normalize_remote_input(std::string_view text) {
    const std::string_view input = plumbing::utf8::trim(text);
    // The explicit length 3 keeps the NUL in the search set, as a plain literal would end at it. A
    // leading hyphen is refused because git would read the text as an option.
    if (input.empty() || input.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos ||
        input.front() == '-') {
        return std::nullopt;
    }
    if (input.starts_with("https://") || input.starts_with("http://") || input.starts_with("git@") ||
        input.starts_with("ssh://")) {
        return std::string(input);
    }
    const GitToolSettings settings = git_tool_settings();
    std::string_view rest = input;
    const std::string host_prefix = settings.github_host + "/";
    const std::string www_prefix = "www." + host_prefix;
    if (rest.starts_with(host_prefix)) rest.remove_prefix(host_prefix.size());
    else if (rest.starts_with(www_prefix)) rest.remove_prefix(www_prefix.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view owner = rest.substr(0, slash);
    const std::string_view repo = rest.substr(slash + 1);
    if (!is_shorthand_part(owner) || !is_shorthand_part(repo)) return std::nullopt;
    // Dropping the suffix before adding it again makes "owner/project" and "owner/project.git"
    // give the same link.
    return fmt::format("{}/{}/{}.git", web_origin(settings), owner, drop_git_suffix(repo));
}

std::optional<std::string> remote_url_to_web_url(std::string_view url) {
    const std::string_view text = plumbing::utf8::trim(url);
    const GitToolSettings settings = git_tool_settings();
    const std::string scp = "git@" + settings.github_host + ":";
    if (text.starts_with(scp)) return web_origin(settings) + "/" + std::string(drop_git_suffix(text.substr(scp.size())));
    if (text.starts_with("https://") || text.starts_with("http://")) {
        std::string_view web = text;
        if (web.ends_with(".git")) web.remove_suffix(4);
        return std::string(web);
    }
    return std::nullopt;
}

std::string remote_display_name(std::string_view url) {
    const std::string shown = remote_url_to_web_url(url).value_or(trimmed(url));
    const GitToolSettings settings = git_tool_settings();
    for (const std::string& prefix : {"https://" + settings.github_host + "/", "http://" + settings.github_host + "/"}) {
        if (shown.starts_with(prefix)) {
            std::string_view rest = std::string_view(shown).substr(prefix.size());
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
            return std::string(rest);
        }
    }
    return shown;
}

// Reads the link of origin from the repository's config file first, which spares starting a git
// process. Empty means that no link was found, whether there is no origin, no repository or git
// failed.
std::string origin_remote_url(const fs::path& root) {
    if (const auto config = read_git_meta_file(root, "config")) {
        const auto parsed = plumbing::parse_git_config_origin_url(*config);
        if (const auto* url = std::get_if<std::string>(&parsed)) return *url;
        // The parser's empty result settles that there is no origin. Any other outcome without a
        // link, like an unreadable file, leaves the question to git below.
        if (std::holds_alternative<std::monostate>(parsed)) return {};
    }
    if (!is_git_repository(root)) return {};
    const auto outcome = run_git(root, {"remote", "get-url", "origin"});
    return outcome.succeeded() ? trimmed(outcome.out) : std::string();
}

// Gives a repository without commits its first one and returns the paths held back from it. With a
// commit already present it changes nothing and returns an empty list.
std::vector<std::string> ensure_initial_commit(const fs::path& root) {
    if (run_git(root, {"rev-parse", "--verify", "HEAD"}).succeeded()) return {};
    ensure_git_identity(root);
    (void)run_git(root, {"add", "-A"});
    // Must stand between the add and the commit: later, the refused files would already be in
    // history and go out with the push.
    auto skipped = unstage_sensitive_additions(root);
    // Git refuses a commit with nothing staged, as in an empty folder or when every file was held
    // back. The empty commit then still gives the branch something to push.
    if (!run_git(root, {"commit", "-m", "Initial commit"}).succeeded()) {
        (void)run_git(root, {"commit", "--allow-empty", "-m", "Initial commit"});
    }
    return skipped;
}

// Both values are quoted for the shell, so a path with spaces stays one argument. The && lets
// setup-git run only after a successful login.
std::string github_sign_in_script(std::string_view gh, std::string_view host) {
    const std::string g = plumbing::shell_lexer::quote(gh);
    return "#!/bin/sh\n"
           "echo \"Signing in to GitHub for VAVEVIV VEZE...\"\n" +
           g + " auth login --web -h " + plumbing::shell_lexer::quote(host) + " -p https && " + g + " auth setup-git\n" +
           "echo \"\"\n"
           "echo \"Done! You can close this window and click Check Sign-In in VAVEVIV VEZE.\"\n";
}

// Finds a folder for the sign-in script that other users cannot write to. The session's runtime
// folder is used if its path is absolute and it passes is_private_folder; otherwise the process
// makes its own.
std::optional<fs::path> sign_in_script_folder() {
    if (const auto runtime = infrastructure::process::EnvironmentBlock::from_process().get("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && runtime->front() == '/' && is_private_folder(*runtime)) {
        return fs::path(*runtime);
    }
    // One private folder per process, made on first use.
    static const std::optional<fs::path> own = []() -> std::optional<fs::path> {
        std::error_code error;
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string, and afterwards it holds the real path. The folder is created with mode 0700, as
        // is_private_folder demands.
        std::string pattern = (fs::temp_directory_path(error) / "vaveviv-XXXXXX").string();
        if (error) return std::nullopt;
        if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
        return fs::path(pattern);
    }();
    // Checked on each call because the folder may have been removed or changed since it was made.
    // The static value is not computed again, so a failure to create it also lasts for the life of
    // the process.
    if (!own || !is_private_folder(*own)) return std::nullopt;
    return own;
}

// These entry points share one signature, with root and params, so all methods can be called
// alike; those that need neither or only one leave the parameter unnamed.
json answer_git_add_remote(const fs::path& root, const json& params) { return add_git_remote(root, params); }

json answer_git_connect_repo(const fs::path& root, const json& params) { return connect_repo(root, params); }

json answer_git_github_status(const fs::path& root, const json&) { return github_status(root); }

json answer_git_github_sign_in(const fs::path&, const json&) { return github_sign_in(); }

json answer_git_publish_github(const fs::path& root, const json& params) { return publish_github(root, params); }

} // namespace dz::ui::git_rpc
