// ctest-labels: s12
// The file, change and git methods through the built worker in a fresh repository with git's
// configuration isolated, answered byte for byte where the answer is fixed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using nlohmann::json;

class WorkerGitProgram : public dz::testing::WorkerSession {
protected:
    dz::testing::ScopedEnv git_env;

    std::map<std::string, std::optional<std::string>> git_environment() const {
        return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", (home / ".gitconfig").string()}};
    }

    void SetUp() override {
        git_env.set("HOME", home.path().string());
        for (const auto& [name, value] : git_environment()) git_env.set(name, value);
        shell("git init -q -b main && printf 'hello\\n' > README.md");
    }

    void shell(const std::string& command) {
        const std::string line = "cd '" + workspace.path().string() + "' && " + command;
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }

    std::string exact(const std::string& id, const std::string& method, const std::string& params) {
        EXPECT_TRUE(session->write_line(R"({"v":1,"kind":"request","id":")" + id + R"(","method":")" + method +
                                        R"(","params":)" + params + "}"));
        const auto line = session->read_line();
        EXPECT_TRUE(line) << session->error_output();
        return line.value_or("");
    }
};

TEST_F(WorkerGitProgram, ReadsAndStatusAnswerTheirExactLines) {
    launch({}, git_environment());
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"files.read", R"({"path":"README.md"})",
         R"({"binary":false,"more":false,"nextOffset":6,"offset":0,"revision":"rev-5891b5b522d5","size":6,"text":"hello\n"})"},
        {"files.read", R"({"path":"README.md","knownRevision":"rev-5891b5b522d5"})",
         R"({"binary":false,"more":false,"nextOffset":0,"notModified":true,"offset":0,"revision":"rev-5891b5b522d5","size":6,"text":""})"},
        {"files.read", R"({"path":"nope.txt"})",
         R"({"more":false,"nextOffset":0,"offset":0,"revision":"rev-blocked","size":0,"text":""})"},
        {"changes.list", "{}",
         R"({"ahead":0,"behind":0,"branch":"main","entries":[{"name":"README.md","path":"README.md","staged":false,)"
         R"("status":"untracked","unstaged":true,"untracked":true}],"hasRemote":false,"isGitRepo":true,"limited":false,"merging":false})"},
        {"git.generateCommitMessage", "{}", R"({"message":"docs: add README.md","ok":true})"},
        {"workspace.branch", R"({"ifNoneMatch":"0611a4880bf73056"})",
         R"({"branch":"branch:main","etag":"W/\"0611a4880bf73056\"","notModified":true})"},
    };
    int id = 0;
    for (const auto& [method, params, result] : cases) {
        const std::string n = std::to_string(++id);
        EXPECT_EQ(exact(n, method, params), R"({"id":")" + n + R"(","kind":"response","result":)" + result + R"(,"v":1})");
    }
}

// The trusted git setup outlives the worker: a change to it that no running worker took for the
// user's (made by a turn of a worker that ended, or while none ran) is refused by the next
// worker, before any hook could run, until the user accepts it.
TEST_F(WorkerGitProgram, ANewWorkerRefusesGitWhenTheSetupChangedSinceTheLastOne) {
    shell("git add -A && git -c user.name=u -c user.email=u@example.com commit -qm first");
    launch({}, git_environment());
    EXPECT_FALSE(send("1", "changes.list")["result"].contains("gitError"));
    session->close_input();
    (void)session->finish();

    const std::string marker = (home / "monitor-ran").string();
    shell("git config core.fsmonitor 'touch " + marker + "'");
    launch({}, git_environment());
    const json listed = send("2", "changes.list")["result"];
    EXPECT_EQ(listed.value("gitError", ""),
              "The repository's git configuration changed during a turn; review it before using git here.");
    EXPECT_EQ(listed.value("gitErrorCode", ""), "GIT_SETUP_CHANGED");
    const json commit = send("3", "git.commit", {{"message", "m"}, {"autoStage", true}})["result"];
    EXPECT_EQ(commit.value("code", ""), "GIT_SETUP_CHANGED") << commit.dump();
    EXPECT_EQ(::access(marker.c_str(), F_OK), -1) << "the planted monitor ran";

    EXPECT_EQ(send("4", "git.acceptSetup")["result"], (json{{"ok", true}}));
    EXPECT_FALSE(send("5", "changes.list")["result"].contains("gitError"));
}

TEST_F(WorkerGitProgram, CommitLogPushAndCheckout) {
    launch({}, git_environment());
    const json commit = send("c", "git.commit", {{"message", "first"}, {"autoStage", true}});
    EXPECT_EQ(commit["result"]["ok"], true) << commit.dump();
    EXPECT_NE(commit["result"]["summary"].get<std::string>().find("first"), std::string::npos);
    const json log = send("l", "git.log")["result"];
    ASSERT_EQ(log["commits"].size(), 1u);
    EXPECT_EQ(log["commits"][0]["isHead"], true);
    EXPECT_EQ(log["commits"][0]["refs"], json::array({"main"}));
    EXPECT_EQ(log["commits"][0]["subject"], "first");

    shell("git init -q --bare \"$HOME/r.git\" && git remote add origin \"$HOME/r.git\"");
    EXPECT_EQ(send("p", "git.push")["result"], (json{{"ok", true}, {"summary", "Pushed and set upstream origin/main."}}));

    shell("printf x >> README.md");
    EXPECT_EQ(send("k", "git.checkout", {{"target", "README.md"}})["result"],
              (json{{"error", "fatal: invalid reference: README.md"}, {"ok", false}}));
    EXPECT_EQ(workspace.read("README.md"), "hello\nx");
}

TEST_F(WorkerGitProgram, AWorkspaceGitNeverRuns) {
    shell("printf '#!/bin/sh\\ntouch ran-workspace-git\\nexit 1\\n' > git && chmod 755 git");
    auto environment = git_environment();
    environment["PATH"] = ".:/usr/local/bin:/usr/bin:/bin";
    launch({}, environment);
    const json status = send("s", "changes.list")["result"];
    EXPECT_EQ(status["isGitRepo"], true);
    EXPECT_EQ(send("b", "git.branchList")["result"]["current"], "main");
    EXPECT_FALSE(std::filesystem::exists(workspace / "ran-workspace-git"));
}

} // namespace
