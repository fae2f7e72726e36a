// ctest-labels: s25
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace {

using namespace vaveviv::core;

// The title runs from the first modifier or keyword to the end of the name, without parameters or
// body, and lines count from 1. For "pub fn parse(s: &str) -> i32" on the fourth line that is
// "parse", "pub fn parse" and 4.
struct Expected {
    std::string name;
    std::string title;
    int line;
};

struct DeclarationCase {
    const char* name;
    // The extension alone selects the language, in either case, so "LIB.RS" is read as Rust. An
    // unknown extension, none at all, or a dot that is only in a folder name gives an empty list,
    // whatever the source holds.
    std::string path;
    std::string source;
    std::vector<Expected> declarations;

    // The case's name in a failing test's output.
    friend void PrintTo(const DeclarationCase& c, std::ostream* out) { *out << c.name; }
};

class Declarations : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(Declarations, ListsNamesTitlesAndLines) {
    const DeclarationCase& c = GetParam();
    const auto found = CodeOutline::declarations(c.source, c.path);
    // Must stop on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(found.size(), c.declarations.size()) << c.name;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, c.declarations[i].name) << c.name << " #" << i;
        EXPECT_EQ(found[i].title, c.declarations[i].title) << c.name << " #" << i;
        EXPECT_EQ(found[i].line, c.declarations[i].line) << c.name << " #" << i;
        // The range always points at the name itself (ASCII sources: units equal bytes).
        EXPECT_EQ(c.source.substr(found[i].range.location, found[i].range.length),
                  found[i].name)
            << c.name << " #" << i;
    }
}

// Rows list the declarations in text order, nested ones included, and leave out forms that are not
// recognised: "unsafe fn", an impl with generics, a Swift class behind an attribute on the same
// line, and "function*". The language matters as well: "let" and "const" count in the TSX row,
// whereas Swift's "let" and "var" do not. For a Go method the receiver belongs to the title but
// not to the name.
INSTANTIATE_TEST_SUITE_P(
    Languages, Declarations,
    ::testing::Values(
        DeclarationCase{"rustAfterBlankLines",
             "src/lib.rs",
             "use x;\n\n\npub fn parse(s: &str) -> i32 {\n    0\n}\n",
             {{"parse", "pub fn parse", 4}}},
        DeclarationCase{"rustSkipsUnsafeAndGenericImpl",
             "a.rs",
             "unsafe fn raw() {}\nimpl<T> Tr for S<T> {}\npub(crate) fn vis() {}\n"
             "impl S {}\npub const async fn c() {}\nextern \"C\" fn ffi() {}\n",
             {{"vis", "pub(crate) fn vis", 3},
              {"S", "impl S", 4},
              {"c", "pub const async fn c", 5},
              {"ffi", "extern \"C\" fn ffi", 6}}},
        DeclarationCase{"upperCaseExtension", "LIB.RS", "fn main() {}\n", {{"main", "fn main", 1}}},
        DeclarationCase{"swift",
             "App/View.swift",
             "@MainActor class Skipped {}\nextension Outer.Inner {\n"
             "    public static func make() {}\n    var x = 1\n    let y = 2\n"
             "    init() {}\n    typealias T = Int\n}\nfinal class Model {}\n",
             {{"Outer.Inner", "extension Outer.Inner", 2},
              {"make", "public static func make", 3},
              {"Model", "final class Model", 9}}},
        DeclarationCase{"scripts",
             "web/app.TSX",
             "export default function App() {\n  const inner = 1;\n}\nfunction* gen() {}\n"
             "interface Props {}\nlet count = 0\n",
             {{"App", "export default function App", 1},
              {"inner", "const inner", 2},
              {"Props", "interface Props", 5},
              {"count", "let count", 6}}},
        DeclarationCase{"python",
             "tool.py",
             "class Tool:\n    async def run(self):\n        pass\n",
             {{"Tool", "class Tool", 1}, {"run", "async def run", 2}}},
        DeclarationCase{"goMethodWithReceiver",
             "main.go",
             "type Server struct{}\nfunc (s *Server) Run() error {\n",
             {{"Server", "type Server", 1}, {"Run", "func (s *Server) Run", 2}}},
        DeclarationCase{"unknownExtensions", "x.h", "struct A {};\nclass B {};\n", {}},
        DeclarationCase{"noExtension", "Makefile", "fn a() {}\n", {}},
        DeclarationCase{"dotInFolderOnly", "v1.2/lib", "fn a() {}\n", {}}),
    [](const ::testing::TestParamInfo<DeclarationCase>& param) { return std::string(param.param.name); });

