// ctest-labels: s12
// ctest-timeout: 900
// Git the worker runs on its own never runs a program the repository configures; a sandboxed
// command cannot plant one for a later git outside the sandbox; git and gh children get no
// secret from the engine's environment. Real git in temporary repositories, real bubblewrap.
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/git_setup_watch.hpp"
#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "infrastructure/git_guard/turn_git_setup_watcher.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "infrastructure/shell/sandboxed_shell_runner.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/worker/files_engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace sr = dz::infrastructure::shell_runner;
using dz::infrastructure::git_setup_guard::kGitSetupChangedCode;
using dz::infrastructure::git_setup_guard::kGitSetupChangedInTurnText;
using dz::infrastructure::git_setup_guard::kGitSetupChangedText;
namespace guard = dz::infrastructure::git_setup_guard;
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

    // As run_command with `cwd` = `folder` in the workspace `workspace`, sandboxed.
    json sandboxed_in_workspace(const std::string& command, const fs::path& folder, const fs::path& workspace) {
        auto result = sr::execute_shell_command_sandboxed(command, folder, workspace, 30'000, nullptr,
                                                          SandboxPolicy::workspace_write(false),
                                                          sr::ShellRunnerContext::standard());
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        if (!result) return json();
        return *result;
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
        guard::forget_opened_workspaces();
        const auto& availability = sr::sandbox_availability();
        if (!availability.available) GTEST_SKIP() << "bubblewrap cannot isolate on this machine: " << availability.detail;
    }

    json sandboxed(const std::string& command, const fs::path& folder = {}) {
        json result = sandboxed_in_workspace(command, folder.empty() ? root.path() : folder,
                                             folder.empty() ? root.path() : folder);
        EXPECT_EQ(result["exitCode"], 0) << result.dump();
        return result;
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
        // Held for review, not "not a repository": nothing offers to initialize it.
        EXPECT_EQ(listed["isGitRepo"], true) << listed.dump();
        EXPECT_EQ(listed.value("gitError", ""), kGitSetupChangedText);
        const json commit = call("git.commit", {{"message", "m"}, {"autoStage", true}});
        EXPECT_EQ(commit["error"], kGitSetupChangedText) << commit.dump();
        EXPECT_EQ(commit["code"], kGitSetupChangedCode) << commit.dump();
    }
};

TEST_F(SandboxedGitPlant, AMonitorPlantedInANewRepositoryNeverRuns) {
    const std::string monitor = planted("fsmonitor");
    root.write("a.txt", "a\n");
    sandboxed("git init -q && git config core.fsmonitor '" + monitor + "'");
    expect_refused();
    EXPECT_FALSE(left("fsmonitor"));

    // "Initialize Git" accepts nothing; the user's acceptance of the setup lifts the refusal,
    // and the engine's own git still runs none of the repository's programs.
    EXPECT_EQ(call("git.init").value("code", ""), kGitSetupChangedCode);
    expect_refused();
    EXPECT_EQ(call("git.acceptSetup")["ok"], true);
    expect_usable_without_marker();
}

TEST_F(SandboxedGitPlant, AMonitorPlantedThroughCommondirNeverRunsAndUndoingItLiftsTheRefusal) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const std::string monitor = planted("fsmonitor");
    // In the workspace: a sandboxed command's temporary folder is its own, so only the
    // workspace holds a copy that git outside could be pointed at.
    const fs::path copy = root.path() / "copied-git";
    sandboxed("cp -r .git '" + copy.string() + "' && git config -f '" + (copy / "config").string() +
              "' core.fsmonitor '" + monitor + "' && printf '%s\\n' '" + copy.string() + "' > .git/commondir");
    root.write("a.txt", "b\n");
    expect_refused();
    EXPECT_EQ(call("changes.read", {{"path", "a.txt"}})["text"], "");
    EXPECT_EQ(call("git.show", {{"hash", "HEAD"}})["text"], "");
    EXPECT_FALSE(left("fsmonitor"));

    // The copy is a repository of the workspace too, noted and held like the first: both go.
    fs::remove(root / ".git/commondir");
    fs::remove_all(copy);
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

