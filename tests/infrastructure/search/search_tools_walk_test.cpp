// ctest-labels: s07
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = dz::infrastructure::search_tools;
using dz::domain::types::CancellationToken;
using dz::testing::TempDir;
using Strings = std::vector<std::string>;

Strings sorted(Strings v) {
    std::sort(v.begin(), v.end());
    return v;
}

class Walkers : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path() / "ws";
        fs::create_directories(root_);
    }
    void write(const std::string& rel, const std::string& content = "x") const { tmp_.write("ws/" + rel, content); }

    Strings find(std::string_view pattern, std::uint64_t max_depth = 10,
                 const st::OptionalToken& token = std::nullopt) const {
        Strings out;
        st::walk_find_files_cancellable(root_, root_, pattern, 0, max_depth, out, token);
        return out;
    }
    Strings tree(std::uint64_t max_depth = 3, const st::OptionalToken& token = std::nullopt) const {
        Strings lines;
        st::build_directory_tree_cancellable(root_, "", 0, max_depth, lines, token);
        return lines;
    }
    Strings collect(const fs::path& start) const {
        std::vector<fs::path> files;
        st::collect_regular_files(start, files, 0, std::nullopt);
        Strings out;
        for (const auto& f : files) out.push_back(fs::relative(f, root_).string());
        return sorted(out);
    }

    TempDir tmp_;
    fs::path root_;
};

// ---------------------------------------------------------------------------------------
// Find

TEST_F(Walkers, FindMatchesNameOrRelativePathWithStarsStripped) {
    write("src/main.rs");
    write("src/a.rsync");
    write("docs/guide.md");
    write("rs/readme.txt");
    EXPECT_EQ(sorted(find("*.rs")), (Strings{"src/a.rsync", "src/main.rs"}));
    // Inner stars stay and match themselves.
    EXPECT_TRUE(find("m*n").empty());
    // The relative path counts too.
    EXPECT_EQ(sorted(find("rs/")), (Strings{"rs/readme.txt"}));
    EXPECT_EQ(sorted(find("***")), (Strings{"docs/guide.md", "rs/readme.txt", "src/a.rsync", "src/main.rs"}));
    EXPECT_EQ(find(""), find("**"));
    // The caller lower-cases the pattern: an upper-case one matches nothing.
    EXPECT_TRUE(find("MAIN").empty());
    write("src/Upper.RS");
    EXPECT_EQ(sorted(find(".rs")), (Strings{"src/Upper.RS", "src/a.rsync", "src/main.rs"}));
}

TEST_F(Walkers, FindDepthLinksIgnoredAndHiddenFolders) {
    write("top.txt");
    write("one/mid.txt");
    write("one/two/deep.txt");
    write("node_modules/pkg/index.txt");
    write(".git/config.txt");
    write(".github/workflows/ci.txt");
    fs::create_symlink(root_ / "top.txt", root_ / "link.txt");
    fs::create_symlink(root_ / "one", root_ / "linked_dir");
    EXPECT_EQ(sorted(find(".txt", 1)), (Strings{"one/mid.txt", "top.txt"}));
    EXPECT_EQ(sorted(find(".txt")),
              (Strings{".github/workflows/ci.txt", "one/mid.txt", "one/two/deep.txt", "top.txt"}));
}

TEST_F(Walkers, FindReturnsOtherKindsButNotCredentialFiles) {
    write("app.env.example");
    write(".env");
    write("config/.npmrc");
    ASSERT_EQ(::mkfifo((root_ / "pipe.fifo").c_str(), 0600), 0);
    EXPECT_EQ(sorted(find("")), (Strings{"app.env.example", "pipe.fifo"}));
}

TEST_F(Walkers, FindStopsAtFiveHundredAndOnCancellation) {
    for (int i = 0; i < 520; ++i) write("many/f" + std::to_string(i) + ".txt");
    EXPECT_EQ(find("").size(), 500u);
    CancellationToken token;
    token.cancel();
    EXPECT_TRUE(find("", 10, token).empty());
}

// ---------------------------------------------------------------------------------------
// Tree

TEST_F(Walkers, TreeSortsFoldersFirstWithConnectors) {
    write("z.txt");
    write("a/b.txt");
    EXPECT_EQ(tree(), (Strings{"├── a/", "│   └── b.txt", "└── z.txt"}));

    write("a/c/d.txt");
    write("B.txt");
    EXPECT_EQ(tree(), (Strings{"├── a/", "│   ├── c/", "│   │   └── d.txt", "│   └── b.txt", "├── B.txt",
                               "└── z.txt"}));
    // The last folder's children get four spaces.
    fs::remove(root_ / "z.txt");
    fs::remove(root_ / "B.txt");
    EXPECT_EQ(tree(), (Strings{"└── a/", "    ├── c/", "    │   └── d.txt", "    └── b.txt"}));
}

TEST_F(Walkers, TreeDepthIgnoredNamesLinksAndCredentials) {
    write("a/b.txt");
    write("dist");  // a file named like an ignored folder
    write("build/out.o");
    write(".env");
    fs::create_symlink(root_ / "a", root_ / "alias");
    EXPECT_EQ(tree(1), (Strings{"└── a/"}));
    EXPECT_EQ(tree(0), Strings{});
}

