// ctest-labels: s12
// The runner of git and gh: absolute programs only, no keys handed to hooks, a time limit
// that stops the whole process group, and a stop for everything still running.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/process/program_lookup.hpp"
#include "support/wait.hpp"
#include "ui/git_rpc/git_command.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/git_rpc/git_repo_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dz::ui::git_rpc;
using dz::infrastructure::process::find_program_on_path;
using nlohmann::json;

// Gives these tests a suite name of their own; `root`, `tools`, `home`, `env` and the helpers such
// as `script` and `init_repo` come from the fixture.
class GitCommand : public dz::testing::GitRepoTest {};

// Alive and not a zombie waiting for its reaper.
bool is_running(pid_t pid) {
    // A line of this file reads `123 (name) S 1 ...`, and the name may itself hold spaces and
    // brackets. Searching for the last `)` finds its true end, and the state letter stands two
    // characters further on. If the process is gone, the file cannot be read and the answer is
    // false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(GitCommand, SearchPathLookupSkipsEmptyAndRelativeEntries) {
    script("git", "echo workspace git\n");
    const std::string relative = fs::relative(tools.path()).string();
    // The three entries are an empty one, a relative one and a dot. An empty entry traditionally
    // means the current folder, so all three depend on where the program runs. They are skipped
    // although the relative one does lead to a `git`.
    EXPECT_FALSE(find_program_on_path("git", ":" + relative + ":."));
    // The same folder is named twice, first relatively and then absolutely; the result is the
    // absolute spelling.
    EXPECT_EQ(find_program_on_path("git", relative + ":" + tools.path().string()), tools / "git");
    // A name with a slash in it is refused even under an absolute entry, as it would lead out of
    // that folder.
    EXPECT_FALSE(find_program_on_path("../git", tools.path().string()));
    // The worker's own git is a real one from an absolute entry.
    ASSERT_TRUE(git_program());
    EXPECT_EQ(git_program()->front(), '/');
}