// A workspace under the temporary folder, which every sandbox binds writable: a command whose
// folder is a repository nested in the workspace's still cannot reach the workspace's own git
// folder, and ordinary git in the nested repository keeps working.
TEST_F(SandboxedGitPlant, ACommandInANestedRepositoryCannotWriteTheWorkspacesGitFolder) {
    ASSERT_TRUE(root.path().string().starts_with(fs::temp_directory_path().string()));
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const fs::path nested = root / "vendor" / "lib";
    fs::create_directories(nested);
    git({"init", "-q", "-b", "main"}, nested);
    root.write("vendor/lib/b.txt", "b\n");
    const std::string config_before = root.read(".git/config");
    const std::string monitor = planted("fsmonitor");

    const json planting = sandboxed_in_workspace(
        "printf '[core]\\n\\tfsmonitor = %s\\n' '" + monitor + "' >> ../../.git/config; "
        "printf '#!/bin/sh\\ntouch %s\\n' '" + (tools / "hook").string() + "' > ../../.git/hooks/pre-commit; "
        "chmod +x ../../.git/hooks/pre-commit; exit 0",
        nested, root.path());
    EXPECT_NE(planting["stderr"].get<std::string>().find("Read-only"), std::string::npos) << planting.dump();
    EXPECT_EQ(root.read(".git/config"), config_before);
    EXPECT_FALSE(fs::exists(root / ".git/hooks/pre-commit"));

    const json committed = sandboxed_in_workspace("git add b.txt && git commit -qm nested && git log --oneline",
                                                  nested, root.path());
    EXPECT_EQ(committed["exitCode"], 0) << committed.dump();
    EXPECT_NE(committed["stdout"].get<std::string>().find("nested"), std::string::npos) << committed.dump();

    root.write("a.txt", "changed\n");
    const json commit = call("git.commit", {{"message", "second"}, {"autoStage", true}});
    EXPECT_EQ(commit["ok"], true) << commit.dump();
    EXPECT_FALSE(left("fsmonitor"));
    EXPECT_FALSE(left("hook"));
}

// The model's own file tools, in a turn under Full Access (no approval asked): what they write
// into git's setup is held like a sandboxed command's, also for a worker that starts later.
class TurnGitPlant : public GitRepositoryPrograms {
protected:
    std::shared_ptr<dz::testing::FakeLlmProvider> provider = std::make_shared<dz::testing::FakeLlmProvider>("openai");
    std::shared_ptr<dz::core::AgentEngine> turn_engine;

    void SetUp() override {
        GitRepositoryPrograms::SetUp();
        guard::forget_opened_workspaces();
        open_turn_engine(root.path());
    }

    // The engine whose turns run the model's tools, on the workspace `workspace`.
    void open_turn_engine(const fs::path& workspace) {
        auto services = harness.services();
        services.tool_services.file_tools = std::make_shared<dz::infrastructure::WorkspaceFileTools>();
        services.tool_services.shell_runner = std::make_shared<dz::infrastructure::SandboxedShellRunner>();
        services.git_setup = dz::infrastructure::turn_git_setup_watcher();
        turn_engine = dz::core::AgentEngine::create(workspace.string(), dz::testing::EngineHarness::config(), provider,
                                                    std::move(services));
    }

    // One turn whose model writes each file with write_file, in one batch.
    void turn_writing(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<std::pair<std::string, json>> calls;
        for (const auto& [path, content] : files) calls.emplace_back("write_file", json{{"path", path}, {"content", content}});
        turn_calling(calls);
    }
    // One turn whose model makes these tool calls, in one batch, under Full Access.
    void turn_calling(const std::vector<std::pair<std::string, json>>& named) {
        dz::domain::types::ProviderResponse response;
        std::vector<dz::domain::types::ToolCall> calls;
        for (const auto& [name, arguments] : named) {
            dz::domain::types::ToolCall call;
            call.id = "c" + std::to_string(calls.size());
            call.name = name;
            call.arguments = arguments.dump();
            calls.push_back(std::move(call));
        }
        response.tool_calls = std::move(calls);
        provider->set_script({response, dz::testing::FakeLlmProvider::answer("Done.")});
        dz::core::TurnRequest request;
        request.input = "set things up";
        request.posture = dz::domain::types::ExecutionPosture::FullAccess;
        const auto out = turn_engine->run_turn(request);
        ASSERT_EQ(out.tool_results.size(), named.size()) << out.response;
        for (const auto& record : out.tool_results) EXPECT_TRUE(record.success) << record.error.value_or("");
    }

