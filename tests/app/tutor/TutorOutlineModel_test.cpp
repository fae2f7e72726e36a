// ctest-labels: s25
// The tutor's outline: filtering by category and query, the selection and step buttons, the
// banner and detail texts with their empty states, snippets, reference notes and the diff's
// effect on the tabs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/tutor/TutorOutlineModel.hpp"

namespace {

using namespace vaveviv::core;

// No category is passed in, so it has to follow from the wording of the title: "fn" gives an
// Action and "struct" a Component. A title without such a word would change which tabs list the
// declaration.
CodeDeclaration outlineDeclaration(std::string title, std::string name, int line) {
    CodeDeclaration d;
    d.title = std::move(title);
    d.name = std::move(name);
    d.line = line;
    return d;
}

// Reduces the visible rows to their line numbers, in order, so one comparison checks both which
// rows passed the filter and how they are sorted.
std::vector<int> outlineLines(const TutorOutlineModel& model) {
    std::vector<int> out;
    for (const auto& d : model.filtered()) out.push_back(d.line);
    return out;
}

// Twenty numbered lines, so every declaration's line exists.
std::string numberedLines(int count) {
    // The last line gets no newline, so a count of 20 gives exactly 20 lines and not an empty one
    // after them. The clamping checks depend on that.
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line" + std::to_string(i) + (i < count ? "\n" : "");
    return text;
}

// A small Rust file with one declaration of every category.
const std::vector<CodeDeclaration> kMixed = {
    outlineDeclaration("mod tools", "tools", 1),         outlineDeclaration("pub fn parse", "parse", 2),
    outlineDeclaration("pub struct Token", "Token", 5),  outlineDeclaration("trait Show", "Show", 6),
    outlineDeclaration("impl Show for Token", "", 7),    outlineDeclaration("static LIMIT", "LIMIT", 8),
};

TEST(TutorOutline, FileWithoutDeclarationsShowsTheFileAndDisablesEverything) {
    // With nothing to select, the detail pane describes the file itself: its name is the title and
    // the jump button loses its line number.
    TutorOutlineModel model("notes.txt", "docs/notes.txt", "just prose\n", {});
    EXPECT_EQ(model.stepCounter(), "0 of 0");
    EXPECT_FALSE(model.previousEnabled());
    EXPECT_FALSE(model.nextEnabled());
    const auto detail = model.detail();
    EXPECT_EQ(detail.title, "notes.txt");
    // The expected text comes from the model's own overview, so this pins where the text is taken
    // from and not its wording.
    EXPECT_EQ(detail.analogy, model.overview().zoneSummary);
    EXPECT_EQ(detail.categoryBadge, "SOURCE FILE");
    EXPECT_FALSE(detail.jumpEnabled);
    EXPECT_EQ(detail.jumpTitle, "Jump to Code");
    EXPECT_FALSE(detail.mentorVisible);
    EXPECT_EQ(detail.snippet, "");
    EXPECT_EQ(model.windowTitle(), "Code Tutor \u2014 notes.txt");
    EXPECT_EQ(model.bannerHeading(), "Architecture & File Map \u00B7 notes.txt");
    EXPECT_EQ(model.bannerRoleText(),
              model.overview().zoneSummary + " " + model.overview().readingOrderTip);
}

TEST(TutorOutline, EmptyStatesOfTheFilterAndTheChangedTab) {
    TutorOutlineModel model("lib.rs", "src/lib.rs", numberedLines(10), kMixed);
    // A filter without matches differs from a file without declarations: the title becomes a
    // message instead of the file name, although the badge is the same.
    model.setQuery("zzz");
    auto detail = model.detail();
    EXPECT_EQ(detail.title, "Nothing matches your filter");
    EXPECT_EQ(detail.categoryBadge, "SOURCE FILE");
    EXPECT_EQ(model.stepCounter(), "0 of 0");

    // The query is cleared first so that the empty list below can only come from the missing diff.
    // The Changed tab then has its own badge and title.
    model.setQuery("");
    model.selectCategorySegment(kTutorChangedSegment);
    EXPECT_EQ(model.selectedCategory(), "Changed");
    detail = model.detail();
    EXPECT_EQ(detail.categoryBadge, "NO CHANGED SYMBOLS");
    EXPECT_EQ(detail.title, "No uncommitted changes in symbols");
    EXPECT_EQ(detail.analogy, "Switch to 'All' to explore every component and action in this "
                              "file, or pick another recently changed file above.");
    EXPECT_FALSE(detail.jumpEnabled);
}

TEST(TutorOutline, QueryIsTrimmedLowerCasedAndMatchesLineNumbers) {
    std::vector<CodeDeclaration> items;
    for (int line : {3, 4, 14, 40, 45, 49, 50, 400, 499, 504})
        items.push_back(outlineDeclaration("fn f" + std::to_string(line), "f" + std::to_string(line), line));
    // A row of another category, reached by its name or its title. It must stay out of the
    // "action" results, which match on the category alone.
    items.push_back(outlineDeclaration("struct Holder", "Holder", 600));
    TutorOutlineModel model("a.rs", "a.rs", numberedLines(600), items);
    const struct {
        const char* query;
        std::vector<int> lines;
    } cases[] = {
        {" LINE 4 ", {4, 40, 45, 49, 400, 499}},
        {"action", {3, 4, 14, 40, 45, 49, 50, 400, 499, 504}},
        {"HOLD", {600}},
        {"struct h", {600}},
        {"\n", {3, 4, 14, 40, 45, 49, 50, 400, 499, 504, 600}},
    };
    for (const auto& c : cases) {
        model.setQuery(c.query);
        EXPECT_EQ(outlineLines(model), c.lines) << "query '" << c.query << "'";
    }
}

TEST(TutorOutline, CategoryTabsAndWhereModulesAndItemsAppear) {
    TutorOutlineModel model("lib.rs", "src/lib.rs", numberedLines(10), kMixed);
    const struct {
        int segment;
        const char* key;
        std::vector<int> lines;
    } cases[] = {
        {1, "All", {1, 2, 5, 6, 7, 8}}, {2, "Component", {5}}, {3, "Action", {2}},
        {4, "Section", {7}},            {5, "Contract", {6}},  {9, "All", {1, 2, 5, 6, 7, 8}},
        {-1, "All", {1, 2, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        model.selectCategorySegment(c.segment);
        EXPECT_EQ(model.selectedCategory(), c.key) << c.segment;
        EXPECT_EQ(outlineLines(model), c.lines) << c.segment;
    }
    EXPECT_EQ(kMixed[0].friendlyCategory(), "Module");
    EXPECT_EQ(kMixed[5].friendlyCategory(), "Item");
    // Modules and items are found by a search under "All", and by nothing else.
    model.setQuery("item");
    EXPECT_EQ(outlineLines(model), std::vector<int>{8});
}

TEST(TutorOutline, ACategorySwitchSelectsTheFirstRowEvenWhenTheOldOneStaysListed) {
    TutorOutlineModel model("lib.rs", "src/lib.rs", numberedLines(10),
                            {outlineDeclaration("fn a", "a1", 1), outlineDeclaration("fn b", "b1", 2),
                             outlineDeclaration("struct C", "C1", 3)});
    model.selectRow(1);
    ASSERT_EQ(model.selectedDeclaration()->line, 2);
    model.selectCategorySegment(3); // Actions: rows 1 and 2 both stay
    EXPECT_EQ(model.selectedRow(), 0);
    EXPECT_EQ(model.selectedDeclaration()->line, 1);
}

TEST(TutorOutline, StepButtonsAndCounterAtBothEnds) {
    TutorOutlineModel one("a.rs", "a.rs", numberedLines(3), {outlineDeclaration("fn a", "aa", 1)});
    EXPECT_FALSE(one.previousEnabled());
    EXPECT_FALSE(one.nextEnabled());
    EXPECT_EQ(one.stepCounter(), "Step 1 of 1");

    TutorOutlineModel three("a.rs", "a.rs", numberedLines(3),
                            {outlineDeclaration("fn a", "aa", 1), outlineDeclaration("fn b", "bb", 2),
                             outlineDeclaration("fn c", "cc", 3)});
    // With row -1 nothing is selected and both buttons are off, yet the counter still reads step
    // 1, so it cannot simply be the row plus one.
    const struct {
        int row;
        bool previous;
        bool next;
        const char* counter;
    } cases[] = {{0, false, true, "Step 1 of 3"},
                 {1, true, true, "Step 2 of 3"},
                 {2, true, false, "Step 3 of 3"},
                 {-1, false, false, "Step 1 of 3"}};
    for (const auto& c : cases) {
        three.selectRow(c.row);
        EXPECT_EQ(three.previousEnabled(), c.previous) << c.row;
        EXPECT_EQ(three.nextEnabled(), c.next) << c.row;
        EXPECT_EQ(three.stepCounter(), c.counter) << c.row;
    }
    // From no selection, Next takes the first row and Previous stays on the first.
    three.nextStep();
    // The loop ended on row -1, where nextEnabled() is false. nextStep() moves to row 0 all the
    // same, so the method does not consult the button's state.
    EXPECT_EQ(three.selectedRow(), 0);
    three.previousStep();
    EXPECT_EQ(three.selectedRow(), 0);
    // At the last row Next stays put; it neither wraps to the first row nor runs past the end.
    three.selectRow(2);
    three.nextStep();
    EXPECT_EQ(three.selectedRow(), 2);
}

TEST(TutorOutline, SnippetsStartAtTheDeclarationAndStopAfterTwelveLines) {
    // The outline is empty because extendedSnippet() works from the line of the declaration it is
    // given, which need not be one of the model's own.
    TutorOutlineModel model("a.rs", "a.rs", numberedLines(20), {});
    std::string first12;
    for (int i = 1; i <= 12; ++i) first12 += "line" + std::to_string(i) + (i < 12 ? "\n" : "");
    EXPECT_EQ(model.extendedSnippet(outlineDeclaration("fn a", "a", 1)), first12);
    EXPECT_EQ(model.extendedSnippet(outlineDeclaration("fn a", "a", 20)), "line20");
    EXPECT_EQ(model.extendedSnippet(outlineDeclaration("fn a", "a", 99)), "line20");
    EXPECT_EQ(model.extendedSnippet(outlineDeclaration("fn a", "a", 0)), first12);
    // Only "\n" ends a line: a carriage return or U+2028 stays inside its line.
    TutorOutlineModel mixed("a.rs", "a.rs", "a\r\nb\u2028c\nd", {});
    EXPECT_EQ(mixed.extendedSnippet(outlineDeclaration("fn d", "d", 3)), "d");
    EXPECT_EQ(mixed.extendedSnippet(outlineDeclaration("fn b", "b", 2)), "b\u2028c\nd");
}

TEST(TutorOutline, RowsCarryReferenceNotesAndChangedMarks) {
    const std::string source = "fn once() {}\n"
                               "fn thrice() { thrice(); }\n"
                               "thrice_not thrice\n"
                               "fn x() { x(); x(); }\n";
    TutorOutlineModel model("a.rs", "a.rs", source,
                            {outlineDeclaration("fn once", "once", 1), outlineDeclaration("fn thrice", "thrice", 2),
                             outlineDeclaration("fn x", "x", 4), outlineDeclaration("impl Thing", "", 4)});
    const struct {
        int row;
        const char* title;
        const char* subtitle;
    } cases[] = {
        {0, "once", "Action \u00B7 Line 1"},
        {1, "thrice", "Action \u00B7 Line 2 \u00B7 2\u00D7 used"},
        {2, "x", "Action \u00B7 Line 4"},
        {3, "impl Thing", "Section \u00B7 Line 4"},
    };
    for (const auto& c : cases) {
        const auto row = model.row(c.row);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.subtitle, c.subtitle);
        // No diff has been applied, so no row may carry the mark.
        EXPECT_FALSE(row.changed);
    }
    EXPECT_EQ(model.row(1).symbolName, "function");
    EXPECT_EQ(model.row(3).symbolName, "square.stack");
    // A name made to backtrack is only a literal: it finds nothing and costs nothing.
    EXPECT_EQ(model.otherMentions("(a+)+$"), 0);
}

// Five lines: `parse` on lines 1-3, `Token` on line 5; the diff changes line 2.
const char* const kOutlineLib = "pub fn parse(s: &str) -> i32 {\n    s.trim().len() as i32\n}\n\n"
                         "pub struct Token;\n";
const char* const kOutlineLibDiff = "diff --git a/src/lib.rs b/src/lib.rs\n"
                             "--- a/src/lib.rs\n"
                             "+++ b/src/lib.rs\n"
                             "@@ -1,3 +1,3 @@\n"
                             " pub fn parse(s: &str) -> i32 {\n"
                             "-    s.len() as i32\n"
                             "+    s.trim().len() as i32\n"
                             " }\n";

// The declarations come from the real scan rather than from hand-made entries, so these tests also
// depend on it finding both symbols.
TutorOutlineModel libModel() {
    return TutorOutlineModel("lib.rs", "src/lib.rs", kOutlineLib,
                             CodeOutline::declarations(kOutlineLib, "src/lib.rs"));
}

TEST(TutorOutline, ADiffInsideADeclarationTurnsAllIntoChanged) {
    auto model = libModel();
    ASSERT_EQ(model.allItems().size(), 2u);
    const auto badge = model.applyDiff(kOutlineLibDiff, 1, 1);
    EXPECT_EQ(badge,
              (TutorOutlineModel::Badge{"Recent changes: +1 / -1 lines (1 touched)", true}));
    // The tab moves by itself because "All" was selected and something was touched. The list,
    // counter and detail then follow the new tab, so "Token" disappears from them.
    EXPECT_EQ(model.selectedCategory(), "Changed");
    EXPECT_EQ(model.selectedSegment(), kTutorChangedSegment);
    EXPECT_EQ(outlineLines(model), std::vector<int>{1});
    EXPECT_EQ(model.stepCounter(), "Step 1 of 1");
    const auto detail = model.detail();
    EXPECT_EQ(detail.jumpTitle, "Jump to Line 1");
    EXPECT_EQ(detail.categoryBadge, "ACTION \u00B7 LINE 1");
    EXPECT_TRUE(detail.mentorVisible);
    EXPECT_NE(detail.mentorDiff.find("+    s.trim().len() as i32"), std::string::npos);
    EXPECT_EQ(detail.mentorViability.rfind("\u2713 ", 0), 0u);
    EXPECT_EQ(model.row(0).subtitle, "Action \u00B7 Line 1 \u00B7 CHANGED");
    EXPECT_TRUE(model.row(0).changed);
}

TEST(TutorOutline, TheDiffLeavesAChosenCategoryAndUntouchedDeclarationsAlone) {
    auto chosen = libModel();
    // Picking a tab by hand outranks the automatic move: the diff touches "parse", yet the
    // Component tab stays.
    chosen.selectCategorySegment(2);
    chosen.applyDiff(kOutlineLibDiff, 1, 1);
    EXPECT_EQ(chosen.selectedCategory(), "Component");

    // Only the line above every declaration changes: counted, nothing touched, "All" stays.
    const std::string source = "use x;\n\npub fn a() {}\n";
    TutorOutlineModel outside("a.rs", "a.rs", source, CodeOutline::declarations(source, "a.rs"));
    ASSERT_EQ(outside.allItems().size(), 1u);
    const auto badge = outside.applyDiff("@@ -1,1 +1,1 @@\n-use y;\n+use x;\n", 1, 1);
    EXPECT_EQ(badge.text, "Recent changes: +1 / -1 lines (0 touched)");
    EXPECT_EQ(outside.selectedCategory(), "All");

    auto clean = libModel();
    // The badge's second value is false for an empty diff and true for one with changes.
    EXPECT_EQ(clean.applyDiff("", 0, 0), (TutorOutlineModel::Badge{"No uncommitted changes", false}));
    EXPECT_EQ(clean.selectedCategory(), "All");
}

TEST(TutorOutline, AFileSwitchEmptiesTheDiffButKeepsTheChangedTab) {
    auto model = libModel();
    // Applying the diff first is what moves the tab to Changed; on a fresh model the tab check
    // below would find "All".
    model.applyDiff(kOutlineLibDiff, 1, 1);
    model.switchFile("other.rs", "src/other.rs", "fn go() {}\n",
                     {outlineDeclaration("fn go", "go", 1)});
    // The tab survives the switch while the old diff and its symbols do not. The new file
    // therefore shows the empty state here, even though it has a declaration.
    EXPECT_EQ(model.selectedCategory(), "Changed");
    EXPECT_TRUE(model.recentDiffText().empty());
    EXPECT_TRUE(model.changedSymbols().empty());
    EXPECT_EQ(model.detail().title, "No uncommitted changes in symbols");
    EXPECT_EQ(model.windowTitle(), "Code Tutor \u2014 other.rs");
}

TEST(TutorOutline, ADeclarationWithoutNameCountsAsChangedByItsTitle) {
    const std::string source = "impl Thing {\n    fn a() {}\n}\n";
    TutorOutlineModel model("a.rs", "a.rs", source, {outlineDeclaration("impl Thing", "", 1)});
    model.applyDiff("@@ -2,1 +2,1 @@\n-    fn b() {}\n+    fn a() {}\n", 1, 1);
    // Changed symbols are keyed by name, with the title standing in for an empty one. An empty key
    // would be shared by all unnamed declarations, and one edit would mark them all.
    EXPECT_TRUE(model.changedSymbols().contains("impl Thing"));
    EXPECT_TRUE(model.row(0).changed);
    EXPECT_EQ(model.detail().title, "impl Thing");
}

} // namespace
