// ctest-labels: s07
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_store.hpp"
#include "infrastructure/vfs/vfs_store.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace baseline = dz::infrastructure::vfs_baseline;
using dz::domain::types::VfsDiskBaseline;
using dz::domain::types::VfsEntry;
using dz::infrastructure::SessionVfs;
using dz::testing::TempDir;
using Keys = std::vector<std::string>;

Keys paths_of(const std::vector<VfsEntry>& entries) {
    Keys out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
}

class Vfs : public ::testing::Test {
protected:
    Vfs() : vfs_([this] { return ++now_; }) {
        root_ = tmp_.path() / "ws";
        fs::create_directories(root_);
    }
    void write(const std::string& rel, const std::string& content) const { tmp_.write("ws/" + rel, content); }
    std::string read(const std::string& rel) const { return tmp_.read("ws/" + rel); }
    VfsDiskBaseline baseline_of(const std::string& rel) const { return *baseline::capture_checked(root_ / rel); }

    TempDir tmp_;
    fs::path root_;
    std::uint64_t now_ = 1000;
    SessionVfs vfs_;
};

TEST(VfsKeys, NormaliseWithoutResolving) {
    const std::pair<const char*, const char*> cases[] = {
        {"./a/./b.txt", "a/b.txt"}, {"a//b.txt/", "a/b.txt"},  {"./src//main.rs", "src/main.rs"},
        {"../x", "../x"},           {"a/../b", "a/../b"},       {"/abs//p/", "/abs/p"},
        {"", ""},                   {".", ""},                  {"/", "/"},
        {"bad\xff", "bad\xEF\xBF\xBD"},
    };
    for (const auto& [raw, key] : cases) EXPECT_EQ(SessionVfs::normalize(raw), key) << raw;
}

TEST_F(Vfs, StagingReplacesByKeyAndExportsInKeyOrder) {
    vfs_.stage_content(std::string_view("c.txt"), "c", std::nullopt);
    vfs_.stage_content(std::string_view("./b//a.txt"), "ba", std::nullopt);
    vfs_.stage_delete("a.txt", VfsDiskBaseline::from_bytes(std::string_view("one")));
    vfs_.stage_delete("./a.txt", VfsDiskBaseline::from_bytes(std::string_view("two")));
    const auto staged = vfs_.export_staged();
    EXPECT_EQ(paths_of(staged), (Keys{"a.txt", "b/a.txt", "c.txt"}));
    EXPECT_TRUE(staged[0].isDeleted);
    EXPECT_EQ(staged[0].content, "");
    EXPECT_EQ(staged[0].timestamp, 1004u);
    EXPECT_EQ(staged[0].diskBaseline, VfsDiskBaseline::from_bytes(std::string_view("two")));
    EXPECT_EQ(staged[1].timestamp, 1002u);

    // The interface's form normalises its key too and keeps the given time.
    vfs_.stage_content(std::string("./c.txt"), "c2", std::nullopt, 7);
    EXPECT_EQ(vfs_.export_staged()[2], (VfsEntry{"c.txt", "c2", false, 7, std::nullopt}));
    vfs_.clear();
    EXPECT_TRUE(vfs_.export_staged().empty());
}

TEST_F(Vfs, DiffsAgainstTheDisk) {
    write("old.txt", "a\nb\n");
    vfs_.stage_delete("old.txt", baseline_of("old.txt"));
    vfs_.stage_content(std::string_view("new.txt"), "x\ny\n", std::nullopt);
    vfs_.stage_content(std::string_view("../escape.txt"), "z", std::nullopt);

    EXPECT_EQ(*vfs_.generate_diff_in(root_, "./old.txt"), "--- a/old.txt\n+++ b/old.txt\n@@ -1,2 +0,0 @@\n-a\n-b\n");
    EXPECT_EQ(*vfs_.generate_diff_in(root_, "new.txt"), "--- a/new.txt\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n");
    EXPECT_FALSE(vfs_.generate_diff_in(root_, "other.txt"));
    EXPECT_FALSE(vfs_.generate_diff_in(root_, "../escape.txt"));
}

TEST_F(Vfs, CommitWritesEverythingAndEmptiesTheVfs) {
    write("keep.txt", "old");
    write("gone.txt", "bye");
    vfs_.stage_content(std::string_view("keep.txt"), "new", baseline_of("keep.txt"));
    vfs_.stage_content(std::string_view("dir/fresh.txt"), "fresh", baseline_of("dir/fresh.txt"));
    vfs_.stage_delete("gone.txt", baseline_of("gone.txt"));
    vfs_.stage_delete("never.txt", std::nullopt);
    write("unchecked.txt", "whatever");
    vfs_.stage_content(std::string_view("unchecked.txt"), "mine", std::nullopt);

    auto committed = vfs_.commit_all_in(root_);
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(*committed, (Keys{"dir/fresh.txt", "gone.txt", "keep.txt", "never.txt", "unchecked.txt"}));
    EXPECT_EQ(read("keep.txt"), "new");
    EXPECT_EQ(read("dir/fresh.txt"), "fresh");
    EXPECT_EQ(read("unchecked.txt"), "mine");
    EXPECT_FALSE(fs::exists(root_ / "gone.txt"));
    EXPECT_EQ(vfs_.size(), 0u);
}

