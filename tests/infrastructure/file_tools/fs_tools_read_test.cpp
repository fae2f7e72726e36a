// ctest-labels: s07
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "infrastructure/file_tools/fs_tools_fixture.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "plumbing/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using dz::domain::types::CancellationToken;
using dz::testing::FsToolsFixture;
namespace detail = dz::infrastructure::fs_tools::detail;
using nlohmann::json;

// Lets a test state in one call whether a tool should succeed or fail, and hands back the part
// worth checking: the result or the error text.
class ReadTools : public FsToolsFixture {
protected:
    // On an unexpected failure this records the tool, its arguments and the error, then returns a
    // null value so that the test can go on.
    json ok(std::string_view tool, const json& arguments, std::optional<CancellationToken> token = std::nullopt) {
        auto outcome = run(tool, arguments.dump(), token);
        EXPECT_TRUE(outcome) << tool << " " << arguments.dump() << ": " << (outcome ? "" : outcome.error().message);
        return outcome.value_or(json());
    }
    // Returns the error text, or an empty string when the tool unexpectedly succeeded, which then
    // fails the caller's comparison too.
    std::string fails(std::string_view tool, const json& arguments,
                      std::optional<CancellationToken> token = std::nullopt) {
        auto outcome = run(tool, arguments.dump(), token);
        EXPECT_FALSE(outcome) << tool << " " << arguments.dump();
        return outcome ? std::string() : outcome.error().message;
    }
    // Results and messages name absolute paths, so expected values are built from the root.
    std::string abs(const std::string& rel) const { return (root() / rel).string(); }
};

// ---------------------------------------------------------------------------------------
// view_file

TEST_F(ReadTools, ViewFileWindowsOfLines) {
    // The first line ends in CRLF and the others in LF; the returned text has plain line breaks
    // and none at the end. The final break does not begin a fifth line. In bytes the file is 5 + 4
    // + 6 + 5 = 20 long, which the offsets below rely on.
    write("f.txt", "one\r\ntwo\nthree\nfour\n");
    struct Case {
        json arguments;
        std::string content;
        std::uint64_t start, end, total;
    };
    const Case cases[] = {
        {{{"path", "f.txt"}}, "one\ntwo\nthree\nfour", 1, 4, 4},
        {{{"path", "f.txt"}, {"startLine", 0}}, "one\ntwo\nthree\nfour", 1, 4, 4},
        {{{"path", "f.txt"}, {"startLine", 2}, {"endLine", 3}}, "two\nthree", 2, 3, 4},
        {{{"path", "f.txt"}, {"startLine", 3}, {"endLine", 99}}, "three\nfour", 3, 4, 4},
        {{{"path", "f.txt"}, {"startLine", 3}, {"endLine", 2}}, "", 3, 2, 4},
        {{{"path", "f.txt"}, {"startLine", 9}}, "", 9, 4, 4},
        {{{"path", "f.txt"}, {"contentOffset", 5}}, "two\nthree\nfour", 1, 3, 3},
        {{{"path", "f.txt"}, {"contentOffset", 20}}, "", 1, 0, 0},
        {{{"path", "f.txt"}, {"contentOffset", 21}}, "", 1, 0, 0},
        {{{"path", "f.txt"}, {"contentOffset", 500}}, "", 1, 0, 0},
    };
    for (const Case& c : cases) {
        auto result = ok("view_file", c.arguments);
        EXPECT_EQ(result["content"], c.content) << c.arguments.dump();
        EXPECT_EQ(result["startLine"], c.start) << c.arguments.dump();
        EXPECT_EQ(result["endLine"], c.end) << c.arguments.dump();
        EXPECT_EQ(result["totalLines"], c.total) << c.arguments.dump();
        EXPECT_EQ(result["path"], abs("f.txt"));
        // This tool reports failure through the outcome alone and has no success field.
        EXPECT_FALSE(result.contains("success"));
    }
}

