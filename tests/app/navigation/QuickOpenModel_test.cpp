// ctest-labels: s20
// The omnibar without its drawing: the mode its text picks, each mode's rows and texts, the
// debounced file search and its answers, and what choosing a row does.
#include <gtest/gtest.h>

#include "VavevivCodeCore/navigation/QuickOpenModel.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::BridgeError;
using vaveviv::core::Completion;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;
using vaveviv::core::OmnibarFile;
using vaveviv::core::OmnibarItem;
using vaveviv::core::OmnibarLine;
using vaveviv::core::OmnibarMode;
using vaveviv::core::OmnibarModeGuide;
using vaveviv::core::OmnibarRowText;
using vaveviv::core::OmnibarSymbol;
using vaveviv::core::QuickOpenModel;
using vaveviv::core::QuickOpenServices;
using vaveviv::core::RequestResult;
using vaveviv::core::WorkspaceAction;

// Drives a `QuickOpenModel` by hand. Time moves only through `main.advanceBy`, searches wait in
// `searches` until a test answers them, and every effect on the window lands in `events`. The
// services capture `this`, so the object must stay where it was built; `model` is declared last so
// that it is destroyed before everything it uses.
struct Omnibar {
    MainQueue main{MainQueue::Time::simulated};
    struct Search {
        std::string query;
        bool refresh = false;
        Completion completion;
    };
    // Every search ever sent, oldest first. Answering does not remove an entry, so the size also
    // shows whether a new search went out.
    std::vector<Search> searches;
    std::vector<std::string> lines;
    std::vector<OmnibarSymbol> symbols;
    // Dismissals and chosen rows share one list, which lets the tests check that the omnibar
    // closes before the choice takes effect.
    std::vector<std::string> events;
    std::unique_ptr<QuickOpenModel> model;

    explicit Omnibar(std::vector<WorkspaceAction> actions = {}) {
        QuickOpenServices s;
        s.search = [this](const std::string& q, bool refresh, Completion done) {
            searches.push_back({q, refresh, std::move(done)});
        };
        s.actions = std::move(actions);
        // Lines and symbols are handed over through functions, so a test may change them after the
        // model exists and the next text change sees the new ones.
        s.lines = [this] { return lines; };
        s.symbols = [this] { return symbols; };
        s.checkpoints = [] { return std::vector<vaveviv::core::OmnibarCheckpointItem>{}; };
        s.open = [this](const std::string& path) { events.push_back("open " + path); };
        s.onSelectSymbol = [this](std::int64_t i) {
            events.push_back("symbol " + std::to_string(i));
        };
        s.onSelectLine = [this](std::int64_t l, std::int64_t c) {
            events.push_back("line " + std::to_string(l) + ":" + std::to_string(c));
        };
        // The root has a space and a trailing slash on purpose: the window title must still end in
        // "my project".
        model = std::make_unique<QuickOpenModel>("/work/my project/", std::move(s), main);
        model->onDismiss = [this](bool restore) {
            events.push_back(restore ? "dismiss+focus" : "dismiss");
        };
    }
    // Answers the newest search. A test that wants a late answer changes the text or the mode
    // first and then calls this.
    void answer(Json result) { searches.back().completion(std::move(result)); }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        // Kept in a local because the loop walks a reference into it.
        const auto diagnostics = model->diagnostics(true);
        for (const auto& p : diagnostics["paths"]) out.push_back(p.get<std::string>());
        return out;
    }
};

// Builds a `files.search` reply. `matched` is fixed at 9 whatever the number of paths, so a status
// such as "1 file" shows that the model counts its rows and does not use that number.
Json entries(std::vector<std::string> paths, bool more = false, bool scanLimited = false,
             std::string scope = "workspace") {
    // Starts as an array, so an empty list of paths still gives `[]` and not null.
    Json list = Json::array();
    for (auto& p : paths) list.push_back(Json{{"path", std::move(p)}, {"size", 1}});
    return Json{{"entries", std::move(list)},
                {"matched", 9},
                {"more", more},
                {"scanLimited", scanLimited},
                {"scope", std::move(scope)}};
}

