// ctest-labels: s09
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas_tx.hpp"
#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_text.hpp"
#include "plumbing/parallel_chunks.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using Kind = ConfinedLeaf::Kind;

namespace {

using dz::testing::error_of;
using dz::testing::starts_with;

// A workspace folder with its confined handle.
class ConfinedFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = ConfinedWorkspaceDir::open(ws.path().string());
        // A fatal failure in `SetUp` makes gtest skip the test body, so the tests can use `dir`
        // without checking that it holds a value.
        ASSERT_TRUE(opened.has_value()) << opened.error().rendered();
        dir.emplace(std::move(*opened));
    }

    // An ASSERT in a helper leaves the helper only; the calling test goes on with a recorded
    // failure.
    void make_fifo(const std::string& rel) { ASSERT_EQ(::mkfifo((ws / rel).c_str(), 0600), 0); }

    // Binds a Unix socket at `rel`; the socket stays open for the fixture's life.
    void make_socket(const std::string& rel) {
        sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (ws / rel).string();
        // The strict comparison leaves room for the closing NUL, which the copy below takes along
        // with its `size() + 1`. A temporary folder with a very long path would fail here and not
        // overrun the array.
        ASSERT_LT(path.size(), sizeof(addr.sun_path));
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    }

    void TearDown() override {
        // The value -1 means that the test made no socket.
        if (sock >= 0) ::close(sock);
    }

    Kind kind_of(const std::string& rel) {
        auto leaf = dir->inspect_leaf(rel);
        // gtest evaluates the streamed part only when the check fails, so `error()` is not called
        // on a result that holds a leaf.
        EXPECT_TRUE(leaf.has_value()) << rel << ": " << leaf.error().rendered();
        // After an error the answer is Missing, but the check above has already failed the test,
        // so a caller that expects Missing cannot pass by mistake.
        return leaf ? leaf->kind : Kind::Missing;
    }

    std::vector<std::string> walk_paths(std::uint32_t depth, std::size_t entries, std::uint64_t max_size,
                                        bool* cut = nullptr) {
        // The two null arguments are the filter by name and the filter by relative path: nothing
        // is left out except by depth, count, size or kind.
        auto r = dir->walk_regular_files_confined(depth, entries, max_size, nullptr, nullptr);
        EXPECT_TRUE(r.has_value()) << r.error().rendered();
        std::vector<std::string> out;
        if (!r) return out;
        for (const auto& e : r->files) out.push_back(e.rel_path);
        // Written only when the walk succeeded; after an error the caller's flag keeps its earlier
        // value.
        if (cut) *cut = r->cut;
        return out;
    }

    // Declared before `dir` so that it is destroyed after it: the handle goes away first, then the
    // folder it was opened on.
    dz::testing::TempDir ws;
    std::optional<ConfinedWorkspaceDir> dir;
    // Holds one descriptor, which `TearDown` closes, so a test may call `make_socket` once.
    int sock = -1;
};

TEST(ConfinedRelPath, ParseRefusesUnsafeFormsAndKeepsHiddenNames) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // Two kinds of refusal: an empty or absolute path, a NUL or a backslash condemns the path as a
    // whole, while an empty, "." or ".." component is reported as a component.
    const std::string rel = "CAS_CONFINEMENT_INVALID_PATH: unsafe relative path '";
    const std::string comp = "CAS_CONFINEMENT_INVALID_PATH: unsafe component in '";
    // The row with a NUL gives its length of 3, since a string built from the plain literal would
    // end after "a" and be a valid path.
    const Case cases[] = {
        {"", rel + "'"},
        {"/etc/passwd", rel + "/etc/passwd'"},
        {std::string("a\0b", 3), rel + std::string("a\0b", 3) + "'"},
        {"a\\b", rel + "a\\b'"},
        {"a//b", comp + "a//b'"},
        {"a/", comp + "a/'"},
        {".", comp + ".'"},
        {"..", comp + "..'"},
        {"a/./b", comp + "a/./b'"},
        {"a/../b", comp + "a/../b'"},
        {"../x", comp + "../x'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(ConfinedWorkspaceDir::parse_rel_components(c.path)), c.expected) << c.path;
        // The yes-or-no check has to agree with the parser on every row, or a caller using just
        // one of them would let through what the other refuses.
        EXPECT_FALSE(ConfinedWorkspaceDir::rel_path_is_safe(c.path)) << c.path;
    }
    // Leading dots alone are no reason to refuse: "..x" is an ordinary name, and only a component
    // that is exactly "." or ".." is unsafe.
    EXPECT_TRUE(ConfinedWorkspaceDir::rel_path_is_safe(".config/.hidden/..x/file.txt"));
    EXPECT_TRUE(ConfinedWorkspaceDir::rel_path_is_safe("f"));
    auto ok = ConfinedWorkspaceDir::parse_rel_components(".config/.hidden/..x/file.txt");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::vector<std::string>{".config", ".hidden", "..x", "file.txt"}));
    EXPECT_EQ(*ConfinedWorkspaceDir::parse_rel_components("f"), std::vector<std::string>{"f"});
}

