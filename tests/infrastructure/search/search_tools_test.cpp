// ctest-labels: s07
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/atomic_write.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = dz::infrastructure::search_tools;
namespace pb = dz::infrastructure::path_bytes;
using dz::testing::TempDir;
using dz::testing::mode_of;

// A workspace folder "ws" inside a temporary folder, so that siblings and outside targets
// can be made next to it.
class WorkspacePaths : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path() / "ws";
        fs::create_directories(root_);
    }
    std::string escape_text(const std::string& raw) const {
        return "Access denied: path '" + raw + "' escapes workspace root '" + root_.string() + "'";
    }

    TempDir tmp_;
    fs::path root_;
};

TEST_F(WorkspacePaths, TrimmedEmptyAndDotResolveInsideTheRoot) {
    tmp_.write("ws/src/a.txt", "x");
    struct Case {
        std::string raw;
        fs::path expected;
    };
    const Case cases[] = {
        {"  src/a.txt \n", root_ / "src/a.txt"},
        {"", root_},
        {".", root_},
        {"src/./../src/a.txt", root_ / "src/a.txt"},
        {(root_ / "src/a.txt").string(), root_ / "src/a.txt"},
    };
    for (const Case& c : cases) {
        auto resolved = st::resolve_and_verify_workspace_path(root_, c.raw);
        ASSERT_TRUE(resolved) << c.raw << ": " << resolved.error().message;
        EXPECT_EQ(resolved->native(), c.expected.native()) << c.raw;
    }
}

TEST_F(WorkspacePaths, MissingTailsResolveUnderTheDeepestExistingFolder) {
    tmp_.write("ws/src/keep", "");
    auto one = st::resolve_and_verify_workspace_path(root_, "src/new.txt");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->native(), (root_ / "src/new.txt").native());
    auto deep = st::resolve_and_verify_workspace_path(root_, "a/b/../c/d.txt");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->native(), (root_ / "a/c/d.txt").native());
}

TEST_F(WorkspacePaths, EscapesAreRefusedNamingTheTrimmedPathAndTheRootAsGiven) {
    fs::create_directories(tmp_.path() / "ws2");
    const std::string sibling = (tmp_.path() / "ws2/a").string();
    for (const std::string& raw : {std::string("../x"), std::string("/etc/passwd"), sibling, std::string("a/../../x")}) {
        auto resolved = st::resolve_and_verify_workspace_path(root_, "  " + raw + " ");
        ASSERT_FALSE(resolved) << raw;
        EXPECT_EQ(resolved.error().message, escape_text(raw));
    }
}

TEST_F(WorkspacePaths, LinksAreResolvedBeforeTheContainmentCheck) {
    tmp_.write("outside.txt", "secret");
    fs::create_symlink(tmp_.path() / "outside.txt", root_ / "out");
    auto out = st::resolve_and_verify_workspace_path(root_, "out");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, escape_text("out"));

    // A dangling link whose target lies inside resolves to that target.
    fs::create_symlink("later/file.txt", root_ / "dangling");
    auto dangling = st::resolve_and_verify_workspace_path(root_, "dangling");
    ASSERT_TRUE(dangling) << dangling.error().message;
    EXPECT_EQ(dangling->native(), (root_ / "later/file.txt").native());
}

TEST_F(WorkspacePaths, FifteenDanglingLinksResolveAndTheSixteenthFails) {
    auto chain = [&](const std::string& prefix, int links) {
        for (int i = 1; i <= links; ++i) {
            const std::string next = i == links ? prefix + "end" : prefix + std::to_string(i + 1);
            fs::create_symlink(next, root_ / (prefix + std::to_string(i)));
        }
    };
    chain("a", 15);
    auto fifteen = st::resolve_and_verify_workspace_path(root_, "a1");
    ASSERT_TRUE(fifteen) << fifteen.error().message;
    EXPECT_EQ(fifteen->native(), (root_ / "aend").native());

    chain("b", 16);
    auto sixteen = st::resolve_and_verify_workspace_path(root_, "b1");
    ASSERT_FALSE(sixteen);
    EXPECT_EQ(sixteen.error().message, "Symlink resolution exceeded 16-hop limit for '" + (root_ / "b1").string() + "'");
}