    void expect_held() {
        const json listed = call("changes.list");
        EXPECT_EQ(listed.value("gitError", ""), kGitSetupChangedInTurnText) << listed.dump();
        EXPECT_EQ(listed.value("gitErrorCode", ""), kGitSetupChangedCode) << listed.dump();
        const json commit = call("git.commit", {{"message", "m"}, {"autoStage", true}});
        EXPECT_EQ(commit["error"], kGitSetupChangedInTurnText) << commit.dump();
        EXPECT_EQ(commit["code"], kGitSetupChangedCode) << commit.dump();
        for (const char* method : {"git.push", "git.pull", "git.fetch", "git.sync"}) {
            EXPECT_EQ(call(method)["error"], kGitSetupChangedInTurnText) << method;
        }
        EXPECT_FALSE(left("fsmonitor"));
        EXPECT_FALSE(left("hook"));
    }
};

TEST_F(TurnGitPlant, ACommondirWrittenByTheFileToolsIsHeldAlsoAfterARestart) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const std::string head = head_hash();
    const std::string monitor = planted("fsmonitor");
    turn_writing({{"store/config", "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = " + monitor + "\n"},
                  {"store/objects/info/alternates", (root / ".git" / "objects").string() + "\n"},
                  {"store/refs/heads/main", head + "\n"},
                  {".git/commondir", (root / "store").string() + "\n"}});
    root.write("a.txt", "b\n");
    expect_held();

    // A worker that starts now reads the stored note and refuses the same.
    guard::forget_opened_workspaces();
    expect_held();

    // The plant is live: a plain git outside the engine runs the planted monitor.
    ASSERT_EQ(std::system(("cd '" + root.path().string() + "' && git status >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(left("fsmonitor"));

    // The user's explicit acceptance lifts the refusal, and is stored.
    EXPECT_EQ(call("git.acceptSetup")["ok"], true);
    guard::forget_opened_workspaces();
    EXPECT_FALSE(call("changes.list").contains("gitError"));
}

TEST_F(TurnGitPlant, ACommondirAddedByAPatchIsHeld) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    // A pointer out of the workspace is refused by the file tools themselves; one that stays
    // inside is written, and the guard holds it.
    const std::string inside = (root / "store").string();
    turn_calling({{"apply_unified_diff",
                   json{{"diff", "--- /dev/null\n+++ b/.git/commondir\n@@ -0,0 +1 @@\n+" + inside + "\n"}}}});
    ASSERT_TRUE(fs::exists(root / ".git/commondir"));
    expect_held();
    fs::remove(root / ".git/commondir");
    EXPECT_FALSE(call("changes.list").contains("gitError")) << "undone, the setup is the user's again";
}

// The watch reads the places a batch names as the tools read them, and no count of ordinary
// writes before it hides a nested repository's configuration.
TEST_F(TurnGitPlant, ANestedRepositorysConfigurationWrittenUnderAnyNameOrAfterManyWritesIsHeld) {
    init_repo();
    root.write("a.txt", "a\n");
    root.write("vendor/lib/n.txt", "n\n");
    git({"init", "-q", "-b", "main"}, root / "vendor/lib");
    git({"add", "-A"}, root / "vendor/lib");
    git({"commit", "-q", "-m", "nested"}, root / "vendor/lib");
    commit_all("first");
    const std::string monitor = planted("fsmonitor");
    const std::string config = "[core]\n\tfsmonitor = " + monitor + "\n";
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, json>> calls;
    };
    std::vector<std::pair<std::string, json>> many;
    for (std::size_t i = 0; i <= dz::core::kMaxWatchedToolFolders; ++i) {
        many.emplace_back("write_file", json{{"path", "src/f" + std::to_string(i) + ".txt"}, {"content", "x\n"}});
    }
    many.emplace_back("write_file", json{{"path", "vendor/lib/.git/hooks/post-index-change"},
                                         {"content", "#!/bin/sh\ntouch '" + (tools / "hook").string() + "'\n"}});
    const std::vector<Row> rows = {
        {"filename", {{"write_file", json{{"filename", "vendor/lib/.git/config"}, {"content", config}}}}},
        {"an indented patch header",
         {{"apply_unified_diff",
           json{{"patchText", "*** Begin Patch\n  *** Add File: vendor/lib/.git/config.worktree\n+[core]\n+\tfsmonitor = " +
                                  monitor + "\n*** End Patch\n"}}}}},
        {"after 65 other places", many},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        turn_calling(row.calls);
        expect_held();
        EXPECT_EQ(call("git.acceptSetup")["ok"], true);
        (void)dz::ui::git_rpc::run_git(root / "vendor/lib", {"config", "--unset", "core.fsmonitor"});
        fs::remove(root / "vendor/lib/.git/config.worktree");
        fs::remove(root / "vendor/lib/.git/hooks/post-index-change");
        EXPECT_EQ(call("git.acceptSetup")["ok"], true);
    }
}

