// ctest-labels: s19
// The omnibar's hand-off: when the window opens it, the engine file search behind it, and the
// symbol, checkpoint and line providers.
#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommands.hpp"
#include "navigation/QuickOpenTestSupport.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::checkpointItems;
using vaveviv::core::CodeDeclaration;
using vaveviv::core::Json;
using vaveviv::core::OmnibarCheckpointItem;
using vaveviv::core::OmnibarMode;
using vaveviv::core::OmnibarSymbol;
using vaveviv::core::QuickOpenServices;
using vaveviv::core::symbolItems;
using vaveviv::core::symbolSelection;
using vaveviv::core::SymbolSelection;
using vaveviv::core::textLines;
using vaveviv::core::TextRange;
using vaveviv::core::utf16;
using vaveviv::testing::FakeQuickOpen;
using vaveviv::testing::WindowHarness;

// Checks what the omnibar receives from its window: the functions that turn text, declarations and
// run records into rows, and the closures handed over in QuickOpenServices. The first tests call
// those functions directly. The hand-off tests install a factory that returns FakeQuickOpen
// objects, open a mode through commands(), then call the stored closures as the omnibar would. A
// scripted client supplies the engine's replies, and FakeHost supplies the inspector's text and
// records the calls made on it in order. File mode needs a connection with file-search-v1 first;
// the other modes open without that capability.
CodeDeclaration declaration(std::string title, std::size_t location, std::size_t length = 1) {
    CodeDeclaration d;
    d.title = std::move(title);
    d.range = {location, length};
    return d;
}

TEST(QuickOpenSymbols, LinesCountFeedsBeforeEachStartWhateverTheOrder) {
    // "a\r\nb\nfunc load\n\nstruct Box": CR LF counts once, as a line break of the line list.
    const auto text = utf16("a\r\nb\nfunc load\n\nstruct Box");
    const std::vector<CodeDeclaration> declarations = {
        declaration("struct Box", 16), // line 5
        declaration("func load", 5), // line 3
        declaration("  public  static func  run ", 0), // line 1
        declaration("Solo", 1000),      // beyond the end: the whole text's count
        declaration("   ", 6),
    };
    const auto symbols = symbolItems(text, declarations);
    // The last word of a title becomes the name and the words before it the kind, with runs of
    // spaces reduced to one. A single word gets the kind "Declaration", and a blank title is kept
    // as it is. The last number is the index in the input list, which is what symbolSelection
    // takes back, so the rows must keep the input order.
    const std::vector<OmnibarSymbol> expected = {
        {"Box", "struct", 5, 0},
        {"load", "func", 3, 1},
        {"run", "public static func", 1, 2},
        {"Solo", "Declaration", 5, 3},
        {"   ", "Declaration", 3, 4},
    };
    EXPECT_EQ(symbols, expected);
    const auto lines = textLines(text);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "func load", "", "struct Box"}));
    // Line numbers start at 1 while the list starts at 0, hence the minus one. This ties both
    // functions together: if textLines and symbolItems broke lines differently, a symbol would
    // lead to the wrong row.
    EXPECT_EQ(lines[static_cast<std::size_t>(symbols[1].line - 1)], "func load");
}

TEST(QuickOpenSymbols, SelectionIgnoresUnknownIndexesAndClampsTheRange) {
    const std::vector<CodeDeclaration> declarations = {declaration("func a", 2, 5),
                                                       declaration("func b", 11, 2),
                                                       declaration("func c", 8, 9)};
    // An index below zero or equal to the count gives the default selection, which differs from
    // the found-but-no-range result expected for index 1 below.
    EXPECT_EQ(symbolSelection(declarations, 10, -1), SymbolSelection{});
    EXPECT_EQ(symbolSelection(declarations, 10, 3), SymbolSelection{});
    EXPECT_EQ(symbolSelection(declarations, 10, 0), (SymbolSelection{true, TextRange{2, 5}}));
    EXPECT_EQ(symbolSelection(declarations, 10, 1), (SymbolSelection{true, std::nullopt}))
        << "a start beyond the end selects nothing";
    // The range 8+9 would end at 17 in a text of length 10, so its length is cut to 10 - 8 = 2 and
    // its start stays.
    EXPECT_EQ(symbolSelection(declarations, 10, 2), (SymbolSelection{true, TextRange{8, 2}}));
}

TEST(QuickOpenLines, EmptyTextHasNoLinesAndATrailingFeedEndsWithAnEmptyLine) {
    EXPECT_TRUE(textLines(u"").empty());
    EXPECT_EQ(textLines(u"one\n"), (std::vector<std::string>{"one", ""}));
    // A carriage return breaks a line only together with the feed after it. The lone one at the
    // end is therefore kept as the content of the second line.
    EXPECT_EQ(textLines(u"\u00e9\r\n\r"), (std::vector<std::string>{"\u00e9", "\r"}));
}

