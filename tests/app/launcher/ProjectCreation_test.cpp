// ctest-labels: s17
// New projects: the name rule, the suggested name, creating the folder, git initialisation with
// the real git and with stand-ins, and the messages for each failure.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/launcher/ProjectCreation.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;
namespace creation = vaveviv::core::ProjectCreation;

// Creates projects in real folders below a TempFolder and checks the folder, the repository and
// the error that come out. The Creation fixture gives a test its own parent folder, an empty home
// and a GitInitialization, which the test adjusts before handing it to create. Two tests need the
// behaviour of a real git and skip when this path holds no executable. Others point git.program at
// a shell script written by standIn; gitLog then shows which runs took place and in what order.
constexpr const char* kGit = "/usr/bin/git";

// Runs a program and returns its standard output, or nothing when it failed.
std::optional<std::string> capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    // fgets hands over at most 255 characters at a time, so a longer line arrives in pieces that
    // the append joins again.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // pclose returns the wait status of the shell, so a non-zero exit drops output that was
    // already read.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

struct Creation : ::testing::Test {
    TempFolder temp;
    // Built from temp, so temp has to stay declared before it.
    std::string parent = temp / "parent";
    GitInitialization git;

    void SetUp() override {
        // create does not make missing parent folders: a missing one is expected to fail with
        // ENOENT further down.
        std::filesystem::create_directories(parent);
        std::filesystem::create_directories(temp / "home");
        // git reads only the empty home's configuration.
        git.environment = Environment{{"HOME", temp / "home"},
                                      {"XDG_CONFIG_HOME", temp / "home"},
                                      {"PATH", "/usr/bin:/bin"},
                                      {"GIT_CONFIG_NOSYSTEM", "1"}};
    }
    // A git stand-in: a dash script that logs its arguments, then runs `body`.
    std::string standIn(const std::string& body) {
        const auto path = temp / "git-stand-in";
        // The slash binds tighter than the plus, so the log path is joined first and then placed
        // in the script. Appending with >> leaves one line per run, and $* joins the arguments
        // with spaces, which gives lines such as "init -b main".
        writeFile(path, "#!/bin/sh\necho \"$*\" >> \"" + temp / "git.log" + "\"\n" + body + "\n",
                  true);
        return path;
    }
    std::string gitLog() { return readFile(temp / "git.log"); }
};

TEST(ProjectName, TheNameRule) {
    struct Row {
        std::string name;
        bool valid;
    };
    // Only the whole names "." and ".." are refused, so "..." and "a.b" pass. Slash and colon are
    // refused wherever they stand. White space is refused at either end, including the no-break
    // space and U+2028, while the space inside "My App" is fine. The NUL row passes the length 3
    // because a plain literal would end at the NUL and test just "a".
    const std::vector<Row> rows = {
        {"My App", true},        {"a.b", true},          {"...", true},
        {"ünïcödé", true},       {"", false},            {".", false},
        {"..", false},           {"a/b", false},         {"/", false},
        {"a:b", false},          {":", false},           {" a", false},
        {"a ", false},           {"\ta", false},         {"a\u00A0", false},
        {"a\nb", false},         {"a\rb", false},        {"a\r\nb", false},
        {std::string("a\0b", 3), false},                 {"\u2028a", false},
    };
    for (const auto& row : rows) {
        // The brackets make a leading or trailing blank visible in the failure text.
        EXPECT_EQ(creation::validName(row.name), row.valid) << "name: [" << row.name << "]";
    }
}

TEST_F(Creation, SuggestsTheFirstFreeUntitledNameCountingABrokenLinkAsTaken) {
    EXPECT_EQ(creation::suggestedName(parent), "Untitled Project");
    std::filesystem::create_directory(parent + "/Untitled Project");
    // The bare name counts as the first, so numbering goes on with 2, and with both taken the next
    // suggestion is 3.
    std::filesystem::create_directory(parent + "/Untitled Project 2");
    EXPECT_EQ(creation::suggestedName(parent), "Untitled Project 3");
    // A check that follows links would report this name as free, yet creating a folder on top of
    // the link would fail.
    std::filesystem::create_symlink(temp / "nowhere", parent + "/Untitled Project 3");
    EXPECT_EQ(creation::suggestedName(parent), "Untitled Project 4");
    // Together with the bare name, 2 and the link at 3, this takes the numbers up to 100. The next
    // suggestion is then not 101 but a name with an eight-character tail.
    for (int n = 4; n <= 100; ++n) writeFile(parent + "/Untitled Project " + std::to_string(n), "");
    const auto fallback = creation::suggestedName(parent);
    // Stops the test on a wrong length, since substr below throws when the string is shorter than
    // 17 characters.
    ASSERT_EQ(fallback.size(), std::string("Untitled Project ").size() + 8);
    EXPECT_TRUE(fallback.starts_with("Untitled Project "));
    // "Untitled Project " has 17 characters, so this walks the tail, which must be upper-case
    // hexadecimal.
    for (char c : fallback.substr(17)) {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << fallback;
    }
}

