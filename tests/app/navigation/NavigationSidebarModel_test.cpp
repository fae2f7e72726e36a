// ctest-labels: s20
// The navigation sidebar's rules: destinations and their texts, the filter's settle delay, the
// selection kept by id over a reload, which gestures open which rows, the paging title, the
// open hint, the Git rows and the colours of badges and icons.
#include <gtest/gtest.h>

#include "VavevivCodeCore/navigation/NavigationLists.hpp"
#include "VavevivCodeCore/navigation/NavigationSidebarModel.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using core::NavigationSidebarModel;
using core::SidebarEntry;
using core::SidebarTint;
using core::WorkspaceDestination;
using namespace std::chrono_literals;

// The id doubles as title and path. No directory flag is set, which is what makes the row a file
// for the gesture rules, and the empty detail lets the tooltip test see a row with a title alone.
SidebarEntry file(const std::string& id) { return {id, id, "", "doc", Json{{"path", id}}}; }
// Differs from a file by the directory flag in its value; the gesture test relies on it to tell
// opening a folder from previewing a file.
SidebarEntry folder(const std::string& id) {
    return {id, id, "", "folder", Json{{"path", id}, {"directory", true}}};
}
// The flag marks the row as a heading that cannot be opened, and the count is what sectionBadge
// turns into its badge text.
SidebarEntry header(const std::string& id, std::int64_t count) {
    return {id, "Changes", "", "pencil", Json{{"isSectionHeader", true}, {"sectionCount", count}}};
}

// The position in the table is used both as list index and as raw enum value, so the enum, the
// list and this table must keep the same order. Raw values outside it, -1 and 3, give no
// destination instead of an invalid enum value.
TEST(NavigationDestinations, TitlesSymbolsAndPlaceholders) {
    const std::vector<std::tuple<WorkspaceDestination, std::string, std::string, std::string>>
        table = {
            {WorkspaceDestination::files, "Files", "folder", "Filter this folder"},
            {WorkspaceDestination::changes, "Source Control", "arrow.triangle.branch",
             "Filter changed files"},
            {WorkspaceDestination::sessions, "Recorded Runs", "clock", "Filter runs on this page"},
        };
    // Checked first with an ASSERT, because the loop indexes the list by the table's positions and
    // would run past the end of a shorter one.
    ASSERT_EQ(core::allWorkspaceDestinations().size(), table.size());
    for (std::size_t raw = 0; raw < table.size(); ++raw) {
        const auto& [destination, title, symbol, placeholder] = table[raw];
        EXPECT_EQ(core::allWorkspaceDestinations()[raw], destination);
        EXPECT_EQ(core::workspaceDestination(static_cast<int>(raw)), destination);
        EXPECT_EQ(core::destinationTitle(destination), title);
        EXPECT_EQ(core::destinationSymbol(destination), symbol);
        EXPECT_EQ(core::destinationPlaceholder(destination), placeholder);
    }
    EXPECT_EQ(core::workspaceDestination(-1), std::nullopt);
    EXPECT_EQ(core::workspaceDestination(3), std::nullopt);
}

struct SidebarRules : ::testing::Test {
    // The queue's time is simulated and moves by advanceBy, so delays are tested without waiting.
    // It is declared before the model, which holds a pointer to it: members are destroyed in
    // reverse order, so the queue outlives the model.
    core::MainQueue main{core::MainQueue::Time::simulated};
    NavigationSidebarModel model{&main};
    std::vector<std::string> filters;
    void SetUp() override {
        model.onFilter = [this](const std::string& text) { filters.push_back(text); };
    }
};

// The delay is 180 ms and restarts with each keystroke. The last one comes at 200 ms, so nothing
// is raised at 379 ms and a single call with "abc" follows at 380 ms. The further second shows
// that the earlier keystrokes left no calls behind.
TEST_F(SidebarRules, QuickKeystrokesSettleIntoOneFilterCall) {
    model.filterChanged("a");
    main.advanceBy(100ms);
    model.filterChanged("ab");
    main.advanceBy(100ms);
    model.filterChanged("abc");
    main.advanceBy(179ms);
    EXPECT_TRUE(filters.empty());
    main.advanceBy(1ms);
    EXPECT_EQ(filters, (std::vector<std::string>{"abc"}));
    main.advanceBy(1s);
    EXPECT_EQ(filters.size(), 1u);

    // Clearing the field, by the owner or by a destination change, raises nothing.
    model.filterChanged("x");
    // Each of the two ways of clearing gets its own pending text, "x" and "y", so if either failed
    // to cancel, a second filter call would show up after the second has passed.
    model.resetFilter();
    model.filterChanged("y");
    model.select(WorkspaceDestination::changes);
    main.advanceBy(1s);
    EXPECT_EQ(filters.size(), 1u);
    EXPECT_FALSE(model.filterPending());
}

