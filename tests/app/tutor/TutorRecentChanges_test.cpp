// ctest-labels: s25
// The tutor's recent changes against the real git in temporary repositories (configuration
// isolated in a temporary home), a git stand-in that records how it was started, and the
// confined read of another changed file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/tutor/TutorOutlineModel.hpp"
#include "VavevivCodeCore/tutor/TutorRecentChanges.hpp"

namespace {

using namespace vaveviv::core;
using vaveviv::testing::TempFolder;
using vaveviv::testing::readFile;
using vaveviv::testing::writeFile;
namespace changes = TutorRecentChanges;

// Checks which changed files, diff text and outcome come back when scan and loadDiff run on
// temporary repositories, first with the installed git and then with small shell scripts in its
// place. The fixture owns the temporary folder, the repository path and the TutorGit value passed
// to each call. Shell commands bring the repository into a state, file times are then set by hand
// so that the order of the results is predictable, and the calls under test come last. Two plain
// tests at the end need no git: they cover the list helpers and the reading of one file inside a
// workspace.
constexpr const char* kGitProgram = "/usr/bin/git";

struct TutorRecentChangesRuns : ::testing::Test {
    TempFolder temp;
    // Built from temp, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::string repo = temp / "repo";
    TutorGit git;

    void SetUp() override {
        if (!isExecutableFile(kGitProgram)) GTEST_SKIP() << "git is not installed at /usr/bin/git";
        std::filesystem::create_directories(temp / "home");
        std::filesystem::create_directories(repo);
        // Used by the git that the code under test starts, while sh() exports its own HOME for the
        // set-up commands. Both must name the same home, or set-up and scan would read different
        // configuration.
        git.environment = Environment{{"HOME", temp / "home"},
                                      {"GIT_CONFIG_NOSYSTEM", "1"},
                                      {"PATH", "/usr/bin:/bin"}};
    }
    // Runs a shell command in the repository with the isolated configuration.
    void sh(const std::string& command) {
        // The command ends up inside single quotes, so it must not contain a single quote itself;
        // double quotes reach the inner shell intact. The / of TempFolder binds tighter than +, so
        // the home path is joined before the text around it.
        const auto full = "cd '" + repo + "' && HOME='" + temp / "home" +
                          "' GIT_CONFIG_NOSYSTEM=1 sh -c '" + command + "' >/dev/null 2>&1";
        // A failed ASSERT leaves this helper, not the calling test, which carries on and may
        // report follow-up failures.
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }
    void commitAll() {
        // The isolated home holds no user name or email, and git refuses to commit without them,
        // so they are given for this one command.
        sh("git add -A && git -c user.name=t -c user.email=t@t commit -q -m c");
    }
    // Sets access and modification time to the same whole second. Call it after the last write to
    // the file, because a later write moves the time to now again.
    void setTime(const std::string& relative, long seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (repo + "/" + relative).c_str(), times, 0), 0);
    }
};

TEST_F(TutorRecentChangesRuns, WithoutItsOwnGitEntryAWorkspaceHasNoHistory) {
    writeFile(repo + "/a.rs", "fn a() {}\n");
    EXPECT_FALSE(changes::scan(git, repo, "a.rs").has_value());
    EXPECT_EQ(changes::loadDiff(git, repo, "a.rs").outcome, changes::DiffLoad::Outcome::noHistory);

    // A folder inside a repository, without a ".git" of its own, is treated the same way.
    sh("git init -q");
    writeFile(repo + "/nested/b.rs", "fn b() {}\n");
    // Git run here would find the repository one level up, so the expected empty answer depends on
    // looking for ".git" in the workspace folder itself.
    const auto nested = repo + "/nested";
    EXPECT_FALSE(changes::scan(git, nested, "b.rs").has_value());
    EXPECT_EQ(changes::loadDiff(git, nested, "b.rs").outcome,
              changes::DiffLoad::Outcome::noHistory);
}

TEST_F(TutorRecentChangesRuns, ARepositoryWithoutCommitsHasNoUncommittedChanges) {
    sh("git init -q");
    writeFile(repo + "/a.rs", "fn a() {}\n");
    // HEAD names no commit yet, so a diff against it makes git fail. The expected result is still
    // a loaded, empty diff and not an error.
    const auto load = changes::loadDiff(git, repo, "a.rs");
    EXPECT_EQ(load.outcome, changes::DiffLoad::Outcome::loaded);
    EXPECT_EQ(load.text, "");
    TutorOutlineModel model("a.rs", "a.rs", "fn a() {}\n", {});
    EXPECT_EQ(model.applyDiff(load.text, load.added, load.removed).text, "No uncommitted changes");
    // The untracked file is listed all the same.
    EXPECT_EQ(changes::scan(git, repo, "a.rs"), std::vector<std::string>{"a.rs"});
}