TEST(QuickOpenModel, LineModeClampsTheLineAndTakesTheLastPieceAsColumn) {
    Omnibar o;
    for (int i = 1; i <= 80; ++i) o.lines.push_back("  line " + std::to_string(i) + "\t");
    o.model->present(OmnibarMode::line);
    EXPECT_EQ(o.model->text(), ":");
    const struct {
        const char* text;
        const char* status;
        OmnibarLine row;
    } rows[] = {
        {":120", "Line 80 of 80", {80, 1, "line 80"}},
        {":0", "Line 1 of 80", {1, 1, "line 1"}},
        {":abc", "Line 1 of 80", {1, 1, "line 1"}},
        {": 12:5 ", "Line 12 of 80, Column 5", {12, 5, "line 12"}},
        {":12:1", "Line 12 of 80", {12, 1, "line 12"}},
        {":12:5:9", "Line 12 of 80, Column 9", {12, 9, "line 12"}},
        {":+3:-4", "Line 3 of 80", {3, 1, "line 3"}},
    };
    // With 80 lines, 120 is brought down to 80, while 0 and "abc" become 1. In ":12:5:9" the
    // middle piece is ignored and 9 is the column; in ":+3:-4" the plus sign is accepted and the
    // negative column becomes 1. Column 1 is left out of the status, as ":12:1" shows.
    for (const auto& row : rows) {
        o.model->textChanged(row.text);
        EXPECT_EQ(o.model->status(), row.status) << row.text;
        ASSERT_EQ(o.model->items().size(), 1u);
        EXPECT_EQ(std::get<OmnibarLine>(o.model->items()[0]), row.row) << row.text;
        EXPECT_TRUE(o.model->chooseEnabled());
        EXPECT_EQ(o.model->chooseTitle(), "Go to Line");
    }
    o.lines.clear();
    o.model->textChanged(":7");
    EXPECT_EQ(o.model->status(), "Current inspected file is empty.");
    EXPECT_EQ(std::get<OmnibarLine>(o.model->items()[0]), (OmnibarLine{1, 1, ""}));
    EXPECT_TRUE(o.model->chooseEnabled());
    o.model->choose();
    EXPECT_EQ(o.events, (std::vector<std::string>{"dismiss+focus", "line 1:1"}));
    // The text holds a line number throughout, so no file search may go out.
    EXPECT_TRUE(o.searches.empty());
}

TEST(QuickOpenModel, HelpModeFiltersGuidesAndAGuideSwitchesModeWithoutClosing) {
    Omnibar o;
    // Gives the "@" mode something to list once the symbol guide has been chosen below.
    o.symbols = {{"go", "func", 2, 0}, {"Stop", "struct", 9, 1}};
    o.model->textChanged("?");
    EXPECT_EQ(o.model->items().size(), 5u);
    EXPECT_EQ(o.model->status(), "5 navigation modes");
    o.model->textChanged("?line");
    ASSERT_EQ(o.model->items().size(), 1u);
    EXPECT_EQ(std::get<OmnibarModeGuide>(o.model->items()[0]).title, ": Go to Line & Column");
    EXPECT_EQ(o.model->status(), "1 navigation mode");
    o.model->textChanged("?zzz");
    EXPECT_EQ(o.model->status(), "No matching Omnibar modes.");
    EXPECT_FALSE(o.model->chooseEnabled());

    o.model->textChanged("?symbol");
    // Choosing a guide puts its prefix into the text, and the prefix picks the mode: "@" here,
    // which lists the two symbols straight away.
    o.model->choose();
    EXPECT_FALSE(o.model->dismissed());
    EXPECT_EQ(o.model->text(), "@");
    EXPECT_EQ(o.model->status(), "2 symbols");
    EXPECT_EQ(o.model->chooseTitle(), "Jump to Symbol");

    o.model->textChanged("?files");
    // The file mode's prefix is the empty text. Simulated time is not advanced, so the search seen
    // next cannot have come from the typing pause.
    o.model->choose();
    EXPECT_EQ(o.model->text(), "");
    ASSERT_EQ(o.searches.size(), 1u) << "a file search starts at once";
    EXPECT_EQ(o.searches[0].query, "");
    // No dismissal was recorded for either guide, which shows that the omnibar stayed open both
    // times.
    EXPECT_TRUE(o.events.empty());
}