TEST(QuickOpenCheckpoints, NewestFirstEachIdentifierOnceAfterBeforeBefore) {
    // The list runs from oldest to newest, and the rows come from walking it backwards. r3 adds
    // nothing because its checkpointAfter is a number, not a string. r2 gives c2 and then
    // c1-shared; r1 then skips c1-shared, already taken from r2, and adds c0.
    const std::vector<Json> runs = {
        Json{{"id", "r1"}, {"text", "first\nline"}, {"checkpointBefore", "c0"},
             {"checkpointAfter", "c1-shared"}},
        Json{{"id", "r2"}, {"checkpointBefore", "c1-shared"}, {"checkpointAfter", "c2"}},
        Json{{"id", "r3"}, {"text", std::string(70, 'x')}, {"checkpointAfter", 5}},
    };
    // A run without text is titled "Instruction", and a line break inside the text becomes a
    // space. The detail shows the first eight characters of the identifier, so "c1-shared" is
    // shortened to "c1-share".
    const std::vector<OmnibarCheckpointItem> expected = {
        {"c2", "After: Instruction", "Checkpoint c2"},
        {"c1-shared", "Before: Instruction", "Checkpoint c1-share"},
        {"c0", "Before: first line", "Checkpoint c0"},
    };
    auto items = checkpointItems(runs);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], expected[0]);
    EXPECT_EQ(items[1].title, expected[1].title);
    EXPECT_EQ(items[1].detail, "Checkpoint c1-share");
    EXPECT_EQ(items[2], expected[2]);

    // The 70 characters are cut to 60 after the prefix, which does not count towards the limit.
    // The run has no id, so a row does not depend on one.
    const std::vector<Json> long_ = {Json{{"text", std::string(70, 'x')}, {"checkpointAfter", "z"}}};
    EXPECT_EQ(checkpointItems(long_)[0].title, "After: " + std::string(60, 'x'));
}

// Collects the quick-open windows that the commands create, so a test can inspect them even after
// they have been replaced. The factory captures this, so the harness has to stay where it was
// constructed.
struct QuickOpenHarness : WindowHarness {
    std::vector<std::shared_ptr<FakeQuickOpen>> made;
    QuickOpenHarness() {
        model->commands().setQuickOpenFactory(
            [this](const std::string& folder, QuickOpenServices services) {
                auto window = std::make_shared<FakeQuickOpen>();
                // The folder and services are stored before the window is returned, and `made`
                // shares ownership of it. The tests can therefore call the closures later without
                // going through the model.
                window->folder = folder;
                window->services = std::move(services);
                made.push_back(window);
                return window;
            });
    }
};

TEST(QuickOpenWindowHandOff, FileModeNeedsFileSearchOtherModesStillOpen) {
    QuickOpenHarness h;
    h.model->commands().showQuickOpen();
    EXPECT_TRUE(h.made.empty()) << "not ready";
    h.connect({});
    h.model->commands().showQuickOpen();
    EXPECT_TRUE(h.made.empty()) << "no file-search-v1";
    // The connection still lacks file-search-v1 here, so these three openings show that the
    // capability is asked for by file mode alone. Each one goes through the factory again, which
    // is why three windows are counted.
    h.model->commands().showGoToLine();
    h.model->commands().showGoToSymbol();
    h.model->commands().showCommandPalette();
    ASSERT_EQ(h.made.size(), 3u);
    EXPECT_EQ(h.made[2]->presented, std::vector<OmnibarMode>{OmnibarMode::actions});
    EXPECT_EQ(h.made[0]->dismissals, std::vector<bool>{false}) << "replaced without focus";
    EXPECT_EQ(h.made[2]->folder, "/work/folder");

    h.view.sheet = true;
    for (auto mode : {OmnibarMode::files, OmnibarMode::line, OmnibarMode::symbols,
                      OmnibarMode::actions})
        h.model->commands().presentQuickOpen(mode);
    EXPECT_EQ(h.made.size(), 3u) << "a sheet blocks every mode";
}