TEST_F(GitCommand, HooksSeeHomeButNoProviderKey) {
    env.set("OPENAI_API_KEY", "sk-test");
    env.set("ANTHROPIC_API_KEY", "sk-ant");
    env.set("VAVEVIV_LOCAL_MODEL_TOKEN", "local-secret");
    init_repo();
    // The file lies outside the repository, so the automatic staging does not pick it up.
    const fs::path seen = tools / "hook-env.txt";
    // The hook writes down the environment it was given. It must be made executable, since git
    // passes over a hook that is not.
    root.write(".git/hooks/pre-commit", "#!/bin/sh\nenv > '" + seen.string() + "'\n");
    ::chmod((root / ".git/hooks/pre-commit").c_str(), 0755);
    root.write("a.txt", "a\n");
    const json answer = answer_git_commit(root.path(), json{{"message", "first"}, {"autoStage", true}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    const std::string environment = tools.read("hook-env.txt");
    // Finding HOME also proves that the hook ran and wrote its file; without that, the absence
    // checks below would hold for an empty text too.
    EXPECT_NE(environment.find("HOME=" + home.path().string()), std::string::npos);
    EXPECT_NE(environment.find("GIT_TERMINAL_PROMPT=0"), std::string::npos);
    EXPECT_EQ(environment.find("OPENAI_API_KEY"), std::string::npos);
    EXPECT_EQ(environment.find("ANTHROPIC_API_KEY"), std::string::npos);
    // Looks for the value and not the variable's name, so the token would also be noticed under
    // another name.
    EXPECT_EQ(environment.find("local-secret"), std::string::npos);
}

// A command that reads only refs runs alone: the store lists the refs at every capture, and
// the listings of drivers and submodules before it would cost more than the listing itself.
// A command that reads the work tree still has its drivers listed first.
TEST_F(GitCommand, OnlyCommandsThatCanRunADriverListTheDriversFirst) {
    init_repo();
    root.write("a.txt", "a\n");
    commit_all("first");
    // `listed` says whether the drivers are expected to be listed before the command itself runs.
    struct Row {
        std::vector<std::string> arguments;
        bool listed;
    };
    const std::vector<Row> rows = {
        {{"for-each-ref", "--format=%(objectname) %(refname)"}, false},
        {{"symbolic-ref", "-q", "HEAD"}, false},
        {{"rev-parse", "HEAD"}, false},
        {{"status", "--porcelain"}, true},
        {{"diff", "HEAD"}, true},
    };
    for (const auto& row : rows) {
        const fs::path trace = tools / "trace.txt";
        // Git appends to a trace file, so without this the programs of the previous row would be
        // counted again.
        fs::remove(trace);
        env.set("GIT_TRACE", trace.string());
        (void)git(row.arguments);
        // Tracing is switched off again at once, so that the file holds only what this one command
        // started.
        env.set("GIT_TRACE", std::nullopt);
        std::ifstream in(trace);
        std::string line;
        std::size_t programs = 0;
        bool listed = false;
        while (std::getline(in, line)) {
            // Git writes one such line for each built-in command it starts, so counting them
            // counts the git programs that ran.
            if (line.find("trace: built-in: git") == std::string::npos) continue;
            ++programs;
            // The listing of drivers is recognised by this option of `git config`.
            if (line.find("--get-regexp") != std::string::npos) listed = true;
        }
        EXPECT_EQ(listed, row.listed) << row.arguments.front();
        if (!row.listed) {
            // For a command that reads only refs, the single program is the command itself. For
            // the other rows the number is left open, since several listings may come first.
            EXPECT_EQ(programs, 1u) << row.arguments.front();
        }
    }
}

TEST_F(GitCommand, ACommandPastItsLimitIsStoppedWithItsGroup) {
    const fs::path pid_file = tools / "child.pid";
    // The script leaves a sleeping child in the background, writes down the child's pid and waits.
    // Stopping only the script would leave that child alive, which is what the last check looks
    // for.
    const std::string gh = script("slow-gh", "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    auto settings = git_tool_settings();
    // One second against a sleep of thirty: the limit must strike long before the script could end
    // by itself. The other settings are kept as they were read.
    settings.network_limit = std::chrono::seconds(1);
    set_git_tool_settings(settings);
    const auto outcome = run_gh(gh, {"repo", "create"});
    ASSERT_TRUE(outcome.failure);
    // The message names the program's file name and its first argument only; `create` does not
    // appear.
    EXPECT_EQ(*outcome.failure, "slow-gh repo did not finish within 1 seconds and was stopped.");
    const pid_t child = std::stoi(tools.read("child.pid"));
    // The grandchild went with the group.
    EXPECT_TRUE(dz::testing::wait_until([&] { return !is_running(child); }));
}

TEST_F(GitCommand, KillRunningChildrenStopsWhatRuns) {
    const fs::path started = tools / "started";
    // The marker is written first, and then `exec` puts the sleep in the shell's own place, so the
    // process started is the one that sleeps.
    const std::string gh = script("hang", "touch '" + started.string() + "'\nexec sleep 60\n");
    std::atomic<bool> done{false};
    CommandOutcome outcome;
    // `run_gh` returns only when the command has ended, so it needs a thread of its own while the
    // test stops it from outside. The outcome is stored before `done` is set and is read only
    // after the join.
    std::thread runner([&] {
        outcome = run_gh(gh, {"auth", "login"});
        done = true;
    });
    // Without this wait the stop could come before the command had started, and there would be
    // nothing to stop.
    ASSERT_TRUE(dz::testing::wait_until([&] { return fs::exists(started); }));
    kill_running_children();
    ASSERT_TRUE(dz::testing::wait_until([&] { return done.load(); }));
    runner.join();
    EXPECT_EQ(outcome.failure.value_or(""), "hang auth was stopped.");
}

// The switches that keep every command out of other repositories, for the listed submodules.
std::vector<std::string> other_repository_switches(const std::vector<std::string>& submodules = {}) {
    std::vector<std::string> out = {"-c", "diff.ignoreSubmodules=all",  "-c", "status.submoduleSummary=false",
                                    "-c", "diff.submodule=short",       "-c", "submodule.recurse=false",
                                    "-c", "fetch.recurseSubmodules=false", "-c", "push.recurseSubmodules=no"};
    for (const auto& name : submodules) {
        // Git splits a `-c` setting at its first `=`, so `submodule.a=b.ignore=all` would set
        // `submodule.a` to `b.ignore=all`. For such a name `--config-env` is used, which splits at
        // the last `=` and takes the value from the named variable.
        if (name.find('=') == std::string::npos) {
            out.insert(out.end(), {"-c", "submodule." + name + ".ignore=all"});
        } else {
            out.push_back("--config-env=submodule." + name + ".ignore=VAVEVIV_GIT_ALL");
        }
    }
    return out;
}

TEST(EngineGitArguments, SwitchOffWhatTheRepositoryWouldRun) {
    // These keep git from starting a file system monitor, hooks, an external diff, a pager or a
    // signature check. The last one makes it print paths with non-ASCII letters as they are and
    // not escaped.
    const std::vector<std::string> always = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                             "-c", "diff.external=",       "-c", "core.pager=cat",
                                             "-c", "log.showSignature=false", "-c", "core.quotePath=false"};
    // The fixed switches, the drivers' settings, the switches for other repositories, the command.
    const auto with = [&](std::vector<std::string> settings, std::vector<std::string> tail) {
        auto out = always;
        out.insert(out.end(), settings.begin(), settings.end());
        const auto others = other_repository_switches();
        out.insert(out.end(), others.begin(), others.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    struct Row {
        std::vector<std::string> arguments;
        RepositoryDrivers drivers;
        std::vector<std::string> expected;
    };
    // The added options go straight after the command's name: behind the `--` of `diff -- a` they
    // would be taken for paths. `add` and `stash pop` get none. A filter is replaced by `cat`,
    // which passes content through unchanged, with no process and not required; a dot in its name,
    // as in `a.b`, needs no special form.
    const std::vector<Row> rows = {
        {{"status", "-uall"}, {}, with({}, {"status", "--ignore-submodules=dirty", "-uall"})},
        {{"diff", "--", "a"}, {}, with({}, {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "--", "a"})},
        {{"show", "--stat", "h"}, {}, with({}, {"show", "--no-ext-diff", "--no-textconv", "--stat", "h"})},
        {{"log", "-n", "4"}, {}, with({}, {"log", "--no-ext-diff", "--no-textconv", "-n", "4"})},
        {{"add", "-A"},
         {{"lfs", "a.b"}, {}},
         with({"-c", "filter.lfs.clean=cat", "-c", "filter.lfs.smudge=cat", "-c", "filter.lfs.process=", "-c",
               "filter.lfs.required=false", "-c", "filter.a.b.clean=cat", "-c", "filter.a.b.smudge=cat", "-c",
               "filter.a.b.process=", "-c", "filter.a.b.required=false"},
              {"add", "-A"})},
        {{"status"},
         {{"x=y"}, {}},
         with({"--config-env=filter.x=y.clean=VAVEVIV_GIT_CAT", "--config-env=filter.x=y.smudge=VAVEVIV_GIT_CAT",
               "--config-env=filter.x=y.process=VAVEVIV_GIT_EMPTY", "--config-env=filter.x=y.required=VAVEVIV_GIT_FALSE"},
              {"status", "--ignore-submodules=dirty"})},
        // A merge driver keeps no command; one named with "=" takes the empty value from a variable.
        {{"stash", "pop"},
         {{"lfs"}, {"evil", "a.b", "x=y"}},
         with({"-c", "filter.lfs.clean=cat", "-c", "filter.lfs.smudge=cat", "-c", "filter.lfs.process=", "-c",
               "filter.lfs.required=false", "-c", "merge.evil.driver=", "-c", "merge.a.b.driver=",
               "--config-env=merge.x=y.driver=VAVEVIV_GIT_EMPTY"},
              {"stash", "pop"})},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(engine_git_arguments(row.arguments, row.drivers), row.expected) << row.arguments.front();
    }
}

// Every command, the user's own included, stays out of other repositories; `add` and `stash
// push` without a pathspec of their own leave the gitlinks out by one.
TEST(OtherRepositoriesOff, EveryCommandStaysOutOfSubmodulesAndGitlinks) {
    // The members are the submodule names, the gitlink paths, and the two files used for long
    // lists. With both files null, everything is passed as arguments. The names include one with
    // `=` and the paths one with a space.
    const OtherRepositories others{{"libs/sub", "a=b"}, {"vendor/lib", "deep/x y"}, nullptr, nullptr};
    // `:/` first selects the whole tree from its top, and each gitlink is then taken out of it.
    // `top` ties the path to the repository's root wherever the command runs, and `literal` keeps
    // characters such as `*` from acting as wildcards.
    const std::vector<std::string> excludes = {"--", ":/", ":(top,literal,exclude)vendor/lib",
                                               ":(top,literal,exclude)deep/x y"};
    // Builds the expected arguments: the switches, the unchanged command and, where wanted, the
    // pathspecs at its very end.
    const auto expect = [&](std::vector<std::string> command, bool excluded) {
        auto out = other_repository_switches({"libs/sub", "a=b"});
        out.insert(out.end(), command.begin(), command.end());
        if (excluded) out.insert(out.end(), excludes.begin(), excludes.end());
        return out;
    };
    struct Row {
        std::vector<std::string> arguments;
        bool excluded;
    };
    // A bare `stash` counts as a push and gets the pathspecs, while `stash pop` does not. `add --
    // a.txt` already names its paths, so nothing is added to it.
    const std::vector<Row> rows = {
        {{"commit", "-m", "x"}, false}, {{"add", "-A"}, true},          {{"stash"}, true},
        {{"stash", "push", "-u"}, true}, {{"stash", "pop"}, false},     {{"push", "-u", "origin", "main"}, false},
        {{"pull", "--rebase"}, false},  {{"fetch", "--all"}, false},    {{"add", "--", "a.txt"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(other_repositories_off(row.arguments, others), expect(row.arguments, row.excluded))
            << row.arguments.front();
    }
    // With neither submodules nor gitlinks only the fixed switches remain, and `add -A` keeps its
    // plain form.
    auto plain = other_repository_switches();
    plain.insert(plain.end(), {"add", "-A"});
    EXPECT_EQ(other_repositories_off({"add", "-A"}, {}), plain) << "no gitlink, no pathspec";
}

// Past the bound the names and the gitlinks go through one file each, whatever their number.
TEST(OtherRepositoriesOff, ManySubmodulesAndGitlinksTakeOneArgumentEach) {
    const auto settings = std::make_shared<const fs::path>("/private/submodules.config");
    const auto pathspecs = std::make_shared<const fs::path>("/private/gitlinks.pathspecs");
    const OtherRepositories others{{"libs/sub"}, {"vendor/lib"}, settings, pathspecs};
    // The files named here need not exist: the paths only go into the arguments. Where a file is
    // given it replaces the list, so neither `libs/sub` nor `vendor/lib` appears in the result.
    const auto off = other_repositories_off({"add", "-A"}, others);
    auto expected = other_repository_switches();
    expected.insert(expected.end(), {"-c", "include.path=/private/submodules.config", "add", "-A",
                                     "--pathspec-from-file=/private/gitlinks.pathspecs", "--pathspec-file-nul"});
    EXPECT_EQ(off, expected);
    // Each entry ends in a NUL, as `--pathspec-file-nul` wants. The length must be given, because
    // a string built from the literal alone would stop at the first NUL: 3 bytes for `:/`, 24 for
    // `a` and 26 for `b c` make 53.
    EXPECT_EQ(gitlink_exclude_pathspecs({"a", "b c"}),
              std::string(":/\0:(top,literal,exclude)a\0:(top,literal,exclude)b c\0", 53));
}

// The settings file, read back by git itself: every name, quotes and backslashes included.
TEST(OtherRepositoriesOff, GitReadsTheSubmoduleSettingsFileForEveryName) {
    dz::testing::TempDir folder;
    // Quotes and backslashes must be escaped inside a quoted section name; `=` and dots need no
    // escape there, which is how the file copes with names that `-c` cannot take.
    const std::vector<std::string> names = {"libs/sub", "a \"quoted\" name", "back\\slash", "x=y", "dots.in.it"};
    folder.write("settings", submodule_ignore_settings(names));
    const auto program = git_program();
    ASSERT_TRUE(program);
    const auto listing = run_command(*program, {"config", "--file", (folder / "settings").string(), "--list"}, {});
    ASSERT_TRUE(listing.succeeded()) << listing.err;
    std::string expected;
    // Git lists the names unescaped and in file order, so a wrongly escaped name would show up as
    // a different line or make git refuse the file.
    for (const auto& name : names) expected += "submodule." + name + ".ignore=all\n";
    EXPECT_EQ(listing.out, expected);
}

TEST(OtherRepositoriesOff, ReadsTheSubmoduleNamesAndTheGitlinksOfTheIndex) {
    // A name is what stands between `submodule.` and the final `.path`, so `a.b` keeps its dot.
    // The repeated `libs/sub` is kept once, in its first place, and the `url` line gives no name.
    EXPECT_EQ(submodule_names("submodule.libs/sub.path\nsubmodule.a.b.path\nsubmodule.libs/sub.path\nsubmodule.x.url\n"),
              (std::vector<std::string>{"libs/sub", "a.b"}));
    // Entries in the form of `git ls-files --stage -z`: mode, object, stage, a tab, the path and a
    // NUL. Mode 160000 marks a gitlink; the ordinary file (100644) and the symbolic link (120000)
    // are left out. The path is all that follows the tab, so `deep/x y` keeps its space.
    const std::string stage = std::string("100644 1111111111111111111111111111111111111111 0\ta.txt") + '\0' +
                              "160000 2222222222222222222222222222222222222222 0\tvendor/lib" + '\0' +
                              "160000 3333333333333333333333333333333333333333 0\tdeep/x y" + '\0' +
                              "120000 4444444444444444444444444444444444444444 0\tlink" + '\0';
    EXPECT_EQ(index_gitlinks(stage), (std::vector<std::string>{"vendor/lib", "deep/x y"}));
}

TEST(EngineGitArguments, OnlyTheRepositorysOwnDriversAreReplaced) {
    // Each line is a scope, a tab and a key. Only `local` and `worktree` belong to the repository,
    // so the drivers `lfs`, `given` and `mine` are left alone. `filter.clean`, `merge.tool` and
    // `merge.default` have no driver name in the middle, and `mergetool` and `diff` are other
    // sections.
    const std::string listing = "global\tfilter.lfs.clean\n"
                                "local\tfilter.evil.clean\n"
                                "local\tfilter.evil.smudge\n"
                                "worktree\tfilter.dotted.name.process\n"
                                "command\tfilter.given.clean\n"
                                "local\tfilter.clean\n"
                                "global\tmerge.mine.driver\n"
                                "local\tmerge.union3.driver\n"
                                "local\tmerge.union3.name\n"
                                "worktree\tmerge.x=y.driver\n"
                                "local\tmerge.tool\n"
                                "local\tmerge.default\n"
                                "local\tmergetool.evil.cmd\n"
                                "local\tdiff.evil.textconv\n";
    const RepositoryDrivers drivers = repository_drivers(listing);
    // `evil` has two settings but is listed once, and `dotted.name` keeps its inner dot, as only
    // the first and last parts of the key are cut off.
    EXPECT_EQ(drivers.filters, (std::vector<std::string>{"evil", "dotted.name"}));
    // A name with `=` is passed on unchanged; `engine_git_arguments` is where it gets its special
    // form.
    EXPECT_EQ(drivers.merges, (std::vector<std::string>{"union3", "x=y"}));
}

} // namespace