// The model is on the heap so that it can be destroyed while its call is still due. The queue runs
// on past the delay, and the scheduled call must then neither raise the filter nor touch the
// destroyed model.
TEST_F(SidebarRules, APendingFilterCallDiesWithTheModel) {
    auto other = std::make_unique<NavigationSidebarModel>(&main);
    other->onFilter = [this](const std::string& text) { filters.push_back(text); };
    other->filterChanged("gone");
    other.reset();
    main.advanceBy(1s);
    EXPECT_TRUE(filters.empty());
}

// The last argument of show is the selected index in the rows shown so far, and the result is
// where the same id stands in the new rows. "b" is at 1 in a, b, c and stays at 1 in x, b; the
// next reload moves it to 0.
TEST_F(SidebarRules, AReloadKeepsTheSelectedRowById) {
    model.show({file("a"), file("b"), file("c")}, "Files", "1–3 of 3", false, false, false,
               std::nullopt);
    EXPECT_EQ(model.show({file("x"), file("b")}, "Files", "m", false, false, false, 1), 1u);
    EXPECT_EQ(model.show({file("b"), file("x")}, "Files", "m", false, false, false, 1), 0u)
        << "the row moved up";
    // The row selected before, "b", is missing from the new rows. The selection is then dropped
    // rather than moved to whatever row now has its index.
    EXPECT_EQ(model.show({file("y")}, "Files", "m", false, false, false, 0), std::nullopt);
    EXPECT_EQ(model.show({file("y")}, "Files", "m", false, false, false, 7), std::nullopt)
        << "a selection outside the old rows remembers nothing";
}

TEST_F(SidebarRules, PagingTitleBackAndOpenHint) {
    model.show({file("a")}, "Files", "1–1 of 1", true, true, true, std::nullopt);
    EXPECT_EQ(model.nextTitle(), "Next 100");
    EXPECT_FALSE(model.nextHidden());
    EXPECT_FALSE(model.backHidden());
    EXPECT_TRUE(model.backEnabled());
    EXPECT_TRUE(model.previousEnabled());
    // The rows and flags from the last show are still in place, so the new title and the hidden
    // back button come from the destination alone.
    model.select(WorkspaceDestination::sessions);
    EXPECT_EQ(model.nextTitle(), "Earlier Runs");
    EXPECT_TRUE(model.backHidden());
    // Without a next page the button is hidden, whatever its title would be.
    model.show({}, "Recorded Runs", "m", false, false, false, std::nullopt);
    EXPECT_TRUE(model.nextHidden());

    // When selecting a row does not preview it, the message tells how to open one. The hint is
    // added to a message that has rows below it; an empty list keeps its plain text, and an empty
    // message stays empty.
    model.previewsSelection = false;
    model.show({file("a")}, "Files", "1–1 of 1", false, false, false, std::nullopt);
    EXPECT_EQ(model.message(), "1–1 of 1 · Return or double-click to open");
    model.show({}, "Files", "This folder is empty.", false, false, false, std::nullopt);
    EXPECT_EQ(model.message(), "This folder is empty.");
    model.show({}, "Files", "", false, false, false, std::nullopt);
    EXPECT_EQ(model.message(), "");

    // While a page loads, the list and both paging buttons are out of use, so a gesture cannot act
    // on rows that are about to be replaced.
    model.showLoading("Loading folder…");
    EXPECT_FALSE(model.listEnabled());
    EXPECT_TRUE(model.nextHidden());
    EXPECT_FALSE(model.previousEnabled());
}