TEST_F(Creation, CreatesTheFolderWithARepositoryOnMain) {
    if (!isExecutableFile(kGit)) GTEST_SKIP() << "git is not installed at /usr/bin/git";
    std::filesystem::create_directory_symlink(parent, temp / "link");
    // The location is given through a link and with a trailing "/.", while the returned path must
    // be the normalized real one.
    const auto created = creation::create("Demo", temp / "link/.", git);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, normalizedFolderPath(parent) + "/Demo");
    struct stat values {};
    ASSERT_EQ(::stat(created->c_str(), &values), 0);
    EXPECT_TRUE(S_ISDIR(values.st_mode));
    // The mask 0022 holds the write bits of group and others: mode 0755 leaves 0, mode 0775 would
    // leave 0020.
    EXPECT_EQ(values.st_mode & 0022, 0u) << "no group or other write";
    // symbolic-ref reads the branch name from HEAD even before the first commit, so the new
    // repository needs no content. The output keeps git's line end.
    EXPECT_EQ(capture("HOME=" + temp / "home" + " git -C '" + *created +
                      "' symbolic-ref HEAD 2>/dev/null"),
              "refs/heads/main\n");
}

TEST_F(Creation, AnInheritedGitDirDoesNotRedirectInit) {
    if (!isExecutableFile(kGit)) GTEST_SKIP() << "git is not installed at /usr/bin/git";
    const auto other = temp / "other";
    ASSERT_TRUE(capture("HOME=" + temp / "home" + " git init -q '" + other + "'").has_value());
    // With these two variables git would initialise the other repository and leave the new folder
    // without .git, so create has to keep them from the child.
    git.environment->emplace("GIT_DIR", other + "/.git");
    git.environment->emplace("GIT_WORK_TREE", other);
    const auto created = creation::create("Fresh", parent, git);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*created + "/.git"));
}

TEST_F(Creation, AGitThatRefusesDashBIsFollowedByAPlainInit) {
    // In "init -b main" the second argument is -b, so the first run exits with 1. The plain "init"
    // gets past the test and makes .git in its working directory, which also shows that git runs
    // inside the new folder.
    git.program = standIn("[ \"$2\" = \"-b\" ] && exit 1\nmkdir .git");
    const auto created = creation::create("Old Git", parent, git);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(gitLog(), "init -b main\ninit\n");
    EXPECT_TRUE(std::filesystem::is_directory(*created + "/.git"));
}

TEST_F(Creation, AGitThatSucceedsRunsOnceWithoutAnyGitVariable) {
    git.environment->emplace("GIT_DIR", "/elsewhere");
    // GIT_ variables would land in the same log, so a log of one line proves both a single run and
    // a clean environment, without even the GIT_CONFIG_NOSYSTEM from SetUp. The exit 0 is needed
    // because grep returns 1 when it finds nothing, which would look like a refused -b.
    git.program = standIn("env | grep '^GIT_' >> \"" + temp / "git.log" + "\"\nexit 0");
    ASSERT_TRUE(creation::create("Once", parent, git).has_value());
    EXPECT_EQ(gitLog(), "init -b main\n");
}

TEST_F(Creation, WithoutGitTheFolderIsStillCreated) {
    git.program = temp / "no-such-git";
    const auto created = creation::create("Plain", parent, git);
    // A git that cannot be started is no error for create; the project just has no repository.
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*created));
    EXPECT_FALSE(std::filesystem::exists(*created + "/.git"));
}

