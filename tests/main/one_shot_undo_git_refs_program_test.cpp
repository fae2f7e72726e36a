// ctest-labels: s09
// A one-shot turn that drops the user's stash and branch and throws away an uncommitted edit
// is undone whole by the next one-shot `/undo`: the work-tree file from the workspace
// snapshot, the stash and the branch from the refs recorded beside it. On the worker, a
// restore of the checkpoint before such a turn brings them back too and its answer lists the
// refs it put back. The built program runs against a loopback provider, in a real repository
// with git's configuration isolated.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
#include "main/worker_session_support.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using dz::testing::ProgramOptions;
using dz::testing::ProgramRun;
using dz::testing::TempDir;
using nlohmann::json;

std::string final_answer(const std::string& text) {
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", text}}},
                                              {"finish_reason", "stop"}}})}}
        .dump();
}

std::string command_answer(const std::string& command) {
    const json call{{"id", "call_1"},
                    {"type", "function"},
                    {"function", {{"name", "run_command"}, {"arguments", json{{"command", command}}.dump()}}}};
    return json{{"choices", json::array({json{{"index", 0},
                                              {"message", {{"role", "assistant"}, {"content", nullptr},
                                                           {"tool_calls", json::array({call})}}},
                                              {"finish_reason", "tool_calls"}}})}}
        .dump();
}

// A repository on main with a branch `b`, two stash entries and an uncommitted edit of a.txt.
constexpr const char* kRepositoryWithStashAndBranch =
    "git init -q -b main && git config user.email t@example.com && git config user.name T && "
    "printf 'one\\n' > a.txt && git add a.txt && git commit -q -m first && "
    "git branch b && git checkout -q b && printf 'b\\n' > b.txt && git add b.txt && git commit -q -m on-b && "
    "git checkout -q main && "
    "printf 'stashed\\n' > a.txt && git stash -q && printf 'older\\n' > a.txt && git stash -q && "
    "printf 'user edit\\n' > a.txt";

// The turn that drops them all.
constexpr const char* kDropStashBranchAndEdit = "git stash clear; git branch -D b; git checkout -- .";

// Git in the workspace with the test's home and no system or user configuration.
class IsolatedGit {
public:
    IsolatedGit(const TempDir& home, const TempDir& workspace)
        : prefix_("cd '" + workspace.path().string() + "' && HOME='" + home.path().string() +
                  "' GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL='" + (home / ".gitconfig").string() + "' ") {}

    void shell(const std::string& command) const {
        const std::string line = prefix_ + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    // Standard output of a git command in the workspace.
    std::string git(const std::string& arguments) const {
        const std::string line = prefix_ + "git " + arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }

private:
    std::string prefix_;
};

class OneShotUndoGitRefs : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;
    FakeProviderServer fake;
    IsolatedGit repo{home, workspace};

    void shell(const std::string& command) { repo.shell(command); }
    std::string git(const std::string& arguments) { return repo.git(arguments); }

    ProgramRun run(std::vector<std::string> arguments) {
        ProgramOptions o;
        o.arguments = {"--cwd", workspace.path().string(), "--endpoint", fake.url("/v1"), "--wire", "chat"};
        o.arguments.insert(o.arguments.end(), arguments.begin(), arguments.end());
        o.env.emplace("HOME", home.path().string());
        o.env.emplace("OPENAI_API_KEY", "x");
        o.env.emplace("GIT_CONFIG_NOSYSTEM", "1");
        o.env.emplace("GIT_CONFIG_GLOBAL", (home / ".gitconfig").string());
        o.working_folder = workspace.path();
        return dz::testing::run_program(o);
    }
};