TEST_F(WorkspacePaths, RootReachedThroughALinkContainsItsOwnPaths) {
    fs::create_symlink(root_, tmp_.path() / "link-to-ws");
    tmp_.write("ws/a.txt", "x");
    auto resolved = st::resolve_and_verify_workspace_path(tmp_.path() / "link-to-ws", "a.txt");
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->native(), (root_ / "a.txt").native());
}

TEST_F(WorkspacePaths, CredentialFilesInsideTheRootAreRefused) {
    tmp_.write("ws/.env", "KEY=1");
    auto resolved = st::resolve_and_verify_workspace_path(root_, ".env");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message,
              "Safety policy blocked access to protected credential store: Environment secret file (.env)");
    // A harmless name that links to the credential file is refused by its target.
    fs::create_symlink(root_ / ".env", root_ / "settings.txt");
    EXPECT_FALSE(st::resolve_and_verify_workspace_path(root_, "settings.txt"));
}

TEST_F(WorkspacePaths, ResolveWorkspacePathOnlyJoins) {
    EXPECT_EQ(st::resolve_workspace_path("/ws", "  a/../../b ").native(), "/ws/a/../../b");
    EXPECT_EQ(st::resolve_workspace_path("/ws", "/etc/x").native(), "/etc/x");
    EXPECT_EQ(st::resolve_workspace_path("/ws/", "").native(), "/ws/");
}

TEST(SearchToolsPathOps, NormalizesLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b/../c", "/a/c"}, {"/..", "/.."},    {"../x", "../x"},   {"a//b/", "a/b"},
        {"/", "/"},              {"a/..", ""},      {"../..", ""},      {"/a/b/../../..", "/.."},
    };
    for (auto [in, out] : cases) EXPECT_EQ(pb::normalize_path_lexically(in).native(), out) << in;
}

TEST(SearchToolsPathOps, PrefixesCompareWholeComponents) {
    EXPECT_TRUE(pb::path_starts_with("/ws/a", "/ws"));
    EXPECT_TRUE(pb::path_starts_with("/ws", "/ws/"));
    EXPECT_TRUE(pb::path_starts_with("//ws//a", "/ws"));
    EXPECT_FALSE(pb::path_starts_with("/ws2/a", "/ws"));
    EXPECT_FALSE(pb::path_starts_with("ws/a", "/ws"));
    EXPECT_EQ(pb::strip_path_prefix("/ws/d/a.txt", "/ws")->native(), "d/a.txt");
    EXPECT_FALSE(pb::strip_path_prefix("/other/a", "/ws"));
}

// ---------------------------------------------------------------------------------------
// Bounded read

TEST(SearchToolsBoundedRead, ReadsUpToTheLimitAndExplainsEveryRefusal) {
    TempDir dir;
    dir.write("empty", "");
    dir.write("limit", std::string(16, 'a'));
    dir.write("over", std::string(17, 'a'));
    dir.write("bad", std::string("ok\xFFno"));
    fs::create_directories(dir / "folder");

    EXPECT_EQ(st::read_text_file_bounded(dir / "empty", 16).value(), "");
    EXPECT_EQ(st::read_text_file_bounded(dir / "limit", 16).value(), std::string(16, 'a'));

    const auto over = st::read_text_file_bounded(dir / "over", 16);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "File '" + (dir / "over").string() + "' is too large (17 bytes > 16 byte limit)");

    const auto folder = st::read_text_file_bounded(dir / "folder", 16);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "'" + (dir / "folder").string() + "' is not a regular file");

    const auto bad = st::read_text_file_bounded(dir / "bad", 16);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("Failed to read '" + (dir / "bad").string() + "' as UTF-8: ", 0), 0u)
        << bad.error().message;
    EXPECT_NE(bad.error().message.find("index 2"), std::string::npos);

    const auto missing = st::read_text_file_bounded(dir / "missing", 16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("Failed to stat '" + (dir / "missing").string() + "': ", 0), 0u);
}

