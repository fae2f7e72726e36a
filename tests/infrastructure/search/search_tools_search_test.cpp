// ctest-labels: s07
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/regex.hpp"
#include "plumbing/utf8.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = dz::infrastructure::search_tools;
using dz::domain::types::CancellationToken;
using dz::testing::TempDir;
using nlohmann::json;

class Search : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path() / "ws";
        fs::create_directories(root_);
    }
    void TearDown() override { st::set_search_file_hook({}); }
    // Cancels `token` as the search is about to read its `nth` file (from 1).
    static void cancel_before_file(std::size_t nth, const CancellationToken& token) {
        st::set_search_file_hook([nth, token, seen = std::size_t{0}](const fs::path&) mutable {
            if (++seen == nth) token.cancel();
        });
    }
    void write(const std::string& rel, const std::string& content) const { tmp_.write("ws/" + rel, content); }

    std::vector<json> symbols(std::string_view query = "", std::optional<std::string> kind = std::nullopt,
                              std::size_t max = 100, const st::OptionalToken& token = std::nullopt) const {
        std::vector<json> out;
        for (const auto& record : st::extract_workspace_symbols_cancellable(root_, root_, query, kind, max, token)) {
            out.push_back(record.to_json());
        }
        return out;
    }
    dz::Result<std::vector<json>> grep(std::string_view pattern, bool case_insensitive = false,
                                       std::size_t max = 100, const st::OptionalToken& token = std::nullopt,
                                       const fs::path& path = {}) const {
        return st::execute_grep_search_cancellable(path.empty() ? root_ : path, pattern, case_insensitive, max, token);
    }
    static std::vector<std::string> files_of(const std::vector<json>& records) {
        std::vector<std::string> out;
        for (const json& r : records) out.push_back(r["file"].get<std::string>() + ":" + r["line"].dump());
        return out;
    }

    TempDir tmp_;
    fs::path root_;
};

// ---------------------------------------------------------------------------------------
// Symbols

TEST_F(Search, SymbolPatternsFindDefinitionsLineByLine) {
    struct Case {
        std::string line;
        std::string kind;  // empty: no record
        std::string name;
    };
    const Case cases[] = {
        {"    pub(super) async fn load_config(path: &str) {", "function", "load_config"},
        {"export default class Foo", "", ""},
        {"export abstract class Foo", "class", "Foo"},
        {"def __init__(self):", "function", "__init__"},
        {"type Alias = string", "type", "Alias"},
        {"interface Shape {", "interface", "Shape"},
        {"export interface Bar {}", "interface", "Bar"},
        {"pub struct Point {", "struct", "Point"},
        {"export enum Color {", "enum", "Color"},
        {"pub(crate) trait Draw {", "trait", "Draw"},
        {"func main() {", "function", "main"},
        {"async function fetchAll() {", "function", "fetchAll"},
        {"\t\xC2\xA0" "fn spaced()", "function", "spaced"},  // a no-break space is white space
        {"pub type Id = u64;", "type", "Id"},
        // The keyword is the third word here, after a visibility with a space inside.
        {"pub(in crate::a b) async fn spaced_vis()", "function", "spaced_vis"},
        {"export abstract\xC2\xA0" "class Nbsp", "class", "Nbsp"},
        {"pub(crate)fn glued()", "", ""},
        {"structure Thing", "", ""},
        {"Class Upper", "", ""},
        {"let fn_x = 1;", "", ""},
        {"fn", "", ""},
    };
    for (const Case& c : cases) {
        write("one.txt", c.line + "\n");
        auto found = symbols();
        if (c.kind.empty()) {
            EXPECT_TRUE(found.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.line;
        EXPECT_EQ(found[0].dump(), json({{"file", "one.txt"},
                                         {"kind", c.kind},
                                         {"line", 1},
                                         {"name", c.name},
                                         {"signature", std::string(dz::plumbing::utf8::trim(c.line))}})
                                       .dump())
            << c.line;
    }
}

TEST_F(Search, SymbolRecordsAreInPathComponentOrderThenLineOrder) {
    write("a.rs", "fn in_a_dot() {}\n");
    write("a/z.rs", "\n\r\nfn in_a_folder() {}\r\n");
    write("b.py", "class B:\n    def method(self):\n");
    write(".hidden/h.rs", "fn hidden() {}\n");
    write("node_modules/m.js", "function dep() {}\n");
    // Components compare first: "a" < "a.rs", so a/z.rs comes before a.rs.
    EXPECT_EQ(files_of(symbols()), (std::vector<std::string>{"a/z.rs:3", "a.rs:1", "b.py:1", "b.py:2"}));
}

TEST_F(Search, SymbolFiltersLimitsAndSignatureCut) {
    write("code.ts", "function load_config() {}\nclass LoadConfig {}\nfunction other() {}\n");
    auto by_query = symbols("load");
    ASSERT_EQ(by_query.size(), 2u);
    EXPECT_EQ(by_query[0]["name"], "load_config");
    EXPECT_EQ(by_query[1]["name"], "LoadConfig");
    // The query is not lower-cased by the search itself.
    EXPECT_TRUE(symbols("Load").empty());
    auto classes = symbols("", std::string("class"));
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0]["kind"], "class");
    EXPECT_TRUE(symbols("", std::string("Class")).empty());
    EXPECT_EQ(symbols("", std::nullopt, 1).size(), 1u);
    EXPECT_TRUE(symbols("", std::nullopt, 0).empty());

    // 238 ASCII bytes then a 3-byte character over bytes 239 to 241: the cut leaves it out.
    const std::string prefix = "fn long_name" + std::string(226, 'x');
    ASSERT_EQ(prefix.size(), 238u);
    write("code.ts", prefix + "\xE2\x82\xAC" + std::string(59, 'y') + "\n");
    auto cut = symbols();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0]["signature"], prefix);
}