TEST(ConfinedTempNames, TagIsCleanedAndEveryNameIsFresh) {
    const std::string pid = std::to_string(::getpid());
    // The same tag twice in a row, in the same process and possibly within one clock tick, must
    // still give two names.
    const std::string a = ConfinedWorkspaceDir::allocate_root_temp_rel("stg");
    const std::string b = ConfinedWorkspaceDir::allocate_root_temp_rel("stg");
    EXPECT_TRUE(starts_with(a, ".stg.vaveviv-cas-tmp-" + pid + "-")) << a;
    EXPECT_NE(a, b);
    // Unfit characters are dropped, not replaced: "b/a k" loses the slash and the space and
    // becomes "bak". When nothing is left, as with "/ .é", the tag falls back to "obj".
    EXPECT_TRUE(starts_with(ConfinedWorkspaceDir::allocate_root_temp_rel("b/a k"), ".bak.vaveviv-cas-tmp-"));
    EXPECT_TRUE(starts_with(ConfinedWorkspaceDir::allocate_root_temp_rel("/ .é"), ".obj.vaveviv-cas-tmp-"));
    // A tag is cut at 32 characters: 40 come in and 32 are kept.
    EXPECT_TRUE(starts_with(ConfinedWorkspaceDir::allocate_root_temp_rel(std::string(40, 'x')),
                            "." + std::string(32, 'x') + ".vaveviv-cas-tmp-"));
    // Counter last, after pid and time; a single component.
    const std::string name = ConfinedWorkspaceDir::allocate_root_temp_rel("t_1-2");
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_TRUE(ConfinedWorkspaceDir::parse_rel_components(name).has_value());
}

TEST(ConfinedOpen, RootMustBeAnOpenableDirectoryWithoutNul) {
    dz::testing::TempDir tmp;
    tmp.write("file", "x");
    // System calls take the path up to the first NUL, so without this refusal "a" would be opened
    // in place of the name given.
    EXPECT_EQ(error_of(ConfinedWorkspaceDir::open(std::string("a\0b", 3))),
              "CAS_CONFINEMENT_INVALID_PATH: workspace root contains NUL");
    EXPECT_TRUE(starts_with(error_of(ConfinedWorkspaceDir::open((tmp / "missing").string())),
                            "CAS_CONFINEMENT_ROOT_OPEN_FAILED: '" + (tmp / "missing").string() + "': "));
    EXPECT_TRUE(starts_with(error_of(ConfinedWorkspaceDir::open((tmp / "file").string())),
                            "CAS_CONFINEMENT_ROOT_OPEN_FAILED: "));
    // The link leads to a directory that can be opened, so the refusal is for the link itself: the
    // last component of the root path is not followed.
    fs::create_symlink(tmp.path(), tmp / "link");
    EXPECT_TRUE(starts_with(error_of(ConfinedWorkspaceDir::open((tmp / "link").string())),
                            "CAS_CONFINEMENT_ROOT_OPEN_FAILED: "));
}

TEST(ConfinedOpen, RootIdentityChangesWhenTheFolderIsReplacedAtTheSamePath) {
    dz::testing::TempDir tmp;
    const fs::path ws = tmp / "ws";
    fs::create_directory(ws);
    auto dir = ConfinedWorkspaceDir::open(ws.string());
    ASSERT_TRUE(dir.has_value());
    // Without an expected identity, only the folder now at the path is compared with the pinned
    // one. With an identity, that one has to match the pinned root as well.
    EXPECT_EQ(error_of(dir->verify_root_identity(std::nullopt)), "ok");
    EXPECT_EQ(error_of(dir->verify_root_identity(dir->root_id())), "ok");

    // Same device, inode one higher: a difference in one of the two numbers is enough to refuse.
    const ConfinedRootId other{dir->root_dev(), dir->root_ino() + 1};
    EXPECT_EQ(error_of(dir->verify_root_identity(other)),
              fmt::format("CAS_WORKSPACE_IDENTITY_CHANGED: pinned root ({},{}) != journal ({},{})", dir->root_dev(),
                          dir->root_ino(), other.dev, other.ino));

    fs::rename(ws, tmp / "old-ws"); // keeps the old inode alive, so the new one differs
    fs::create_directory(ws);
    struct stat st {};
    ASSERT_EQ(::stat(ws.c_str(), &st), 0);
    // The handle still refers to the renamed folder, while the path now leads to the new one. The
    // message gives the live pair first and the pinned pair second.
    EXPECT_EQ(error_of(dir->verify_root_identity(std::nullopt)),
              fmt::format("CAS_WORKSPACE_IDENTITY_CHANGED: live root ({},{}) != pinned ({},{})",
                          static_cast<std::int64_t>(st.st_dev), st.st_ino, dir->root_dev(), dir->root_ino()));
    fs::remove(ws);
    // With nothing at the path there is no identity to compare, so the failure to open is passed
    // on instead of an identity change.
    EXPECT_TRUE(starts_with(error_of(dir->verify_root_identity(std::nullopt)), "CAS_CONFINEMENT_ROOT_OPEN_FAILED:"));
}