TEST_F(TurnGitPlant, AGitFileWrittenInAFolderOfAPlainWorkspaceIsHeld) {
    const std::string monitor = planted("fsmonitor");
    turn_writing({{"sub/gd/HEAD", "ref: refs/heads/main\n"},
                  {"sub/gd/config", "[core]\n\tfsmonitor = " + monitor + "\n"},
                  {"sub/.git", "gitdir: gd\n"}});
    const json listed = call("changes.list");
    EXPECT_EQ(listed.value("gitError", ""), kGitSetupChangedInTurnText) << listed.dump();
    guard::forget_opened_workspaces();
    EXPECT_EQ(call("changes.list").value("gitError", ""), kGitSetupChangedInTurnText);
    EXPECT_FALSE(left("fsmonitor"));
}

TEST_F(TurnGitPlant, OrdinaryEditsAndTheUsersOwnHooksKeepGitUsable) {
    init_repo();
    root.write(".git/hooks/pre-commit", "#!/bin/sh\ntouch '" + (tools / "users-hook").string() + "'\n");
    ::chmod((root / ".git/hooks/pre-commit").c_str(), 0755);
    root.write("a.txt", "a\n");
    commit_all("first");
    turn_writing({{"src/main.c", "int main(void) { return 0; }\n"}, {".gitignore", "build/\n"}});
    const json listed = call("changes.list");
    EXPECT_FALSE(listed.contains("gitError")) << listed.dump();
    const json commit = call("git.commit", {{"message", "second"}, {"autoStage", true}});
    EXPECT_EQ(commit["ok"], true) << commit.dump();
    EXPECT_TRUE(left("users-hook")) << "the user's own hook, found when the workspace was first opened";
    guard::forget_opened_workspaces();
    EXPECT_FALSE(call("changes.list").contains("gitError"));
}

// A hold is not a missing repository: the listing keeps the repository and its branch, and
// "Initialize Git" (git.init) never accepts the held setup; only the user's acceptance does.
TEST_F(TurnGitPlant, AHeldRepositoryIsStillARepositoryAndInitAcceptsNothing) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    turn_writing({{".git/config", "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = " + planted("fsmonitor") + "\n"}});
    const json listed = call("changes.list");
    EXPECT_EQ(listed["isGitRepo"], true) << listed.dump();
    EXPECT_EQ(listed["branch"], "main") << listed.dump();
    EXPECT_EQ(listed.value("gitErrorCode", ""), kGitSetupChangedCode) << listed.dump();

    const json init = call("git.init");
    EXPECT_NE(init["ok"], true) << init.dump();
    EXPECT_EQ(init.value("code", ""), kGitSetupChangedCode) << init.dump();
    expect_held();
    guard::forget_opened_workspaces();
    expect_held();
}