TEST_F(Search, SymbolSearchSkipsLargeNonTextAndCredentialFiles) {
    write("big.rs", "fn big() {}\n" + std::string(3 * 1024 * 1024, 'x'));
    write("raw.rs", "fn raw() {}\n\xff\xfe");
    write("keys/id_rsa", "fn secret() {}\n");
    write("ok.rs", "fn ok() {}\n");
    EXPECT_EQ(files_of(symbols()), (std::vector<std::string>{"ok.rs:1"}));
}

TEST_F(Search, SymbolSearchCancelledBeforeOrDuringReturnsWhatItFound) {
    CancellationToken before;
    before.cancel();
    write("a.rs", "fn a() {}\n");
    EXPECT_TRUE(symbols("", std::nullopt, 100, before).empty());

    // Each file starts with one definition; the token is cancelled as the search is about to
    // read the eleventh file, so it returns what the first ten gave.
    for (int i = 0; i < 60; ++i) write("many/f" + std::to_string(1000 + i) + ".rs", "fn first() {}\nfn\n");
    const auto all = symbols("", std::nullopt, 1000);
    ASSERT_EQ(all.size(), 61u);

    CancellationToken during;
    cancel_before_file(11, during);
    const auto partial = symbols("", std::nullopt, 1000, during);
    ASSERT_EQ(partial.size(), 10u);
    for (std::size_t i = 0; i < partial.size(); ++i) EXPECT_EQ(partial[i], all[i]);
}

// ---------------------------------------------------------------------------------------
// Text search

