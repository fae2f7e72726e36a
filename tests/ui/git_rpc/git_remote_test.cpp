// ctest-labels: s12
// Remotes and GitHub publishing with a /bin/sh fake `gh` and bare repositories as remotes.
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_inspect.hpp"
#include "ui/git_rpc/git_methods_by_name.hpp"
#include "ui/git_rpc/git_remote.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"
#include "ui/git_rpc/github_tool.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz::ui::git_rpc;
using nlohmann::json;

// Fixture for the remote and GitHub methods. Besides the project folder it uses two places: tools
// holds the fake programs and their records, and home holds the repositories that act as remotes.
class GitRemote : public dz::testing::GitRepoTest {
protected:
    // As the expectation doesn't end the test, an unknown name must return null json here instead
    // of calling a null function.
    json call(const std::string& method, const json& params = json::object()) {
        const auto work = dz::testing::git_method_named(method);
        EXPECT_TRUE(work) << method;
        return work ? work(root.path(), params) : json();
    }
    // A fake `gh`: "repo create" says "already exists" for the first `taken` runs, then adds
    // the bare repository as origin, pushes and prints the new repository's address.
    std::string fake_gh(int taken, const std::string& login = "octo") {
        const fs::path bare = home / "published.git";
        git({"init", "-q", "--bare", bare.string()}, home.path());
        // The fake runs as a new process each time, so it keeps its count in a file; a missing
        // file counts as 0. With taken set to 5, runs 1 to 5 fail and a sixth would succeed. The
        // ".names" file beside it records the name and visibility flag of each attempt.
        const std::string count = (tools / "creates").string();
        // The script chooses its reply by the first two arguments. "api user" has two replies: the
        // login alone when the fourth argument is .login, else a tab-separated line whose middle
        // field is empty. "repo create" runs git in the current folder, so it works only if gh is
        // started inside the project. Other requests exit with 1.
        return install_fake_gh(
            "case \"$1 $2\" in\n"
            "'api user') if [ \"$4\" = .login ]; then echo '" + login + "'; else printf 'Octo Cat\\t\\toctocat\\n'; fi ;;\n"
            "'repo list') echo '[{\"isPrivate\":true,\"nameWithOwner\":\"octo/x\",\"url\":\"https://github.com/octo/x\"}]' ;;\n"
            "'auth setup-git') ;;\n"
            "'repo create')\n"
            "  n=$(cat '" + count + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count + "'\n"
            "  echo \"$3 $4\" >> '" + count + ".names'\n"
            "  if [ $n -le " + std::to_string(taken) + " ]; then echo 'GraphQL: Name already exists on this account' >&2; exit 1; fi\n"
            "  git remote add origin '" + bare.string() + "' && git push -q -u origin HEAD 2>/dev/null\n"
            "  echo \"https://github.com/octo/$3\" ;;\n"
            "*) exit 1 ;;\n"
            "esac\n");
    }
};