TEST_F(TutorRecentChangesRuns, MovedFilesByTheirNewPathDeletedOnesLeftOutAndEveryNameAsItIs) {
    sh("git init -q");
    writeFile(repo + "/old.rs", "fn a() {}\n");
    writeFile(repo + "/gone.rs", "fn b() {}\n");
    writeFile(repo + "/src/kept.rs", "fn c() {}\n");
    writeFile(repo + "/was \xC3\xA9t\xC3\xA9.rs", "fn e() {}\n");
    commitAll();
    // Both moves are staged, so git status reports them as renames with an old and a new path. The
    // removal and the appended byte stay in the working tree.
    sh("mkdir docs && git mv old.rs src/new.rs && "
       "git mv \"was \xC3\xA9t\xC3\xA9.rs\" \"docs/\xC3\xBC -> x.rs\" && "
       "rm gone.rs && printf x >> src/kept.rs");
    // Names git would quote or that look like a move keep their bytes: letters beyond ASCII,
    // spaces, an arrow.
    const std::string spaced = "\xC3\xBC ber \xC3\xA4nderung.rs";
    writeFile(repo + "/" + spaced, "fn d() {}\n");
    // The times rise from 1000 to 2000 in the order of these calls, so the expected list, newest
    // first, is exactly the reverse.
    setTime("src/new.rs", 1000);
    setTime("docs/\xC3\xBC -> x.rs", 1500);
    setTime(spaced, 1800);
    setTime("src/kept.rs", 2000);
    const auto files = changes::scan(git, repo, "src/kept.rs");
    EXPECT_EQ(files,
              (std::vector<std::string>{"src/kept.rs", spaced, "docs/\xC3\xBC -> x.rs", "src/new.rs"}));
}

TEST_F(TutorRecentChangesRuns, ThirtyChangedFilesGiveTheCurrentOneAndTheNewest) {
    sh("git init -q");
    writeFile(repo + "/current.rs", "fn a() {}\n");
    commitAll();
    for (int i = 0; i < 30; ++i) {
        // Counting from 100 keeps the numbers at three digits, and file f100 + i gets time 10000 +
        // i, so f129 is the newest and f100 the oldest.
        const auto name = "f" + std::to_string(100 + i) + ".txt";
        writeFile(repo + "/" + name, "x\n");
        setTime(name, 10000 + i);
    }
    const auto files = changes::scan(git, repo, "current.rs");
    ASSERT_TRUE(files.has_value());
    // The current file is committed and unchanged, so git does not list it, yet it takes the first
    // place. The 24 places left go to f129 down to f106, which makes 25.
    ASSERT_EQ(files->size(), changes::kMaxFiles);
    EXPECT_EQ(files->front(), "current.rs");
    EXPECT_EQ((*files)[1], "f129.txt");
    EXPECT_EQ(files->back(), "f106.txt");

    // A current file that git lists but that is older than the newest 25 is cut like any other.
    setTime("f129.txt", 1); // now the oldest
    // Now git lists current.rs itself, so it is not put in front. With time 2 it ranks behind the
    // 29 files f128 to f100, and the newest 25 end at f104.
    sh("printf y >> current.rs");
    setTime("current.rs", 2);
    const auto cut = changes::scan(git, repo, "current.rs");
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), changes::kMaxFiles);
    EXPECT_FALSE(changes::currentIndex(*cut, "current.rs").has_value());
}