TEST(DeclarationList, KeepsTheFirstHundredInTextOrder) {
    std::string source;
    for (int i = 0; i < 150; ++i) source += "fn f" + std::to_string(i) + "() {}\n";
    const auto found = CodeOutline::declarations(source, "many.rs");
    // The source has 150 declarations, so this shows that the list is cut and not merely short.
    ASSERT_EQ(found.size(), CodeOutline::kMaxDeclarations);
    EXPECT_EQ(found.front().name, "f0");
    EXPECT_EQ(found.back().name, "f99");
    EXPECT_EQ(found.back().line, 100);
}

TEST(DeclarationList, RangesCountUtf16Units) {
    // "é" is two bytes and one unit, the emoji four bytes and two units.
    const std::string source = "// \xC3\xA9\xF0\x9F\x98\x80\nfn name() {}\n";
    const auto found = CodeOutline::declarations(source, "u.rs");
    ASSERT_EQ(found.size(), 1u);
    // The first line takes 7 units: two slashes, a space, one for the accented letter, two for the
    // emoji and the line end. "fn " adds 3, so the name starts at 10; in bytes it would be 13.
    EXPECT_EQ(found[0].range, (TextRange{10, 4}));
    EXPECT_EQ(found[0].line, 2);
}

TEST(DeclarationJump, SelectsTheWholeDeclarationCutToTheText) {
    const std::string source = "# notes\n\n    async def fetch(url):\n        pass\nclass Box:\n";
    const auto found = CodeOutline::declarations(source, "a.py");
    ASSERT_EQ(found.size(), 2u);
    // Widening byte by byte is correct just because this source is ASCII. It also lets the lambda
    // below cut the source with offsets that were counted in the UTF-16 text.
    const std::u16string text(source.begin(), source.end());
    const auto span = [&](const TextRange& r) { return source.substr(r.location, r.length); };
    // From the keyword (indent skipped, blank lines above it left out) to the end of the name.
    EXPECT_EQ(span(CodeOutline::jumpSelection(found[0], text)), "async def fetch");
    EXPECT_EQ(span(CodeOutline::jumpSelection(found[1], text)), "class Box");

    struct Case {
        const char* name;
        TextRange range;
        std::size_t textLength;
        TextRange expected;
    };
    // The text changed since the outline was made: the selection never leaves it.
    const Case cases[] = {
        {"ends past the text", {6, 10}, 8, {0, 8}},
        {"starts past the text", {20, 3}, 8, {8, 0}},
    };
    for (const auto& c : cases) {
        // Only the range is set, so the selection has to come from it and the text.
        CodeDeclaration d;
        d.range = c.range;
        EXPECT_EQ(CodeOutline::jumpSelection(d, std::u16string(c.textLength, u'x')), c.expected)
            << c.name;
    }
}

// The order of the rows decides when a title holds several keywords: "class func make" is an
// Action because functions are matched before types. Keywords match in either case but as whole
// words, so "CLASS Upper" is a Component while "classy" falls through to Item, as do titles no row
// covers, such as "const inner".
TEST(DeclarationCategory, FirstMatchingRowOfTheTable) {
    const struct {
        const char* title;
        const char* category;
        const char* symbol;
    } cases[] = {
        {"public override func viewDidLoad", "Action", "function"},
        {"pub fn parse", "Action", "function"},
        {"export default function App", "Action", "function"},
        {"async def run", "Action", "function"},
        {"class func make", "Action", "function"},
        {"private final class Model", "Component", "cube"},
        {"struct Point", "Component", "cube"},
        {"actor Cache", "Component", "cube"},
        {"enum Kind", "Component", "cube"},
        {"protocol Drawable", "Contract", "doc.plaintext"},
        {"pub trait Run", "Contract", "doc.plaintext"},
        {"interface Props", "Contract", "doc.plaintext"},
        {"extension Outer.Inner", "Section", "square.stack"},
        {"impl S", "Section", "square.stack"},
        {"mod tests", "Module", "folder"},
        {"type Alias", "Item", "tag"},
        {"const inner", "Item", "tag"},
        {"CLASS Upper", "Component", "cube"},
        {"classy", "Item", "tag"},
    };
    for (const auto& c : cases) {
        CodeDeclaration declaration;
        // Nothing but the title is filled in, so the category and the symbol must both follow from
        // it, without a name, range or line.
        declaration.title = c.title;
        EXPECT_EQ(declaration.friendlyCategory(), c.category) << c.title;
        EXPECT_EQ(declaration.symbolName(), c.symbol) << c.title;
    }
}

} // namespace
