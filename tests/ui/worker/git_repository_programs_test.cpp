// ctest-labels: s12
// Git the worker runs on its own never runs a program the repository configures; a sandboxed
// command cannot plant one for a later git outside the sandbox; git and gh children get no
// secret from the engine's environment. Real git in temporary repositories, real bubblewrap.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "infrastructure/git_setup_guard.hpp"
#include "infrastructure/shell_runner.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/worker/files_engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace sr = dz::infrastructure::shell_runner;
using dz::infrastructure::git_setup_guard::kGitSetupChangedText;
using dz::plumbing::SandboxPolicy;
using nlohmann::json;

class GitRepositoryPrograms : public dz::testing::FilesEngineTest {
protected:
    // A program that leaves `marker` under the tools folder when anything runs it.
    std::string planted(const std::string& marker) {
        return script("planted-" + marker, "touch '" + (tools / marker).string() + "'\ncat >/dev/null 2>&1\nexit 0\n");
    }
    bool left(const std::string& marker) const { return fs::exists(tools / marker); }

    std::string head_hash() {
        std::string hash = git({"rev-parse", "HEAD"});
        while (!hash.empty() && hash.back() == '\n') hash.pop_back();
        return hash;
    }
};

// Every kind of program a repository's own configuration can name, and the engine's methods
// that show changes: none of them runs one.
TEST_F(GitRepositoryPrograms, TheEnginesOwnGitRunsNothingTheRepositoryConfigures) {
    init_repo();
    root.write(".gitattributes", "*.txt filter=evil diff=evil\n*.md filter=x=y\n");
    root.write("b.md", "one\n");
    root.write("a.txt", "one\n");
    commit_all("first");
    const std::vector<std::pair<std::string, std::string>> configured = {
        {"core.fsmonitor", planted("fsmonitor")},
        {"filter.evil.clean", planted("clean")},
        {"filter.evil.smudge", planted("smudge")},
        {"diff.evil.textconv", planted("textconv")},
        {"diff.evil.command", planted("diff-driver")},
        {"diff.external", planted("external-diff")},
        {"core.pager", planted("pager")},
        {"filter.x=y.clean", planted("clean-named-with-equals")},
    };
    for (const auto& [key, program] : configured) git({"config", key, program});
    for (const char* hook : {"post-index-change", "post-checkout", "pre-commit", "pre-auto-gc"}) {
        root.write(std::string(".git/hooks/") + hook, "#!/bin/sh\ntouch '" + (tools / "hook").string() + "'\n");
        ::chmod((root / ".git/hooks" / hook).c_str(), 0755);
    }
    root.write("a.txt", "two\n");
    root.write("b.md", "two\n");

    const json listed = call("changes.list");
    EXPECT_EQ(listed["isGitRepo"], true) << listed.dump();
    EXPECT_FALSE(listed.contains("gitError"));
    const json read = call("changes.read", {{"path", "a.txt"}});
    EXPECT_NE(read["text"].get<std::string>().find("+two"), std::string::npos) << read.dump();
    const json shown = call("git.show", {{"hash", head_hash()}});
    EXPECT_NE(shown["text"].get<std::string>().find("first"), std::string::npos);
    EXPECT_EQ(call("git.generateCommitMessage")["ok"], true);
    EXPECT_EQ(call("git.log")["commits"].size(), 1u);

    for (const char* marker : {"fsmonitor", "clean", "smudge", "textconv", "diff-driver", "external-diff", "pager", "hook",
                               "clean-named-with-equals"}) {
        EXPECT_FALSE(left(marker)) << marker << " ran";
    }
    // The same repository does run them under a plain git, so the setup above is live.
    ASSERT_EQ(std::system(("cd '" + root.path().string() + "' && git status >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(left("fsmonitor"));
}

// Pop Stash merges the stash into the work tree: a merge driver the repository names (by an
// attribute, or for every file through "merge.default") would run there, so none does.
TEST_F(GitRepositoryPrograms, PoppingAStashRunsNoMergeDriverTheRepositoryConfigures) {
    init_repo();
    root.write(".gitattributes", "a.txt merge=evil\n");
    root.write("a.txt", "1\n2\n3\n4\n5\n");
    root.write("b.txt", "1\n2\n3\n4\n5\n");
    commit_all("first");
    git({"config", "merge.evil.driver", planted("merge-driver") + " %O %A %B"});
    git({"config", "merge.default", "fallback"});
    git({"config", "merge.fallback.driver", planted("default-driver") + " %O %A %B"});
    // The stash changes the first line, the next commit the last: popping merges both files.
    root.write("a.txt", "one\n2\n3\n4\n5\n");
    root.write("b.txt", "one\n2\n3\n4\n5\n");
    EXPECT_EQ(call("git.stash")["ok"], true);
    root.write("a.txt", "1\n2\n3\n4\nfive\n");
    root.write("b.txt", "1\n2\n3\n4\nfive\n");
    commit_all("second");

    const json popped = call("git.stashPop");
    EXPECT_FALSE(left("merge-driver")) << popped.dump();
    EXPECT_FALSE(left("default-driver")) << popped.dump();
    // Nothing is lost: a merge that could not use its driver keeps the stash.
    EXPECT_NE(git({"stash", "list"}), "") << popped.dump();

    // The same repository does run them under a plain git, so the setup above is live.
    ASSERT_EQ(std::system(("cd '" + root.path().string() +
                           "' && git reset -q --hard && git stash pop >/dev/null 2>&1").c_str()),
              0);
    EXPECT_TRUE(left("merge-driver"));
    EXPECT_TRUE(left("default-driver"));
}

TEST_F(GitRepositoryPrograms, HooksAndHelpersGetNoSecretAndGhRunsInTheWorkspace) {
    env.set("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY");
    env.set("GITHUB_TOKEN", "ghp_secretvalue");
    env.set("DATABASE_URL", "postgres://user:pw@db/x");
    env.set("GIT_CONFIG_NOSYSTEM", std::nullopt);
    init_repo();
    root.write(".git/hooks/pre-commit", "#!/bin/sh\nenv > '" + (tools / "hook-env.txt").string() + "'\n");
    ::chmod((root / ".git/hooks/pre-commit").c_str(), 0755);
    root.write("a.txt", "a\n");
    // No identity anywhere: the commit asks gh for the account, in the workspace.
    write_global_config("");
    install_fake_gh("pwd > '" + (tools / "gh-dir.txt").string() + "'\nenv > '" + (tools / "gh-env.txt").string() +
                    "'\nexit 1\n");

    const json answer = call("git.commit", {{"message", "first"}, {"autoStage", true}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    for (const char* seen : {"hook-env.txt", "gh-env.txt"}) {
        const std::string environment = tools.read(seen);
        for (const char* secret : {"AWS_SECRET_ACCESS_KEY", "GITHUB_TOKEN", "DATABASE_URL"}) {
            EXPECT_EQ(environment.find(secret), std::string::npos) << secret << " reached " << seen;
        }
        EXPECT_NE(environment.find("GIT_CONFIG_NOSYSTEM=1"), std::string::npos) << seen;
        EXPECT_NE(environment.find("GIT_TERMINAL_PROMPT=0"), std::string::npos) << seen;
    }
    EXPECT_EQ(fs::path(tools.read("gh-dir.txt").substr(0, tools.read("gh-dir.txt").find('\n'))),
              fs::canonical(root.path()));
}

// A sandboxed command in the workspace, as the model's run_command runs it.
class SandboxedGitPlant : public GitRepositoryPrograms {
protected:
    void SetUp() override {
        GitRepositoryPrograms::SetUp();
        const auto& availability = sr::sandbox_availability();
        if (!availability.available) GTEST_SKIP() << "bubblewrap cannot isolate on this machine: " << availability.detail;
    }

    json sandboxed(const std::string& command, const fs::path& folder = {}) {
        auto result = sr::execute_shell_command_sandboxed(command, folder.empty() ? root.path() : folder, 30'000,
                                                          nullptr, SandboxPolicy::workspace_write(false));
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        if (!result) return json();
        EXPECT_EQ((*result)["exitCode"], 0) << result->dump();
        return *result;
    }

    // changes.list answers from git again, and the planted monitor never ran.
    void expect_usable_without_marker() {
        const json listed = call("changes.list");
        EXPECT_EQ(listed["isGitRepo"], true) << listed.dump();
        EXPECT_FALSE(listed.contains("gitError"));
        EXPECT_FALSE(left("fsmonitor"));
    }

    void expect_refused() {
        const json listed = call("changes.list");
        EXPECT_EQ(listed["isGitRepo"], false) << listed.dump();
        EXPECT_EQ(listed.value("gitError", ""), kGitSetupChangedText);
        const json commit = call("git.commit", {{"message", "m"}, {"autoStage", true}});
        EXPECT_EQ(commit["error"], kGitSetupChangedText) << commit.dump();
    }
};

TEST_F(SandboxedGitPlant, AMonitorPlantedInANewRepositoryNeverRuns) {
    const std::string monitor = planted("fsmonitor");
    root.write("a.txt", "a\n");
    sandboxed("git init -q && git config core.fsmonitor '" + monitor + "'");
    expect_refused();
    EXPECT_FALSE(left("fsmonitor"));

    // Choosing git for the folder lifts the refusal; the engine's own git still runs none of
    // the repository's programs.
    EXPECT_EQ(call("git.init")["ok"], true);
    expect_usable_without_marker();
}

TEST_F(SandboxedGitPlant, AMonitorPlantedThroughCommondirNeverRunsAndUndoingItLiftsTheRefusal) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const std::string monitor = planted("fsmonitor");
    const fs::path copy = tools / "copied-git";
    sandboxed("cp -r .git '" + copy.string() + "' && git config -f '" + (copy / "config").string() +
              "' core.fsmonitor '" + monitor + "' && printf '%s\\n' '" + copy.string() + "' > .git/commondir");
    root.write("a.txt", "b\n");
    expect_refused();
    EXPECT_EQ(call("changes.read", {{"path", "a.txt"}})["text"], "");
    EXPECT_EQ(call("git.show", {{"hash", "HEAD"}})["text"], "");
    EXPECT_FALSE(left("fsmonitor"));

    fs::remove(root / ".git/commondir");
    expect_usable_without_marker();
}

TEST_F(SandboxedGitPlant, OrdinaryGitInsideTheSandboxKeepsGitUsable) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    sandboxed("echo b > b.txt && git add b.txt && git commit -qm second && git status --short && git log --oneline");
    const json listed = call("changes.list");
    EXPECT_EQ(listed["isGitRepo"], true) << listed.dump();
    EXPECT_FALSE(listed.contains("gitError"));
    EXPECT_EQ(call("git.log")["commits"].size(), 2u);

    // A worktree opened as the workspace: its ".git" is a file that points at the main
    // repository, where git writes the commit.
    const fs::path linked = tools / "linked";
    git({"worktree", "add", "-q", "-b", "side", linked.string()});
    sandboxed("echo c > c.txt && git add c.txt && git commit -qm third", linked);
    EXPECT_FALSE(dz::infrastructure::git_setup_guard::git_refusal(linked));
    EXPECT_FALSE(dz::infrastructure::git_setup_guard::git_refusal(root.path()));
    const auto log = dz::ui::git_rpc::run_git(linked, {"log", "--oneline"});
    EXPECT_TRUE(log.succeeded()) << log.failure.value_or("") << log.err;
    EXPECT_NE(log.out.find("third"), std::string::npos);
}

} // namespace