TEST_F(ReadTools, ViewFileOfAnEmptyFileAndAnOffsetInsideACharacter) {
    write("empty.txt", "");
    auto empty = ok("view_file", {{"path", "empty.txt"}});
    // An empty file has zero lines, shown as the empty range 1 to 0. Comparing the dumped text
    // also proves that there are no further fields.
    EXPECT_EQ(empty.dump(), json({{"content", ""}, {"endLine", 0u}, {"path", abs("empty.txt")}, {"startLine", 1u},
                                  {"totalLines", 0u}})
                                .dump());

    // The accented letter takes two bytes, so offset 1 falls inside it. The start moves forward to
    // the next whole character, the "t" at byte 2, and no broken character is returned.
    write("utf.txt", "\xC3\xA9t\xC3\xA9\nsecond\n");
    auto moved = ok("view_file", {{"path", "utf.txt"}, {"contentOffset", 1}});
    EXPECT_EQ(moved["content"], "t\xC3\xA9\nsecond");
    EXPECT_EQ(moved["totalLines"], 2);
    // The first line takes bytes 0 to 5, so offset 6 is exactly the start of "second" and needs no
    // shift.
    auto later = ok("view_file", {{"path", "utf.txt"}, {"contentOffset", 6}});
    EXPECT_EQ(later["content"], "second");
    EXPECT_EQ(later["totalLines"], 1);
}

TEST_F(ReadTools, ViewFileOfAMissingFileProposesNearbyNames) {
    // README.md and readme.txt are close to the missing name, the second only when letter case is
    // ignored. notes.md is too different, and src/main.rs lies in another folder.
    write("README.md", "# hi");
    write("readme.txt", "hi");
    write("notes.md", "n");
    write("src/main.rs", "");
    const std::string missing = abs("READM.md");
    EXPECT_EQ(fails("view_file", {{"path", "READM.md"}}),
              "Failed to stat '" + missing +
                  "': No such file or directory (os error 2). Nearby files: [\"README.md\", \"readme.txt\"]");
    // With no similar name the suggestion is left out altogether, not shown as an empty list.
    EXPECT_EQ(fails("view_file", {{"path", "zzzzzzzzzz.bin"}}),
              "Failed to stat '" + abs("zzzzzzzzzz.bin") + "': No such file or directory (os error 2)");
    // Confinement is decided before the file is looked up, so a path outside gets no hint about
    // what exists there.
    EXPECT_TRUE(fails("view_file", {{"path", "../x"}}).starts_with("Access denied: path '../x' escapes"));
    write("q/quote\"d.md", "");
    // Suggestions come from the folder of the missing path and are given as bare names, with a
    // quote inside a name escaped.
    EXPECT_TRUE(fails("view_file", {{"path", "q/quote.md"}}).ends_with(". Nearby files: [\"quote\\\"d.md\"]"));
}

// ---------------------------------------------------------------------------------------
// file_info

TEST_F(ReadTools, FileInfoDescribesFilesFoldersAndAbsentPaths) {
    // An absent path is an ordinary answer here, unlike in view_file, so a caller can test for
    // existence without handling an error.
    EXPECT_EQ(ok("file_info", {{"path", "nothing.txt"}}).dump(),
              json({{"exists", false}, {"path", abs("nothing.txt")}}).dump());

    write("two.txt", "a\nb");
    auto two = ok("file_info", {{"path", "two.txt"}});
    EXPECT_EQ(two["exists"], true);
    EXPECT_EQ(two["isDir"], false);
    EXPECT_EQ(two["sizeBytes"], 3);
    // The last line counts even without a line break, so "a\nb" has 2 lines, and so does "a\nb\n"
    // below. An empty file has 0.
    EXPECT_EQ(two["lines"], 2);
    EXPECT_EQ(two["sha256"], dz::plumbing::sha256_hex("a\nb"));
    write("two.txt", "a\nb\n");
    EXPECT_EQ(ok("file_info", {{"path", "two.txt"}})["lines"], 2);
    write("zero.txt", "");
    EXPECT_EQ(ok("file_info", {{"path", "zero.txt"}})["lines"], 0);

    fs::create_directories(root() / "dir");
    auto dir = ok("file_info", {{"path", "dir"}});
    EXPECT_EQ(dir["isDir"], true);
    EXPECT_TRUE(dir["lines"].is_null());
    EXPECT_TRUE(dir["sha256"].is_null());

    // At 11 MiB the size is still reported, but the file gets neither a line count nor a hash.
    write("big.bin", std::string(11 * 1024 * 1024, 'z'));
    auto big = ok("file_info", {{"path", "big.bin"}});
    EXPECT_EQ(big["sizeBytes"], 11u * 1024 * 1024);
    EXPECT_TRUE(big["lines"].is_null());
    EXPECT_TRUE(big["sha256"].is_null());

    // Raw bytes are hashed as they are.
    write("raw.bin", std::string("\xff\x00\n", 3));
    // The length is given explicitly because the literal contains a zero byte, at which the string
    // would otherwise end. The first byte is not valid UTF-8, so converting the content to text
    // before hashing would change the digest.
    EXPECT_EQ(ok("file_info", {{"path", "raw.bin"}})["sha256"], dz::plumbing::sha256_hex(std::string("\xff\x00\n", 3)));
}

