// ctest-labels: s11
// The workspace index walk and the scoring of indexed file search over real folders.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/rpc_lanes/indexed_search.hpp"

namespace {

using namespace dz::ui::rpc_lanes;
using nlohmann::json;
namespace fs = std::filesystem;

// Keeps the order of the index, so comparisons built on it check the walk order as well as which
// files were found.
std::vector<std::string> paths_of(const FileIndex& index) {
    std::vector<std::string> paths;
    for (const auto& file : index) paths.push_back(file.path);
    return paths;
}

std::vector<std::string> entry_paths(const json& answer) {
    std::vector<std::string> paths;
    for (const auto& entry : answer["entries"]) paths.push_back(entry["path"]);
    return paths;
}

void touch(const dz::testing::TempDir& dir, const std::string& rel) {
    fs::create_directories((dir / rel).parent_path());
    dir.write(rel, "x");
}

TEST(IndexedSearch, TiesGoToTheShorterPathThenByteOrder) {
    dz::testing::TempDir dir;
    // B.rs and b.rs must be two separate files, which takes a file system that tells upper from
    // lower case.
    for (const char* rel : {"b.rs", "a/b.rs", "B.rs", "a.rs"}) touch(dir, rel);
    const FileIndex index = collect_workspace_index(dir.path());
    // The walk sorts names within each directory, not whole paths: the directory a comes before
    // a.rs, so a/b.rs is listed first, although '.' sorts before '/' when full paths are compared.
    EXPECT_EQ(paths_of(index), (std::vector<std::string>{"B.rs", "a/b.rs", "a.rs", "b.rs"})) << "walk order";
    const json all = filter_indexed_search(index, "");
    // An empty query matches every file equally, leaving only the tie rules: the four-byte paths
    // go first, with B (0x42) ahead of a (0x61), and the six-byte a/b.rs goes last.
    EXPECT_EQ(entry_paths(all), (std::vector<std::string>{"B.rs", "a.rs", "b.rs", "a/b.rs"}));
    EXPECT_EQ(all["matched"], 4);
    EXPECT_EQ(all["more"], false);
    EXPECT_EQ(all["scanLimited"], false);
    EXPECT_EQ(all["scope"], "workspace");
    EXPECT_EQ(all["entries"][3], (json{{"path", "a/b.rs"}, {"name", "b.rs"}, {"type", "file"}}));
    EXPECT_EQ(entry_paths(filter_indexed_search(index, "b.rs")),
              (std::vector<std::string>{"B.rs", "b.rs", "a/b.rs"}));
}

TEST(IndexedSearch, ScoresFollowWhereTheWholeQueryOccurs) {
    const auto file = [](std::string path, std::string name) {
        return IndexedFile{path, path, name, name};
    };
    const FileIndex index = {file("x/main.rs/readme", "readme"), file("src/domain.rs", "domain.rs"),
                             file("src/main.rsx", "main.rsx"),       file("main.rs", "main.rs"),
                             file("lib.rs", "lib.rs"),               file("main/rs/z", "z")};
    // The query is the whole name in main.rs, the start of it in main.rsx, inside it in domain.rs,
    // and only in the directory part for readme. lib.rs and main/rs/z drop out because neither
    // holds main.rs in one piece.
    EXPECT_EQ(entry_paths(filter_indexed_search(index, "main.rs")),
              (std::vector<std::string>{"main.rs", "src/main.rsx", "src/domain.rs", "x/main.rs/readme"}));
    const json two_words = filter_indexed_search(index, "main rs");
    EXPECT_EQ(two_words["matched"], 5) << "each word filters on its own";
    // With equal scores the path lengths decide: 7, 9, 12, 13 and 16 bytes. main/rs/z now
    // qualifies because main and rs may match apart, while lib.rs still fails for lack of main.
    EXPECT_EQ(entry_paths(two_words), (std::vector<std::string>{"main.rs", "main/rs/z", "src/main.rsx",
                                                                "src/domain.rs", "x/main.rs/readme"}))
        << "all score 50: the whole query with its blank occurs nowhere";
}

TEST(IndexedSearch, AtMostSixtyEntriesAreAnswered) {
    FileIndex index;
    for (int i = 0; i < 61; ++i) {
        const std::string name = "f" + std::to_string(100 + i);
        index.push_back({name, name, name, name});
    }
    // matched counts the hits before the list is cut to 60, so 61 hits also set more.
    const json answer = filter_indexed_search(index, "");
    EXPECT_EQ(answer["entries"].size(), 60u);
    EXPECT_EQ(answer["matched"], 61);
    EXPECT_EQ(answer["more"], true);
}

TEST(IndexedSearch, TheWalkStopsAtAThousandFilesInWalkOrder) {
    dz::testing::TempDir dir;
    // Starting at 1000 gives each number four digits, so byte order equals numeric order and the
    // positions checked below are predictable. All 600 files of a fit, then 400 of b up to f1399;
    // c.txt is not reached.
    for (int i = 0; i < 600; ++i) touch(dir, "a/f" + std::to_string(1000 + i));
    for (int i = 0; i < 900; ++i) touch(dir, "b/f" + std::to_string(1000 + i));
    touch(dir, "c.txt");
    const FileIndex index = collect_workspace_index(dir.path());
    ASSERT_EQ(index.size(), 1000u);
    EXPECT_EQ(index[599].path, "a/f1599");
    EXPECT_EQ(index[600].path, "b/f1000");
    EXPECT_EQ(index.back().path, "b/f1399");
    // scanLimited stays false even for an index that was cut at the cap.
    EXPECT_EQ(filter_indexed_search(index, "")["scanLimited"], false);
}

TEST(IndexedSearch, TheWalkKeepsToSixLevelsAndSkipsLinksStoresAndCredentials) {
    dz::testing::TempDir dir;
    // six.txt lies below six directories and is kept; seven.txt needs a seventh and is not. The
    // name target is left out even as a plain file, and .git is left out below src as well as at
    // the root.
    for (const char* rel : {"a/b/c/d/e/f/six.txt", "a/b/c/d/e/f/g/seven.txt", ".git/config", "src/.git/x",
                            "node_modules/m/i.js", "target", ".build/o", ".DS_Store", ".ssh/id_rsa", "keep.txt"}) {
        touch(dir, rel);
    }
    // Followed, this link would add linked_dir/b/c/d/e/f/six.txt, which is still within six
    // levels, so the depth limit alone would not keep it out.
    fs::create_directory_symlink(dir / "a", dir / "linked_dir");
    fs::create_symlink(dir / "keep.txt", dir / "linked_file");
    const auto paths = paths_of(collect_workspace_index(dir.path()));
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c/d/e/f/six.txt", "keep.txt"}));
}

TEST(IndexedSearch, QueriesAreLowerCasedInFull) {
    dz::testing::TempDir dir;
    touch(dir, "i\xCC\x87x.txt");
    touch(dir, "other.txt");
    const FileIndex index = collect_workspace_index(dir.path());
    const std::string query = normalise_search_query("  \xC4\xB0 ");
    EXPECT_EQ(query, "i\xCC\x87");
    EXPECT_EQ(entry_paths(filter_indexed_search(index, query)), (std::vector<std::string>{"i\xCC\x87x.txt"}));
}

TEST(IndexedSearch, SearchesOfOneEpochShareTheIndexAndCacheTheirAnswers) {
    dz::testing::TempDir dir;
    touch(dir, "a.txt");
    auto adapter = dz::core::capability_adapter::CapabilityIsolationAdapter::with_policies({});
    const auto first = search_workspace(*adapter, "files.search:w:a", dir.path(), "A");
    EXPECT_EQ(entry_paths(*first), (std::vector<std::string>{"a.txt"}));
    touch(dir, "ab.txt");
    // ab.txt would match this query too, but the repeated key returns the stored answer without a
    // new search.
    EXPECT_EQ(search_workspace(*adapter, "files.search:w:a", dir.path(), "A"), first) << "answer cached";
    // A new key has no stored answer, so the filter does run, but over the index collected before
    // ab.txt existed.
    EXPECT_EQ(entry_paths(*search_workspace(*adapter, "files.search:w:ab", dir.path(), "ab")).size(), 0u)
        << "nothing watches the disk: the index holds until the epoch moves";
    // Moving the epoch drops both layers: the same key that just gave an empty answer now gets a
    // fresh walk and finds ab.txt.
    adapter->advance_epoch();
    EXPECT_EQ(entry_paths(*search_workspace(*adapter, "files.search:w:ab", dir.path(), "ab")),
              (std::vector<std::string>{"ab.txt"}));
}

} // namespace