TEST_F(Creation, AHungGitIsKilledAfterTheTimeOut) {
    git.program = standIn("sleep 600");
    git.timeout = 200ms;
    const auto started = std::chrono::steady_clock::now();
    const auto created = creation::create("Patient", parent, git);
    ASSERT_TRUE(created.has_value());
    // The limit lies far above the 200 ms time-out and far below the 600 s sleep, so a slow
    // machine passes and a script left running does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the sleeper was not killed";
    EXPECT_EQ(gitLog(), "init -b main\n") << "no second run after a time-out";
}

TEST_F(Creation, FailuresCarryTheErrorNumberAndCreateNothing) {
    std::filesystem::create_directory(parent + "/Taken");
    writeFile(parent + "/file", "x");
    struct Row {
        std::string name;
        std::string in;
        ProjectCreationError expected;
    };
    using Kind = ProjectCreationError::Kind;
    // 300 bytes exceed the 255 that common Linux file systems allow for one name.
    const std::string longName(300, 'n');
    // System errors carry the full path that could not be created, also when the parent is at
    // fault. A bad name and an empty location both give a default-constructed error.
    const std::vector<Row> rows = {
        {"Taken", parent, {Kind::system, EEXIST, parent + "/Taken"}},
        {"New", temp / "missing", {Kind::system, ENOENT, temp / "missing/New"}},
        {"New", parent + "/file", {Kind::system, ENOTDIR, parent + "/file/New"}},
        {longName, parent, {Kind::system, ENAMETOOLONG, parent + "/" + longName}},
        {"a/b", parent, {}},
        {"Fine", "", {}},
    };
    for (const auto& row : rows) {
        const auto created = creation::create(row.name, row.in, git);
        ASSERT_FALSE(created.has_value()) << row.name;
        EXPECT_EQ(created.error(), row.expected) << row.name;
    }
}

TEST(ProjectCreationMessages, EachErrorNumberHasItsText) {
    using Kind = ProjectCreationError::Kind;
    const std::string writable =
        "This location isn’t writable. Choose another location or update its permissions in Files.";
    const std::string generic =
        "Couldn’t create the folder. Check its name and choose a writable location.";
    struct Row {
        ProjectCreationError error;
        std::string text;
    };
    // EACCES, EPERM and EROFS share one text, as do ENOENT and ENOTDIR. A number without its own
    // text falls back to the generic one, and so does an invalid name.
    const std::vector<Row> rows = {
        {{Kind::system, EEXIST, ""}, "That name already exists here. Choose another name or location."},
        {{Kind::system, EACCES, ""}, writable},
        {{Kind::system, EPERM, ""}, writable},
        {{Kind::system, EROFS, ""}, writable},
        {{Kind::system, ENOENT, ""}, "This location is no longer available. Choose another location."},
        {{Kind::system, ENOTDIR, ""}, "This location is no longer available. Choose another location."},
        {{Kind::system, ENAMETOOLONG, ""},
         "This folder name or path is too long. Use a shorter name or another location."},
        {{Kind::system, ENOSPC, ""}, "This disk is full. Free some space or choose another disk."},
        {{Kind::system, EIO, ""}, generic},
        {{Kind::system, 63, ""}, generic}, // the other platform's ENAMETOOLONG is ENOSR here
        {{Kind::invalidName, 0, ""}, generic},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(creation::failureMessage(row.error), row.text) << row.error.code;
    }
}

TEST_F(Creation, TheStartingLocationPrefersARememberedFolderThenDocumentsThenHome) {
    const auto home = temp / "home";
    writeFile(temp / "a-file", "x");
    // SetUp leaves home empty, so there is no Documents folder to prefer yet.
    EXPECT_EQ(creation::initialLocation(std::nullopt, home), home);
    writeFile(home + "/Documents", "not a folder");
    // Neither candidate is a folder here: the remembered path and Documents are both plain files,
    // so home is left.
    EXPECT_EQ(creation::initialLocation(temp / "a-file", home), home);
    // The file has to go first, as a folder cannot be created under a name already in use.
    std::filesystem::remove(home + "/Documents");
    std::filesystem::create_directory(home + "/Documents");
    EXPECT_EQ(creation::initialLocation(temp / "gone", home), home + "/Documents");
    // Documents exists by now, so this shows that a remembered folder which still exists goes
    // before it.
    EXPECT_EQ(creation::initialLocation(parent, home), parent);
}

} // namespace
