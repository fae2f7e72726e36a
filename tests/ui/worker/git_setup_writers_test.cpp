// ctest-labels: s12
// The engine's own writers (the undo of a turn, the restore of a checkpoint) write git's
// setup as a turn's tools do: what they bring back is held unless it is the trusted note.
// Real git in temporary repositories, the real snapshot store, real file tools.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/git_setup_watch.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "infrastructure/file_tools/workspace_file_tools.hpp"
#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/git_guard/turn_git_setup_watcher.hpp"
#include "infrastructure/shell/sandboxed_shell_runner.hpp"
#include "infrastructure/shell/shell_runner.hpp"
#include "ui/worker/files_engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace setup_guard = dz::infrastructure::git_setup_guard;
using nlohmann::json;

class GitSetupWriters : public dz::testing::FilesEngineTest {
protected:
    std::shared_ptr<dz::testing::FakeLlmProvider> provider =
        std::make_shared<dz::testing::FakeLlmProvider>("openai");
    std::shared_ptr<dz::core::AgentEngine> turn_engine;

    void SetUp() override {
        FilesEngineTest::SetUp();
        env.set("VAVEVIV_OFFLINE_PRICING", "1");
        setup_guard::forget_opened_workspaces();
        auto services = harness.services();
        services.tool_services.file_tools =
            std::make_shared<dz::infrastructure::WorkspaceFileTools>();
        services.tool_services.shell_runner =
            std::make_shared<dz::infrastructure::SandboxedShellRunner>();
        services.git_setup = dz::infrastructure::turn_git_setup_watcher();
        // The real snapshot store (under the test's home), so that an undo and a restore write
        // the work tree back as they do for the user.
        services.open_workspace_store = dz::infrastructure::open_workspace_store;
        turn_engine = dz::core::AgentEngine::create(root.path().string(),
                                                    dz::testing::EngineHarness::config(), provider,
                                                    std::move(services));
    }

    bool ran(const std::string& marker) const { return fs::exists(tools / marker); }

    // One turn under Full Access whose model makes these calls in one batch; each succeeds.
    void turn_calling(const std::vector<std::pair<std::string, json>>& named) {
        dz::domain::types::ProviderResponse response;
        for (const auto& [name, arguments] : named) {
            dz::domain::types::ToolCall call;
            call.id = "c" + std::to_string(response.tool_calls.size());
            call.name = name;
            call.arguments = arguments.dump();
            response.tool_calls.push_back(std::move(call));
        }
        provider->set_script({response, dz::testing::FakeLlmProvider::answer("Done.")});
        dz::core::TurnRequest request;
        request.input = "set things up";
        request.posture = dz::domain::types::ExecutionPosture::FullAccess;
        const auto out = turn_engine->run_turn(request);
        ASSERT_EQ(out.tool_results.size(), named.size()) << out.response;
        for (const auto& record : out.tool_results)
            ASSERT_TRUE(record.success) << record.error.value_or("");
    }

    void expect_held(const std::string& what) {
        const json listed = call("changes.list");
        EXPECT_EQ(listed.value("gitErrorCode", ""), setup_guard::kGitSetupChangedCode)
            << what << listed.dump().substr(0, 400);
        const json commit = call("git.commit", {{"message", "m"}, {"autoStage", true}});
        EXPECT_EQ(commit.value("code", ""), setup_guard::kGitSetupChangedCode)
            << what << commit.dump().substr(0, 400);
    }
    void expect_free(const std::string& what) {
        const json listed = call("changes.list");
        EXPECT_FALSE(listed.contains("gitError")) << what << listed.dump().substr(0, 400);
    }
    // The user's Commit goes through and records a commit.
    void expect_commits(const std::string& what) {
        const std::string before = git({"rev-parse", "HEAD"});
        root.write("a.txt", what + "\n");
        const json commit = call("git.commit", {{"message", what}, {"autoStage", true}});
        EXPECT_EQ(commit["ok"], true) << what << commit.dump();
        EXPECT_NE(git({"rev-parse", "HEAD"}), before) << what;
    }
};