TEST_F(Search, GrepFindsLinesFallsBackToLiteralAndCutsContent) {
    write("src/a.c", "int main() {\n  foo(1);\r\n  return foo (2);\n}");
    auto literal = grep("foo(");
    ASSERT_TRUE(literal) << literal.error().message;
    ASSERT_EQ(literal->size(), 1u);
    EXPECT_EQ((*literal)[0].dump(), R"({"content":"  foo(1);","file":"src/a.c","line":2})");

    auto regex = grep(R"(foo\s*\()");
    ASSERT_TRUE(regex);
    EXPECT_EQ(files_of(*regex), (std::vector<std::string>{"src/a.c:2", "src/a.c:3"}));
    // A final line without a line break is searched too; anchors work per line.
    EXPECT_EQ(files_of(*grep("^}$")), (std::vector<std::string>{"src/a.c:4"}));
    EXPECT_EQ(files_of(*grep(";$")), (std::vector<std::string>{"src/a.c:2", "src/a.c:3"}));

    write("long.txt", "  needle " + std::string(400, 'z') + "\n");
    auto cut = grep("needle");
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->size(), 1u);
    const std::string content = (*cut)[0]["content"];
    EXPECT_EQ(content.size(), 300u);
    EXPECT_TRUE(content.starts_with("  needle "));

    // 299 bytes then a two-byte character: the content stops before it.
    write("long.txt", "needle" + std::string(293, 'a') + "\xC3\xA9" + "tail\n");
    EXPECT_EQ((*grep("needle"))[0]["content"].get<std::string>().size(), 299u);
}

TEST_F(Search, GrepCaseSwitchSingleFileAndLimits) {
    write("dir/notes.md", "NEEDLE here\nneedle there\nNeedle\n");
    EXPECT_EQ(grep("needle")->size(), 1u);
    EXPECT_EQ(grep("needle", true)->size(), 3u);
    EXPECT_EQ(grep("n[e]edle", true)->size(), 3u);
    EXPECT_EQ(grep("needle", true, 2)->size(), 2u);
    EXPECT_TRUE(grep("needle", true, 0)->empty());

    auto single = grep("there", false, 100, std::nullopt, root_ / "dir/notes.md");
    ASSERT_TRUE(single);
    EXPECT_EQ(files_of(*single), (std::vector<std::string>{"notes.md:2"}));

    // An empty pattern matches every line, and only lines that exist.
    EXPECT_EQ(files_of(*grep("", false, 100, std::nullopt, root_ / "dir/notes.md")),
              (std::vector<std::string>{"notes.md:1", "notes.md:2", "notes.md:3"}));
}

TEST_F(Search, GrepSkipsLargeNonTextCredentialAndRefusedPaths) {
    write("big.txt", "needle\n" + std::string(3 * 1024 * 1024, 'x'));
    write("raw.bin", "needle\n\xff");
    write(".env", "needle=1\n");
    write("conf/.npmrc", "needle\n");
    write("ok.txt", "needle\n");
    EXPECT_EQ(files_of(*grep("needle")), (std::vector<std::string>{"ok.txt:1"}));

    auto refused = grep("needle", false, 100, std::nullopt, root_ / ".env");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Safety policy blocked access to protected credential store: Environment secret file (.env)");
}

TEST_F(Search, GrepWalksHiddenFoldersButNotIgnoredOnesOrBelowDepthTwelve) {
    write(".github/workflows/ci.yml", "needle\n");
    write(".git/HEAD", "needle\n");
    write("node_modules/x/index.js", "needle\n");
    write("target/debug/out", "needle\n");
    std::string deep;
    for (int level = 1; level <= 14; ++level) {
        deep += "d" + std::to_string(level) + "/";
        write(deep + "hit.txt", "needle\n");
    }
    fs::create_symlink(root_ / ".github", root_ / "linked");
    auto found = grep("needle", false, 100);
    ASSERT_TRUE(found);
    std::vector<std::string> files;
    for (const json& r : *found) files.push_back(r["file"]);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 13u);
    EXPECT_EQ(files.front(), ".github/workflows/ci.yml");
    // d12 sits at depth 12 and is searched; d13 is not.
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.ends_with("d12/hit.txt"); }));
    EXPECT_FALSE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.ends_with("d13/hit.txt"); }));
}