TEST_F(OneShotUndoGitRefs, UndoBringsBackTheStashTheBranchAndTheEditATurnDropped) {
    shell(kRepositoryWithStashAndBranch);
    const std::string stash_before = git("stash list --format='%H %gs'");
    const std::string branch_before = git("rev-parse refs/heads/b");
    ASSERT_EQ(std::count(stash_before.begin(), stash_before.end(), '\n'), 2) << stash_before;
    ASSERT_FALSE(branch_before.empty());

    fake.enqueue(FakeAnswer::json(200, command_answer(kDropStashBranchAndEdit)));
    fake.enqueue(FakeAnswer::json(200, final_answer("Cleaned up.")));
    const ProgramRun turn = run({"run", "clean up"});
    ASSERT_EQ(turn.status, 0) << turn.out << turn.err;
    // The command ran: the stash, the branch and the edit are gone.
    ASSERT_EQ(git("stash list"), "") << turn.err;
    ASSERT_EQ(git("rev-parse -q --verify refs/heads/b"), "");
    ASSERT_EQ(workspace.read("a.txt"), "one\n");

    const ProgramRun undo = run({"run", "/undo"});
    ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_NE(undo.out.find("[Restored ref] refs/stash"), std::string::npos) << undo.out << undo.err;
    EXPECT_NE(undo.out.find("[Restored ref] refs/heads/b"), std::string::npos) << undo.out;
    EXPECT_EQ(git("stash list --format='%H %gs'"), stash_before);
    EXPECT_EQ(git("rev-parse refs/heads/b"), branch_before);
    EXPECT_EQ(workspace.read("a.txt"), "user edit\n");
    EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main\n");
}

class WorkerRestoreGitRefs : public dz::testing::WorkerSession {
protected:
    FakeProviderServer fake;
    IsolatedGit repo{home, workspace};