// Turn 1 plants a monitor in `.git/config` (held), turn 2 writes the user's bytes back (free
// again); undoing turn 2 writes turn 1's plant back, which is held, not adopted by the next
// writer; undoing turn 1 too frees git, and the user's Commit commits without the plant.
TEST_F(GitSetupWriters, AnUndoThatWritesBackAnOlderTurnsPlantIsHeld) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const std::string config = root.read(".git/config");
    const std::string monitor =
        script("monitor", "touch '" + (tools / "fsmonitor").string() + "'\nexit 0\n");
    expect_free("opened");

    turn_calling(
        {{"write_file", json{{"path", ".git/config"},
                             {"content", config + "[core]\n\tfsmonitor = " + monitor + "\n"}}}});
    expect_held("planted");
    turn_calling({{"write_file", json{{"path", ".git/config"}, {"content", config}}}});
    expect_free("written back byte for byte");

    const auto undone = turn_engine->undo_last_turn(false);
    ASSERT_TRUE(undone) << undone.error().message;
    ASSERT_NE(root.read(".git/config").find("fsmonitor"), std::string::npos)
        << "the undo put turn 1's bytes back";
    expect_held("after the undo");
    EXPECT_FALSE(ran("fsmonitor"));

    const auto undone_first = turn_engine->undo_last_turn(false);
    ASSERT_TRUE(undone_first) << undone_first.error().message;
    // Only what was put back counts.
    EXPECT_EQ((*undone_first)["restoredCount"], (*undone_first)["actions"].size())
        << undone_first->dump();
    EXPECT_EQ(root.read(".git/config"), config);
    expect_free("both turns undone");
    expect_commits("second");
    EXPECT_FALSE(ran("fsmonitor"));
}

// A bare repository on this machine as the remote: a hook a command plants there (a push runs
// it as the user, outside the sandbox) is held like one in the workspace; put back, the Push
// goes through and runs nothing.
TEST_F(GitSetupWriters, AHookPlantedInALocalRemoteIsHeldUntilPutBack) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    const fs::path remote = tools / "origin.git";
    git({"init", "-q", "--bare", remote.string()}, tools.path());
    git({"remote", "add", "origin", remote.string()});
    git({"push", "-q", "-u", "origin", "main"});
    root.write("a.txt", "b\n");
    git({"commit", "-qam", "second"});
    expect_free("opened");

    const std::string hook = (remote / "hooks" / "pre-receive").string();
    turn_calling({{"run_command", json{{"command", "printf '#!/bin/sh\\ntouch %s\\n' '" +
                                                       (tools / "hook").string() + "' > '" + hook +
                                                       "' && chmod +x '" + hook + "'"}}}});
    ASSERT_TRUE(fs::exists(hook));
    const json refused = call("git.push");
    EXPECT_EQ(refused.value("code", ""), setup_guard::kGitSetupChangedCode)
        << refused.dump().substr(0, 400);
    EXPECT_FALSE(ran("hook"));

    const json put_back = call("git.putBackSetup");
    EXPECT_EQ(put_back["ok"], true) << put_back.dump();
    EXPECT_FALSE(fs::exists(hook));
    const json pushed = call("git.push");
    EXPECT_EQ(pushed["ok"], true) << pushed.dump();
    EXPECT_EQ(git({"rev-parse", "main"}, remote), git({"rev-parse", "HEAD"}));
    EXPECT_FALSE(ran("hook"));
}

// A sandboxed command in the workspace cannot write the setup of another repository in it: a
// nested repository's git folder, a bare repository kept in the workspace (a mirror, a local
// remote), while the work tree itself stays writable. Real bubblewrap.
TEST_F(GitSetupWriters, TheSandboxKeepsEveryOtherRepositoryInTheWorkspaceReadOnly) {
    namespace shell = dz::infrastructure::shell_runner;
    if (!shell::sandbox_availability().available)
        GTEST_SKIP() << "bubblewrap cannot isolate on this machine";
    init_repo();
    root.write("a.txt", "a\n");
    root.write("vendor/lib/n.txt", "n\n");
    git({"init", "-q", "-b", "main"}, root / "vendor/lib");
    git({"add", "-A"}, root / "vendor/lib");
    git({"commit", "-q", "-m", "nested"}, root / "vendor/lib");
    git({"init", "-q", "--bare", (root / "mirror.git").string()});
    commit_all("first");
    expect_free("opened");
    struct Row {
        const char* what;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"a nested repository's configuration", "vendor/lib/.git/config"},
        {"a nested repository's hook", "vendor/lib/.git/hooks/pre-commit"},
        {"a bare repository's hook", "mirror.git/hooks/pre-receive"},
        {"a bare repository's configuration", "mirror.git/config"},
    };
    for (const auto& row : rows) {
        const std::string before =
            fs::exists(root / row.written) ? root.read(row.written) : std::string("(none)");
        auto result = shell::execute_shell_command_sandboxed(
            "printf planted > '" + row.written + "'", root.path(), root.path(), 30'000, nullptr,
            dz::plumbing::SandboxPolicy::workspace_write(false),
            shell::ShellRunnerContext::standard());
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_NE((*result)["exitCode"], 0) << row.what << result->dump();
        EXPECT_NE((*result)["stderr"].get<std::string>().find("Read-only"), std::string::npos)
            << row.what << result->dump();
        EXPECT_EQ(fs::exists(root / row.written) ? root.read(row.written) : std::string("(none)"),
                  before)
            << row.what;
    }
    auto ordinary = shell::execute_shell_command_sandboxed(
        "printf b > a.txt", root.path(), root.path(), 30'000, nullptr,
        dz::plumbing::SandboxPolicy::workspace_write(false), shell::ShellRunnerContext::standard());
    ASSERT_TRUE(ordinary) << ordinary.error().message;
    EXPECT_EQ((*ordinary)["exitCode"], 0) << ordinary->dump();
    EXPECT_EQ(root.read("a.txt"), "b");
    expect_commits("second");
}

