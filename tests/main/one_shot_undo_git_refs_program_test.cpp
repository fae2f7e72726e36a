// ctest-labels: s09
// A one-shot turn that drops the user's stash and branch and throws away an uncommitted edit
// is undone whole by the next one-shot `/undo`: the work-tree file from the workspace
// snapshot, the stash and the branch from the refs recorded beside it. The built program runs
// against a loopback provider, in a real repository with git's configuration isolated.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_support.hpp"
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

class OneShotUndoGitRefs : public ::testing::Test {
protected:
    TempDir home;
    TempDir workspace;
    FakeProviderServer fake;

    std::string git_prefix() const {
        return "cd '" + workspace.path().string() + "' && HOME='" + home.path().string() +
               "' GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL='" + (home / ".gitconfig").string() + "' ";
    }
    void shell(const std::string& command) {
        const std::string line = git_prefix() + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    // Standard output of a git command in the workspace.
    std::string git(const std::string& arguments) {
        const std::string line = git_prefix() + "git " + arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }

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
    shell("git init -q -b main && git config user.email t@example.com && git config user.name T && "
          "printf 'one\\n' > a.txt && git add a.txt && git commit -q -m first && "
          "git branch b && git checkout -q b && printf 'b\\n' > b.txt && git add b.txt && git commit -q -m on-b && "
          "git checkout -q main && "
          "printf 'stashed\\n' > a.txt && git stash -q && printf 'older\\n' > a.txt && git stash -q && "
          "printf 'user edit\\n' > a.txt");
    const std::string stash_before = git("stash list --format='%H %gs'");
    const std::string branch_before = git("rev-parse refs/heads/b");
    ASSERT_EQ(std::count(stash_before.begin(), stash_before.end(), '\n'), 2) << stash_before;
    ASSERT_FALSE(branch_before.empty());

    fake.enqueue(FakeAnswer::json(200, command_answer("git stash clear; git branch -D b; git checkout -- .")));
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

} // namespace