// Row 0 is a header, row 1 a folder and row 2 a file, so each kind is tried with each gesture.
TEST_F(SidebarRules, WhichGesturesOpenWhichRows) {
    model.show({header("__section_changes", 2), folder("src"), file("a.txt")}, "Files", "m", true,
               false, false, std::nullopt);
    // Selection previews files only; Return opens folders too; Right only folders.
    struct Case {
        std::size_t row;
        bool selection, activation, right;
    };
    for (const auto& c : {Case{0, false, false, false}, Case{1, false, true, true},
                          Case{2, true, true, false}}) {
        EXPECT_EQ(model.selectionOpens(c.row).has_value(), c.selection) << c.row;
        EXPECT_EQ(model.activationOpens(c.row).has_value(), c.activation) << c.row;
        EXPECT_EQ(model.enterFolderOpens(c.row).has_value(), c.right) << c.row;
    }
    EXPECT_EQ(model.menuEntry(0), std::nullopt) << "a header has no actions";
    EXPECT_EQ(model.menuEntry(2)->id, "a.txt");
    // Index 3 is one past the last row, and nullopt stands for no selection. Both must give
    // nothing, so callers can pass the list's selection on without checking it first.
    EXPECT_EQ(model.activationOpens(3), std::nullopt);
    EXPECT_EQ(model.activationOpens(std::nullopt), std::nullopt);
    // With previews off a selection opens nothing, while opening by Return or double-click is a
    // separate path through activationOpens.
    model.previewsSelection = false;
    EXPECT_EQ(model.selectionOpens(2), std::nullopt);
    model.showLoading("Loading folder…");
    EXPECT_EQ(model.activationOpens(2), std::nullopt) << "a disabled list opens nothing";

    // Loading disabled the list but did not take back the permission to go up, which was given by
    // the last show.
    EXPECT_TRUE(model.parentAllowed());
    model.show({}, "src", "m", false, false, false, std::nullopt);
    EXPECT_FALSE(model.parentAllowed()) << "back disabled";
    model.show({}, "src", "m", true, false, false, std::nullopt);
    // The show just before enabled going back, so the refusal can come only from the destination.
    model.select(WorkspaceDestination::changes);
    EXPECT_FALSE(model.parentAllowed()) << "only the folder list has a parent";
}

// The section badge is the count with a blank on either side, and a row that is no header has
// none. The tooltip joins title and detail with a line break, but leaves the break out when the
// detail is empty.
TEST_F(SidebarRules, RowPresentation) {
    EXPECT_EQ(NavigationSidebarModel::sectionBadge(header("h", 12)), " 12 ");
    EXPECT_EQ(NavigationSidebarModel::sectionBadge(file("a")), std::nullopt);
    const SidebarEntry run{"r1", "Fix", "completed · today", "text.bubble", Json::object()};
    EXPECT_EQ(NavigationSidebarModel::toolTip(run), "Fix\ncompleted · today");
    EXPECT_EQ(NavigationSidebarModel::toolTip(file("a")), "a");
    struct Case {
        WorkspaceDestination destination;
        bool compact;
        bool shown;
    };
    // Compact mode hides the detail of files but not of recorded runs, and changed files go
    // without it even when not compact.
    for (const auto& c : {Case{WorkspaceDestination::files, false, true},
                          Case{WorkspaceDestination::files, true, false},
                          Case{WorkspaceDestination::sessions, true, true},
                          Case{WorkspaceDestination::changes, false, false}}) {
        model.select(c.destination);
        model.compact = c.compact;
        EXPECT_EQ(model.detailShown(run), c.shown);
    }
    model.select(WorkspaceDestination::changes);
    const auto changesHeight = model.rowHeight();
    model.select(WorkspaceDestination::files);
    // Only the relation is fixed: rows for changes are lower than rows for files. The heights
    // themselves can change freely.
    EXPECT_LT(changesHeight, model.rowHeight());
}

// The star on the branch name stands for existing changes. Without a repository the label is "Not
// Git", and the "unversioned" passed as branch is not shown.
TEST_F(SidebarRules, GitRowsAndColours) {
    model.setSourceControlState(true, "main", true);
    EXPECT_EQ(model.branchLabel(), "main*");
    EXPECT_FALSE(model.initGitShown());
    model.setSourceControlState(true, "dev", false);
    EXPECT_EQ(model.branchLabel(), "dev");
    model.setSourceControlState(false, "unversioned", false);
    EXPECT_EQ(model.branchLabel(), "Not Git");
    EXPECT_TRUE(model.initGitShown());
    // The destination is still the file list, where the Git rows stay hidden even though
    // initializing is on offer; selecting the changes brings them out.
    EXPECT_TRUE(model.sourceControlHidden());
    model.select(WorkspaceDestination::changes);
    EXPECT_FALSE(model.sourceControlHidden());

    for (const auto& [badge, tint] : std::vector<std::pair<std::string, SidebarTint>>{
             {"A", SidebarTint::green}, {"U", SidebarTint::green}, {"D", SidebarTint::red},
             {"M", SidebarTint::orange}, {"R", SidebarTint::orange}})
        EXPECT_EQ(core::badgeTint(badge), tint) << badge;
    // Both entries are staged and differ in their section alone. The icon's colour follows the
    // section, because a file with staged and unstaged parts is listed twice and the two rows must
    // look different. In the file list neither matters and the accent colour is used.
    const SidebarEntry staged{"a", "a", "", "doc.text", {{"staged", true}, {"section", "staged"}}};
    const SidebarEntry listedAsChange{
        "a", "a", "", "doc.text", {{"staged", true}, {"section", "changes"}}};
    EXPECT_EQ(core::iconTint(WorkspaceDestination::changes, staged), SidebarTint::green);
    EXPECT_EQ(core::iconTint(WorkspaceDestination::changes, listedAsChange), SidebarTint::orange);
    EXPECT_EQ(core::iconTint(WorkspaceDestination::files, staged), SidebarTint::accent);
}

