// ctest-labels: s10
// Client-named paths: which are refused, what an accepted one resolves to, that only the
// checked file is ever opened; the digest and the seeded identifiers.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"

namespace {

namespace fs = std::filesystem;
using dz::testing::TempDir;
using namespace dz::ui::checked_reads;

class ReadPath : public ::testing::Test {
protected:
    TempDir workspace;
    TempDir outside;
    void SetUp() override {
        workspace.write("src/main.rs", "fn main() {}\n");
        workspace.write("notes.txt", "n\n");
        workspace.write(".env", "KEY=1\n");
        outside.write("secret.txt", "s\n");
    }
};

TEST_F(ReadPath, RefusesWhatItMustBeforeAndAfterResolving) {
    fs::create_symlink(outside / "secret.txt", workspace / "escape.txt");
    fs::create_symlink(workspace / "notes.txt", workspace / "inner.txt");
    struct Row {
        const char* requested;
        bool accepted;
    };
    const Row rows[] = {
        {"", false},           {"../x", false},          {"a/../b", false},     {"x..y", false},
        {"/etc/hosts", false}, {"missing.rs", false},    {"escape.txt", false}, {".env", false},
        {"src/main.rs", true}, {"./src//main.rs", true}, {"inner.txt", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(validate_rpc_read_path(workspace.path(), row.requested).has_value(), row.accepted)
            << row.requested;
    }
    const auto resolved = validate_rpc_read_path(workspace.path(), "src/main.rs");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, fs::canonical(workspace / "src/main.rs"));
    EXPECT_EQ(validate_rpc_read_path(workspace.path(), "inner.txt")->path,
              fs::canonical(workspace / "notes.txt"));
}

TEST_F(ReadPath, AWorkspaceReachedThroughALinkAcceptsItsOwnFilesButNotASiblingWithALongerName) {
    const fs::path link = outside / "ws-link";
    fs::create_symlink(workspace.path(), link);
    EXPECT_TRUE(validate_rpc_read_path(link, "src/main.rs"));

    const fs::path sibling = fs::path(workspace.path().string() + "-other");
    fs::create_directories(sibling);
    fs::create_symlink(sibling, workspace / "sib");
    std::ofstream(sibling / "f.txt") << "x";
    EXPECT_FALSE(validate_rpc_read_path(workspace.path(), "sib/f.txt"));
    fs::remove_all(sibling);
}

TEST_F(ReadPath, OpensOnlyTheFileThatWasChecked) {
    const auto checked = validate_rpc_read_path(workspace.path(), "notes.txt");
    ASSERT_TRUE(checked);
    EXPECT_TRUE(open_rpc_read_path(*checked));
    // A second name keeps the checked inode alive, so no later file can reuse its number.
    fs::create_hard_link(workspace / "notes.txt", outside / "notes.keep");

    // A symbolic link swapped in after the check is refused, not followed.
    fs::remove(workspace / "notes.txt");
    fs::create_symlink(outside / "secret.txt", workspace / "notes.txt");
    const auto swapped_link = open_rpc_read_path(*checked);
    ASSERT_FALSE(swapped_link);
    EXPECT_EQ(swapped_link.error().code, "READ_PATH_REFUSED");

    // So is another file under the same name.
    fs::remove(workspace / "notes.txt");
    workspace.write("notes.txt", "other\n");
    EXPECT_FALSE(open_rpc_read_path(*checked));

    // And a folder is no regular file.
    const auto folder = validate_rpc_read_path(workspace.path(), "src");
    ASSERT_TRUE(folder);
    EXPECT_FALSE(open_rpc_read_path(*folder));
}

TEST(WorkerDigests, HexDigestAndSeededIdentifiers) {
    EXPECT_EQ(sha256_bytes_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(uuid_from_seed("abc"), "ba7816bf-8f01-4fea-8141-40de5dae2223");
    for (const char* seed : {"", "x", "some longer seed text"}) {
        const std::string id = uuid_from_seed(seed);
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_EQ(id[19], '8');
        EXPECT_EQ(id, uuid_from_seed(seed));
    }
}

} // namespace
