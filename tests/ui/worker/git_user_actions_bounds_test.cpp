// ctest-labels: s12
// The user's git actions past the sizes a command line holds (a commit message of megabytes,
// a `.gitmodules` of a hundred thousand entries) still work, and a submodule whose
// `.gitmodules` asks git to look inside (`ignore = none`), even one kept only in the index, is
// never entered by them. Real git in temporary repositories.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "ui/worker/files_engine_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace user_guard = dz::infrastructure::git_setup_guard;
using nlohmann::json;

class GitUserActionBounds : public dz::testing::FilesEngineTest {
protected:
    void SetUp() override {
        FilesEngineTest::SetUp();
        env.set("VAVEVIV_OFFLINE_PRICING", "1");
        user_guard::forget_opened_workspaces();
    }

    bool ran(const std::string& marker) const { return fs::exists(tools / marker); }

    void shell(const std::string& command, const fs::path& where) {
        ASSERT_EQ(
            std::system(("cd '" + where.string() + "' && " + command + " >/dev/null 2>&1").c_str()),
            0)
            << command;
    }

    // A submodule at libs/sub whose own repository runs a monitor (the user's, trusted: the
    // point is that the user's git never enters it), dirty, with `ignore = none` in
    // `.gitmodules`.
    void submodule_asking_to_be_entered() {
        const fs::path source = tools / "sub-source";
        fs::create_directories(source);
        git({"init", "-q", "-b", "main"}, source);
        tools.write("sub-source/s.txt", "s\n");
        git({"add", "-A"}, source);
        git({"commit", "-q", "-m", "sub"}, source);
        shell("git -c protocol.file.allow=always submodule add -q '" + source.string() +
                  "' libs/sub",
              root.path());
        shell("git config -f .gitmodules submodule.libs/sub.ignore none && git add .gitmodules && "
              "git commit -qm sub",
              root.path());
        const std::string monitor =
            script("monitor", "touch '" + (tools / "fsmonitor").string() + "'\nexit 0\n");
        shell("git config core.fsmonitor '" + monitor + "'", root / "libs/sub");
        root.write("libs/sub/s.txt", "dirty\n");
    }

    // The setup as it is now is the user's.
    void trust_setup() {
        user_guard::accept_git_setup(root.path());
        EXPECT_FALSE(user_guard::git_refusal(root.path()));
    }
};

TEST_F(GitUserActionBounds, ACommitMessageOfThreeMebibytesCommits) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    std::string message = "A long message\n\n";
    while (message.size() < 3 * 1024 * 1024) message += "a line of the body that goes on and on\n";
    while (message.back() == '\n') message.pop_back();
    root.write("a.txt", "b\n");
    const json commit = call("git.commit", {{"message", message}, {"autoStage", true}});
    ASSERT_EQ(commit["ok"], true) << commit.dump().substr(0, 400);
    EXPECT_EQ(git({"log", "-1", "--format=%B"}), message + "\n\n");
}

// A `.gitmodules` kept only in the index (the work tree's file removed) still decides what
// git enters: the user's Commit with nothing staged (git shows the status then) and with a
// change staged reads it from there, and the switch that keeps git out applies to it.
TEST_F(GitUserActionBounds, ASubmoduleListedOnlyInTheIndexIsNeverEnteredByTheUsersCommit) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    submodule_asking_to_be_entered();
    fs::remove(root / ".gitmodules");
    trust_setup();

    const json nothing = call("git.commit", {{"message", "nothing"}});
    EXPECT_NE(nothing["ok"], true) << nothing.dump();
    EXPECT_FALSE(ran("fsmonitor")) << "the commit with nothing staged";

    root.write("a.txt", "b\n");
    const std::string before = git({"rev-parse", "HEAD"});
    const json commit = call("git.commit", {{"message", "second"}, {"autoStage", true}});
    EXPECT_EQ(commit["ok"], true) << commit.dump();
    EXPECT_NE(git({"rev-parse", "HEAD"}), before);
    EXPECT_FALSE(ran("fsmonitor")) << "the commit of a change";

    // The plant is live: git that enters the submodule runs it.
    shell("git status", root / "libs/sub");
    EXPECT_TRUE(ran("fsmonitor"));
}

// A hundred thousand entries in `.gitmodules` (the real submodule among them) fit the command
// line: the listing and the Commit work, and the one switch still keeps git out of them all.
TEST_F(GitUserActionBounds,
       AGitmodulesOfAHundredThousandEntriesKeepsTheListingAndTheCommitWorking) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    submodule_asking_to_be_entered();
    std::string modules = root.read(".gitmodules");
    for (int i = 0; i < 100'000; ++i) {
        const std::string name = "m" + std::to_string(i);
        modules += "[submodule \"" + name + "\"]\n\tpath = vendor/" + name + "\n\turl = ../" +
                   name + "\n\tignore = none\n";
    }
    root.write(".gitmodules", modules);
    git({"add", ".gitmodules"});
    git({"commit", "-q", "-m", "many"});
    trust_setup();

    root.write("a.txt", "b\n");
    const json listed = call("changes.list");
    EXPECT_EQ(listed["isGitRepo"], true) << listed.dump().substr(0, 400);
    EXPECT_FALSE(listed.contains("gitError")) << listed.dump().substr(0, 400);
    EXPECT_NE(listed.dump().find("a.txt"), std::string::npos) << listed.dump().substr(0, 400);

    const std::string before = git({"rev-parse", "HEAD"});
    const json commit = call("git.commit", {{"message", "second"}, {"autoStage", true}});
    EXPECT_EQ(commit["ok"], true) << commit.dump().substr(0, 400);
    EXPECT_NE(git({"rev-parse", "HEAD"}), before);
    EXPECT_FALSE(ran("fsmonitor"));
}

} // namespace
