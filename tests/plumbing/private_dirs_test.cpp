// ctest-labels: s02
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "plumbing/private_dirs.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace fs = std::filesystem;
using dz::testing::mode_of;

namespace {

TEST(PrivateDirs, NewFoldersAre0700AndExistingOnesAreLeftAlone) {
    dz::testing::TempDir dir;
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms(0755));
    // With a umask of 0 nothing is masked out, so the 0700 below must come from the call itself.
    // The umask belongs to the whole process and is restored before the first assertion that could
    // leave the test.
    const mode_t old_umask = ::umask(0);
    auto made = dz::plumbing::create_private_dirs(dir / "open" / "a" / "b");
    ::umask(old_umask);
    ASSERT_TRUE(made);
    EXPECT_EQ(mode_of(dir / "open"), 0755u);
    EXPECT_EQ(mode_of(dir / "open" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "open" / "a" / "b"), 0700u);
    // Folders that already exist count as success, so the call can be repeated. An empty path has
    // nothing to create and succeeds too.
    EXPECT_TRUE(dz::plumbing::create_private_dirs(dir / "open" / "a" / "b"));
    EXPECT_TRUE(dz::plumbing::create_private_dirs(fs::path()));
}

TEST(PrivateDirs, AFileWhereAFolderBelongsIsRefused) {
    dz::testing::TempDir dir;
    dir.write("file", "x");
    // Here the file stands in the middle of the path; further down it is the last part itself.
    // Both must report ENOTDIR, although a plain mkdir on an existing file reports EEXIST.
    auto made = dz::plumbing::create_private_dirs(dir / "file" / "sub");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), ENOTDIR);
    auto direct = dz::plumbing::create_private_dirs(dir / "file");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), ENOTDIR);
}

} // namespace