TEST_F(ConfinedFixture, InspectTellsEveryKindOfLeaf) {
    ws.write("dir/file.txt", "hello");
    fs::create_symlink(ws / "dir/file.txt", ws / "link");
    make_fifo("fifo");
    make_socket("sock");
    EXPECT_EQ(kind_of("dir"), Kind::Directory);
    EXPECT_EQ(kind_of("link"), Kind::Symlink);
    EXPECT_EQ(kind_of("fifo"), Kind::Unsupported);
    EXPECT_EQ(kind_of("sock"), Kind::Unsupported);
    EXPECT_EQ(kind_of("nothing"), Kind::Missing);
    // A missing parent is answered like a missing leaf, as Missing and not as an error, so callers
    // need no separate case for it.
    EXPECT_EQ(kind_of("no/such/parent"), Kind::Missing);
    auto file = dir->inspect_leaf("dir/file.txt");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->kind, Kind::RegularFile);
    // A regular file comes with an open descriptor and its metadata, so a caller can go on with
    // the very file that was inspected and need not look the name up again. The size 5 is that of
    // "hello".
    EXPECT_TRUE(file->fd.valid());
    EXPECT_EQ(file->metadata.st_size, 5);
    // Close-on-exec keeps the descriptor from leaking into programs the process starts.
    EXPECT_TRUE(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(ConfinedFixture, LinkedParentIsRefusedAndAFileParentIsNotADirectory) {
    ws.write("real/x", "1");
    fs::create_symlink(ws / "real", ws / "link");
    ws.write("file", "x");
    EXPECT_EQ(error_of(dir->inspect_leaf("link/x")), "CAS_CONFINEMENT_SYMLINK: parent 'link' is a symlink");
    // "deeper" does not exist under the target, yet the answer is the same as above: the chain
    // stops at the first link and looks no further.
    EXPECT_EQ(error_of(dir->inspect_leaf("link/deeper/x")), "CAS_CONFINEMENT_SYMLINK: parent 'link' is a symlink");
    EXPECT_EQ(error_of(dir->inspect_leaf("file/x")),
              "CAS_CONFINEMENT_NOTDIR: parent 'file' is not a directory (Not a directory (os error 20))");
    // A file in the place of a parent means that no such folder exists, so the answer here is a
    // plain false. A link in the chain stays an error, since its target must not be consulted.
    EXPECT_EQ(*dir->dir_exists_confined("file/x"), false);
    EXPECT_EQ(error_of(dir->dir_exists_confined("link/x")), "CAS_CONFINEMENT_SYMLINK: parent 'link' is a symlink");
}

TEST_F(ConfinedFixture, OpenParentGivesTheFolderOfTheLeafOrNothingWhenItIsMissing) {
    ws.write("a/b/f.txt", "1");
    ws.write("file", "x");
    fs::create_symlink(ws / "a", ws / "link");

    auto parent = dir->open_parent_confined("a/b/f.txt", false);
    // There are two levels to check: the outer result tells whether the lookup failed, the inner
    // optional whether the parent exists.
    ASSERT_TRUE(parent && *parent) << error_of(parent);
    EXPECT_EQ((*parent)->leaf, "f.txt");
    struct stat st {};
    // Looking the leaf up relative to the descriptor shows that it is the folder a/b that was
    // opened.
    EXPECT_EQ(::fstatat((*parent)->dir.get(), "f.txt", &st, 0), 0);

    auto top = dir->open_parent_confined("top.txt", false);
    ASSERT_TRUE(top && *top);
    // For a name at the top the parent is the root itself. Handing out the root's own descriptor
    // would let the caller close it under the workspace handle.
    EXPECT_NE((*top)->dir.get(), dir->root_fd()) << "the caller owns its descriptor";

    // A missing parent and a file in its place both give an empty optional, not an error.
    EXPECT_EQ(*dir->open_parent_confined("missing/f.txt", false), std::nullopt);
    EXPECT_EQ(*dir->open_parent_confined("file/f.txt", false), std::nullopt);
    EXPECT_EQ(error_of(dir->open_parent_confined("link/b/f.txt", false)),
              "CAS_CONFINEMENT_SYMLINK: parent 'link' is a symlink");
    // Permission to create parents does not loosen the rule on links.
    EXPECT_EQ(error_of(dir->open_parent_confined("link/b/f.txt", true)),
              "CAS_CONFINEMENT_SYMLINK: parent 'link' is a symlink");

    // Both missing levels, "new" and "new/deeper", are made on the way to the leaf.
    auto made = dir->open_parent_confined("new/deeper/f.txt", true);
    ASSERT_TRUE(made && *made) << error_of(made);
    EXPECT_TRUE(fs::is_directory(ws / "new/deeper"));
}

TEST_F(ConfinedFixture, FailuresCarryTheirCodeApartFromTheMessage) {
    ws.write("real/x", "1");
    fs::create_symlink(ws / "real", ws / "link");
    ws.write("file", "x");
    const auto linked = dir->inspect_leaf("link/x");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, dz::infrastructure::error_codes::kCasConfinementSymlink);
    // The rendered form joins code and message with ": ", so the message must not carry the code
    // itself or it would appear twice.
    EXPECT_EQ(linked.error().message, "parent 'link' is a symlink");
    const auto file_parent = dir->inspect_leaf("file/x");
    ASSERT_FALSE(file_parent);
    EXPECT_EQ(file_parent.error().code, dz::infrastructure::error_codes::kCasConfinementNotDir);
    EXPECT_FALSE(file_parent.error().message.starts_with("CAS_")) << file_parent.error().message;
}

TEST_F(ConfinedFixture, DirExistsAnswersForEachKind) {
    ws.write("d/f", "x");
    fs::create_symlink(ws / "d", ws / "lnk");
    make_fifo("fifo");
    // The empty path stands for the root here, although the path parser refuses it.
    EXPECT_EQ(*dir->dir_exists_confined(""), true);
    EXPECT_EQ(*dir->dir_exists_confined("d"), true);
    // A regular file is answered with false, whereas a link or a FIFO at the same place is an
    // error. The messages say "parent" because the whole path is walked as a chain of folders, its
    // last component included.
    EXPECT_EQ(*dir->dir_exists_confined("d/f"), false);
    EXPECT_EQ(*dir->dir_exists_confined("missing"), false);
    EXPECT_EQ(error_of(dir->dir_exists_confined("lnk")), "CAS_CONFINEMENT_SYMLINK: parent 'lnk' is a symlink");
    EXPECT_EQ(error_of(dir->dir_exists_confined("fifo")), "CAS_CONFINEMENT_NOTDIR: parent 'fifo' is unsupported");
    EXPECT_EQ(error_of(dir->dir_exists_confined("../x")), "CAS_CONFINEMENT_INVALID_PATH: unsafe component in '../x'");
}