// Patterns that look at nothing around what they match are searched over a whole file at
// once, the others line by line; either way a line is listed exactly when the pattern matches
// it taken alone. Each pattern below is checked against that line-by-line reading, over text
// with CRLF and LF endings, empty lines, a last line without a line break and non-ASCII text.
TEST_F(Search, GrepListsExactlyTheLinesThePatternMatchesOnTheirOwn) {
    const std::string text = "fn  handle_a_event(x)\r\nab\ncd\n\nab \r\nxab\n  foo(1); // caf\xC3\xA9\n"
                             "A\xCE\xA3\xCE\xA3 end\r\n\tb\nlast ab";
    write("mixed.txt", text);
    const std::vector<std::string> patterns = {
        R"(fn\s+handle_[a-z]+_event\()", R"(a\s+b)", R"(b\s*c)", R"(b$)", R"(^ab)", R"(b(?=\s))", R"(b(?!c))",
        R"((?<=x)a)", R"(\bab\b)", R"(ab\z)", R"(ab\Z)", R"((?>ab\s|a)b)", R"((?>ab\s|a)b\s*c)", R"(a++b)",
        R"([^x]+b)", R"([^]]+d)", R"(\p{L}+d)", R"((?i)AB)", R"((?:a|x)b)", R"(.*)", "", R"(a*)", R"(\r)",
        R"(\n)", R"(\s)", R"(x\s*$)", R"([$])", R"([\]^]b)", R"(\Qab\E)", R"((a)\1)", R"(\x{62}\s+)", R"(caf.)",
        R"(\x{3c3}\s)", R"((?i)\x{3c3}\x{3a3})", R"(foo()", R"(\Kb)", R"((?s)b.c)", R"(b\Rc)", R"(b\X)", R"(\b)",
        R"(\B\s)", R"(d\n\n)", R"(t ab)",
    };
    std::vector<std::string> lines;
    {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            const bool last = end == std::string::npos;
            if (last) end = text.size();
            std::size_t line_end = end;
            if (!last && line_end > start && text[line_end - 1] == '\r') --line_end;
            lines.push_back(text.substr(start, line_end - start));
            start = end + 1;
        }
    }
    for (const bool case_insensitive : {false, true}) {
        for (const std::string& pattern : patterns) {
            dz::plumbing::RegexOptions options;
            options.case_insensitive = case_insensitive;
            options.untrusted = true;
            auto regex = dz::plumbing::Regex::compile(pattern, options);
            if (!regex) regex = dz::plumbing::Regex::compile(dz::plumbing::Regex::escape(pattern), options);
            ASSERT_TRUE(regex) << pattern;
            std::vector<std::string> expected;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                auto matched = regex->try_matches(lines[i]);
                if (matched && *matched) expected.push_back("mixed.txt:" + std::to_string(i + 1) + " " + lines[i]);
            }
            auto found = grep(pattern, case_insensitive);
            ASSERT_TRUE(found) << pattern << ": " << found.error().message;
            std::vector<std::string> listed;
            for (const json& r : *found) {
                listed.push_back(r["file"].get<std::string>() + ":" + r["line"].dump() + " " +
                                 r["content"].get<std::string>());
            }
            EXPECT_EQ(listed, expected) << "pattern " << pattern << (case_insensitive ? " (ignoring case)" : "");
        }
    }
}

TEST_F(Search, GrepPatternThatRunsIntoTheMatchLimitMatchesNothingOnThatLine) {
    write("slow.txt", "ok line\n" + std::string(50000, 'a') + "b\nend\n");
    auto found = grep("(a+)+$|end");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(files_of(*found), (std::vector<std::string>{"slow.txt:3"}));
}

TEST_F(Search, GrepReportsCancellationEvenAfterMatches) {
    CancellationToken before;
    before.cancel();
    write("a.txt", "needle\n");
    auto cancelled = grep("needle", false, 100, before);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "Search cancelled by user");

    // Each file has a match; the token is cancelled while the walk is still going, after
    // matches were found.
    for (int i = 0; i < 60; ++i) write("many/f" + std::to_string(i) + ".txt", "needle\n");
    ASSERT_EQ(grep("needle", false, 1000)->size(), 61u);
    CancellationToken during;
    cancel_before_file(11, during);
    const auto outcome = grep("needle", false, 1000, during);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Search cancelled by user");
}

TEST_F(Search, GrepRefusesAPatternThatNeitherCompilesNorEscapes) {
    const std::string huge(40 * 1024, '(');
    auto refused = grep(huge);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Invalid regex pattern: ")) << refused.error().message;
}

} // namespace
