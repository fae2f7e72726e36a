// ctest-labels: s01 s06 s09
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "plumbing/atomic_write.hpp"
#include "plumbing/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using dz::plumbing::atomic_write_file;
using dz::plumbing::atomic_write_file_at;
using dz::plumbing::ScopedAtomicWriteHook;
using dz::plumbing::UniqueFd;
using dz::plumbing::AtomicWriteOptions;
using dz::plumbing::AtomicWriteStep;
using dz::plumbing::ScopedAtomicWriteFault;
using dz::testing::TempDir;

// Permission bits of the entry itself: a link is not followed.
mode_t entry_mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::size_t entries_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicWriteFile, ReplacesContentWithMode0600ByDefault) {
    TempDir dir;
    dir.write("state.json", "old");
    ::chmod((dir / "state.json").c_str(), 0644);
    ASSERT_TRUE(atomic_write_file(dir / "state.json", "new content"));
    EXPECT_EQ(dir.read("state.json"), "new content");
    EXPECT_EQ(entry_mode_of(dir / "state.json"), 0600u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicWriteFile, AppliesFinalModeAndSyncOptions) {
    TempDir dir;
    AtomicWriteOptions opts;
    opts.final_mode = 0644;
    opts.sync_file = true;
    opts.sync_folder = true;
    ASSERT_TRUE(atomic_write_file(dir / "a.txt", "x", opts));
    EXPECT_EQ(entry_mode_of(dir / "a.txt"), 0644u);
}

TEST(AtomicWriteFile, UsesTheGivenTemporaryNameAndRefusesAnExistingOne) {
    TempDir dir;
    dir.write("t.tmp", "someone else's");
    AtomicWriteOptions opts;
    opts.temp_name = "t.tmp";
    auto r = atomic_write_file(dir / "t", "x", opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, AtomicWriteStep::CreateTemp);
    EXPECT_EQ(r.error().error_number, EEXIST);
    // Someone else's file is not ours to remove.
    EXPECT_EQ(dir.read("t.tmp"), "someone else's");
    EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(AtomicWriteFile, DoesNotFollowASymlinkAtTheTemporaryName) {
    TempDir dir;
    dir.write("victim", "keep");
    fs::create_symlink(dir / "victim", dir / "t.tmp");
    AtomicWriteOptions opts;
    opts.temp_name = "t.tmp";
    EXPECT_FALSE(atomic_write_file(dir / "t", "x", opts));
    EXPECT_EQ(dir.read("victim"), "keep");
}

TEST(AtomicWriteFile, RemovesTheTemporaryFileWhenALaterStepFails) {
    for (auto step : {AtomicWriteStep::Write, AtomicWriteStep::SetMode, AtomicWriteStep::SyncFile,
                      AtomicWriteStep::Rename}) {
        TempDir dir;
        dir.write("f", "before");
        AtomicWriteOptions opts;
        opts.sync_file = true;
        ScopedAtomicWriteFault fault(step);
        auto r = atomic_write_file(dir / "f", "after", opts);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().step, step);
        EXPECT_EQ(r.error().error_number, EIO);
        EXPECT_EQ(dir.read("f"), "before");
        EXPECT_EQ(entries_in(dir.path()), 1u) << static_cast<int>(step);
    }
}

TEST(AtomicWriteFile, ARenameOverAFolderFailsAndCleansUp) {
    TempDir dir;
    fs::create_directory(dir / "f");
    auto r = atomic_write_file(dir / "f", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, AtomicWriteStep::Rename);
    EXPECT_EQ(entries_in(dir.path()), 1u);
    EXPECT_NE(r.error().message().find("Failed to rename"), std::string::npos);
}

TEST(AtomicWriteFile, AMissingFolderFailsAtCreation) {
    TempDir dir;
    auto r = atomic_write_file(dir / "missing" / "f", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, AtomicWriteStep::CreateTemp);
    EXPECT_EQ(r.error().error_number, ENOENT);
}

// The folder is moved away and a link to another folder put at its name once it was opened:
// every step stays in the opened folder, wherever it now is.
TEST(AtomicWriteFileAt, StaysInTheOpenedFolderAfterItsPathWasSwappedForALink) {
    for (AtomicWriteStep step : {AtomicWriteStep::CreateTemp, AtomicWriteStep::Rename}) {
        TempDir dir;
        fs::create_directories(dir / "d");
        fs::create_directories(dir / "elsewhere");
        dir.write("d/f", "old");
        UniqueFd folder(::open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        ScopedAtomicWriteHook hook(step, [&] {
            fs::rename(dir / "d", dir / "moved");
            fs::create_directory_symlink(dir / "elsewhere", dir / "d");
        });
        AtomicWriteOptions opts;
        opts.sync_file = true;
        opts.sync_folder = true;
        ASSERT_TRUE(atomic_write_file_at(folder.get(), dir / "d", "f", "new", opts)) << static_cast<int>(step);
        EXPECT_EQ(dir.read("moved/f"), "new");
        EXPECT_EQ(entries_in(dir / "moved"), 1u);
        EXPECT_EQ(entries_in(dir / "elsewhere"), 0u);
    }
}

TEST(AtomicWriteFileAt, RemovesItsTemporaryFileFromTheOpenedFolderOnFailure) {
    TempDir dir;
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "elsewhere");
    UniqueFd folder(::open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ScopedAtomicWriteHook hook(AtomicWriteStep::Rename, [&] {
        fs::rename(dir / "d", dir / "moved");
        fs::create_directory_symlink(dir / "elsewhere", dir / "d");
    });
    ScopedAtomicWriteFault fault(AtomicWriteStep::Rename);
    auto r = atomic_write_file_at(folder.get(), dir / "d", "f", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, dir / "d" / "f");
    EXPECT_EQ(entries_in(dir / "moved"), 0u);
    EXPECT_EQ(entries_in(dir / "elsewhere"), 0u);
}

} // namespace