// ---------------------------------------------------------------------------------------
// list_dir

TEST_F(ReadTools, ListDirFlatHidesLinksAndCredentialsInByteOrder) {
    // The names are chosen for the order: by bytes "A.txt" comes before "a.txt", and both before
    // "b.txt".
    write("b.txt", "12345");
    write("A.txt", "");
    write("a.txt", "");
    write(".env", "SECRET=1");
    write("sub/x", "");
    fs::create_symlink(root() / "b.txt", root() / "link.txt");
    // Without a path the workspace root is listed.
    auto result = ok("list_dir", json::object());
    EXPECT_EQ(result["path"], root().string());
    EXPECT_FALSE(result.contains("recursive"));
    // The size of a folder depends on the file system, so the test asks lstat for it and fixes no
    // number.
    struct stat sub {};
    ASSERT_EQ(::lstat((root() / "sub").c_str(), &sub), 0);
    json expected = json::array();
    expected.push_back({{"isDir", false}, {"name", "A.txt"}, {"size", 0u}});
    expected.push_back({{"isDir", false}, {"name", "a.txt"}, {"size", 0u}});
    expected.push_back({{"isDir", false}, {"name", "b.txt"}, {"size", 5u}});
    expected.push_back({{"isDir", true}, {"name", "sub"}, {"size", static_cast<std::uint64_t>(sub.st_size)}});
    // Comparing dumped text checks the order of the entries too, and shows that .env and link.txt
    // are left out.
    EXPECT_EQ(result["entries"].dump(), expected.dump());
}

TEST_F(ReadTools, ListDirFailuresAndCancellation) {
    write("file.txt", "");
    // Both failures share the same beginning and differ in the system's reason, which tells a file
    // given as a folder from a path that does not exist.
    EXPECT_EQ(fails("list_dir", {{"path", "file.txt"}}),
              "Failed to list '" + abs("file.txt") + "': Not a directory (os error 20)");
    EXPECT_EQ(fails("list_dir", {{"path", "missing"}}),
              "Failed to list '" + abs("missing") + "': No such file or directory (os error 2)");
}

TEST_F(ReadTools, ListDirRecursiveUsesTheFileMapWithClampedDepth) {
    std::string deep;
    // Makes six nested folders with one f.txt in each, from d1/f.txt down to
    // d1/d2/d3/d4/d5/d6/f.txt.
    for (int level = 1; level <= 6; ++level) {
        deep += "d" + std::to_string(level) + "/";
        write(deep + "f.txt", "");
    }
    write(".hidden/h.txt", "");
    // A depth of 9 is cut to 4, so the files in d5 and d6 are missing, and a depth of 0 is raised
    // to 1. The default lists three levels. The file under .hidden does not appear at any of these
    // depths.
    auto clamped = ok("list_dir", {{"recursive", true}, {"maxDepth", 9}});
    EXPECT_EQ(clamped["recursive"], true);
    EXPECT_EQ(clamped["truncated"], 0);
    EXPECT_EQ(clamped["files"].dump(), R"(["d1/d2/d3/d4/f.txt","d1/d2/d3/f.txt","d1/d2/f.txt","d1/f.txt"])");
    EXPECT_EQ(ok("list_dir", {{"recursive", true}, {"maxDepth", 0}})["files"].dump(), R"(["d1/f.txt"])");
    EXPECT_EQ(ok("list_dir", {{"recursive", true}})["files"].size(), 3u);

    for (int i = 0; i < 205; ++i) write("many/f" + std::to_string(i), "");
    // In this listing truncated is the number of files left out, not a flag as in the searches.
    auto truncated = ok("list_dir", {{"recursive", true}, {"maxDepth", 1}});
    EXPECT_EQ(truncated["files"].size(), 200u);
    EXPECT_EQ(truncated["truncated"], 6);  // 206 regular files within one level, 200 listed
}