TEST_F(Vfs, CommitRefusesAChangedFileAndWritesNothing) {
    write("a.txt", "a");
    write("b.txt", "b");
    vfs_.stage_content(std::string_view("a.txt"), "A", baseline_of("a.txt"));
    vfs_.stage_content(std::string_view("b.txt"), "B", baseline_of("b.txt"));
    vfs_.stage_content(std::string_view("c.txt"), "C", baseline_of("c.txt"));
    write("b.txt", "changed");
    const auto before = vfs_.export_staged();

    auto refused = vfs_.commit_all_in(root_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Staged file changed on disk since review: " + (root_ / "b.txt").string() +
                                           ". The staged change was preserved.");
    EXPECT_EQ(read("a.txt"), "a");
    EXPECT_FALSE(fs::exists(root_ / "c.txt"));
    EXPECT_EQ(vfs_.export_staged(), before);

    // A file that appeared where none was breaks a baseline of absence too.
    write("b.txt", "b");
    write("c.txt", "appeared");
    refused = vfs_.commit_all_in(root_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Staged file changed on disk since review: "));

    // An escaping key is refused before anything is written.
    fs::remove(root_ / "c.txt");
    vfs_.stage_content(std::string_view("../out.txt"), "x", std::nullopt);
    refused = vfs_.commit_all_in(root_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Access denied: path '../out.txt' escapes"))
        << refused.error().message;
    EXPECT_EQ(read("a.txt"), "a");
}

TEST_F(Vfs, AFailedWriteKeepsItAndTheLaterEntriesStaged) {
    write("blocker", "a file where a folder is expected");
    vfs_.stage_content(std::string_view("a.txt"), "A", std::nullopt);
    vfs_.stage_content(std::string_view("blocker/b.txt"), "B", std::nullopt);
    vfs_.stage_content(std::string_view("c.txt"), "C", std::nullopt);
    auto stopped = vfs_.commit_all_in(root_);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().message.starts_with("Failed to create parent dirs: ")) << stopped.error().message;
    EXPECT_EQ(read("a.txt"), "A");
    EXPECT_FALSE(fs::exists(root_ / "c.txt"));
    EXPECT_EQ(paths_of(vfs_.export_staged()), (Keys{"blocker/b.txt", "c.txt"}));

    // An injected write fault stops the same way and passes the write's text.
    fs::remove(root_ / "blocker");
    {
        dz::plumbing::ScopedAtomicWriteFault fault(dz::plumbing::AtomicWriteStep::Rename, root_ / "c.txt");
        stopped = vfs_.commit_all_in(root_);
    }
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().message.starts_with("Failed to commit '" + (root_ / "c.txt").string()))
        << stopped.error().message;
    EXPECT_EQ(paths_of(vfs_.export_staged()), (Keys{"c.txt"}));
    EXPECT_EQ(read("blocker/b.txt"), "B");
}

TEST_F(Vfs, AFailedDeletionNamesTheEntry) {
    fs::create_directories(root_ / "folder");
    vfs_.stage_delete("folder", std::nullopt);
    auto stopped = vfs_.commit_all_in(root_);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().message.starts_with("Failed deleting 'folder': ")) << stopped.error().message;
    EXPECT_TRUE(fs::exists(root_ / "folder"));
    EXPECT_EQ(vfs_.size(), 1u);
}

TEST_F(Vfs, BaselinesCompareExistenceAndHash) {
    const auto missing = baseline_of("none.txt");
    EXPECT_EQ(missing, (VfsDiskBaseline{false, 0, std::nullopt}));
    EXPECT_TRUE(baseline::verify(missing, root_ / "none.txt"));
    write("none.txt", "");
    EXPECT_FALSE(baseline::verify(missing, root_ / "none.txt"));

    write("f.txt", "abc");
    auto taken = baseline_of("f.txt");
    EXPECT_EQ(taken, (VfsDiskBaseline{true, 3, dz::plumbing::sha256_hex("abc")}));
    // The size alone is not compared.
    taken.size = 99;
    EXPECT_TRUE(baseline::verify(taken, root_ / "f.txt"));

    fs::create_directories(root_ / "dir");
    auto folder = baseline::capture_checked(root_ / "dir");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(
        folder.error().message.starts_with("Failed to inspect staged target '" + (root_ / "dir").string() + "': "));
    // The check passes the error through unchanged.
    EXPECT_EQ(baseline::verify(missing, root_ / "dir").error(), folder.error());
}

TEST_F(Vfs, BaselineCapIsSixteenMiB) {
    write("cap.bin", std::string(16 * 1024 * 1024, 'x'));
    auto at_cap = baseline::capture_checked(root_ / "cap.bin");
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->size, 16u * 1024 * 1024);
    write("over.bin", std::string(16 * 1024 * 1024 + 1, 'x'));
    auto over = baseline::capture_checked(root_ / "over.bin");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message,
              "Staged target '" + (root_ / "over.bin").string() + "' exceeds 16 MiB baseline cap");
}

TEST_F(Vfs, SessionSnapshotsRoundTripTheRealStore) {
    dz::core::SessionStore store(root_.string());
    dz::domain::MemoryStore memory;
    write("lib.rs", "old");
    vfs_.stage_content(std::string_view("./src//lib.rs"), "new", baseline_of("lib.rs"));
    vfs_.stage_delete("README.md", std::nullopt);
    const auto snapshot = store.create_snapshot(vfs_, memory);
    const auto staged = vfs_.export_staged();

    vfs_.clear();
    vfs_.stage_content(std::string_view("later.txt"), "x", std::nullopt);
    store.rewind_to_snapshot(snapshot, vfs_, memory);
    const auto restored = vfs_.export_staged();
    ASSERT_EQ(paths_of(restored), paths_of(staged));
    for (std::size_t i = 0; i < staged.size(); ++i) {
        EXPECT_EQ(restored[i].content, staged[i].content);
        EXPECT_EQ(restored[i].isDeleted, staged[i].isDeleted);
        EXPECT_EQ(restored[i].diskBaseline, staged[i].diskBaseline);
    }
}

} // namespace