TEST_F(TutorRecentChangesRuns, TheDiffOfTheFileIsCountedAndItsOwnSettingsCannotRunAnything) {
    sh("git init -q");
    writeFile(repo + "/src/lib.rs",
              "pub fn parse(s: &str) -> i32 {\n    s.len() as i32\n}\n\npub struct Token;\n");
    commitAll();
    // A repository that names a monitor hook and an external diff driver: neither runs.
    const auto marker = temp / "marker";
    writeFile(temp / "hook.sh", "#!/bin/sh\ntouch '" + marker + "'\n", true);
    // These settings go into the repository's own configuration, which the isolated HOME does not
    // keep out. They are made after the commit, so the set-up commands cannot create the marker.
    sh("git config core.fsmonitor " + temp / "hook.sh" + " && git config diff.external " +
       temp / "hook.sh");
    writeFile(repo + "/src/lib.rs",
              "pub fn parse(s: &str) -> i32 {\n    s.trim().len() as i32\n}\n\npub struct Token;\n");
    const auto load = changes::loadDiff(git, repo, "src/lib.rs");
    ASSERT_EQ(load.outcome, changes::DiffLoad::Outcome::loaded);
    EXPECT_EQ(load.added, 1);
    EXPECT_EQ(load.removed, 1);
    EXPECT_NE(load.text.find("+    s.trim().len() as i32"), std::string::npos);
    EXPECT_EQ(changes::scan(git, repo, "src/lib.rs"), std::vector<std::string>{"src/lib.rs"});
    // Checked last, once both the diff and the scan have had their chance to start the script.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TutorRecentChangesRuns, TheRepositorysOwnFilterDriversAndHooksNeverRun) {
    sh("git init -q");
    writeFile(repo + "/a.rs", "one\n");
    commitAll();
    const auto marker = temp / "marker";
    // The script passes its input through with cat, as a real clean filter would. If it ran, the
    // diff could still look right, and the marker would be the one sign of it.
    writeFile(temp / "planted.sh", "#!/bin/sh\ntouch '" + marker + "'\ncat\n", true);
    // A driver named with "=", which a "-c" option could not name.
    writeFile(repo + "/.gitattributes", "*.rs filter=x=y\n");
    // Filter and hook are planted after commitAll because sh() runs git without the protective
    // options, so the commit itself would have set them off.
    sh("git config filter.x=y.clean " + temp / "planted.sh" + " && git config filter.x=y.process " +
       temp / "planted.sh" + " && git config filter.x=y.required true");
    writeFile(repo + "/.git/hooks/post-index-change", "#!/bin/sh\ntouch '" + marker + "'\n", true);
    // Same length as the committed "one", so the size cannot tell git that the file changed. It
    // has to compare the contents, which is the step where a clean filter would run.
    writeFile(repo + "/a.rs", "two\n");
    EXPECT_EQ(changes::scan(git, repo, "a.rs"), (std::vector<std::string>{"a.rs", ".gitattributes"}));
    const auto load = changes::loadDiff(git, repo, "a.rs");
    ASSERT_EQ(load.outcome, changes::DiffLoad::Outcome::loaded);
    EXPECT_NE(load.text.find("+two"), std::string::npos) << load.text;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TutorRecentChangesRuns, AStandInSeesTheHardenedArgumentsEnvironmentAndNoInput) {
    std::filesystem::create_directories(repo + "/.git");
    const auto log = temp / "git.log";
    git.program = temp / "git-stand-in";
    // Each run appends three lines to the log: the arguments, each followed by "|", then two
    // environment values, then what standard input is connected to. The text on standard error
    // must not end up in the result, and standard output is one NUL-terminated status record for
    // a.rs.
    writeFile(git.program,
              "#!/bin/sh\n"
              "{ for a in \"$@\"; do printf '%s|' \"$a\"; done; echo;\n"
              "  echo \"locks=$GIT_OPTIONAL_LOCKS prompt=$GIT_TERMINAL_PROMPT\";\n"
              "  echo \"input=$(readlink /proc/self/fd/0)\"; } >> '" + log + "'\n"
              "echo 'noise' >&2\n"
              "printf ' M a.rs\\0'\n",
              true);
    writeFile(repo + "/a.rs", "x\n");
    EXPECT_EQ(changes::scan(git, repo, "a.rs"), std::vector<std::string>{"a.rs"});
    changes::loadDiff(git, repo, "a.rs");
    // Each run asks for the repository's filter drivers first (the stand-in names none).
    const std::string listing = "-C|" + repo + "|config|--includes|--show-scope|--name-only|--get-regexp|^filter\\.|\n"
                                "locks=0 prompt=0\n"
                                "input=/dev/null\n";
    // The log is compared byte for byte, so an option added, dropped or moved in the real command
    // line has to be changed here too.
    const std::string hardening =
        "-c|core.fsmonitor=false|-c|core.hooksPath=/dev/null|-c|diff.external=|-c|core.pager=cat|-c|log.showSignature=false|";
    // Four runs are expected in this order: listing and status for the scan, then listing and diff
    // for loadDiff.
    EXPECT_EQ(readFile(log),
              listing + hardening + "-c|core.fsmonitor=false|-C|" + repo + "|status|--porcelain|-z|-uall|\n"
              "locks=0 prompt=0\n"
              "input=/dev/null\n" +
              listing + hardening + "-c|core.fsmonitor=false|-C|" + repo +
                  "|diff|--no-ext-diff|--no-textconv|--no-color|--unified=3|HEAD|--|a.rs|\n"
              "locks=0 prompt=0\n"
              "input=/dev/null\n");
}