// Git held for review is not a missing repository: the navigator never offers to initialize
// it, whether the engine still answered the hold as "not a repository" or keeps the branch.
TEST_F(SidebarRules, AHeldSetupIsNotOfferedForInitialization) {
    const std::string held = "The repository's git configuration changed during a turn; review it before using git here.";
    // The two replies differ in isGitRepo and branch but carry the same error code. The code
    // outranks the flag: even the reply that says false must come out as a repository, or
    // initializing would be offered.
    for (const Json& reply : {Json{{"isGitRepo", false}, {"branch", "unversioned"}, {"gitError", held},
                                   {"gitErrorCode", "GIT_SETUP_CHANGED"}},
                              Json{{"isGitRepo", true}, {"branch", "main"}, {"gitError", held},
                                   {"gitErrorCode", "GIT_SETUP_CHANGED"}}}) {
        const auto page = core::changesPage(reply);
        EXPECT_TRUE(page.isGitRepo) << reply.dump();
        model.setSourceControlState(page.isGitRepo, page.branch, page.hasChanges);
        EXPECT_FALSE(model.initGitShown()) << reply.dump();
    }
}

// The hold's row: its text, the changed files in its tooltip, and the source control window's
// two actions; gone once git is free again.
TEST_F(SidebarRules, AHeldSetupShowsTheHoldWithItsFilesAndBothActions) {
    const std::string held = "The repository's git configuration changed during a turn; review it before using git here.";
    // Three entries are sent and two are kept, as the last has no path to show. The second has an
    // empty diff and is kept, so the path is what counts.
    const Json reply = {{"isGitRepo", true},
                        {"branch", "main"},
                        {"gitError", held},
                        {"gitErrorCode", "GIT_SETUP_CHANGED"},
                        {"setupChanges",
                         {{{"path", ".git/config"}, {"change", "changed"}, {"diff", "+\tfsmonitor = x\n"}},
                          {{"path", ".git/hooks/pre-commit"}, {"change", "added"}, {"diff", ""}},
                          {{"change", "added"}}}}};
    const auto page = core::changesPage(reply);
    EXPECT_EQ(page.heldSetup, held);
    ASSERT_EQ(page.heldChanges.size(), 2U) << "an entry without a path is skipped";
    model.setSourceControlState(page.isGitRepo, page.branch, page.hasChanges, page.heldSetup, page.heldChanges);
    EXPECT_TRUE(model.heldSetupShown());
    EXPECT_FALSE(model.initGitShown());
    EXPECT_EQ(model.branchLabel(), "main");
    EXPECT_EQ(model.heldSetupText(), held);
    // The tooltip is the hold's text followed by one line for each kept file, the kind of change
    // before the path. The diffs are not part of it.
    EXPECT_EQ(model.heldSetupToolTip(), held + "\nchanged .git/config\nadded .git/hooks/pre-commit");
    EXPECT_EQ(NavigationSidebarModel::acceptSetupTitle(), "Use Git With This Setup");
    EXPECT_EQ(NavigationSidebarModel::putBackSetupTitle(), "Put Back the Previous Setup");

    // Another error than the hold is no hold; a reply without one frees the row.
    const auto other = core::changesPage({{"isGitRepo", false}, {"gitError", "x"}, {"gitErrorCode", "OTHER"}});
    EXPECT_TRUE(other.heldSetup.empty());
    EXPECT_FALSE(other.isGitRepo);
    const auto free = core::changesPage({{"isGitRepo", true}, {"branch", "main"}});
    // The same model is used again on purpose: passing the empty hold has to clear the earlier
    // one, otherwise the row would stay after git is free.
    model.setSourceControlState(free.isGitRepo, free.branch, free.hasChanges, free.heldSetup, free.heldChanges);
    EXPECT_FALSE(model.heldSetupShown());
    EXPECT_FALSE(model.initGitShown());
}

} // namespace
