// ctest-labels: s20
// The recently changed lines of a file: the diff parser, their place on a page, the jump, and
// git run on a repository whose configuration names programs that must not run.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/inspector/RecentChanges.hpp"

namespace {

namespace core = vaveviv::core;
using core::RecentChanges;
using Lines = std::set<std::int64_t>;

TEST(RecentChanges, ParsesHunksByTheirCounts) {
    struct Case {
        const char* name;
        const char* diff;
        Lines added;
        Lines modified;
    };
    const Case cases[] = {
        {"two removed, three added", "@@ -3,2 +3,3 @@\n-b\n-c\n+B\n+C\n+d\n", {5}, {3, 4}},
        {"removal only", "@@ -3,2 +2,0 @@\n-b\n-c\n", {}, {}},
        {"addition only", "@@ -2,0 +3,2 @@\n+x\n+y\n", {3, 4}, {}},
        {"two hunks number from their own headers",
         "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -2 +2 @@\n-a\n+A\n"
         "@@ -10,0 +11,2 @@\n+n\n+m\n",
         {11, 12},
         {2}},
        {"content that begins with -- or ++",
         "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n---x\n-y\n+++z\n+B\n+C\n",
         {3},
         {1, 2}},
        {"a header without digits numbers from 1", "@@ -0,0 + @@\n+x\n", {1}, {}},
        {"lines before the first hunk are ignored", "+x\n-y\n@@ -1 +1 @@\n-a\n+b\n", {}, {1}},
        {"a diff line after a hunk ends counting",
         "@@ -1 +1 @@\n-a\n+b\ndiff --git a/g b/g\n+x\n",
         {},
         {1}},
        {"no final newline note", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n", {}, {1}},
        {"context lines reset pairing", "@@ -1,3 +1,3 @@\n-a\n x\n+b\n y\n", {2}, {}},
    };
    for (const auto& c : cases) {
        const auto changes = RecentChanges::parse(c.diff);
        EXPECT_EQ(changes.added, c.added) << c.name;
        EXPECT_EQ(changes.modified, c.modified) << c.name;
    }
}

// Jumping merges both sets in line order, here 5, 20, 101, 150, and takes the first line strictly
// after the given one. From 20 it goes on to the modified 101, and past the last change it wraps
// round to 5.
TEST(RecentChanges, PagesJumpsAndTitles) {
    RecentChanges changes;
    changes.added = {5, 20, 150};
    changes.modified = {101};
    EXPECT_EQ(changes.jumpTarget(12), 20);
    EXPECT_EQ(changes.jumpTarget(20), 101);
    EXPECT_EQ(changes.jumpTarget(150), 5);
    EXPECT_EQ(RecentChanges{}.jumpTarget(1), std::nullopt);
    // A page that starts at file line 100 and holds 60 lines.
    const auto page = changes.onPage(100, 60);
    EXPECT_EQ(page.added, (Lines{51}));
    EXPECT_EQ(page.modified, (Lines{2}));
    EXPECT_EQ(page.total(), 2U);
    EXPECT_EQ(core::jumpToChangesTitle(0), "Jump to Changes");
    EXPECT_EQ(core::jumpToChangesTitle(3), "Jump to Changes (3)");
}

TEST(RecentChanges, GitArgumentsTurnOffRepositoryPrograms) {
    core::GitDiffRequest request;
    request.folder = "/w";
    // A path that looks like an option shows why "--" must come before it: git then reads "-p" as
    // a file name.
    request.path = "-p";
    EXPECT_EQ(core::gitDiffArguments(request),
              (std::vector<std::string>{"-c", "core.fsmonitor=false", "-C", "/w", "diff",
                                        "--no-ext-diff", "--no-textconv", "--no-color",
                                        "--unified=0", "HEAD", "--", "-p"}));
}

// A throwaway repository folder with its own HOME. The same environment serves the setup commands
// and the diff under test, so the developer's own git configuration does not change the outcome.
// The folder's initialiser uses temp, so temp must stay declared first.
struct GitRepository {
    vaveviv::testing::TempFolder temp;
    std::string folder = temp / "w";
    std::map<std::string, std::string> environment;

    GitRepository() {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(temp / "home");
        environment = {{"HOME", temp / "home"},
                       {"PATH", "/usr/bin:/bin"},
                       {"GIT_CONFIG_NOSYSTEM", "1"},
                       {"GIT_AUTHOR_NAME", "t"},
                       {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                       {"GIT_COMMITTER_NAME", "t"},
                       {"GIT_COMMITTER_EMAIL", "t@example.invalid"}};
    }
    // The command is wrapped in single quotes for sh, so it must contain none itself; the callers
    // use escaped double quotes. env -i clears the inherited variables before the listed ones are
    // set.
    void run(const std::string& command) const {
        std::string line = "cd '" + folder + "' && env -i";
        for (const auto& [key, value] : environment) line += " " + key + "='" + value + "'";
        line += " sh -c '" + command + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    std::optional<std::string> diff(const std::string& path) const {
        core::MainQueue main;
        // A separate flag is needed because an empty result is a valid answer and could not be
        // told from one still pending.
        bool done = false;
        std::optional<std::string> result;
        core::loadGitDiff({"/usr/bin/git", folder, path, environment}, main,
                          [&](std::optional<std::string> text) {
                              result = std::move(text);
                              done = true;
                          });
        EXPECT_TRUE(main.runUntil([&] { return done; }));
        return result;
    }
};

TEST(RecentChanges, GitDiffRunsWithoutTheRepositorysHooksAndDrivers) {
    GitRepository repo;
    // The commit comes before the script is configured, so the setup's own git commands cannot
    // create the marker.
    repo.run("git init -q -b main && printf \"a\\nb\\nc\\n\" > f.txt && git add f.txt && "
             "git commit -qm one && printf \"a\\nB\\nC\\nd\\n\" > f.txt");
    const auto marker = repo.temp / "marker";
    const auto script = repo.temp / "hook.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\nexit 0\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(repo.folder + "/.git/config", std::ios::app)
        << "[core]\n\tfsmonitor = " << script << "\n[diff]\n\texternal = " << script << "\n";
    const auto diff = repo.diff("f.txt");
    ASSERT_TRUE(diff);
    const auto changes = RecentChanges::parse(*diff);
    EXPECT_EQ(changes.modified, (Lines{2, 3}));
    EXPECT_EQ(changes.added, (Lines{4}));
    // This means something only after the diff above has succeeded; a git that never started would
    // leave no marker either.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// One repository is moved through its states in order, so each check depends on the steps before
// it. All of these cases give no value rather than an empty text.
TEST(RecentChanges, NothingWithoutARepositoryACommitOrADifference) {
    GitRepository repo;
    std::ofstream(repo.folder + "/f.txt") << "a\n";
    EXPECT_EQ(repo.diff("f.txt"), std::nullopt); // no .git
    repo.run("git init -q -b main");
    EXPECT_EQ(repo.diff("f.txt"), std::nullopt); // HEAD does not resolve
    repo.run("git add f.txt && git commit -qm one");
    EXPECT_EQ(repo.diff("f.txt"), std::nullopt); // identical to HEAD
    EXPECT_EQ(repo.diff("untracked.txt"), std::nullopt);
}

TEST(RecentChanges, GitDiffRunsNoFilterDriverOrHookOfTheRepositorysOwn) {
    GitRepository repo;
    const auto marker = repo.temp / "marker";
    const auto script = repo.temp / "planted.sh";
    // The script ends in cat, so as a filter it would pass the content through and the diff would
    // still look right. The marker is what shows that it ran.
    std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\ncat\n";
    ::chmod(script.c_str(), 0755);
    repo.run("git init -q -b main && printf \"a\\nb\\n\" > f.txt && git add f.txt && git commit -qm one");
    std::ofstream(repo.folder + "/.gitattributes") << "*.txt filter=evil diff=evil\n";
    std::ofstream(repo.folder + "/.git/config", std::ios::app)
        << "[filter \"evil\"]\n\tclean = " << script << "\n\tsmudge = " << script
        << "\n\tprocess = " << script << "\n[diff \"evil\"]\n\ttextconv = " << script << "\n";
    // Git runs this hook after it writes the index, so it covers a path that neither the
    // attributes nor the configuration reach.
    std::ofstream(repo.folder + "/.git/hooks/post-index-change") << "#!/bin/sh\ntouch '" << marker << "'\n";
    ::chmod((repo.folder + "/.git/hooks/post-index-change").c_str(), 0755);
    // The new content has the same length as the committed one, four bytes, so size alone does not
    // reveal the change and git has to look at the content, which is where a clean filter would
    // come in.
    std::ofstream(repo.folder + "/f.txt") << "a\nB\n";
    const auto diff = repo.diff("f.txt");
    ASSERT_TRUE(diff);
    EXPECT_EQ(RecentChanges::parse(*diff).modified, (Lines{2}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