// ---------------------------------------------------------------------------------------
// Atomic write

std::size_t entries_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(SearchToolsAtomicWrite, CreatesNestedFoldersAndLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(st::atomic_write_file(dir.path(), dir / "a/b/c.txt", "hello"));
    EXPECT_EQ(dir.read("a/b/c.txt"), "hello");
    EXPECT_EQ(entries_in(dir / "a/b"), 1u);

    ASSERT_TRUE(st::atomic_write_file(dir.path(), dir / "a/b/c.txt", ""));
    EXPECT_EQ(fs::file_size(dir / "a/b/c.txt"), 0u);
    EXPECT_EQ(entries_in(dir / "a/b"), 1u);
}

TEST(SearchToolsAtomicWrite, KeepsThePermissionBitsOfTheFileItReplaces) {
    TempDir dir;
    dir.write("script.sh", "old");
    ::chmod((dir / "script.sh").c_str(), 0751);
    ASSERT_TRUE(st::atomic_write_file(dir.path(), dir / "script.sh", "new"));
    EXPECT_EQ(mode_of(dir / "script.sh"), 0751u);

    // A new file gets 0666 less the umask, not the temporary file's 0600.
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(st::atomic_write_file(dir.path(), dir / "fresh.txt", "x"));
    ::umask(mask);
    EXPECT_EQ(mode_of(dir / "fresh.txt"), 0666u & ~mask);
}

TEST(SearchToolsAtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempDir dir;
    dir.write("keep.txt", "original");
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::Write);
        auto failed = st::atomic_write_file(dir.path(), dir / "keep.txt", "new");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message.rfind("Failed to write temp file for '" + (dir / "keep.txt").string() + "': ", 0),
                  0u)
            << failed.error().message;
    }
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::Rename);
        auto failed = st::atomic_write_file(dir.path(), dir / "keep.txt", "new");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message.rfind("Failed to commit '" + (dir / "keep.txt").string() + "' atomically: ", 0),
                  0u)
            << failed.error().message;
    }
    EXPECT_EQ(dir.read("keep.txt"), "original");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(SearchToolsAtomicWrite, AFileWhereAFolderIsExpectedFailsToCreateParents) {
    TempDir dir;
    dir.write("blocker", "I am a file");
    auto failed = st::atomic_write_file(dir.path(), dir / "blocker/sub/x.txt", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind("Failed to create parent dirs: ", 0), 0u) << failed.error().message;
}

TEST(SearchToolsAtomicWrite, NamesAtTheFileNameLimitAreWritten) {
    TempDir dir;
    const std::string name(255, 'n');
    ASSERT_TRUE(st::atomic_write_file(dir.path(), dir / name, "x")) << "temporary name too long";
    EXPECT_EQ(dir.read(name), "x");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(SearchToolsAtomicWrite, ARenameOntoAFolderFailsAndCleansUp) {
    TempDir dir;
    fs::create_directories(dir / "d");
    // An existing directory at the target makes the rename fail after the temporary file
    // was written; it is gone afterwards too.
    fs::create_directories(dir / "d/target/inner");
    auto failed = st::atomic_write_file(dir.path(), dir / "d/target", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(entries_in(dir / "d"), 1u);
}

// ---------------------------------------------------------------------------------------

TEST(SearchToolsIgnoredDirs, MatchesExactlyTheEightNames) {
    for (const char* name : {".git", "dist", "build", ".next", ".venv", "target", "__pycache__", "node_modules"}) {
        EXPECT_TRUE(pb::is_ignored_dir(name)) << name;
    }
    for (const char* name : {"Node_Modules", ".GIT", ".github", ".build", "builds", "src", "", "node_modules/"}) {
        EXPECT_FALSE(pb::is_ignored_dir(name)) << name;
    }
}

} // namespace
