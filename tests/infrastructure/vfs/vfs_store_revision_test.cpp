// ctest-labels: s13 s06
// The workspace content revision.
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "infrastructure/vfs/vfs_store.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::infrastructure::vfs_store::workspace_revision;
using dz::testing::TempDir;

constexpr const char* kEmptyRevision = "e3b0c44298fc1c14";

// Sets a file's modification time to `seconds_ago` seconds before now.
void age(const fs::path& file, int seconds_ago) {
    const auto when = std::chrono::system_clock::now() - std::chrono::seconds(seconds_ago);
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct utimbuf times {
        static_cast<time_t>(secs), static_cast<time_t>(secs)
    };
    ASSERT_EQ(::utime(file.c_str(), &times), 0) << file;
}

// The revision of exactly these (relative path, content) entries, computed by hand.
std::string
expected_revision(const std::vector<std::pair<std::string, std::string>>& sorted_entries) {
    dz::plumbing::Sha256 hasher;
    for (const auto& [path, content] : sorted_entries) {
        hasher.update(path);
        hasher.update(":");
        hasher.update(dz::plumbing::sha256_hex(content));
        hasher.update("\n");
    }
    return hasher.finish_hex().substr(0, 16);
}

TEST(WorkspaceRevision, EmptyAndAllSkippedWorkspacesHaveTheEmptyRevision) {
    TempDir ws;
    EXPECT_EQ(workspace_revision(ws.path()), kEmptyRevision);
    for (const char* rel :
         {"node_modules/a.js", ".git/HEAD", "sub/dist/x.js", "deep/er/coverage/c.txt", "build",
          "target/t", "vendor/v", ".hidden", "src/.env"}) {
        ws.write(rel, "skipped");
    }
    fs::create_symlink(ws / "build", ws / "link.txt");
    EXPECT_EQ(workspace_revision(ws.path()), kEmptyRevision);
    EXPECT_EQ(workspace_revision(ws / "missing-folder"), kEmptyRevision);
}

TEST(WorkspaceRevision, HashesSortedRelativePathsWithContentDigests) {
    TempDir ws;
    ws.write("b.txt", "bee");
    ws.write("a/b.txt", "nested");
    ws.write("a.txt", "ay");
    // "." sorts before "/": a.txt, a/b.txt, b.txt.
    EXPECT_EQ(workspace_revision(ws.path()),
              expected_revision({{"a.txt", "ay"}, {"a/b.txt", "nested"}, {"b.txt", "bee"}}));
}

TEST(WorkspaceRevision, ContentAndNamesCountButTimestampsDoNot) {
    TempDir ws;
    ws.write("main.rs", "fn main() {}\n");
    age(ws / "main.rs", 60);
    const auto first = workspace_revision(ws.path());
    EXPECT_EQ(workspace_revision(ws.path()), first);  // served from the cache
    age(ws / "main.rs", 120);
    EXPECT_EQ(workspace_revision(ws.path()), first);

    ws.write("main.rs", "fn main() {}\r");  // one byte changed
    age(ws / "main.rs", 60);
    const auto changed = workspace_revision(ws.path());
    EXPECT_NE(changed, first);

    fs::rename(ws / "main.rs", ws / "lib.rs");
    EXPECT_NE(workspace_revision(ws.path()), changed);
}

TEST(WorkspaceRevision, FreshFilesAreReadEveryTime) {
    TempDir ws;
    ws.write("f.txt", "one");
    age(ws / "f.txt", 1);  // within two seconds: never cached
    const auto first = workspace_revision(ws.path());
    // Same size, same modification time, other content: only a fresh read sees it.
    ws.write("f.txt", "two");
    age(ws / "f.txt", 1);
    EXPECT_NE(workspace_revision(ws.path()), first);
    EXPECT_EQ(workspace_revision(ws.path()), expected_revision({{"f.txt", "two"}}));
}

TEST(WorkspaceRevision, FilesOverTheSizeLimitNeverCount) {
    TempDir ws;
    ws.write("exact.bin", std::string(512 * 1024, 'x'));
    ws.write("over.bin", std::string(512 * 1024 + 1, 'y'));
    const auto revision = workspace_revision(ws.path());
    EXPECT_EQ(revision, expected_revision({{"exact.bin", std::string(512 * 1024, 'x')}}));
    ws.write("over.bin", std::string(512 * 1024 + 1, 'z'));
    EXPECT_EQ(workspace_revision(ws.path()), revision);
}

TEST(WorkspaceRevision, EntryLimitIsTestedOnlyWhenAFolderIsEntered) {
    TempDir ws;
    std::vector<std::pair<std::string, std::string>> all;
    for (int i = 0; i < 2500; ++i) {
        ws.write("f" + std::to_string(i), "x");
        all.push_back({"f" + std::to_string(i), "x"});
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(workspace_revision(ws.path()), expected_revision(all));

    // A folder holding 2000 files fills the walk: a folder entered from inside it after its
    // files adds nothing, whichever order the listing gives.
    TempDir full;
    std::vector<std::pair<std::string, std::string>> counted;
    for (int i = 0; i < 2000; ++i) {
        full.write("d/f" + std::to_string(i), "y");
        counted.push_back({"d/f" + std::to_string(i), "y"});
    }
    std::sort(counted.begin(), counted.end());
    full.write("e/late.txt", "z");
    const auto revision = workspace_revision(full.path());
    auto with_late = counted;
    with_late.push_back({"e/late.txt", "z"});
    std::sort(with_late.begin(), with_late.end());
    // "e" is entered either first (counted) or after "d" (skipped).
    EXPECT_TRUE(revision == expected_revision(counted) || revision == expected_revision(with_late));
}

} // namespace