// Each row pairs an engine reply with what the user sees. Sixty paths are cut to 50 rows. Absolute
// paths, "..", an empty piece, a backslash, a URL and an empty path are dropped, and the status
// counts what remains. Entries that are not objects, a `more` that is not a boolean and a missing
// scope give the plain defaults.
TEST(QuickOpenModel, FileAnswersBecomeAtMostFiftySafeRowsWithTheirTexts) {
    std::vector<std::string> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back("src/f" + std::to_string(i) + ".txt");
    const struct {
        Json answer;
        std::size_t rows;
        const char* status;
        const char* scope;
    } rows[] = {
        {entries(sixty, true), 50, "50 files shown \u00B7 keep typing to narrow results",
         "Workspace files \u00B7 Hidden and generated folders are excluded."},
        {entries({"a.txt"}, false, false, "git"), 1, "1 file",
         "Project files \u00B7 Git ignore rules apply. File contents aren\u2019t searched."},
        {entries({"/etc/passwd", "../up", "a//b", "x\\y", "http://h/x", ""}), 0,
         "No matching files. Try a filename or part of its path.",
         "Workspace files \u00B7 Hidden and generated folders are excluded."},
        {entries({"/abs"}, false, true), 0,
         "No matches in the scanned files. Browse Code to look further.",
         "Workspace files \u00B7 Hidden and generated folders are excluded."},
        {entries({"a", "b"}, true, true), 2,
         "2 files shown \u00B7 keep typing to narrow results \u00B7 partial workspace scan",
         "Workspace files \u00B7 Hidden and generated folders are excluded."},
        {Json{{"entries", {1, 2}}, {"more", "yes"}}, 0,
         "No matching files. Try a filename or part of its path.",
         "Workspace files \u00B7 Hidden and generated folders are excluded."},
    };
    for (const auto& row : rows) {
        Omnibar o;
        // Opening in file mode sends an empty search at once, without the typing pause, so there
        // is already something to answer.
        o.model->present(OmnibarMode::files);
        ASSERT_EQ(o.searches.size(), 1u);
        o.answer(row.answer);
        EXPECT_EQ(o.model->items().size(), row.rows) << row.status;
        EXPECT_EQ(o.model->status(), row.status);
        EXPECT_EQ(o.model->scope(), row.scope);
        EXPECT_EQ(o.model->chooseEnabled(), row.rows > 0);
        // The first row is selected as soon as there is one; -1 means no selection and goes
        // together with a disabled choose button.
        EXPECT_EQ(o.model->selectedRow(), row.rows > 0 ? 0 : -1);
    }
}

TEST(QuickOpenModel, ALineInTheTextStaysHereAndEndsEveryRow) {
    Omnibar o;
    o.model->present(OmnibarMode::files);
    // Answers the opening search first, so none is in flight when the probe sends its own.
    o.answer(entries({}));
    // The text is trimmed and split: the engine is asked for "src/main.rs", and ":40" is kept back
    // and added to the path and title of the row the answer brings.
    o.model->searchProbe("  src/main.rs:40\n");
    ASSERT_EQ(o.searches.size(), 2u);
    EXPECT_EQ(o.searches[1].query, "src/main.rs");
    o.answer(entries({"src/main.rs"}));
    ASSERT_EQ(o.model->items().size(), 1u);
    EXPECT_EQ(std::get<OmnibarFile>(o.model->items()[0]),
              (OmnibarFile{"src/main.rs:40", "main.rs:40"}));
    EXPECT_EQ(o.model->chooseTitle(), "Go to Line in File");
    // The line travels inside the path given to `open`, which has no separate parameter for it.
    o.model->choose();
    EXPECT_EQ(o.events, (std::vector<std::string>{"dismiss+focus", "open src/main.rs:40"}));
    EXPECT_EQ(o.model->title(), "Omnibar \u2014 my project");
}

// The pause is 180 ms and each change starts it again. "mai" is typed at 150 ms, so nothing is
// sent at 320 ms and the search goes out at 330 ms, with the last text alone.
TEST(QuickOpenModel, TypingWaitsForAPauseAndOnlyTheNewestAnswerCounts) {
    Omnibar o;
    o.model->present(OmnibarMode::files);
    o.answer(entries({"old.txt"}));
    o.model->textChanged("m");
    o.model->textChanged("ma");
    EXPECT_EQ(o.model->status(), "Searching filenames\u2026");
    // The old rows go as soon as the text changes. Left in place, they could be chosen although
    // they belong to another query.
    EXPECT_TRUE(o.model->items().empty());
    o.main.advanceBy(150ms);
    o.model->textChanged("mai");
    o.main.advanceBy(170ms);
    EXPECT_EQ(o.searches.size(), 1u) << "each keystroke restarts the pause";
    o.main.advanceBy(10ms);
    ASSERT_EQ(o.searches.size(), 2u);
    EXPECT_EQ(o.searches[1].query, "mai");
    // Typing searches without a rescan; only Refresh asks for one, as the retry test shows.
    EXPECT_FALSE(o.searches[1].refresh);

    // Switching to another mode makes the answer in flight stale.
    o.model->textChanged(">");
    // This answers the search for "mai" while the command list is shown. Accepting it would put
    // file rows among the commands.
    o.answer(entries({"main.txt"}));
    EXPECT_TRUE(o.paths().empty());
    EXPECT_EQ(o.model->status(), "No matching commands.");
}