TEST(GitRemoteNames, SanitizeRepoName) {
    // A run of unsuitable characters becomes one dash, so "!! " in the first case turns into a
    // single "-". Dashes and dots at the ends are dropped. If nothing is left, as with "!!!" or
    // the non-ASCII name, a fixed default is used.
    const std::pair<std::string, std::string> cases[] = {
        {"  My Project!! v2 ", "My-Project-v2"}, {"--a--", "a"},         {".hidden.", "hidden"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "vaveviv-project"}, {"a_b.c", "a_b.c"}, {"!!!", "vaveviv-project"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(sanitize_repo_name(text), name) << text;
}

TEST(GitRemoteNames, NormalizeAndShowRemotes) {
    // Short forms become an https address with exactly one ".git", whether or not the input had
    // it, while full SSH forms pass unchanged. Refused are a wrong number of parts, blanks, line
    // breaks and a leading dash, which git could read as an option.
    const std::pair<std::string, std::optional<std::string>> inputs[] = {
        {"owner/repo", "https://github.com/owner/repo.git"},
        {"owner/repo.git", "https://github.com/owner/repo.git"},
        {"github.com/owner/repo", "https://github.com/owner/repo.git"},
        {"www.github.com/owner/repo/", "https://github.com/owner/repo.git"},
        {"git@github.com:o/r.git", "git@github.com:o/r.git"},
        {"ssh://git@host/o/r", "ssh://git@host/o/r"},
        {"owner", std::nullopt},
        {"a/b/c", std::nullopt},
        {"owner/re po", std::nullopt},
        {"-x/y", std::nullopt},
        {"a/b\nc", std::nullopt},
    };
    for (const auto& [text, url] : inputs) EXPECT_EQ(normalize_remote_input(text), url) << text;
    EXPECT_EQ(remote_url_to_web_url("git@github.com:owner/repo.git"), "https://github.com/owner/repo");
    EXPECT_EQ(remote_url_to_web_url("https://gitlab.com/o/r.git"), "https://gitlab.com/o/r");
    EXPECT_EQ(remote_url_to_web_url("ssh://git@github.com/o/r"), std::nullopt);
    EXPECT_EQ(remote_display_name("git@github.com:owner/repo.git"), "owner/repo");
    EXPECT_EQ(remote_display_name("https://github.com/owner/repo.git"), "owner/repo");
    // The short owner/repo form is used for GitHub; another host keeps its full web address so
    // that the two can't be confused.
    EXPECT_EQ(remote_display_name("https://gitlab.com/o/r.git"), "https://gitlab.com/o/r");
}

TEST_F(GitRemote, AddRemoteAndRefusedInput) {
    EXPECT_EQ(call("git.connectRepo", {{"url", "not a repo"}}),
              (json{{"ok", false}, {"error", "Enter a GitHub repository like owner/project or a valid Git link."}}));
    // The folder was made a repository, but nothing was committed or pushed.
    EXPECT_FALSE(run_git(root.path(), {"rev-parse", "--verify", "HEAD"}).succeeded());
    EXPECT_EQ(call("git.addRemote", {{"url", "owner/repo"}}),
              (json{{"ok", true}, {"url", "https://github.com/owner/repo.git"},
                    {"webUrl", "https://github.com/owner/repo"}, {"remoteName", "owner/repo"},
                    {"summary", "Connected to owner/repo."}}));
    // An origin exists from the call above, and a plain "git remote add" would fail on it. The
    // method must therefore replace the address.
    EXPECT_EQ(call("git.addRemote", {{"url", "git@github.com:o/r.git"}})["ok"], true);
    EXPECT_EQ(origin_remote_url(root.path()), "git@github.com:o/r.git");
}

TEST_F(GitRemote, ConnectRepoCommitsAndPushes) {
    root.write("a.txt", "a\n");
    root.write(".env", "KEY=1\n");
    // No repository exists under this name, so the push can't succeed. The remote and the first
    // commit are kept all the same, and the answer carries push false with a hint instead of an
    // error.
    const json missing = call("git.connectRepo", {{"url", "octo/missing"}});
    EXPECT_EQ(missing["push"], false);
    EXPECT_EQ(missing["summary"], "Connected to octo/missing. Click Pull or Sync to merge existing remote commits.");
    EXPECT_EQ(missing["skippedSensitive"], json::array({".env"}));
    EXPECT_EQ(git({"log", "--format=%s"}), "Initial commit\n");

    // This folder receives what is pushed to the https address of octo/r, so the test's git has to
    // map GitHub addresses to home/github.
    const fs::path bare = home / "github/octo/r.git";
    git({"init", "-q", "--bare", bare.string()}, home.path());
    const json answer = call("git.connectRepo", {{"url", "github.com/octo/r"}});
    // Comparing the whole object also shows that skippedSensitive is absent this time. The folder
    // already has its commit, though .env still lies in it.
    EXPECT_EQ(answer, (json{{"ok", true}, {"url", "https://github.com/octo/r.git"},
                            {"webUrl", "https://github.com/octo/r"}, {"remoteName", "octo/r"}, {"push", true},
                            {"summary", "Connected and synced with octo/r."}}));
    // Listing the tree in the bare repository proves what arrived there, independent of the
    // answer.
    EXPECT_EQ(git({"ls-tree", "--name-only", "main"}, bare), "a.txt\n");
}

TEST_F(GitRemote, StatusWithAndWithoutGh) {
    init_repo();
    json status = call("git.githubStatus");
    // A missing gh is not an error: ok stays true and the fields are present with empty values, so
    // a caller can read them without testing for the keys.
    EXPECT_EQ(status, (json{{"ok", true}, {"ghInstalled", false}, {"ghAuthenticated", false}, {"ghUser", ""},
                            {"hasRemote", false}, {"remoteUrl", ""}, {"webUrl", ""}, {"remoteName", ""},
                            {"suggestedName", sanitize_repo_name(root.path().filename().string())},
                            {"repos", json::array()}}));
    fake_gh(0);
    status = call("git.githubStatus");
    EXPECT_EQ(status["ghAuthenticated"], true);
    EXPECT_EQ(status["ghUser"], "octo");
    EXPECT_EQ(status["repos"][0]["nameWithOwner"], "octo/x");
    git({"remote", "add", "origin", "git@github.com:octo/y.git"});
    status = call("git.githubStatus");
    // The fake would still list octo/x, but with an origin in place there is nothing to choose, so
    // the list is empty.
    EXPECT_EQ(status["repos"], json::array());
    EXPECT_EQ(status["remoteName"], "octo/y");
    EXPECT_EQ(status["webUrl"], "https://github.com/octo/y");
}

TEST_F(GitRemote, PublishCommitsAllButTheEnvFile) {
    fake_gh(0);
    root.write(".env", "OPENAI_API_KEY=sk-live\n");
    root.write(".env.example", "OPENAI_API_KEY=\n");
    root.write("a.txt", "a\n");
    // The folder is not a repository yet, so publishing has to initialize it and commit before gh
    // can push anything. The name "!!!" sanitizes to the default.
    const json answer = call("git.publishGitHub", {{"name", "!!!"}, {"visibility", "public"}});
    // The url is what the fake printed, not the bare path it set as origin. Unlike a
    // git.connectRepo answer it has no ".git" ending.
    EXPECT_EQ(answer, (json{{"ok", true}, {"url", "https://github.com/octo/vaveviv-project"},
                            {"webUrl", "https://github.com/octo/vaveviv-project"}, {"remoteName", "octo/vaveviv-project"},
                            {"repoName", "vaveviv-project"},
                            {"summary", "Created and published octo/vaveviv-project on GitHub."},
                            {"skippedSensitive", {".env"}}}));
    EXPECT_EQ(git({"log", "--format=%s"}), "Initial commit\n");
    EXPECT_EQ(git({"ls-tree", "--name-only", "main"}, home / "published.git"), ".env.example\na.txt\n");
    // A single line means that one attempt was enough, and it shows the visibility passed on as a
    // flag.
    EXPECT_EQ(tools.read("creates.names"), "vaveviv-project --public\n");
}

TEST_F(GitRemote, FiveTakenNamesRestoreTheOldRemote) {
    // Five failures use up the attempts: "site", then "site-2" to "site-5". The error names the
    // "site" that was asked for, not the last variant.
    fake_gh(5);
    init_repo();
    // Git refuses a second remote with the same name, so this origin must be out of the way while
    // gh adds its own. After the failure it has to be back with its address.
    git({"remote", "add", "origin", "git@github.com:octo/old.git"});
    const json answer = call("git.publishGitHub", {{"name", "site"}});
    EXPECT_EQ(answer, (json{{"ok", false},
                            {"error", "A repository named \"site\" already exists on GitHub. Try a different name."}}));
    EXPECT_EQ(tools.read("creates.names"), "site --private\nsite-2 --private\nsite-3 --private\nsite-4 --private\n"
                                           "site-5 --private\n");
    EXPECT_EQ(origin_remote_url(root.path()), "git@github.com:octo/old.git");
    // An empty folder without gh: prepared, committed empty, then asked to sign in.
    set_git_tool_settings([] { auto s = git_tool_settings(); s.gh_candidates = {}; return s; }());
    // The fake found earlier is still cached, and without this reset the empty candidate list
    // would have no effect yet.
    reset_gh_binary_cache();
    dz::testing::TempDir empty;
    // Called directly because call() is tied to the fixture's root folder.
    const json unsigned_in = answer_git_publish_github(empty.path(), json::object());
    EXPECT_EQ(unsigned_in, (json{{"ok", false}, {"needsSignIn", true},
                                 {"error", "Sign in to GitHub first so VAVEVIV VEZE can create repositories for you."}}));
    // Git normally refuses a commit without changes, so the method must allow an empty one; a push
    // needs at least one commit.
    EXPECT_EQ(git({"log", "--format=%s"}, empty.path()), "Initial commit\n");
}

TEST_F(GitRemote, NotSignedInRefusesAndPointsToTheSignInButton) {
    // This gh is present but fails with a login message on stderr. The refusal therefore differs
    // from the one without gh: it points to the button and has no needsSignIn.
    install_fake_gh("echo 'To get started with GitHub CLI, please run: gh auth login. You are not logged into any GitHub hosts.' >&2; exit 1\n");
    init_repo();
    EXPECT_EQ(call("git.publishGitHub"),
              (json{{"ok", false},
                    {"error", "Sign in to GitHub first using the Sign in to GitHub button."}}));
}

TEST_F(GitRemote, SignInScriptIsPrivateAndQuotesTheToolPath) {
    // Without gh there is no command to run, so the answer is just a page to open and has no
    // openPath.
    EXPECT_EQ(call("git.githubSignIn"), (json{{"ok", true}, {"mode", "browser"}, {"openUrl", "https://github.com/login"},
                                              {"summary", "Opened GitHub in your browser. After signing in, click "
                                                          "Check Sign-In or paste your repo link."}}));
    const fs::path record = tools / "record.txt";
    // The folder name holds a single quote, double quotes, blanks and a dollar sign. Pasted
    // unquoted into a shell script, it would be split, expanded or cause a syntax error.
    const fs::path odd = tools / "it's \"odd\" $HOME";
    fs::create_directories(odd);
    const std::string gh = (odd / "gh").string();
    // A version check exits before anything is recorded. Other runs append the tool's own path and
    // each argument followed by "|", then a line break, so a split or altered path would show in
    // the record.
    tools.write(fs::relative(gh, tools.path()).string(),
                "#!/bin/sh\nif [ \"$1\" = --version ]; then exit 0; fi\nprintf '%s|' \"$0\" \"$@\" >> '" +
                    record.string() + "'\necho >> '" + record.string() + "'\n");
    ::chmod(gh.c_str(), 0755);
    auto settings = git_tool_settings();
    settings.gh_candidates = {gh};
    set_git_tool_settings(settings);
    reset_gh_binary_cache();
    env.set("XDG_RUNTIME_DIR", std::nullopt);

    const json answer = call("git.githubSignIn");
    EXPECT_EQ(answer["mode"], "gh-web");
    EXPECT_EQ(answer["openUrl"], "https://github.com/login/device");
    const fs::path script = answer["openPath"].get<std::string>();
    EXPECT_EQ(script.filename(), "vaveviv-github-signin.command");
    struct stat file {}, folder {};
    ASSERT_EQ(::stat(script.c_str(), &file), 0);
    ASSERT_EQ(::stat(script.parent_path().c_str(), &folder), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so 0700 means owner access and
    // nothing more. The folder needs the same mode, since write access to a folder is enough to
    // replace a file in it.
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The script is really run, because its text alone would not prove that the quoting works.
    ASSERT_EQ(std::system(("/bin/sh '" + script.string() + "' > /dev/null").c_str()), 0);
    // Login must come first: setup-git makes git use the login that gh holds.
    EXPECT_EQ(tools.read("record.txt"), gh + "|auth|login|--web|-h|github.com|-p|https|\n" + gh + "|auth|setup-git|\n");

    // A host that is not a plain name never reaches a script.
    settings.github_host = "github.com;rm";
    set_git_tool_settings(settings);
    // gh is still configured, so the fall back to the browser is due to the host alone.
    EXPECT_EQ(call("git.githubSignIn")["mode"], "browser");
}

TEST_F(GitRemote, GhLookupIsCachedForThirtySeconds) {
    std::uint64_t now = 1'000'000;
    const std::string probes = (tools / "probes").string();
    // Each run adds a line to the probes file, so its length tells how often the tool was really
    // started.
    const std::string gh = script("gh", "echo probe >> '" + probes + "'\n");
    auto settings = git_tool_settings();
    settings.gh_candidates = {(tools / "missing-gh").string(), gh};
    // The clock reads now by reference, so the test moves time by changing the variable.
    settings.clock = [&] { return now; };
    set_git_tool_settings(settings);
    reset_gh_binary_cache();
    EXPECT_EQ(resolve_gh_binary(), gh);
    // At an age of 29,999 the cached path still holds and the probe count stays at one. One more
    // makes 30,000, and the tool is run again, so the limit itself already counts as expired.
    now += 29'999;
    EXPECT_EQ(resolve_gh_binary(), gh);
    EXPECT_EQ(tools.read("probes"), "probe\n");
    now += 1;
    EXPECT_EQ(resolve_gh_binary(), gh);
    EXPECT_EQ(tools.read("probes"), "probe\nprobe\n");

    // Not found is cached as well; a tool under ~/.local/bin is taken without a version run.
    settings.gh_candidates = {script("broken-gh", "exit 3\n")};
    set_git_tool_settings(settings);
    reset_gh_binary_cache();
    EXPECT_EQ(resolve_gh_binary(), std::nullopt);
    home.write(".local/bin/gh", "not even a program");
    // The file is there by now, yet the cached miss still answers. It is found once 30,000 have
    // passed.
    EXPECT_EQ(resolve_gh_binary(), std::nullopt);
    now += 30'000;
    EXPECT_EQ(resolve_gh_binary(), (home / ".local/bin/gh").string());
}

TEST_F(GitRemote, IdentityComesFromGhElseTheUser) {
    // The name is configured and the email is not, so the two must be completed separately.
    write_global_config("[user]\n\tname = Global Name\n");
    init_repo();
    env.set("USER", "alice");
    ensure_git_identity(root.path());
    EXPECT_EQ(git({"config", "--local", "--get", "user.email"}), "alice@users.noreply.github.com\n");
    // No local name may be written, because it would override the user's global one.
    EXPECT_FALSE(run_git(root.path(), {"config", "--local", "--get", "user.name"}).succeeded());

    // With the global name gone, both values are missing. A new repository is needed because root
    // already has a local email.
    write_global_config("");
    dz::testing::TempDir second;
    git({"init", "-q"}, second.path());
    fake_gh(0);
    ensure_git_identity(second.path());
    // The name is the first field of the fake's tab-separated line. As the middle field is empty,
    // the email is built from the login in the last one, "octocat".
    EXPECT_EQ(git({"config", "--local", "--get", "user.name"}, second.path()), "Octo Cat\n");
    EXPECT_EQ(git({"config", "--local", "--get", "user.email"}, second.path()), "octocat@users.noreply.github.com\n");

    set_git_tool_settings([] { auto s = git_tool_settings(); s.gh_candidates = {}; return s; }());
    reset_gh_binary_cache();
    // With neither gh nor USER there is no source left, and the fixed defaults apply. Git would
    // refuse to commit without an identity it can use.
    env.set("USER", std::nullopt);
    dz::testing::TempDir third;
    git({"init", "-q"}, third.path());
    ensure_git_identity(third.path());
    EXPECT_EQ(git({"config", "--local", "--get", "user.name"}, third.path()), "VAVEVIV User\n");
    EXPECT_EQ(git({"config", "--local", "--get", "user.email"}, third.path()), "user@users.noreply.github.com\n");
}

} // namespace