TEST(QuickOpenWindowHandOff, SearchGoesToTheEngineUnchangedOrAnswersEmpty) {
    QuickOpenHarness h;
    h.connect({"file-search-v1"});
    h.model->commands().showQuickOpen();
    ASSERT_EQ(h.made.size(), 1u);
    auto& services = h.made[0]->services;
    std::vector<vaveviv::core::RequestResult> answers;
    services.search("main", true, [&](vaveviv::core::RequestResult r) { answers.push_back(r); });
    // Filters the sent requests by method, since other traffic may share the client. It reads the
    // list afresh on each call, so later counts include earlier searches.
    const auto searches = [&] {
        std::vector<Json> params;
        for (const auto& s : h.client->sent)
            if (s.method == "files.search") params.push_back(s.params);
        return params;
    };
    ASSERT_EQ(searches().size(), 1u);
    EXPECT_EQ(searches()[0], (Json{{"query", "main"}, {"refresh", true}}));
    // The additional "extra" key shows that the reply is passed on whole instead of being rebuilt
    // from known fields.
    const Json reply = {{"entries", Json::array({{{"path", "src/main.cpp"}}})},
                        {"matched", 1}, {"more", false}, {"scanLimited", false},
                        {"scope", "workspace"}, {"extra", 7}};
    h.client->reply("files.search", reply);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(*answers[0], reply);

    services.search("x", false, [&](vaveviv::core::RequestResult r) { answers.push_back(r); });
    h.client->replyFailure("files.search", "Discovery is busy.");
    ASSERT_EQ(answers.size(), 2u);
    // A failed request still answers its callback, with a result that holds no value. The omnibar
    // can tell this from an empty list of matches.
    EXPECT_FALSE(answers[1].has_value());

    h.view.sheet = true; // the window cannot search now
    services.search("y", false, [&](vaveviv::core::RequestResult r) { answers.push_back(r); });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(*answers[2], (Json{{"entries", Json::array()}, {"matched", 0}, {"more", false},
                                 {"scanLimited", false}, {"scope", "workspace"}}));
    // Three searches were asked for but two requests went out: the one made under the sheet was
    // answered on the spot, without the engine.
    EXPECT_EQ(searches().size(), 2u);
}

// The screen side of the inspector as the omnibar's providers read it.
struct FakeHost final : vaveviv::core::WorkspaceActionHost {
    // Tests change these two fields after the omnibar has opened, to see whether its providers
    // read them again.
    std::u16string text;
    std::vector<CodeDeclaration> decls;
    std::vector<std::string> calls;
    std::u16string inspectorText() const override { return text; }
    std::vector<CodeDeclaration> declarations() const override { return decls; }
    void openInspectorInCentre() override { calls.push_back("centre"); }
    void selectInspectorText(const TextRange& r) override {
        calls.push_back("select " + std::to_string(r.location) + "+" + std::to_string(r.length));
    }
    void goToLine(std::int64_t line, std::int64_t column) override {
        calls.push_back("line " + std::to_string(line) + ":" + std::to_string(column));
    }
};

TEST(QuickOpenWindowHandOff, ProvidersAndSelectionsFollowTheInspectorOfTheMoment) {
    QuickOpenHarness h;
    FakeHost host;
    // The commands keep using this address after the call, so the host must outlive its
    // registration.
    h.model->commands().setActionHost(&host);
    h.connect({"file-search-v1"});
    h.model->transcript().mutableRuns() = {
        Json{{"id", "r"}, {"text", "t"}, {"checkpointAfter", "cp-after-1"}}};
    h.model->commands().showGoToSymbol();
    ASSERT_EQ(h.made.size(), 1u);
    auto& services = h.made[0]->services;
    EXPECT_TRUE(services.lines().empty()) << "an empty inspector gives no lines";
    EXPECT_TRUE(services.symbols().empty());
    host.text = u"x\nfunc go";
    host.decls = {declaration("func go", 7, 2)};
    EXPECT_EQ(services.lines(), (std::vector<std::string>{"x", "func go"}));
    EXPECT_EQ(services.symbols(), (std::vector<OmnibarSymbol>{{"go", "func", 2, 0}}));
    EXPECT_EQ(services.checkpoints().size(), 1u);
    EXPECT_FALSE(services.actions.empty());

    // With one declaration, index 5 is unknown: the inspector is not even moved to the centre.
    services.onSelectSymbol(5);
    EXPECT_TRUE(host.calls.empty());
    services.onSelectSymbol(0);
    services.onSelectLine(3, 2);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"centre", "select 7+2", "line 3:2"}));
    EXPECT_GE(h.navigation.count("adapt"), 1);
    // `host` is declared after `h` and so is destroyed first. Clearing the pointer here keeps the
    // model from holding a dead host while the harness is torn down.
    h.model->commands().setActionHost(nullptr);
}

TEST(QuickOpenWindowHandOff, ClosuresAnswerEmptyOnceTheWindowIsGone) {
    // Declared outside the inner block so that the copied closures outlive the harness, its model
    // and its window.
    QuickOpenServices services;
    {
        QuickOpenHarness h;
        h.model->commands().showGoToLine();
        ASSERT_EQ(h.made.size(), 1u);
        services = h.made[0]->services;
    }
    std::vector<vaveviv::core::RequestResult> answers;
    services.search("q", false, [&](vaveviv::core::RequestResult r) { answers.push_back(r); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers[0])["scope"], "workspace");
    EXPECT_TRUE(services.lines().empty());
    EXPECT_TRUE(services.symbols().empty());
    EXPECT_TRUE(services.checkpoints().empty());
    // These closures return nothing, so the check is that calling them after the window is gone
    // has no effect that ends the test.
    services.onSelectSymbol(0);
    services.onSelectCheckpoint("c");
    services.open("a.txt");
}

} // namespace