TEST_F(Walkers, TreeStopsAtFourHundredLinesCountingTheCallersLine) {
    for (int i = 0; i < 450; ++i) write("f" + std::to_string(1000 + i) + ".txt");
    Strings lines = {"ws"};
    st::build_directory_tree_cancellable(root_, "", 0, 3, lines, std::nullopt);
    EXPECT_EQ(lines.size(), 400u);

    // A line may still be added when the list holds exactly 399.
    Strings almost(399, "x");
    st::build_directory_tree_cancellable(root_, "", 0, 3, almost, std::nullopt);
    EXPECT_EQ(almost.size(), 400u);

    CancellationToken token;
    token.cancel();
    EXPECT_TRUE(tree(3, token).empty());
}

// ---------------------------------------------------------------------------------------
// Collector

TEST_F(Walkers, CollectorSkipsHiddenIgnoredLinksAndCredentials) {
    write("src/a.rs");
    write("src/.hidden.rs");
    write(".hidden/b.rs");
    write("target/c.rs");
    write("src/.env");
    write("secrets/.npmrc");
    write("keys/id_rsa");
    write("cloud/.aws/credentials");
    fs::create_symlink(root_ / "src/a.rs", root_ / "src/link.rs");
    EXPECT_EQ(collect(root_), (Strings{"src/a.rs"}));
}

TEST_F(Walkers, CollectorStartsAtAFileAHiddenFolderButNotALink) {
    write("one.txt");
    write(".github/workflows/ci.yml");
    write(".github/workflows/.secret.yml");
    fs::create_symlink(root_ / "one.txt", root_ / "link.txt");
    EXPECT_EQ(collect(root_ / "one.txt"), (Strings{"one.txt"}));
    EXPECT_EQ(collect(root_ / ".github/workflows"), (Strings{".github/workflows/ci.yml"}));
    EXPECT_EQ(collect(root_ / "link.txt"), Strings{});
    write(".env");
    EXPECT_EQ(collect(root_ / ".env"), Strings{});
}

TEST_F(Walkers, CollectorTakesAtMostFifteenHundredFilesAndFifteenLevels) {
    for (int i = 0; i < 1501; ++i) write("bulk/f" + std::to_string(i));
    EXPECT_EQ(collect(root_ / "bulk").size(), 1500u);

    std::string deep = "deep";
    for (int level = 1; level <= 17; ++level) {
        deep += "/d" + std::to_string(level);
        write(deep + "/at" + std::to_string(level));
    }
    const Strings found = collect(root_ / "deep");
    // deep is depth 0; the folder d15 (depth 15) is listed, d16 is not.
    EXPECT_EQ(found.size(), 15u);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const auto& p) { return p.ends_with("/at15"); }));
}

// ---------------------------------------------------------------------------------------
// File map

TEST_F(Walkers, FileMapIsBreadthFirstSortedAndCountsWhatItLeavesOut) {
    write("b.txt");
    write("A.txt");
    write(".env");
    write(".hidden/x");
    write("venv/lib.py");
    write("src/node_modules/m.js");
    write("src/z.rs");
    write("src/deeper/y.rs");
    write("src/deeper/deepest/w.rs");
    auto map = st::collect_workspace_file_map(root_, 2, 100);
    EXPECT_EQ(map.files, (Strings{"A.txt", "b.txt", "src/deeper/y.rs", "src/z.rs"}));
    EXPECT_EQ(map.left_out, 0u);

    // Breadth first: the root's files are kept before the deeper ones; the rest is counted.
    map = st::collect_workspace_file_map(root_, 4, 3);
    EXPECT_EQ(map.files, (Strings{"A.txt", "b.txt", "src/z.rs"}));
    EXPECT_EQ(map.left_out, 2u);
}

// ---------------------------------------------------------------------------------------
// Suggestions

TEST_F(Walkers, SuggestionsAreNearestFirstAtMostFour) {
    write("README.md");
    write("readme.txt");
    write("notes.md");
    write("src/x");
    EXPECT_EQ(st::suggest_nearby_files(root_ / "READM.md"), (Strings{"README.md", "readme.txt"}));
    // A name holding the target is kept whatever its distance (4 here); ties go by bytes.
    write("readm.md.bak");
    EXPECT_EQ(st::suggest_nearby_files(root_ / "READM.md"), (Strings{"README.md", "readm.md.bak", "readme.txt"}));
    // An empty target (here: a name that is not UTF-8) keeps every entry; the shortest win.
    for (const char* name : {"q", "rst", "uvwxyz", "abcdefghij", "abcdefghijk"}) write(std::string("pick/") + name);
    EXPECT_EQ(st::suggest_nearby_files(root_ / "pick/\xff"), (Strings{"q", "rst", "uvwxyz", "abcdefghij"}));
}

TEST_F(Walkers, SuggestionsLeaveOutCredentialsAndMissingFolders) {
    write(".env");
    write(".envrc");
    EXPECT_EQ(st::suggest_nearby_files(root_ / ".en"), (Strings{".envrc"}));
    EXPECT_TRUE(st::suggest_nearby_files(root_ / "missing/file.txt").empty());
    EXPECT_TRUE(st::suggest_nearby_files(fs::path("file.txt")).empty());
}

} // namespace