// Length is counted in UTF-16 units after trimming. Two hundred "é" take 400 bytes in UTF-8 but
// 200 units, so they are accepted even with a space on either side, and one more letter is too
// many. A count of bytes would refuse the first text already.
TEST(QuickOpenModel, TheTrimmedTextMayHoldTwoHundredUtf16Units) {
    std::string limit;
    for (int i = 0; i < 200; ++i) limit += "\u00E9"; // two bytes, one unit
    Omnibar o;
    o.model->present(OmnibarMode::files);
    o.answer(entries({}));
    o.model->searchProbe(" " + limit + " ");
    EXPECT_EQ(o.searches.size(), 2u);
    o.model->searchProbe(limit + "e");
    EXPECT_EQ(o.searches.size(), 2u) << "201 units are refused before anything is sent";
    // The refusal is told through the status, and with no rows there is nothing to choose.
    EXPECT_EQ(o.model->status(), "Use a shorter filename or path (up to 200 characters).");
    EXPECT_FALSE(o.model->chooseEnabled());
}

TEST(QuickOpenModel, AFailureOffersRetryWhichRescans) {
    Omnibar o;
    o.model->present(OmnibarMode::files);
    o.answer(entries({"a.txt"}));
    o.model->searchProbe("b");
    // The error's own text, "late", is not shown; the status gives general advice instead.
    o.searches.back().completion(std::unexpected(BridgeError{"late"}));
    EXPECT_EQ(o.model->status(),
              "Could not search files. Choose Refresh to retry, or browse files in Code.");
    EXPECT_EQ(o.model->retryTitle(), "Retry");
    EXPECT_TRUE(o.model->items().empty());
    // Refresh repeats the current text with the rescan flag set and does not wait for the typing
    // pause.
    o.model->refresh();
    ASSERT_EQ(o.searches.size(), 3u) << "the failed search is over, so the rescan goes at once";
    EXPECT_EQ(o.searches[2].query, "b");
    EXPECT_TRUE(o.searches[2].refresh);
    o.answer(entries({"b.txt"}));
    // The button's title follows the last outcome: "Retry" after a failure, "Refresh" again once
    // an answer has arrived.
    EXPECT_EQ(o.model->retryTitle(), "Refresh");
    EXPECT_EQ(o.paths(), std::vector<std::string>{"b.txt"});
}

// Two things are still open at dismissal: the opening search has no answer yet and the search for
// "late" waits for its pause. Neither may touch the model afterwards.
TEST(QuickOpenModel, AfterDismissalNothingChangesOrRuns) {
    Omnibar o;
    o.model->present(OmnibarMode::files);
    o.model->textChanged("late");
    EXPECT_TRUE(o.model->dismiss(false));
    // A second dismissal returns false and sends no event, even with the other focus choice, so
    // the first caller decides whether focus is restored.
    EXPECT_FALSE(o.model->dismiss(true));
    EXPECT_FALSE(o.model->searchScheduled());
    o.answer(entries({"a.txt"}));
    // Well past the 180 ms pause, so a timer that had survived would have sent its search by now.
    o.main.advanceBy(1s);
    EXPECT_EQ(o.searches.size(), 1u) << "the scheduled search was cancelled";
    EXPECT_TRUE(o.model->items().empty());
    // Even a text that always gives a row in line mode must not lead to a choice once the omnibar
    // is closed.
    o.model->textChanged(":3");
    o.model->choose();
    EXPECT_EQ(o.events, std::vector<std::string>{"dismiss"});
}