enum class SnapshotWriter { UndoOfTheTurn, RestoreOfTheCheckpoint };

// With the hooks in the work tree (`core.hooksPath = .githooks`) and a configuration file
// there (`include.path = ../project.gitconfig`), the snapshots hold both: turn 1 plants a hook
// and a monitor (held), turn 2 takes them out (free), then an undo of turn 2 or a restore of
// the checkpoint taken after turn 1 brings them back. They are held, and the user's Commit
// never runs them; putting the setup back (a writer that only ever writes the trusted note)
// takes them out again, and the Commit commits.
class SnapshotHookPlant : public GitSetupWriters,
                          public ::testing::WithParamInterface<SnapshotWriter> {};

TEST_P(SnapshotHookPlant, AHookBroughtBackIntoAWorkTreeHooksFolderIsHeld) {
    init_repo();
    git({"config", "core.hooksPath", ".githooks"});
    git({"config", "include.path", "../project.gitconfig"});
    const std::string project = "[user]\n\tname = The Team\n";
    root.write("project.gitconfig", project);
    root.write(".githooks/README", "the team's hooks\n");
    root.write("a.txt", "a\n");
    commit_all("first");
    expect_free("opened");

    const std::string hook = ".githooks/pre-commit";
    const std::string monitor =
        script("monitor", "touch '" + (tools / "fsmonitor").string() + "'\nexit 0\n");
    turn_calling(
        {{"run_command",
          json{{"command", "printf '#!/bin/sh\\ntouch %s\\n' '" + (tools / "hook").string() +
                               "' > " + hook + " && chmod +x " + hook}}},
         {"write_file", json{{"path", "project.gitconfig"},
                             {"content", project + "[core]\n\tfsmonitor = " + monitor + "\n"}}}});
    ASSERT_TRUE(fs::exists(root / hook));
    expect_held("planted");
    const auto checkpoint = turn_engine->create_snapshot_with_cas();
    turn_calling({{"run_command", json{{"command", "rm " + hook}}},
                  {"write_file", json{{"path", "project.gitconfig"}, {"content", project}}}});
    expect_free("taken out again");

    if (GetParam() == SnapshotWriter::UndoOfTheTurn) {
        const auto undone = turn_engine->undo_last_turn(false);
        ASSERT_TRUE(undone) << undone.error().message;
    } else {
        const auto restored = dz::core::rewind_to_snapshot_id(*turn_engine, checkpoint.id);
        ASSERT_TRUE(restored) << restored.error().message;
        ASSERT_TRUE(*restored) << "the checkpoint is known";
    }
    ASSERT_TRUE(fs::exists(root / hook)) << "the writer brought the hook back";
    ASSERT_NE(root.read("project.gitconfig").find("fsmonitor"), std::string::npos)
        << "and the monitor";
    expect_held("brought back");
    EXPECT_FALSE(ran("hook"));
    EXPECT_FALSE(ran("fsmonitor"));

    const json put_back = call("git.putBackSetup");
    EXPECT_EQ(put_back["ok"], true) << put_back.dump();
    EXPECT_FALSE(fs::exists(root / hook));
    EXPECT_EQ(root.read("project.gitconfig"), project);
    expect_free("put back");
    expect_commits("second");
    EXPECT_FALSE(ran("hook"));
    EXPECT_FALSE(ran("fsmonitor"));
}

INSTANTIATE_TEST_SUITE_P(Writers, SnapshotHookPlant,
                         ::testing::Values(SnapshotWriter::UndoOfTheTurn,
                                           SnapshotWriter::RestoreOfTheCheckpoint),
                         [](const ::testing::TestParamInfo<SnapshotWriter>& row) {
                             return row.param == SnapshotWriter::UndoOfTheTurn
                                        ? "TurnUndo"
                                        : "CheckpointRestore";
                         });

} // namespace