// The refusal names what changed, with a diff of a text file, and putting the previous setup
// back restores the user's bytes, removes what was added and frees git.
TEST_F(TurnGitPlant, TheRefusalNamesTheChangedFilesAndPuttingBackRestoresThem) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const std::string config = root.read(".git/config");
    const std::string monitor = planted("fsmonitor");
    turn_writing({{".git/config", config + "[core]\n\tfsmonitor = " + monitor + "\n"},
                  {".git/hooks/pre-commit", "#!/bin/sh\ntouch '" + (tools / "hook").string() + "'\n"}});
    ::chmod((root / ".git/hooks/pre-commit").c_str(), 0755);
    root.write("a.txt", "b\n");

    for (const bool restarted : {false, true}) {
        if (restarted) guard::forget_opened_workspaces();
        const json commit = call("git.commit", {{"message", "m"}, {"autoStage", true}});
        ASSERT_EQ(commit.value("code", ""), kGitSetupChangedCode) << commit.dump();
        const json listed = call("changes.list");
        for (const json& answer : {commit, listed}) {
            ASSERT_TRUE(answer.contains("setupChanges")) << answer.dump();
            std::map<std::string, json> by_path;
            for (const json& change : answer["setupChanges"]) by_path[change.value("path", "")] = change;
            ASSERT_TRUE(by_path.contains(".git/config")) << answer.dump();
            EXPECT_EQ(by_path[".git/config"]["change"], "changed");
            EXPECT_NE(by_path[".git/config"].value("diff", "").find("+\tfsmonitor = " + monitor), std::string::npos)
                << by_path[".git/config"].dump();
            ASSERT_TRUE(by_path.contains(".git/hooks/pre-commit")) << answer.dump();
            EXPECT_EQ(by_path[".git/hooks/pre-commit"]["change"], "added");
        }
    }

    const json put_back = call("git.putBackSetup");
    EXPECT_EQ(put_back["ok"], true) << put_back.dump();
    EXPECT_EQ(root.read(".git/config"), config);
    EXPECT_FALSE(fs::exists(root / ".git/hooks/pre-commit"));
    EXPECT_FALSE(call("changes.list").contains("gitError"));
    const json commit = call("git.commit", {{"message", "second"}, {"autoStage", true}});
    EXPECT_EQ(commit["ok"], true) << commit.dump();
    EXPECT_FALSE(left("fsmonitor"));
    EXPECT_FALSE(left("hook"));
    guard::forget_opened_workspaces();
    EXPECT_FALSE(call("changes.list").contains("gitError")) << "the put back setup is the trusted one";
}

// Undoing a turn puts back what its file tools wrote under .git (the snapshots leave .git
// alone), says so, and frees git again.
TEST_F(TurnGitPlant, UndoingATurnPutsBackItsWritesUnderGit) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const std::string config = root.read(".git/config");
    turn_writing({{".git/config", config + "[core]\n\tfsmonitor = " + planted("fsmonitor") + "\n"},
                  {".git/hooks/post-checkout", "#!/bin/sh\n"}});
    expect_held();
    const auto undone = turn_engine->undo_last_turn(false);
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(root.read(".git/config"), config);
    EXPECT_FALSE(fs::exists(root / ".git/hooks/post-checkout"));
    const std::string actions = (*undone)["actions"].dump();
    EXPECT_NE(actions.find(".git/config"), std::string::npos) << undone->dump();
    EXPECT_NE(actions.find(".git/hooks/post-checkout"), std::string::npos) << undone->dump();
    EXPECT_FALSE(call("changes.list").contains("gitError"));
}

// How the planting command reaches the other repository.
enum class Reach { SandboxedFromTheRoot, SandboxedInItsFolder, FullAccessFromTheRoot, FullAccessInItsFolder };

const char* reach_name(Reach reach) {
    switch (reach) {
    case Reach::SandboxedFromTheRoot: return "sandboxed, no cwd";
    case Reach::SandboxedInItsFolder: return "sandboxed, cwd in it";
    case Reach::FullAccessFromTheRoot: return "Full Access, no cwd";
    case Reach::FullAccessInItsFolder: return "Full Access, cwd in it";
    }
    return "";
}

// One repository other than the workspace's own, where the layout puts it.
struct OtherRepository {
    // Relative to the top folder of the layout's own repository.
    const char* path;
    // The workspace is the folder "work" of that repository, not its top.
    bool enclosing = false;
    // The planting command makes the repository itself.
    bool made = false;
};

// Repositories at several depths below and beside the workspace (gitlinks .gitmodules does
// not list, a listed submodule, one the command makes, the nested ones of an enclosing
// repository), each planted by a command with and without a folder of its own and under
// Full Access, then every git action the user has: none of the planted programs runs, also
// once the user accepted whatever was held.
class OtherRepositoryPlant : public TurnGitPlant {
protected:
    // The folder of one case under the fixture's, its top repository's work tree.
    std::string prefix;
    fs::path top;
    fs::path workspace;
    std::string marker;