// ---------------------------------------------------------------------------------------
// find_files, directory_tree

TEST_F(ReadTools, FindFilesLowerCasesTheQueryAndSortsTheResult) {
    write("src/zeta.rs", "");
    write("src/alpha.rs", "");
    write("docs/ALPHA.md", "");
    auto result = ok("find_files", {{"query", "ALPHA"}});
    EXPECT_EQ(result["query"], "alpha");
    EXPECT_EQ(result["count"], 2);
    EXPECT_EQ(result["files"].dump(), R"(["docs/ALPHA.md","src/alpha.rs"])");
    // With a path given, results are named from that folder and not from the workspace root.
    EXPECT_EQ(ok("find_files", {{"query", ".rs"}, {"path", "src"}})["files"].dump(), R"(["alpha.rs","zeta.rs"])");
    // Every file here lies one folder down, and a depth of 0 does not reach them.
    EXPECT_EQ(ok("find_files", {{"maxDepth", 0}})["count"], 0);
}

TEST_F(ReadTools, DirectoryTreeStartsWithTheFolderName) {
    write("a/b.txt", "");
    write("z.txt", "");
    // The first line is the bare folder name, while folders inside the tree end in a slash.
    EXPECT_EQ(ok("directory_tree", json::object())["tree"], "ws\n├── a/\n│   └── b.txt\n└── z.txt");
    EXPECT_EQ(ok("directory_tree", {{"path", "a"}})["tree"], "a\n└── b.txt");
    // At depth 1 the folder a/ is shown but its content is not.
    EXPECT_EQ(ok("directory_tree", {{"maxDepth", 1}})["tree"], "ws\n├── a/\n└── z.txt");
}

TEST_F(ReadTools, ToolsCancelledDuringTheirWorkFailWithTheirOwnText) {
    write("a/b.txt", "fn x() {}\nneedle\n");
    // The dispatcher refuses a token cancelled before the call; here the token turns while
    // the tool runs, which the tool bodies see as a cancelled token after their walk.
    CancellationToken token;
    token.cancel();
    const std::optional<CancellationToken> cancelled = token;
    const json arguments = {{"query", "needle"}};
    const detail::ToolCall call{arguments, root(), journal(), cancelled};
    // Default arguments are enough: the cancelled token alone decides the result. The tool bodies
    // are called directly, since run() goes through the dispatcher.
    EXPECT_EQ(detail::run_directory_tree({}, call).error().message, "Search cancelled by user");
    EXPECT_EQ(detail::run_find_files({}, call).error().message, "Search cancelled by user");
    EXPECT_EQ(detail::run_search_symbols({}, call).error().message, "Search cancelled by user");
    detail::GrepSearchArguments grep;
    // The query matches a line in a/b.txt, so cancellation has to win over a match that could be
    // reported.
    grep.query = "needle";
    EXPECT_EQ(detail::run_grep_search(grep, call).error().message, "Search cancelled by user");
    // The flat listing uses the general cancellation text, not the one the searches share.
    EXPECT_EQ(detail::run_list_dir({}, call).error().message, "Tool execution cancelled by user");
    // A recursive listing has no token to read.
    detail::ListDirArguments recursive;
    recursive.recursive = true;
    EXPECT_TRUE(detail::run_list_dir(recursive, call));
}

// ---------------------------------------------------------------------------------------
// search_symbols, grep_search

TEST_F(ReadTools, SearchSymbolsLowerCasesQueryAndKindAndNamesFilesFromTheRoot) {
    write("src/lib.rs", "pub fn LoadConfig() {}\nstruct Loader;\n");
    // Query and kind are both lowered before comparing, so "LOAD" matches LoadConfig and
    // "Function" matches the kind "function". Loader matches the query as well and is dropped by
    // its kind.
    auto result = ok("search_symbols", {{"query", "LOAD"}, {"kind", "Function"}, {"path", "src"}});
    EXPECT_EQ(result["count"], 1);
    // The file is named from the workspace root even though the search began in src, unlike in
    // find_files. The symbol keeps its own spelling.
    EXPECT_EQ(result["symbols"][0].dump(),
              R"({"file":"src/lib.rs","kind":"function","line":1,"name":"LoadConfig","signature":"pub fn LoadConfig() {}"})");
    EXPECT_EQ(ok("search_symbols", {{"limit", 1}})["count"], 1);
    EXPECT_EQ(ok("search_symbols", json::object())["count"], 2);
}