TEST(QuickOpenModel, ActionAndSymbolModesListInTheirOrder) {
    int ran = 0;
    // Only the first command has something to run; the second carries a shortcut and a keyword for
    // the list and is never chosen.
    Omnibar o({{"Stop All Work", "", {}, [&] { ++ran; }},
               {"Show Recorded Runs", "Ctrl+1", {"history"}, {}}});
    o.model->present(OmnibarMode::actions);
    EXPECT_EQ(o.model->status(), "2 commands");
    // Blanks after the prefix count as no filter, so both commands stay.
    o.model->textChanged(">   ");
    EXPECT_EQ(o.model->items().size(), 2u);
    // Letters need only appear in order: "srr" fits Show Recorded Runs, while Stop All Work has a
    // single "r" and drops out.
    o.model->textChanged(">srr");
    ASSERT_EQ(o.model->items().size(), 1u);
    EXPECT_EQ(o.model->status(), "1 command");
    o.model->textChanged(">zzz");
    EXPECT_EQ(o.model->status(), "No matching commands.");
    EXPECT_FALSE(o.model->chooseEnabled());
    o.model->textChanged(">stop");
    // With one row left, moving down keeps row 0 selected and does not run past the end.
    o.model->moveSelection(1);
    EXPECT_EQ(o.model->selectedRow(), 0);
    o.model->choose();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(o.events, std::vector<std::string>{"dismiss+focus"});

    Omnibar s;
    s.model->present(OmnibarMode::symbols);
    EXPECT_EQ(s.model->text(), "@");
    EXPECT_EQ(s.model->status(), "Open a source file first to jump to its symbols.");
    EXPECT_FALSE(s.model->chooseEnabled());
    // Symbols that arrive while the omnibar is open are picked up at the next text change; it need
    // not be opened again.
    s.symbols = {{"go", "func", 2, 0}, {"Stop", "struct", 9, 1}};
    // The filter is trimmed, ignores case and also looks at the symbol's kind: "STRUCT" finds
    // Stop, whose name does not contain it.
    s.model->textChanged("@ STRUCT ");
    ASSERT_EQ(s.model->items().size(), 1u);
    s.model->textChanged("@nothing");
    EXPECT_EQ(s.model->status(), "No matching symbols on this page.");
    s.model->textChanged("@st");
    s.model->choose();
    // The 1 is the index stored in Stop's own entry. Its row is 0 after filtering, so passing the
    // row would jump to "go".
    EXPECT_EQ(s.events, (std::vector<std::string>{"dismiss+focus", "symbol 1"}));
}

// One item of each kind with all its texts. A command's search keywords appear in none of them,
// while its shortcut is shown separately and again in brackets, as in "Runs (Ctrl+1)". A line row
// names its column only when it is not 1, and a line without text gets a fixed phrase in place of
// the missing excerpt.
TEST(QuickOpenModel, RowTextsPerKind) {
    const struct {
        OmnibarItem item;
        OmnibarRowText text;
    } rows[] = {
        {OmnibarFile{"src/a.rs:3", "a.rs:3"},
         {"doc", "", "a.rs:3", "src/a.rs:3", "", "src/a.rs:3"}},
        {WorkspaceAction{"Stop", "", {}, {}},
         {"command", "", "Stop", "Workspace command", "", "Stop"}},
        {WorkspaceAction{"Runs", "Ctrl+1", {"a", "b", "c", "d", "e"}, {}},
         {"command", "", "Runs", "Workspace command", "Ctrl+1", "Runs (Ctrl+1)"}},
        {WorkspaceAction{"Engage Specialist Team\u2026", "", {"swarm", "diridu", "delegate"}, {}},
         {"command", "", "Engage Specialist Team\u2026", "Workspace command", "",
          "Engage Specialist Team\u2026"}},
        {OmnibarSymbol{"go", "func", 42, 0},
         {"number", "", "go", "func \u00B7 Line 42", ":42", "go (func)"}},
        {vaveviv::core::OmnibarCheckpointItem{"c1", "After: x", "Checkpoint c1"},
         {"clock.arrow.circlepath", "", "After: x", "Checkpoint c1", "",
          "After: x \u00B7 Checkpoint c1"}},
        {OmnibarLine{7, 2, ""},
         {"arrow.down.to.line", "doc.text", "Line 7, Column 2",
          "Jump to line in current inspected file", "", "Go to line 7"}},
        {OmnibarLine{7, 1, "int x;"},
         {"arrow.down.to.line", "doc.text", "Line 7", "int x;", "", "Go to line 7"}},
        {OmnibarModeGuide{"", "Search Workspace Files", "d"},
         {"questionmark.circle", "command", "Search Workspace Files", "d", "Ctrl+P", "d"}},
    };
    for (const auto& row : rows) EXPECT_EQ(omnibarRowText(row.item), row.text) << row.text.title;
}

} // namespace