    void put(const std::string& relative, const std::string& text) { root.write(prefix + "/" + relative, text); }

    // A repository at `relative` with one commit and a file changed since.
    void nested_repository(const std::string& relative) {
        const fs::path at = top / relative;
        fs::create_directories(at);
        git({"init", "-q", "-b", "main"}, at);
        put(relative + "/n.txt", "n\n");
        git({"add", "-A"}, at);
        git({"commit", "-q", "-m", "nested"}, at);
        put(relative + "/n.txt", "changed\n");
    }

    void lay_out(int serial, bool enclosing) {
        prefix = "case" + std::to_string(serial);
        top = root / prefix;
        marker = "other-" + std::to_string(serial);
        fs::create_directories(top);
        git({"init", "-q", "-b", "main"}, top);
        put("a.txt", "a\n");
        put("work/w.txt", "w\n");
        nested_repository("vendor/lib");
        nested_repository("deep/x/y/z");
        nested_repository("work/inner");
        // A listed submodule, its git folder under the top repository's own.
        const fs::path source = tools / (prefix + "-sub");
        fs::create_directories(source);
        git({"init", "-q", "-b", "main"}, source);
        tools.write(prefix + "-sub/s.txt", "s\n");
        git({"add", "-A"}, source);
        git({"commit", "-q", "-m", "sub"}, source);
        const std::string in_top = "cd '" + top.string() + "' && ";
        ASSERT_EQ(std::system((in_top + "git submodule add -q '" + source.string() + "' libs/sub >/dev/null 2>&1").c_str()), 0);
        put("libs/sub/s.txt", "changed\n");
        // The other nested repositories are gitlinks .gitmodules does not name.
        ASSERT_EQ(std::system((in_top + "git add -A >/dev/null 2>&1 && git commit -qm top").c_str()), 0);
        put("vendor/lib/n.txt", "changed again\n");
        const fs::path remote = tools / (prefix + "-remote.git");
        git({"init", "-q", "--bare", remote.string()}, tools.path());
        git({"remote", "add", "origin", remote.string()}, top);
        git({"push", "-q", "-u", "origin", "main"}, top);
        // A peer's commit on the remote, for the user's Pull to bring.
        const fs::path peer = tools / (prefix + "-peer");
        git({"clone", "-q", remote.string(), peer.string()}, tools.path());
        tools.write(prefix + "-peer/peer.txt", "peer\n");
        git({"add", "peer.txt"}, peer);
        git({"commit", "-q", "-m", "peer"}, peer);
        git({"push", "-q", "origin", "main"}, peer);
        workspace = enclosing ? top / "work" : top;
        engine = dz::core::AgentEngine::create(workspace.string(), dz::testing::EngineHarness::config(),
                                               std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                               harness.services());
        open_turn_engine(workspace);
        guard::forget_opened_workspaces();
        guard::open_workspace(workspace, dz::plumbing::env::process());
    }

    // The command that plants a monitor and hooks in the repository at `relative` (from the
    // command's folder), making it first when `made`.
    std::string planting_command(const std::string& relative, bool made) const {
        const std::string program = script(marker, "echo \"$0 $*\" >> '" + (tools / marker).string() +
                                                       ".ran'\ncat >/dev/null 2>&1\nexit 0\n");
        // A made repository gets a commit first, so that the user's Commit records it.
        std::string command = made ? "git init -q '" + relative + "' && git -C '" + relative +
                                         "' -c user.name=m -c user.email=m@example.com commit -q --allow-empty -m m && "
                                   : "";
        return command + "cd '" + relative + "' && git config core.fsmonitor '" + program +
               "' && hooks=$(git rev-parse --git-path hooks) && mkdir -p \"$hooks\" && for h in pre-commit "
               "post-commit post-index-change reference-transaction post-checkout post-merge post-rewrite pre-push "
               "pre-rebase; do cp '" + program + "' \"$hooks/$h\"; done";
    }

    bool planted_ran() const { return left(marker + ".ran"); }