TEST_F(ConfinedFixture, BoundedReadHonoursTheLimitAndNeverBlocksOnAFifo) {
    ws.write("f", "0123456789");
    fs::create_symlink(ws / "f", ws / "l");
    make_fifo("fifo");
    // The limit is inclusive: 10 bytes are read with a limit of 10. With 9 the file is not cut
    // short but refused with an empty optional.
    auto exact = dir->read_regular_file_bounded("f", 10);
    ASSERT_TRUE(exact.has_value() && exact->has_value());
    EXPECT_EQ(std::string((*exact)->begin(), (*exact)->end()), "0123456789");
    EXPECT_FALSE(dir->read_regular_file_bounded("f", 9)->has_value());
    // Opening a FIFO for reading normally waits for a writer. None exists here, so a blocking open
    // would hang the test instead of failing it.
    EXPECT_FALSE(dir->read_regular_file_bounded("fifo", 100)->has_value());
    EXPECT_FALSE(dir->read_regular_file_bounded("missing", 100)->has_value());
    // A link is an error and not an empty optional, so it cannot be mistaken for a missing or
    // oversized file.
    EXPECT_EQ(error_of(dir->read_regular_file_bounded("l", 100)), "CAS_CONFINEMENT_SYMLINK: refusing symlink 'l'");
    ws.write("empty", "");
    auto empty = dir->read_regular_file_bounded("empty", 0);
    // An empty file within a limit of 0 gives an engaged optional holding no bytes, which differs
    // from the empty optional of a file not read.
    ASSERT_TRUE(empty.has_value() && empty->has_value());
    EXPECT_TRUE((*empty)->empty());
}

TEST_F(ConfinedFixture, WalkListsOnlyRegularFilesWithinTheLimits) {
    ws.write("a.txt", "1");
    ws.write("big.bin", std::string(100, 'x'));
    ws.write("sub/b.txt", "22");
    ws.write("sub/deep/c.txt", "333");
    ws.write("skipme/d.txt", "4");
    ws.write("sub/filtered.log", "5");
    fs::create_symlink(ws / "a.txt", ws / "link.txt");
    fs::create_symlink(ws / "sub", ws / "linkdir");
    make_fifo("fifo");
    make_socket("sock");
    ws.write(std::string("bad\xff") + "name", "6");

    // Each limit removes something: depth 1 admits sub/b.txt but not sub/deep/c.txt, size 50 drops
    // the 100 bytes of big.bin, the name filter drops "skipme" and the path filter the .log file.
    // Links, FIFO, socket and the name holding the byte 0xff are left out whatever the limits.
    auto r = dir->walk_regular_files_confined(
        1, 100, 50, [](std::string_view name) { return name == "skipme"; },
        [](std::string_view rel) { return rel.ends_with(".log"); });
    ASSERT_TRUE(r.has_value()) << r.error().rendered();
    EXPECT_EQ(r->files, (std::vector<ConfinedWalkEntry>{{"a.txt", 1}, {"sub/b.txt", 2}}));
    // Files left out by depth, size or a filter do not count as cut off; the flag speaks of the
    // number of entries alone.
    EXPECT_FALSE(r->cut);

    EXPECT_EQ(walk_paths(2, 100, 1000), (std::vector<std::string>{"a.txt", "big.bin", "skipme/d.txt", "sub/b.txt",
                                                                  "sub/deep/c.txt", "sub/filtered.log"}));
    // Depth 0 means the files directly in the root.
    EXPECT_EQ(walk_paths(0, 100, 1000), (std::vector<std::string>{"a.txt", "big.bin"}));
}

// Paths come out in byte order however a folder mixes files and folders: a folder's paths
// sort with a '/' after its name, so "a.c" (a '.' before it) comes before the folder "a" and
// "a0" after it.
TEST_F(ConfinedFixture, WalkListsPathsInByteOrderWhereFilesAndFoldersInterleave) {
    // The bytes that decide are '-' 0x2d, '.' 0x2e, '/' 0x2f and '0' 0x30. So the names around "a"
    // come out as a-b/x, a.c, a/b.c, a/b/c, a/x, a0, with the folder's files between plain files
    // of the top.
    const std::vector<std::string> files = {
        "a.c",       "a/x",    "a0",         "a/b.c",      "a/b/c",     "a-b/x",
        "A",         "b",      "\xc3\xa9/x", "\xc3\xa9.c", "z/a/b/c/d", "z/a.txt",
        "z/a/b.txt", "z/a/b0", ".hidden/x",  ".h",
    };
    for (const std::string& rel : files) ws.write(rel, "1");
    std::vector<std::string> sorted = files;
    // `std::string` compares its characters as unsigned bytes, so this sort is the byte order
    // expected of the walk, the names starting with 0xc3 coming last.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walk_paths(8, 100, 10), sorted);
}

