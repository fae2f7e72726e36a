// ctest-labels: s25
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tutor/CodePedagogy.hpp"

namespace {

using namespace vaveviv::core;

// Sets just the fields these tests depend on and leaves the others at their defaults. Lines count
// from 1, as in an editor, and need not match any real source text.
CodeDeclaration namedDeclaration(std::string title, std::string name, int line) {
    CodeDeclaration d;
    d.title = std::move(title);
    d.name = std::move(name);
    d.line = line;
    return d;
}

const char* const kUi = "Interface (UI) File";
const char* const kDomain = "Core Rules (Domain) File";
const char* const kSource = "Source File";

// The interface zone is tried before the others, so a path under `ui` beats a domain tag, while
// the same tag decides for a path that says nothing. The tag must stand near the start of the
// file, since one behind 400 characters is not seen, and it is case-sensitive. Anything left over
// is a plain source file.
TEST(FileOverview, ZoneFromHeaderTagOrPath) {
    const std::string late = std::string(400, 'x') + "[LAYER: CORE]";
    const struct {
        std::string source;
        std::string path;
        const char* zone;
    } cases[] = {
        {"// [LAYER: DOMAIN]\n", "src/ui/a.rs", kUi},
        {"// [LAYER: DOMAIN]\n", "src/a.rs", kDomain},
        {"", "Sources/Views/A.swift", kUi},
        {"", "Preview/a.swift", kUi},
        {"", "src/domain/model.rs", kDomain},
        {"", "src/infrastructure/git.rs", "Adapter (Infrastructure) File"},
        {"", "src/core/loop.rs", "Coordinator (Core) File"},
        {"", "lib/utils/x.ts", "Helper (Plumbing) File"},
        {"// [LAYER: PLUMBING]", "x.rs", "Helper (Plumbing) File"},
        {late, "src/a.rs", kSource},
        {"// [layer: ui]", "src/a.rs", kSource},
        {"", "core/x.rs", kSource}, // "/core/" needs the leading slash
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePedagogy::fileOverview(c.source, c.path, {}).zoneTitle, c.zone) << c.path;

    const auto ui = CodePedagogy::fileOverview("", "a/ui/b", {});
    EXPECT_EQ(ui.zoneSummary, "Draws screens, buttons, and visual layout, and translates your "
                              "clicks or keystrokes into app actions.");
    EXPECT_EQ(CodePedagogy::fileOverview("", "x", {}).zoneSummary,
              "Defines building blocks and actions that power this part of the project.");
    EXPECT_EQ(CodePedagogy::fileOverview("", "a/domain/b", {}).zoneSummary,
              "Defines the pure rules, data shapes, and contracts of the app\u2014no disk, "
              "network, or UI code.");
}

// The tip depends on which categories are present and not on their order: the first list has its
// component between the other two and still gets the tip that starts with components. That tip
// needs both a component and an action; actions without a component get the top-to-bottom tip.
TEST(FileOverview, ReadingTipFromCategories) {
    const auto action = namedDeclaration("fn run", "run", 1);
    const auto component = namedDeclaration("struct S", "S", 2);
    const auto item = namedDeclaration("type T", "T", 3);
    EXPECT_EQ(CodePedagogy::fileOverview("", "a.rs", {item, component, action}).readingOrderTip,
              "Start with Components first to see what data exists, then read Actions to see "
              "what changes it.");
    EXPECT_EQ(CodePedagogy::fileOverview("", "a.rs", {action, item}).readingOrderTip,
              "Read Actions from top to bottom\u2014earlier actions are usually the main entry "
              "points.");
    // Neither list has an action, so a component alone is not enough for the first tip and both
    // get the general one.
    for (const auto& only : {std::vector<CodeDeclaration>{}, std::vector{component, item}})
        EXPECT_EQ(CodePedagogy::fileOverview("", "a.rs", only).readingOrderTip,
                  "Scan the items on the left to see the high-level shape of this file.");
}

TEST(DocComment, WalksUpwardOverCommentLines) {
    const struct {
        std::vector<std::string_view> lines;
        // Zero-based position of the declaration in `lines`, unlike the declaration's own line,
        // which counts from 1; the walk starts on the line above it.
        int index;
        std::optional<std::string> comment;
    } cases[] = {
        {{"fn a() {}"}, 0, std::nullopt},
        {{"/// about", "", "fn a() {}"}, 2, std::nullopt},
        {{"/// one", "/// two", "/// three", "/// four", "/// five", "fn a()"},
         5,
         "two three four five"},
        {{"  ///   spaced  ", "\t// plain", "# hash", "fn a()"}, 3, "spaced plain hash"},
        {{"///", "/// text", "fn a()"}, 2, "text"},
        {{"///", "fn a()"}, 1, std::nullopt},
        {{"// [LAYER: UI]", "/// doc", "fn a()"}, 2, "doc"},
        {{"/// [LAYER: UI]", "fn a()"}, 1, "[LAYER: UI]"},
        {{"# [LAYER: UI]", "fn a()"}, 1, std::nullopt},
        {{"#[derive(Debug)]", "struct S;"}, 1, std::nullopt},
        {{"/** block */", "fn a()"}, 1, std::nullopt},
        {{"#no space", "fn a()"}, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePedagogy::extractDocComment(c.index, c.lines), c.comment)
            << (c.lines.empty() ? "" : c.lines.front());
}

// The parse is textual and does not balance brackets: inputs run from the first `(` to the first
// `)`, so the tuple in `x: (i32, i32)` loses its closing bracket. Without a closing bracket
// neither part is read. Output needs an arrow, hence none for `: number`.
TEST(SignatureIO, InputsAndOutputFromTheLine) {
    const std::string longParameters(130, 'p');
    const struct {
        std::string line;
        std::optional<std::string> inputs;
        std::optional<std::string> output;
    } cases[] = {
        {"func run() {", "None (takes no parameters)", std::nullopt},
        {"func add(a: Int) -> Int {", "a: Int", "Int"},
        {"struct Point {", std::nullopt, std::nullopt},
        {"fn f(x: (i32, i32)) -> i32", "x: (i32, i32", "i32"},
        {"fn f(a) ->{  Vec<u8> {", "a", "Vec<u8>"},
        {"fn f(a) ->  {  Vec<u8> {", "a", std::nullopt},
        {"fn f(a) -> {", "a", std::nullopt},
        {"function f(a): number {", "a", std::nullopt},
        {"fn f(a -> b", std::nullopt, std::nullopt},
        {"fn f(" + longParameters + ")", std::string(110, 'p'), std::nullopt},
        {"fn f() -> " + std::string(90, 'T'), "None (takes no parameters)", std::string(80, 'T')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePedagogy::parseSignatureIO(c.line), (SignatureIO{c.inputs, c.output}))
            << c.line;
}

// For components the end of the name decides, for every other category in the table its beginning.
// So `SettingsWindow` as a component is a window, while `Window` as an action falls through to the
// general sentence.
TEST(InferPurpose, SuffixesForComponentsPrefixesForOthers) {
    const struct {
        const char* name;
        const char* category;
        std::string purpose;
    } cases[] = {
        {"SettingsWindow", "Component",
         "Manages a macOS window or dialog sheet that the user interacts with."},
        {"RowCell", "Component", "Draws a visual piece of the interface on screen."},
        {"DraftStore", "Component", "Stores and retrieves saved state or lookup data."},
        {"GitRunner", "Component", "Coordinates background work or external tools/services."},
        {"RetryPolicy", "Component", "Holds structured settings or live state for a feature."},
        {"Point", "Component", "Defines the data structure and responsibilities for Point."},
        {"", "Component", "Defines the data structure and responsibilities for this item."},
        {"ViewModel", "Component",
         "Defines the data structure and responsibilities for ViewModel."},
        {"loadFile", "Action", "Reads, looks up, or loads data needed by the app."},
        {"persistAll", "Action", "Saves changes so they are not lost."},
        {"showPanel", "Item", "Updates what is displayed or active on screen."},
        {"makeThing", "Section", "Transforms raw input into structured data or formatted output."},
        {"online", "Action", "Responds to a user click, shortcut, or navigation event."},
        {"isReady", "Action", "Checks a condition or safety rule before proceeding."},
        {"canvasSize", "Action", "Checks a condition or safety rule before proceeding."},
        {"island", "Action", "Checks a condition or safety rule before proceeding."},
        {"testParse", "Action",
         "Automated test that verifies a specific behavior works correctly."},
        {"compute", "Action", "Performs the 'compute' operation within this file."},
        {"Window", "Action", "Performs the 'Window' operation within this file."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePedagogy::inferPurpose(c.name, c.category), c.purpose) << c.name;
}

// Category names are compared exactly. Lower-case `component` therefore gets the general bookmark
// text, just as a category without a text of its own gets the general concept.
TEST(CategoryTexts, AnalogyAndConcept) {
    EXPECT_EQ(CodePedagogy::analogy("Component"),
              "Think of it like a blueprint for a toy-brick model \u2014 it defines a reusable "
              "shape and its pieces.");
    EXPECT_EQ(CodePedagogy::analogy("Action"), "Think of it like a recipe step \u2014 a named "
                                               "task the app can run whenever needed.");
    EXPECT_EQ(CodePedagogy::analogy("Module"), "Think of it like a labeled drawer \u2014 keeps "
                                               "related code neatly organized together.");
    EXPECT_EQ(CodePedagogy::analogy("component"),
              "Think of it like a labeled bookmark the rest of the file can refer back to.");
    EXPECT_EQ(CodePedagogy::conceptExplanation("Contract"),
              "A Contract (protocol, trait, or interface) lists required abilities without "
              "dictating how each component implements them.");
    EXPECT_EQ(CodePedagogy::conceptExplanation("Item"),
              "A named definition declared in this file that other parts of the code can "
              "reference.");
}

// The file of the lesson example: `parse` on line 1, `Token` on line 5.
const std::string kLib =
    "pub fn parse(s: &str) -> i32 {\n    s.len() as i32\n}\n\npub struct Token;";
const std::string kLibDiff = "diff --git a/src/lib.rs b/src/lib.rs\n"
                             "--- a/src/lib.rs\n"
                             "+++ b/src/lib.rs\n"
                             "@@ -1,3 +1,3 @@\n"
                             " pub fn parse(s: &str) -> i32 {\n"
                             "-    s.len() as i32\n"
                             "+    s.len() as i32 + 0\n"
                             " }\n";

TEST(Lesson, ParseExampleCarriesItsChange) {
    const auto declarations = CodeOutline::declarations(kLib, "src/lib.rs");
    ASSERT_EQ(declarations.size(), 2u);
    const auto parse = CodePedagogy::lesson(declarations[0], kLib, kLibDiff, declarations);
    EXPECT_EQ(parse.category, "Action");
    EXPECT_EQ(parse.inferredPurpose,
              "Transforms raw input into structured data or formatted output.");
    EXPECT_EQ(parse.docComment, std::nullopt);
    EXPECT_EQ(parse.inputsSummary, "s: &str");
    EXPECT_EQ(parse.outputSummary, "i32");
    // The name occurs once in the file, and that one occurrence is the declaration, which is not
    // counted.
    EXPECT_EQ(parse.referenceCount, 0);
    EXPECT_EQ(parse.contextNotes,
              (std::vector<std::string>{
                  "Shared \u2014 other files in the project can call this.",
                  "Entry point or externally triggered (0 other mentions in this file)."}));
    // The snippet is limited by a number of lines and not by the stretch, so `parse` also shows
    // the line of `Token`; the whole example has only five lines.
    EXPECT_EQ(parse.snippet, kLib);
    ASSERT_TRUE(parse.changeAnalysis);
    const auto& change = *parse.changeAnalysis;
    EXPECT_EQ(change.addedCount, 1);
    EXPECT_EQ(change.removedCount, 1);
    // The context line before the first change is left out, although it is the signature itself;
    // the closing brace after the change is kept.
    EXPECT_EQ(change.diffHunk, "@@ -1,3 +1,3 @@\n-    s.len() as i32\n+    s.len() as i32 + 0\n }");
    EXPECT_EQ(change.viabilitySignals,
              (std::vector<std::string>{
                  "Localized footprint: +1 added, -1 removed inside lines 1\u20134.",
                  "Low blast radius: entry point or externally triggered (0 internal callers "
                  "in this file)."}));
    EXPECT_EQ(change.passIntent,
              "Targeted Refinement Pass \u2014 updates existing behavior in place (+1 / -1 "
              "lines) while preserving the surrounding structure.");
    EXPECT_EQ(change.mentorTakeaway,
              "Mentor tip: Read the `-` lines first to see the old assumption, then read the "
              "`+` lines to see what invariant the new code enforces. Ask yourself what input "
              "would have broken the old version.");

    const auto token = CodePedagogy::lesson(declarations[1], kLib, kLibDiff, declarations);
    EXPECT_EQ(token.category, "Component");
    EXPECT_EQ(token.snippet, "pub struct Token;");
    EXPECT_FALSE(token.changeAnalysis);
    EXPECT_EQ(CodePedagogy::changedSymbolNames(kLibDiff, declarations, 5),
              (std::set<std::string>{"parse"}));
}

// The count is every whole-word match less one for the declaration. `run` matches three times, as
// `rerun` and `run_x` are other words, which leaves 2.
TEST(Lesson, ReferenceCountsWholeWordsOfEscapedNames) {
    const std::string source = "fn run() {}\nrun(); rerun(); run_x(); run();\n"
                               "extension Outer.Inner {}\nOuterXInner; Outer.Inner;\n"
                               "fn x() {}\nx; x;";
    const std::vector<CodeDeclaration> declarations{
        namedDeclaration("fn run", "run", 1),
        namedDeclaration("extension Outer.Inner", "Outer.Inner", 3),
        namedDeclaration("fn x", "x", 5)};
    const auto run = CodePedagogy::lesson(declarations[0], source, "", declarations);
    EXPECT_EQ(run.referenceCount, 2);
    EXPECT_EQ(run.contextNotes.back(), "Referenced 2 other times in this file.");
    EXPECT_FALSE(run.changeAnalysis);
    // The dot is escaped, so it matches only itself.
    const auto nested = CodePedagogy::lesson(declarations[1], source, "", declarations);
    // Were the dot a wildcard, `OuterXInner` would match as well and the count would be 2.
    EXPECT_EQ(nested.referenceCount, 1);
    const auto x = CodePedagogy::lesson(declarations[2], source, "", declarations);
    // The source has two more mentions of `x`, yet the result is 0: a one-letter name is not
    // counted, since it would match far too much unrelated text.
    EXPECT_EQ(x.referenceCount, 0);
    EXPECT_EQ(x.contextNotes.back(),
              "Entry point or externally triggered (0 other mentions in this file).");
}

// The notes come in a fixed order: visibility, override, async, user interface link, references.
// Visibility and references appear in every row, the others only when the title holds their
// keyword.
TEST(Lesson, ContextNotesInOrder) {
    const struct {
        const char* title;
        int mentions; // whole-word mentions of "name" besides the declaration
        std::vector<std::string> notes;
    } cases[] = {
        {"public override func viewDidLoad", 0,
         {"Shared \u2014 other files in the project can call this.",
          "Customizes default system or parent-class behavior.",
          "Entry point or externally triggered (0 other mentions in this file)."}},
        {"@objc private async func name", 1,
         {"Internal helper \u2014 only used inside this file.",
          "Runs asynchronously so the interface stays responsive.",
          "Connected directly to a UI button, menu item, or shortcut.",
          "Referenced 1 other time in this file."}},
        {"fn name", 3,
         {"Module-internal \u2014 usable by sibling files in this target.",
          "Referenced 3 other times in this file."}},
    };
    for (const auto& c : cases) {
        std::string source = std::string(c.title) + "()\n";
        // Each added line is one whole-word mention, so the second row has two matches and one
        // reference and needs the singular `time`, while the third has four matches and needs the
        // plural.
        for (int i = 0; i < c.mentions; ++i) source += "name\n";
        const auto d = namedDeclaration(c.title, "name", 1);
        EXPECT_EQ(CodePedagogy::lesson(d, source, "", {d}).contextNotes, c.notes) << c.title;
    }
}

TEST(Lesson, DocCommentSnippetAndClampedLine) {
    const std::string source = "/// Adds.\n/// Twice.\nfn add(a: u8) -> u8 {\n1\n2\n3\n4\n5\n6\n";
    const auto d = namedDeclaration("fn add", "add", 3);
    const auto lesson = CodePedagogy::lesson(d, source, "", {d});
    EXPECT_EQ(lesson.docComment, "Adds. Twice.");
    // The snippet holds the declaration's line and the five after it; the line with `6` is the
    // first to be left out.
    EXPECT_EQ(lesson.snippet, "fn add(a: u8) -> u8 {\n1\n2\n3\n4\n5");
    const auto beyond = CodePedagogy::lesson(namedDeclaration("fn z", "z", 99), "a\nb", "", {});
    EXPECT_EQ(beyond.snippet, "b");
    const auto empty = CodePedagogy::lesson(namedDeclaration("fn z", "z", 1), "", "", {});
    EXPECT_EQ(empty.snippet, "");
    EXPECT_EQ(empty.inputsSummary, std::nullopt);
}

// A file whose declarations start on lines 1, 10 and 20 and has 30 lines.
const std::vector<CodeDeclaration> kThree{namedDeclaration("fn a", "a", 1),
                                          namedDeclaration("fn b", "b", 10),
                                          namedDeclaration("fn c", "c", 20)};

// With these declarations and 30 lines the stretches are 1 to 9, 10 to 19 and 20 to 30. A change
// is placed by its line on the new side of the diff.
TEST(ChangeAnalysis, StretchesAndCounts) {
    const struct {
        const char* name;
        std::string diff;
        std::size_t declaration;
        std::optional<std::pair<int, int>> counts; // added, removed
        std::string footprint;
    } cases[] = {
        {"emptyDiff", "", 0, std::nullopt, ""},
        {"changeOutside", "@@ -12 +12 @@\n-x\n+y\n", 0, std::nullopt, ""},
        {"lineBeforeNextDeclarationCounts", "@@ -9 +9 @@\n-x\n+y\n", 0, std::pair{1, 1},
         "Localized footprint: +1 added, -1 removed inside lines 1\u20139."},
        {"removedRunAtOnePosition", "@@ -10,3 +10,0 @@\n-a\n-b\n-c\n", 1, std::pair{0, 3},
         "Localized footprint: +0 added, -3 removed inside lines 10\u201319."},
        {"lastStretchEndsAtLineCount", "@@ -30 +30 @@\n+z\n", 2, std::pair{1, 0},
         "Localized footprint: +1 added, -0 removed inside lines 20\u201330."},
        {"headerWithoutNumberStartsAtOne", "@@ -x +y @@\n+z\n", 0, std::pair{1, 0},
         "Localized footprint: +1 added, -0 removed inside lines 1\u20139."},
        {"contextMovesTheCounter", "@@ -8,4 +8,4 @@\n ctx\n ctx\n+in b\n", 1, std::pair{1, 0},
         "Localized footprint: +1 added, -0 removed inside lines 10\u201319."},
        {"fileHeadersOutsideHunksIgnored",
         "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -2 +2 @@\n+q\ndiff --git a/y b/y\n+r\n", 0,
         std::pair{1, 0}, "Localized footprint: +1 added, -0 removed inside lines 1\u20139."},
    };
    for (const auto& c : cases) {
        // The last argument is the reference count, which plays no part in what is compared here.
        const auto analysis =
            CodePedagogy::analyzeSymbolChange(kThree[c.declaration], kThree, 30, c.diff, 0);
        // Stops before the optional is read when it and the table disagree; the rows that expect
        // nothing then leave through the `continue`.
        ASSERT_EQ(analysis.has_value(), c.counts.has_value()) << c.name;
        if (!analysis) continue;
        EXPECT_EQ(analysis->addedCount, c.counts->first) << c.name;
        EXPECT_EQ(analysis->removedCount, c.counts->second) << c.name;
        EXPECT_EQ(analysis->viabilitySignals.front(), c.footprint) << c.name;
    }
}

TEST(ChangeAnalysis, SameLineDeclarationsShareAStretch) {
    const std::vector<CodeDeclaration> pair{namedDeclaration("fn a", "a", 5),
                                            namedDeclaration("fn b", "b", 5),
                                            namedDeclaration("fn c", "c", 8)};
    const std::string diff = "@@ -7 +7 @@\n+x\n";
    EXPECT_EQ(CodePedagogy::changedSymbolNames(diff, pair, 10),
              (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(CodePedagogy::changedSymbolNames("", pair, 10).empty());
    EXPECT_TRUE(CodePedagogy::changedSymbolNames(diff, {}, 10).empty());
    // Display names fall back to the title and are listed once.
    const std::vector<CodeDeclaration> unnamed{namedDeclaration("impl X", "", 1),
                                               namedDeclaration("impl X", "", 1)};
    EXPECT_EQ(CodePedagogy::changedSymbolNames("@@ -1 +1 @@\n+x\n", unnamed, 3),
              (std::set<std::string>{"impl X"}));
}

// The hunk opens with two context lines that must not be collected, because the first change
// inside the declaration comes after them. The later addition comes after far more context than
// the hunk keeps.
TEST(ChangeAnalysis, CollectsContextOnlyAfterTheFirstInsideChange) {
    std::string diff = "@@ -1,30 +1,30 @@\n ctx1\n ctx2\n-old\n+new\n";
    for (int i = 0; i < 20; ++i) diff += " after" + std::to_string(i) + "\n";
    diff += "+late\n";
    const auto d = namedDeclaration("fn a", "a", 1);
    const auto analysis = CodePedagogy::analyzeSymbolChange(d, {d}, 40, diff, 0);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis->addedCount, 2);
    // Header and both changes, context until 16 lines are held, then the later change:
    // changed lines are always collected.
    std::string expected = "@@ -1,30 +1,30 @@\n-old\n+new";
    // Header, removed and added line make 3, so 13 context lines, `after0` to `after12`, fill the
    // 16. The other seven are dropped, and the late change becomes the seventeenth line.
    for (int i = 0; i < 13; ++i) expected += "\n after" + std::to_string(i);
    expected += "\n+late";
    EXPECT_EQ(analysis->diffHunk, expected);
}

TEST(ChangeAnalysis, PassIntentAndSignals) {
    const auto d = namedDeclaration("fn a", "a", 1);
    // The result is read without a check, so each body passed in must hold at least one added or
    // removed line; without one the analysis would be absent.
    const auto analyze = [&](const std::string& body, int references) {
        return *CodePedagogy::analyzeSymbolChange(d, {d}, 50, "@@ -1 +1 @@\n" + body,
                                                  references);
    };
    // Keywords decide first, and hardening comes before concurrency: the second row removes a
    // `lock()` line and still counts as hardening. The words are looked for in plain text, so
    // prose such as `a block of code` is enough. With no keyword the kinds of changed lines
    // decide: both added and removed make a refinement, added lines alone a new capability.
    const struct {
        std::string body;
        std::string intentStart;
    } intents[] = {
        {"+  guard let x else { return }\n", "Defensive Hardening Pass"},
        {"+  let v = x.unwrap_or(0)\n-  lock()\n", "Defensive Hardening Pass"},
        {"+  a block of code\n", "Responsiveness & Concurrency Pass"},
        {"+  runs asynchronously\n", "Responsiveness & Concurrency Pass"},
        {"+  timer.invalidate()\n", "Lifecycle Hygiene Pass"},
        {"+  view.isHidden = true\n", "Interface & Ergonomics Pass"},
        {"-  old\n+  new\n+  more\n", "Targeted Refinement Pass \u2014 updates existing "
                                      "behavior in place (+2 / -1 lines)"},
        {"+  fresh\n", "Additive Capability Pass"},
    };
    // Compares only the start, as the rest of the sentence is fixed text or repeats the counts.
    for (const auto& c : intents)
        EXPECT_TRUE(analyze(c.body, 0).passIntent.starts_with(c.intentStart)) << c.body;

    // The footprint and the blast radius come first, then one signal for each pattern found in the
    // changed lines: here a guard that returns, and a weak capture.
    const auto signals = analyze("+ guard x else { return }\n+ { [weak self] in }\n", 3);
    EXPECT_EQ(signals.viabilitySignals,
              (std::vector<std::string>{
                  "Localized footprint: +2 added, -0 removed inside lines 1\u201350.",
                  "Contained blast radius: referenced 3\u00D7 in this file \u2014 "
                  "straightforward to trace all callers.",
                  "Early-exit safety: returns cleanly before mutating state if preconditions "
                  "aren't met.",
                  "Memory-safe closure: uses `[weak self]` to avoid retain cycles."}));
    // Three references are still called contained; with the fourth the wording turns to a hub. The
    // text is at index 1 because the footprint comes before it.
    EXPECT_EQ(analyze("+x\n", 4).viabilitySignals[1],
              "High-leverage hub: referenced 4\u00D7 in this file \u2014 keeping its signature "
              "stable preserves all callers.");
}

} // namespace