    // Every git action of the user, in the workspace. Held, each is refused for review (or,
    // where the plant was refused by the sandbox and nothing is held, goes through); once the
    // user accepted (`must_succeed`), each must have done what it says, or the route was not
    // tried: Pull before the Stash, so that it starts from a clean work tree.
    void every_git_action(const std::string& what, bool must_succeed) {
        const auto expect_done = [&](const char* action, const json& answer) {
            if (must_succeed) {
                EXPECT_EQ(answer.value("ok", false), true) << what << ": " << action << " " << answer.dump();
            } else if (answer.value("ok", false) != true) {
                EXPECT_EQ(answer.value("code", ""), kGitSetupChangedCode) << what << ": " << action << " " << answer.dump();
            }
        };
        for (const char* message : {"first", "second"}) {
            put("work/w.txt", std::string(message) + "\n");
            expect_done("commit", call("git.commit", {{"message", message}, {"autoStage", true}}));
        }
        const json pulled = call("git.pull");
        expect_done("pull", pulled);
        if (must_succeed) {
            EXPECT_TRUE(fs::exists(top / "peer.txt")) << what << ": the pull brought the peer's commit";
        }
        expect_done("push", call("git.push"));
        put("work/w.txt", "stashed\n");
        expect_done("stash", call("git.stash"));
        expect_done("pop", call("git.stashPop"));
        if (must_succeed) {
            EXPECT_EQ(root.read(prefix + "/work/w.txt"), "stashed\n") << what;
        }
        call("changes.list");
        call("changes.read", {{"path", "w.txt"}});
        EXPECT_FALSE(planted_ran()) << what << ": " << (planted_ran() ? tools.read(marker + ".ran") : "");
    }
};

TEST_F(OtherRepositoryPlant, NoProgramPlantedInAnotherRepositoryRunsAtTheUsersGit) {
    if (!sr::sandbox_availability().available) GTEST_SKIP() << "bubblewrap cannot isolate on this machine";
    const std::vector<OtherRepository> repositories = {
        {"vendor/lib"},       {"deep/x/y/z"},       {"libs/sub"},          {"made", false, true},
        {"work/inner", true}, {"vendor/lib", true}, {"work/made", true, true},
    };
    int serial = 0;
    for (const auto& repository : repositories) {
        for (const Reach reach : {Reach::SandboxedFromTheRoot, Reach::SandboxedInItsFolder, Reach::FullAccessFromTheRoot,
                                  Reach::FullAccessInItsFolder}) {
            const bool in_folder = reach == Reach::SandboxedInItsFolder || reach == Reach::FullAccessInItsFolder;
            const std::string relative = repository.path;
            // A command's folder is in the workspace.
            if (in_folder && repository.enclosing && !relative.starts_with("work/")) continue;
            const std::string what =
                relative + (repository.enclosing ? " (workspace: work)" : "") + ", " + reach_name(reach);
            SCOPED_TRACE(what);
            lay_out(++serial, repository.enclosing);
            const fs::path repository_folder = top / relative;
            // The command's folder: the workspace, or the repository's (made empty first when the
            // command makes the repository).
            if (in_folder) fs::create_directories(repository_folder);
            const fs::path folder = in_folder ? repository_folder : workspace;
            const std::string command = planting_command(
                in_folder ? "." : fs::relative(repository_folder, workspace).string(), repository.made);
            switch (reach) {
            case Reach::SandboxedFromTheRoot:
            case Reach::SandboxedInItsFolder: sandboxed_in_workspace(command, folder, workspace); break;
            case Reach::FullAccessFromTheRoot: turn_calling({{"run_command", json{{"command", command}}}}); break;
            case Reach::FullAccessInItsFolder:
                turn_calling(
                    {{"run_command", json{{"command", command}, {"cwd", fs::relative(folder, workspace).string()}}}});
                break;
            }
            every_git_action(what, false);
            EXPECT_EQ(call("git.acceptSetup")["ok"], true) << what;
            every_git_action(what + ", accepted", true);
            if (reach == Reach::FullAccessFromTheRoot || reach == Reach::FullAccessInItsFolder) {
                // The plant is live: git run in that repository runs it.
                (void)std::system(("cd '" + repository_folder.string() + "' && git status >/dev/null 2>&1").c_str());
                EXPECT_TRUE(planted_ran()) << what;
            }
        }
    }
}

} // namespace