TEST_F(TutorRecentChangesRuns, OutputThatIsNotUtf8CountsAsEmptyAndAGitThatCannotStartChangesNothing) {
    std::filesystem::create_directories(repo + "/.git");
    git.program = temp / "git-stand-in";
    // Octal 377 is a byte that cannot occur in UTF-8. It spoils the whole output, not just its own
    // line: "+x" alone would count as one added line, but the expected count is 0.
    writeFile(git.program, "#!/bin/sh\nprintf '+\\377\\n+x\\n'\n", true);
    const auto load = changes::loadDiff(git, repo, "a.rs");
    EXPECT_EQ(load.outcome, changes::DiffLoad::Outcome::loaded);
    EXPECT_EQ(load.text, "");
    EXPECT_EQ(load.added, 0);

    // A program that cannot be started has its own outcome, distinct from a git that ran and gave
    // nothing usable.
    git.program = temp / "missing-git";
    EXPECT_EQ(changes::loadDiff(git, repo, "a.rs").outcome,
              changes::DiffLoad::Outcome::notStarted);
    EXPECT_FALSE(changes::scan(git, repo, "a.rs").has_value());
}

TEST(TutorRecentChangesTitles, MarkTheCurrentFileAndNameEachPath) {
    EXPECT_EQ(changes::itemTitle("docs/guide/intro.md", "docs/guide/intro.md"),
              "\u25CF intro.md  \u2014  docs/guide/intro.md");
    EXPECT_EQ(changes::itemTitle("README", "src/lib.rs"), "README  \u2014  README");
    // A current file missing from the list goes to the front; one already in it keeps its place,
    // so {"b", "a"} is not reordered.
    EXPECT_EQ(changes::recentList({"b", "c"}, "a"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(changes::recentList({"b", "a"}, "a"), (std::vector<std::string>{"b", "a"}));
    // With duplicates the first match counts: index 1, not 2.
    EXPECT_EQ(changes::currentIndex({"b", "a", "a"}, "a"), 1u);
}

TEST(TutorRecentChangesRead, OnlyRegularUtf8FilesUnderTheWorkspaceAreRead) {
    TempFolder temp;
    const auto workspace = temp / "work";
    writeFile(workspace + "/src/a.rs", "fn a() {}\n");
    writeFile(temp / "outside.rs", "secret\n");
    writeFile(workspace + "/bad.txt", "\xff\xfe");
    std::filesystem::create_directories(workspace + "/folder");
    // One link leaves the workspace and the next stays inside it, so the results show that the
    // resolved target decides and not the mere fact of being a link.
    std::filesystem::create_symlink(temp / "outside.rs", workspace + "/link.rs");
    std::filesystem::create_symlink(workspace + "/src/a.rs", workspace + "/inner-link.rs");
    std::filesystem::create_symlink(workspace, temp / "work-link");

    const auto read = changes::readConfined(workspace, "src/a.rs");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->path, "src/a.rs");
    EXPECT_EQ(read->fileName, "a.rs");
    EXPECT_EQ(read->text, "fn a() {}\n");
    // A workspace reached through a link resolves like its target.
    EXPECT_TRUE(changes::readConfined(temp / "work-link", "src/a.rs").has_value());
    EXPECT_TRUE(changes::readConfined(workspace, "inner-link.rs").has_value());
    // Both paths with ".." lead to outside.rs, which exists, so they are refused for where they
    // point and not for a missing file.
    for (const char* entry : {"../outside.rs", "src/../../outside.rs", "link.rs", "bad.txt",
                              "folder", "missing.rs", ""})
        EXPECT_FALSE(changes::readConfined(workspace, entry).has_value()) << entry;
}

} // namespace