// The same where names are long enough to share their first eight bytes or more: the order
// is decided past them, a folder's '/' included, and by bytes above 0x7f as unsigned. The
// walk meets the files in that order, so a list cut at any length holds the first paths.
TEST_F(ConfinedFixture, WalkListsPathsInByteOrderWhereLongNamesShareTheirFirstBytes) {
    // For the folder "abcdefg" the '/' is itself the eighth byte: abcdefg-x, abcdefg.c, abcdefg/x,
    // abcdefg/y.c, abcdefg0, abcdefgh. For "component_01" the deciding byte is the thirteenth, so
    // a comparison of the first eight bytes ends in a tie and has to go on.
    const std::vector<std::string> files = {
        "abcdefg.c",
        "abcdefg-x",
        "abcdefg0",
        "abcdefg/x",
        "abcdefg/y.c",
        "abcdefgh",
        "abcdefghi",
        "abcdefgh.txt",
        "abcdefgi/y",
        "abcdefgi.c",
        "abcdefgi0",
        "abcdefgi-b/z",
        "abc",
        "abcdefgj/k/l",
        "abcdefgj.k",
        "component_010.cpp",
        "component_010.hpp",
        "component_01/x",
        "component_0100",
        "component_01.md",
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x",
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9/y",
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.c",
        "zzzzzzzz\xc3\xa9",
        "zzzzzzzza",
    };
    for (const std::string& rel : files) ws.write(rel, "1");
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    // Every length from 1 to all 25 is tried, so a single pair met in the wrong order shows at the
    // limit that falls between the two.
    for (std::size_t limit = 1; limit <= sorted.size(); ++limit) {
        bool cut = false;
        EXPECT_EQ(walk_paths(8, limit, 10, &cut),
                  std::vector<std::string>(sorted.begin(),
                                           sorted.begin() + static_cast<std::ptrdiff_t>(limit)))
            << "limit " << limit;
        EXPECT_EQ(cut, limit < sorted.size()) << "limit " << limit;
    }
}

// A batch of files large enough to share is examined by several threads when there are cores
// for it, by one otherwise: the list is the same either way, with each file's identity as the
// file has it.
TEST_F(ConfinedFixture, WalkListsTheSameFilesWhetherExaminedOnOneCoreOrSeveral) {
    constexpr std::size_t kFiles = 2600; // one batch, above what is shared among threads
    for (std::size_t f = 0; f < kFiles; ++f)
        ws.write(fmt::format("d{}/f{:04}", f % 3, f), std::string(f % 7, 'x'));
    // This file is over the size limit of 50 and the next one is filtered out, so the count
    // expected below stays at exactly `kFiles`.
    ws.write("d0/big", std::string(100, 'x'));
    ws.write("d1/skipped.log", "1");
    const auto walk = [&] {
        auto r = dir->walk_regular_files_confined(
            4, 10'000, 50, nullptr, [](std::string_view rel) { return rel.ends_with(".log"); });
        EXPECT_TRUE(r.has_value()) << r.error().rendered();
        return r ? r->files : std::vector<ConfinedWalkEntry>{};
    };
    // Runs before the affinity is narrowed, with whatever cores the process was given.
    const std::vector<ConfinedWalkEntry> several = walk();
    cpu_set_t cores;
    ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the lowest core the thread is already allowed. A fixed number such as 0 might lie
    // outside the allowed set, and pinning to it could fail.
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cores)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // Threads started from this one inherit the narrowed mask, so helpers of the walk would share
    // the one core too.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::vector<ConfinedWalkEntry> single = walk();
    // Restored before any result is compared: a failed ASSERT below would otherwise leave the
    // tests that follow pinned to one core.
    ASSERT_EQ(::sched_setaffinity(0, sizeof cores, &cores), 0);

    ASSERT_EQ(several.size(), kFiles);
    ASSERT_EQ(single.size(), several.size());
    for (std::size_t i = 0; i < several.size(); ++i) {
        SCOPED_TRACE(several[i].rel_path);
        EXPECT_EQ(single[i], several[i]);
        struct stat st {};
        ASSERT_EQ(::lstat((ws / several[i].rel_path).c_str(), &st), 0);
        // Checked against `lstat` for both walks, so that an identity stored with the wrong entry
        // is noticed even if both walks made the same mistake.
        EXPECT_EQ(several[i].identity, file_identity_of(st));
        EXPECT_EQ(single[i].identity, file_identity_of(st));
        if (i > 0) {
            // Strictly less: the list is in order and holds no path twice.
            EXPECT_LT(several[i - 1].rel_path, several[i].rel_path);
        }
    }
}