    // The user's repository is there when the worker starts, as when the application opens it.
    void SetUp() override {
        repo.shell(kRepositoryWithStashAndBranch);
        fake.set_default(FakeAnswer::json(200, final_answer("Done.")));
        launch({"--endpoint", fake.url("/v1"), "--wire", "chat"},
               {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", (home / ".gitconfig").string()}});
    }
};

// The checkpoint before the turn is restored: the edit, the stash and the branch are back, and
// the answer's actions name the refs beside the file, in the texts an undo uses.
TEST_F(WorkerRestoreGitRefs, RestoringTheCheckpointBeforeATurnBringsBackTheStashAndTheBranchAndSaysSo) {
    const std::string stash_before = repo.git("stash list --format='%H %gs'");
    const std::string branch_before = repo.git("rev-parse refs/heads/b");
    ASSERT_EQ(std::count(stash_before.begin(), stash_before.end(), '\n'), 2) << stash_before;

    fake.enqueue(FakeAnswer::json(200, command_answer(kDropStashBranchAndEdit)));
    fake.enqueue(FakeAnswer::json(200, final_answer("Cleaned up.")));
    // Under Auto-Review, as a one-shot run: the command runs sandboxed, with the repository's
    // setup files read-only.
    const json accepted = send("s", "task.submit",
                               {{"text", "clean up"}, {"interactiveApproval", false}, {"posture", "auto-review"}});
    const std::string run_id = accepted["result"]["run"]["id"];
    const json done = read_until([&](const json& line) {
        const json& payload = line["payload"];
        return line.value("type", "") == "run.state" && payload.value("id", "") == run_id &&
               payload.value("state", "") != "queued" && payload.value("state", "") != "running";
    });
    ASSERT_EQ(done["payload"]["state"], "completed") << done;
    ASSERT_EQ(repo.git("stash list"), "");
    ASSERT_EQ(repo.git("rev-parse -q --verify refs/heads/b"), "");
    ASSERT_EQ(workspace.read("a.txt"), "one\n");

    const json restored = send("r", "checkpoint.restore", {{"id", done["payload"]["checkpointBefore"]}});
    ASSERT_TRUE(restored.contains("result")) << restored;
    const json& answer = restored["result"];
    EXPECT_TRUE(answer["conversation"].is_string()) << answer;
    ASSERT_TRUE(answer["actions"].is_array()) << answer;
    const auto actions = answer["actions"].get<std::vector<std::string>>();
    for (const char* line : {"[Restored] a.txt", "[Restored ref] refs/stash", "[Restored ref] refs/heads/b"}) {
        EXPECT_NE(std::ranges::find(actions, line), actions.end()) << line << "\n" << answer;
    }
    EXPECT_EQ(repo.git("stash list --format='%H %gs'"), stash_before);
    EXPECT_EQ(repo.git("rev-parse refs/heads/b"), branch_before);
    EXPECT_EQ(workspace.read("a.txt"), "user edit\n");
    EXPECT_EQ(repo.git("symbolic-ref HEAD"), "refs/heads/main\n");
}


// A turn that moves HEAD by committing (a commit, an amend, a rebase) leaves git's index at
// its own tree; the undo that puts HEAD back puts the index back too, so `git status` shows
// what it showed before the turn (a staged and an unstaged change) and the user's next plain
// commit records only what the user staged. An index the user changed after the turn is left
// and the undo says so.
TEST_F(OneShotUndoGitRefs, UndoAfterTheTurnCommittedPutsTheIndexBackWithHead) {
    struct Row {
        const char* name;
        const char* before;  // run after the common setup, before the turn
        const char* turn;    // the turn's command
        const char* between; // the user's own step between the turn and the undo
        bool index_back;
    };
    constexpr const char* kStagedAndUnstaged =
        "printf 'a staged\\n' > a.txt && git add a.txt && printf 'b unstaged\\n' > b.txt";
    const Row rows[] = {
        {"commit", kStagedAndUnstaged, "git commit -q -am turn", "", true},
        {"amend", kStagedAndUnstaged, "git commit -q -a --amend -m amended", "", true},
        {"rebase", "git checkout -q -b side HEAD~1 && printf 'c\\n' > c.txt && git add c.txt && "
                   "git commit -q -m side && git checkout -q main",
         "git rebase -q side", "", true},
        {"index changed after", kStagedAndUnstaged, "git commit -q -am turn",
         "printf 'd\\n' > d.txt && git add d.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir row_home;
        TempDir row_workspace;
        IsolatedGit row_repo{row_home, row_workspace};
        row_repo.shell("git init -q -b main && git config user.email t@example.com && git config user.name T && "
                       "printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && git add . && git commit -q -m first && "
                       "printf 'a2\\n' > a.txt && git commit -q -am second");
        row_repo.shell(row.before);
        const std::string status_before = row_repo.git("status --porcelain");
        const std::string head_before = row_repo.git("rev-parse HEAD");

        const auto run_in = [&](const std::string& text) {
            ProgramOptions o;
            o.arguments = {"--cwd", row_workspace.path().string(), "--endpoint", fake.url("/v1"), "--wire", "chat",
                           "run", text};
            o.env.emplace("HOME", row_home.path().string());
            o.env.emplace("OPENAI_API_KEY", "x");
            o.env.emplace("GIT_CONFIG_NOSYSTEM", "1");
            o.env.emplace("GIT_CONFIG_GLOBAL", (row_home / ".gitconfig").string());
            o.working_folder = row_workspace.path();
            return dz::testing::run_program(o);
        };
        fake.enqueue(FakeAnswer::json(200, command_answer(row.turn)));
        fake.enqueue(FakeAnswer::json(200, final_answer("Committed.")));
        const ProgramRun turn = run_in("commit it");
        ASSERT_EQ(turn.status, 0) << turn.out << turn.err;
        ASSERT_NE(row_repo.git("rev-parse HEAD"), head_before) << "the turn's command did not move HEAD";
        if (*row.between != '\0') row_repo.shell(row.between);
        const std::string index_between = row_repo.git("write-tree");

        const ProgramRun undo = run_in("/undo");
        ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
        EXPECT_EQ(row_repo.git("rev-parse HEAD"), head_before) << undo.out;
        if (row.index_back) {
            EXPECT_EQ(row_repo.git("status --porcelain"), status_before) << undo.out;
            EXPECT_NE(undo.out.find("[Restored index]"), std::string::npos) << undo.out;
        } else {
            EXPECT_EQ(row_repo.git("write-tree"), index_between) << undo.out;
            EXPECT_NE(undo.out.find("[Index left]"), std::string::npos) << undo.out;
        }
    }
}

} // namespace