TEST_F(ReadTools, GrepSearchEchoesTheQueryAndPassesFailuresThrough) {
    write("src/a.txt", "Needle\nneedle\n");
    auto result = ok("grep_search", {{"query", "NEEDLE"}, {"caseInsensitive", true}, {"maxResults", 1}});
    // The query comes back as it was typed, where find_files returns it in lower case.
    EXPECT_EQ(result["query"], "NEEDLE");
    EXPECT_EQ(result["count"], 1);
    EXPECT_EQ(result["matches"][0]["file"], "src/a.txt");
    // When the path is a single file, the match carries just the file's name.
    EXPECT_EQ(ok("grep_search", {{"query", "needle"}, {"path", "src/a.txt"}})["matches"][0]["file"], "a.txt");
    // The protected file is named directly, and the policy's message arrives as an error, so it
    // cannot be mistaken for a search without matches.
    write("conf/.pypirc", "x");
    EXPECT_EQ(fails("grep_search", {{"query", "x"}, {"path", "conf/.pypirc"}}),
              "Safety policy blocked access to protected credential store: Package/registry credential file");
}

// ---------------------------------------------------------------------------------------
// Searches stopped by a bound

TEST_F(ReadTools, SearchesStoppedByABoundSaySoAndCompleteOnesKeepTheirForm) {
    struct Case {
        std::string_view tool;
        json arguments;
        // The files the bound lets through: a tree of this many is searched whole, one
        // more file is left unread.
        std::size_t bound;
        std::string content;
    };
    // Apart from the symbols row, each file yields exactly one hit, so the number of hits and the
    // number of files reach the bound together. The symbols files yield none, which leaves the
    // limit on files as the only thing that can stop that search.
    const Case cases[] = {
        // The symbol search reads at most 1,500 files; no line here is a definition.
        {"search_symbols", {{"path", "symbols"}}, 1500, "plain text\n"},
        // It also stops at `limit` definitions: exactly that many is a complete answer.
        {"search_symbols", {{"path", "definitions"}, {"limit", 2}}, 2, "fn f() {}\n"},
        // The name search keeps at most 500 names.
        {"find_files", {{"path", "names"}, {"query", "f"}}, 500, ""},
        // The text search stops at `maxResults` matches.
        {"grep_search", {{"path", "text"}, {"query", "needle"}, {"maxResults", 2}}, 2, "needle\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool));
        const std::string folder = c.arguments["path"];
        // Padding to four digits makes the order by name equal to the order of creation, up to
        // f1500.
        for (std::size_t i = 0; i < c.bound; ++i) write(fmt::format("{}/f{:04}.txt", folder, i), c.content);
        // At exactly the bound nothing was left unread, so the answer must not claim to be cut.
        const json whole = ok(c.tool, c.arguments);
        EXPECT_FALSE(whole.contains("truncated"));
        EXPECT_FALSE(whole.contains("filesSearched"));
        EXPECT_FALSE(whole.contains("note"));

        // The one file too many sorts after all the others, for example f1500 after f1499.
        write(fmt::format("{}/f{:04}.txt", folder, c.bound), c.content);
        const json cut = ok(c.tool, c.arguments);
        EXPECT_EQ(cut["truncated"], true);
        // As each file brings at most one hit, the searched files number exactly the bound and the
        // extra one is not counted.
        EXPECT_EQ(cut["filesSearched"], c.bound);
        EXPECT_EQ(cut["note"],
                  fmt::format("searched the first {} files; narrow the path to search the rest", c.bound));
        // The fields of a complete answer stay as they are.
        EXPECT_EQ(cut["count"], whole["count"]);
        if (folder == "symbols") {
            EXPECT_EQ(whole.dump(), R"({"count":0,"symbols":[]})");
        }
    }
}

} // namespace