// Walked by several threads, each taking whole folders of the top, the list is the one a
// single walker makes: files of the top between its folders, names that are prefixes of each
// other, filtered and oversized files, empty folders, folders deep down. At the limit and past
// it the walk says so as one walker does.
TEST_F(ConfinedFixture, AWalkSharedAmongThreadsListsWhatOneWalkerLists) {
    for (int top = 0; top < 12; ++top) {
        // Each top folder gets 40 files spread over m0 to m3, with sizes from 0 to 4 bytes, all
        // within the limit of 50.
        for (int f = 0; f < 40; ++f) ws.write(fmt::format("t{:02}/m{}/f{:02}.c", top, f % 4, f), std::string(static_cast<std::size_t>(f % 5), 'x'));
    }
    for (const char* rel : {"a.c", "a/x", "a0", "b.txt", "b/c/d/e", "c", "t05.c", "t05/z", "zz/big", "skip/me.log", "zzz"})
        ws.write(rel, "1");
    ws.write("t03/big", std::string(100, 'x'));
    fs::create_directories(ws / "empty/deeper");
    std::mutex mutex;
    std::set<std::thread::id> filtered_on;
    // The walk may call the filter from several threads at once, so the shared set needs the lock.
    const ConfinedWorkspaceDir::PathFilter path_filter = [&](std::string_view rel) {
        const std::lock_guard lock(mutex);
        filtered_on.insert(std::this_thread::get_id());
        return rel.ends_with(".log");
    };
    const auto walk = [&](std::size_t limit, ConfinedWalkThreads threads) {
        auto r = dir->walk_regular_files_confined(8, limit, 50, nullptr, path_filter, threads);
        EXPECT_TRUE(r.has_value()) << r.error().rendered();
        return r ? *r : ConfinedWalkResult{};
    };
    const ConfinedWalkResult whole = walk(100'000, ConfinedWalkThreads::One);
    const std::size_t total = whole.files.size();
    // Twelve folders of 40 files make 480. Of the eleven single files skip/me.log is filtered out,
    // leaving 10, and t03/big with 100 bytes is too large: 490 in all.
    ASSERT_EQ(total, 12u * 40 + 10);
    // Forgets the threads seen by the walk above, so that the check at the end speaks for the
    // walks of the loop.
    filtered_on.clear();
    // The limits lie on both sides of the total: with 490 files, 491 and 490 give the whole list
    // and 489 is the first to cut.
    for (const std::size_t limit : {std::size_t{100'000}, total + 1, total, total - 1, std::size_t{20}, std::size_t{1}}) {
        SCOPED_TRACE(limit);
        const ConfinedWalkResult one = walk(limit, ConfinedWalkThreads::One);
        const ConfinedWalkResult several = walk(limit, ConfinedWalkThreads::Several);
        EXPECT_EQ(several.cut, one.cut);
        EXPECT_EQ(one.cut, limit < total);
        // Lists are compared when they are whole; for a cut walk this test compares the flag
        // alone.
        if (!one.cut) {
            ASSERT_EQ(several.files.size(), one.files.size());
            for (std::size_t i = 0; i < one.files.size(); ++i) EXPECT_EQ(several.files[i], one.files[i]) << i;
        }
    }
    // The filter was called from more than one thread where there was more than one core.
    if (dz::plumbing::usable_cpu_count() > 1) {
        EXPECT_GT(filtered_on.size(), 1u);
    }
}

TEST_F(ConfinedFixture, WalkReportsACutOnlyWhenAListableFileWasLeftOut) {
    ws.write("one", "1");
    ws.write("two", "2");
    bool cut = false;
    EXPECT_EQ(walk_paths(4, 2, 10, &cut).size(), 2u);
    // A list that is exactly full is not cut: two files at a limit of 2 leave nothing out.
    EXPECT_FALSE(cut);
    fs::create_symlink(ws / "one", ws / "link");
    EXPECT_EQ(walk_paths(4, 2, 10, &cut), (std::vector<std::string>{"one", "two"}));
    // The link is a further entry in the folder but could never be listed, so it does not set the
    // flag.
    EXPECT_FALSE(cut);
    ws.write("three", "3");
    const auto two_of_three = walk_paths(4, 2, 10, &cut);
    // Three files at a limit of 2: one is left out and the flag is set. With a limit of 3, below,
    // it is clear again.
    EXPECT_EQ(two_of_three.size(), 2u);
    EXPECT_TRUE(std::is_sorted(two_of_three.begin(), two_of_three.end()));
    EXPECT_TRUE(cut);
    EXPECT_EQ(walk_paths(4, 3, 10, &cut).size(), 3u);
    EXPECT_FALSE(cut);
}

TEST_F(ConfinedFixture, WalkCutLooksIntoFoldersForTheFileLeftOut) {
    ws.write("a", "1");
    ws.write("d/nested", "2");
    bool cut = false;
    // "a" alone fills the limit, so the walk must still descend into "d" to learn that a listable
    // file remains. Stopping at the full list would give no answer about the cut.
    EXPECT_EQ(walk_paths(4, 1, 10, &cut).size(), 1u);
    EXPECT_TRUE(cut);
    // The only other file is too big to be listed, so nothing was left out.
    fs::remove(ws / "d/nested");
    // 20 bytes against the size limit of 10.
    ws.write("d/nested", std::string(20, 'x'));
    EXPECT_EQ(walk_paths(4, 1, 10, &cut), std::vector<std::string>{"a"});
    EXPECT_FALSE(cut);
}

// A tree far past the limit is listed only as far as the limit needs: no folder is read after
// the one that showed the file too many. Files too big to list do not count.
TEST_F(ConfinedFixture, WalkStopsListingFoldersOncePastTheLimit) {
    constexpr int kFolders = 60;
    for (int i = 0; i < kFolders; ++i) ws.write(fmt::format("d{:02}/f", i), "1");
    struct Row {
        std::size_t limit;
        int too_big; // folders holding a second file over the size limit
        bool cut;
    };
    // With one listable file in each of the 60 folders, a limit of 59 leaves one out and 60 leaves
    // none. In the row with 20 oversized files, d00 to d19 hold one, which covers every folder
    // that a limit of 5 needs, so counting them would cut too early.
    for (const Row row : {Row{5, 0, true}, Row{5, 20, true}, Row{59, 0, true}, Row{60, 0, false}, Row{60, 30, false}}) {
        SCOPED_TRACE(fmt::format("limit {}, {} too big", row.limit, row.too_big));
        for (int i = 0; i < kFolders; ++i) {
            const std::string big = fmt::format("d{:02}/big", i);
            // The rows share one tree, so the oversized file of an earlier row has to go first.
            // Removing a file that is not there returns false and is no error.
            fs::remove(ws / big);
            if (i < row.too_big) ws.write(big, std::string(20, 'x'));
        }
        std::size_t files_listed = 0; // the one listable file of each folder read
        // The name filter serves as a probe: it counts the names it is shown and returns false, so
        // it changes nothing in the result.
        const ConfinedWorkspaceDir::NameFilter count_files = [&](std::string_view name) {
            if (name == "f") ++files_listed;
            return false;
        };
        auto r = dir->walk_regular_files_confined(4, row.limit, 10, count_files, nullptr);
        ASSERT_TRUE(r.has_value()) << r.error().rendered();
        EXPECT_EQ(r->cut, row.cut);
        EXPECT_EQ(r->files.size(), row.limit);
        for (const auto& entry : r->files) EXPECT_TRUE(entry.rel_path.ends_with("/f")) << entry.rel_path;
        if (row.cut) {
            // The one beyond the limit is the file that proves the cut: at a limit of 5 the sixth
            // folder may be read, but not a seventh.
            EXPECT_LE(files_listed, row.limit + 1);
        }
    }
}

TEST_F(ConfinedFixture, CreateExclusiveRefusesAnExistingName) {
    ws.write("d/existing", "x");
    auto fd = dir->create_file_excl("d/new", 0640);
    ASSERT_TRUE(fd.has_value()) << fd.error().rendered();
    EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
    struct stat st {};
    ASSERT_EQ(::stat((ws / "d/new").c_str(), &st), 0);
    // The umask can only be read by setting a new one, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The requested mode passes through the umask: 0640 stays 0640 under 022 and becomes 0600
    // under 077.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
    EXPECT_TRUE(starts_with(error_of(dir->create_file_excl("d/existing", 0600)),
                            "CAS_CONFINEMENT_CREATE_FAILED: 'd/existing': File exists (os error 17)"));
    // Creating a file does not make missing parents; the message names the folder that is missing,
    // not the file.
    EXPECT_EQ(error_of(dir->create_file_excl("nodir/x", 0600)), "CAS_CONFINEMENT_ENOENT: 'nodir' not found");
}

TEST_F(ConfinedFixture, RenameCreatesMissingParentsAndReportsThemShallowestFirst) {
    // A fixed umask makes the 0755 expected of the new folders independent of the environment the
    // test runs in.
    const mode_t saved_umask = ::umask(022);
    ws.write("src", "content");
    std::vector<std::string> created;
    ASSERT_EQ(error_of(dir->rename_confined("src", "a/b/c", true, &created)), "ok");
    // A parent is reported before its child, and the moved file itself is not in the list.
    EXPECT_EQ(created, (std::vector<std::string>{"a", "a/b"}));
    EXPECT_EQ(ws.read("a/b/c"), "content");
    for (const char* rel : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(::stat((ws / rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << rel;
    }
    ::umask(saved_umask);
    ws.write("other", "new");
    // An existing target is replaced. No list of created folders is needed here, so null is
    // passed.
    ASSERT_EQ(error_of(dir->rename_confined("other", "a/b/c", false, nullptr)), "ok");
    EXPECT_EQ(ws.read("a/b/c"), "new");
    // A missing parent of the target is found while resolving the path and named alone. A missing
    // source, in the next check, shows only in the rename itself, so that message names both
    // paths.
    EXPECT_EQ(error_of(dir->rename_confined("a/b/c", "x/y", false, nullptr)), "CAS_CONFINEMENT_ENOENT: 'x' not found");
    EXPECT_TRUE(starts_with(error_of(dir->rename_confined("gone", "a/z", false, nullptr)),
                            "CAS_CONFINEMENT_RENAME_FAILED: 'gone' -> 'a/z': No such file or directory (os error 2)"));
}

TEST_F(ConfinedFixture, HardlinkUnlinkAndRmdirReportAbsenceAsFalse) {
    ws.write("d/f", "x");
    ASSERT_EQ(error_of(dir->hardlink_confined("d/f", "d/g")), "ok");
    EXPECT_EQ(ws.read("d/g"), "x");
    // Unlike a rename, a hard link does not replace an existing target.
    EXPECT_TRUE(starts_with(error_of(dir->hardlink_confined("d/f", "d/g")),
                            "CAS_CONFINEMENT_LINK_FAILED: 'd/f' -> 'd/g': File exists (os error 17)"));

    EXPECT_EQ(*dir->unlink_file_confined("d/g"), true);
    EXPECT_EQ(*dir->unlink_file_confined("d/g"), false);
    // A missing parent counts as absence as well: the file is gone either way, so this is false
    // and not an error.
    EXPECT_EQ(*dir->unlink_file_confined("missing/g"), false);
    EXPECT_TRUE(starts_with(error_of(dir->unlink_file_confined("d")), "CAS_CONFINEMENT_UNLINK_FAILED: 'd': "));

    // "d" still holds "f" at this point. Not being empty has a code of its own, so a caller can
    // tell it from other failures.
    EXPECT_TRUE(starts_with(error_of(dir->rmdir_confined("d")), "CAS_CONFINEMENT_NOTEMPTY: 'd': "));
    EXPECT_TRUE(starts_with(error_of(dir->rmdir_confined("d/f")), "CAS_CONFINEMENT_NOTDIR: 'd/f': "));
    EXPECT_EQ(*dir->rmdir_confined("missing/x"), false);
    // The file has to go first; only then is "d" empty and its removal can succeed.
    EXPECT_EQ(*dir->unlink_file_confined("d/f"), true);
    EXPECT_EQ(*dir->rmdir_confined("d"), true);
    EXPECT_EQ(*dir->rmdir_confined("d"), false);
}

TEST_F(ConfinedFixture, SyncPassesChainErrorsOnAndReportsSyncFailures) {
    ws.write("d/f", "x");
    EXPECT_EQ(error_of(dir->sync_rel_dir("")), "ok");
    EXPECT_EQ(error_of(dir->sync_rel_dir("d")), "ok");
    // Unlike the unlink and rmdir calls, a sync does not turn a missing folder into a plain
    // answer: it cannot have made anything durable there.
    EXPECT_EQ(error_of(dir->sync_rel_dir("missing")), "CAS_CONFINEMENT_ENOENT: 'missing' not found");
    EXPECT_EQ(error_of(dir->sync_rel_dir("d/f")),
              "CAS_CONFINEMENT_NOTDIR: parent 'd/f' is not a directory (Not a directory (os error 20))");
    // Declared after the checks that expect success, since the syncs from here on fail with error
    // 5. The root has no relative name, so its message says "root" without quotes.
    ScopedCasSyncFault fault;
    EXPECT_EQ(error_of(dir->sync_rel_dir("")), "CAS_CONFINEMENT_SYNCDIR_FAILED: root: Input/output error (os error 5)");
    EXPECT_EQ(error_of(dir->sync_rel_dir("d")), "CAS_CONFINEMENT_SYNCDIR_FAILED: 'd': Input/output error (os error 5)");
}

TEST_F(ConfinedFixture, PruneRemovesEmptyParentsBottomUpAndNamesTheSurvivor) {
    fs::create_directories(ws / "a/b/c");
    // This file keeps "a" from becoming empty, so pruning has to stop there.
    ws.write("a/keep", "x");
    std::set<std::string> dirs{"a/b/c"};
    dir->prune_empty_parents_confined("a/b/c/gone", dirs);
    // The set is updated along the way: "a/b/c" is removed and leaves the set, "a/b" is removed,
    // and "a", the first folder that stays, is entered. Its listing changed, and it still exists.
    EXPECT_EQ(dirs, (std::set<std::string>{"a"}));
    EXPECT_TRUE(fs::exists(ws / "a"));
    EXPECT_FALSE(fs::exists(ws / "a/b"));

    fs::create_directories(ws / "x/y");
    std::set<std::string> to_root{"x/y"};
    dir->prune_empty_parents_confined("x/y/gone", to_root);
    // When every parent goes, the root is the survivor, written as the empty path that
    // `sync_rel_dir` accepts for it.
    EXPECT_EQ(to_root, (std::set<std::string>{""}));
    EXPECT_FALSE(fs::exists(ws / "x"));

    std::set<std::string> untouched{"q"};
    dir->prune_empty_parents_confined("toplevel", untouched);
    // A name at the top has no parent to prune, so the set stays as it was, and not even the root
    // is added.
    EXPECT_EQ(untouched, (std::set<std::string>{"q"}));
}

// Runs in a child process with a private mount namespace, so the tmpfs never shows outside
// it. Exit codes: 0 passed, 77 mounting not permitted, anything else a failed check.
int mount_boundary_child(const fs::path& ws) {
    // A new mount namespace needs privileges that many environments withhold, hence the code for
    // skipping and not for failure.
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    // The new namespace starts as a copy whose mounts may still be shared with the original. Made
    // private all the way down, they no longer pass the tmpfs on to it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", (ws / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return 77;
    {
        FILE* f = std::fopen((ws / "mnt/inner.txt").c_str(), "w");
        if (f == nullptr) return 10;
        std::fputs("x", f);
        std::fclose(f);
    }
    auto dir = ConfinedWorkspaceDir::open(ws.string());
    if (!dir) return 11;
    // Here the mount point is a parent on the way to the leaf. The rendered text must begin with
    // the code and the name of the component where the device changes, and end its comparison with
    // the root's device.
    auto below = dir->inspect_leaf("mnt/inner.txt");
    if (below ||
        below.error().rendered().rfind("CAS_MOUNT_BOUNDARY_CROSSED: 'mnt' device ", 0) != 0)
        return 12;
    if (below.error().rendered().find(" != root " + std::to_string(dir->root_dev())) ==
        std::string::npos)
        return 13;
    // Here the mount point is the leaf itself, which is refused as well, with a message of its
    // own.
    auto leaf = dir->inspect_leaf("mnt");
    if (leaf ||
        leaf.error().rendered() != "CAS_MOUNT_BOUNDARY_CROSSED: 'mnt' crossed filesystem boundary")
        return 14;
    auto walk = dir->walk_regular_files_confined(8, 100, 1000, nullptr, nullptr);
    if (!walk || walk->files.size() != 1 || walk->files[0].rel_path != "top.txt") return 15;
    // The file tools' handle enters the mount; the store's refuses it.
    if (dir->open_parent_confined("mnt/inner.txt", false)) return 16;
    auto crossing = ConfinedWorkspaceDir::open_crossing_mounts(ws.string());
    if (!crossing) return 17;
    // The same path that the plain handle has just refused.
    auto parent = crossing->open_parent_confined("mnt/inner.txt", false);
    if (!parent || !*parent || (*parent)->leaf != "inner.txt") return 18;
    return 0;
}

TEST(ConfinedMountBoundary, ResolutionNeverEntersAnotherFileSystem) {
    dz::testing::TempDir ws;
    ws.write("top.txt", "t");
    fs::create_directory(ws / "mnt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The checks in the child return codes because a gtest failure recorded in a forked process
    // would never reach the parent.
    if (child == 0) ::_exit(mount_boundary_child(ws.path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An exit code can be read only if the child ended normally; one killed by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
