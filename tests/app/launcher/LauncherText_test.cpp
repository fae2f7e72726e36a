// ctest-labels: s17
// The saved-project list and what the launcher shows for it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "launcher/LauncherTestSupport.hpp"
#include "VavevivCodeCore/launcher/LauncherText.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;
using vaveviv::testing::TempFolder;

// Checks the saved-project list and the pure functions that turn its state into launcher text and
// commands. The library tests use real temporary folders and a counted clock, so the stored paths
// and opening times are predictable. The text tests pass plain values such as dates, flags and row
// counts, and compare the returned titles, details and selections. This helper gives both groups
// fixed times, counted in seconds from the clock's epoch.
WallClock::time_point timeAt(int seconds) {
    return WallClock::time_point{} + std::chrono::seconds(seconds);
}

using vaveviv::testing::paths;

struct LibraryFixture : ::testing::Test {
    // Advances by one on each reading, so successive openings get 1000, 1001, 1002 and never tie.
    // It is declared before the library, whose clock function reads it.
    int clock = 1000;
    ProjectLibrary library{[this] { return timeAt(clock++); }};
    TempFolder temp;
    // Creates the folder if needed and returns its path, so a test can name the same folder twice
    // without an error.
    std::string folder(const std::string& name) {
        std::filesystem::create_directories(temp / name);
        return temp / name;
    }
};

TEST_F(LibraryFixture, OpenedNormalisesKeepsOneEntryAndItsPin) {
    const auto a = folder("alpha");
    library.opened(a + "/./");
    library.togglePin(a);
    // Both spellings, "alpha/./" and "alpha/../alpha", reduce to the same path, so this updates
    // the existing entry. Its time becomes 1001, from the second clock reading, and the pin set in
    // between survives.
    library.opened(temp / "alpha/../alpha");
    ASSERT_EQ(library.projects().size(), 1u);
    EXPECT_EQ(library.projects()[0].path, a);
    EXPECT_TRUE(library.projects()[0].pinned);
    EXPECT_EQ(library.projects()[0].lastOpened, timeAt(1001));
}

TEST_F(LibraryFixture, MatchingUsesEveryTermIgnoringCaseAndMarks) {
    library.opened(folder("Café Projects"));
    library.opened(folder("tools"));
    // A query of spaces holds no terms and so excludes nothing.
    const auto all = library.matching("   ", false, ProjectSort::name, {});
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(library.matching("cafe PROJ", false, ProjectSort::name, {}).size(), 1u);
    // Each term matches one of the two folders, but no single project has both, so the result is
    // empty.
    EXPECT_EQ(library.matching("cafe tools", false, ProjectSort::name, {}).size(), 0u);
    library.togglePin(temp / "tools");
    // With the second argument true, only pinned projects remain, here the one just pinned.
    EXPECT_EQ(paths(library.matching("", true, ProjectSort::name, {})),
              std::vector<std::string>{temp / "tools"});
}

TEST_F(LibraryFixture, SortsWithUndatedLastAndTiesByPath) {
    const auto a = folder("a"), b = folder("b"), c = folder("c");
    // The openings are dated b 1000, a 1001 and c 1002, which gives c, a, b for the most recent
    // first.
    library.opened(b);
    library.opened(a);
    library.opened(c);
    EXPECT_EQ(paths(library.matching("", false, ProjectSort::recentlyOpened, {})),
              (std::vector<std::string>{c, a, b}));
    EXPECT_EQ(paths(library.matching("", false, ProjectSort::name, {})),
              (std::vector<std::string>{a, b, c}));
    ProjectActivityMap activity;
    // The fields are the creation date, the modification date and the incomplete flag. Here a has
    // both dates, b has only a creation date, and c is absent from the map altogether.
    activity[a] = {timeAt(10), timeAt(50), false};
    activity[b] = {timeAt(20), std::nullopt, false};
    // Only a has a modification date and comes first. Both b and c are undated, so their paths
    // decide.
    EXPECT_EQ(paths(library.matching("", false, ProjectSort::recentlyModified, activity)),
              (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(paths(library.matching("", false, ProjectSort::newestCreated, activity)),
              (std::vector<std::string>{b, a, c}));
    // Creation dates run a 10, b 20. The undated c stays last here as well as under newest first,
    // so one order is not simply the reverse of the other.
    EXPECT_EQ(paths(library.matching("", false, ProjectSort::oldestCreated, activity)),
              (std::vector<std::string>{a, b, c}));
}

TEST_F(LibraryFixture, RemoveDropsEveryEntryOfThePathAndRelocateKeepsThePin) {
    const auto a = folder("a"), b = folder("b");
    library.opened(a);
    library.opened(b);
    // Inserted directly because opened() would merge it with the existing entry. It gives remove()
    // two entries of one path to clear.
    library.mutableProjects().push_back({a, timeAt(1), false});
    library.remove(a);
    EXPECT_EQ(paths(library.projects()), std::vector<std::string>{b});
    library.togglePin(b);
    EXPECT_FALSE(library.relocate(b, temp / "missing").has_value());
    // The target exists here, since folder() creates it, but the source was never saved. Either
    // failure leaves the list as it was, as the next check shows.
    EXPECT_FALSE(library.relocate("/not/saved", folder("c")).has_value());
    EXPECT_EQ(paths(library.projects()), std::vector<std::string>{b});
    // The new path is normalised as in opened(), so "d/." is stored as "d". The pin moves along
    // with the entry.
    const auto moved = library.relocate(b, folder("d") + "/.");
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, temp / "d");
    EXPECT_TRUE(library.projects()[0].pinned);
}

TEST(LauncherText, SortRawValuesAndTitles) {
    EXPECT_EQ(storedSort(std::string("oldestCreated")), ProjectSort::oldestCreated);
    // An unknown stored value falls back to the same order as no stored value at all.
    EXPECT_EQ(storedSort(std::string("bogus")), ProjectSort::recentlyOpened);
    EXPECT_EQ(storedSort(std::nullopt), ProjectSort::recentlyOpened);
    std::vector<std::string> titles;
    for (auto sort : allProjectSorts()) titles.emplace_back(menuTitle(sort));
    EXPECT_EQ(titles, (std::vector<std::string>{"Last opened", "Last modified", "Newest created",
                                                "Oldest created", "Name (A\u2013Z)"}));
}

TEST(LauncherText, StartPageAndEmptyTexts) {
    // Either the flag or at least one saved project is enough to open on the projects page.
    EXPECT_FALSE(opensOnProjects(false, 0));
    EXPECT_TRUE(opensOnProjects(true, 0));
    EXPECT_TRUE(opensOnProjects(false, 1));
    EXPECT_EQ(emptyListText("  ", false), "No matching projects. Try another name or folder path.");
    EXPECT_EQ(emptyListText("", true), "Pin a project to keep it close.");
    EXPECT_EQ(emptyListText("", false),
              "Create your first project with New Project, or open an existing folder.");
}

TEST(LauncherText, DatesAreReadAgainOnlyAfterThirtySeconds) {
    const auto done = timeAt(100);
    EXPECT_TRUE(shouldRefreshDates(true, false, timeAt(5), std::nullopt));
    // The limit is exclusive: exactly 30 seconds after the last reading is still too early, and 31
    // is enough. Without an earlier reading, as above, the dates are read at once.
    EXPECT_FALSE(shouldRefreshDates(true, false, done + 30s, done));
    EXPECT_TRUE(shouldRefreshDates(true, false, done + 31s, done));
    // Even 60 seconds later, the second argument set to true blocks the refresh, and so does the
    // first set to false.
    EXPECT_FALSE(shouldRefreshDates(true, true, done + 60s, done));
    EXPECT_FALSE(shouldRefreshDates(false, false, done + 60s, done));
}

TEST(LauncherText, RowTextsForDatesScansAndMissingFolders) {
    // A fixed word in place of each date keeps the expected texts independent of locale and time
    // zone.
    const DateFormatter format = [](WallClock::time_point) { return std::string("DATE"); };
    const WorkspaceProject project{"/w/demo", timeAt(5), true};
    // No creation date, a modification date, and a scan that did not finish. The detail line then
    // ends in "partial" and the tooltip reports the creation date as unavailable.
    ProjectActivity partial{std::nullopt, timeAt(9), true};
    const auto modified = projectRowText(project, &partial, ProjectSort::recentlyModified, false,
                                         true, format);
    EXPECT_EQ(modified.title, "demo · Pinned");
    EXPECT_EQ(modified.detail, "Modified DATE · partial");
    EXPECT_EQ(modified.toolTip, "/w/demo\nLast opened: DATE\nLast modified: DATE (partial scan)"
                                "\nCreated: Unavailable");
    EXPECT_EQ(modified.accessibilityLabel, "demo. " + modified.toolTip);
    EXPECT_EQ(modified.icon, "folder.fill");
    EXPECT_EQ(modified.trailing, "");
    const WorkspaceProject old{"/w/gone", WallClock::time_point{}, false};
    // There is no activity at all while the fourth argument is true, so the date reads "Checking…"
    // rather than "Unavailable". The false after it marks the folder as missing, which changes the
    // icon and the trailing text.
    const auto missing = projectRowText(old, nullptr, ProjectSort::newestCreated, true, false, format);
    EXPECT_EQ(missing.detail, "Created Checking…");
    EXPECT_EQ(missing.trailing, "Unavailable");
    EXPECT_EQ(missing.icon, "folder.badge.questionmark");
    // An opening time equal to the clock's epoch means no known opening, so it is shown as
    // "Unknown" and never passed off as a date.
    EXPECT_EQ(projectRowText(old, nullptr, ProjectSort::name, false, true, format).detail,
              "Opened Unknown");
}

TEST(LauncherText, ProjectDateFormatterUsesTheLocale) {
    const auto format = makeProjectDateFormatter("en_US", "UTC");
    // 1970 has 365 days, so this lands on January 1, 1971 in UTC. Only the date part is searched
    // for, which leaves the rest of the text free to vary.
    const auto text = format(WallClock::time_point{} + std::chrono::hours(24 * 365));
    EXPECT_NE(text.find("Jan 1, 1971"), std::string::npos) << text;
}

TEST(LauncherText, ActionTitlesAndProjectMenu) {
    const auto none = projectActions(std::nullopt, true);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.openTitle, "Open selected");
    EXPECT_EQ(none.pinTitle, "Pin");
    const WorkspaceProject pinned{"/w/gone", timeAt(1), true};
    // With the folder missing, opening turns into locating it, while the actions stay enabled so
    // the entry can still be handled.
    const auto gone = projectActions(pinned, false);
    EXPECT_TRUE(gone.enabled);
    EXPECT_EQ(gone.openTitle, "Locate folder…");
    EXPECT_EQ(gone.pinTitle, "Unpin");
    const auto menu = projectMenu(pinned, false);
    ASSERT_EQ(menu.size(), 7u);
    EXPECT_EQ(menu[0].title, "Locate Folder…");
    EXPECT_EQ(menu[1].title, "Unpin");
    EXPECT_EQ(menu[3].title, "Show in Files");
    // A missing folder cannot be shown, but the entry stays in the menu, so the positions of the
    // later items do not shift.
    EXPECT_FALSE(menu[3].enabled);
    EXPECT_EQ(menu[4].title, "Copy Folder Path");
    EXPECT_EQ(menu[6].title, "Remove from List");
    EXPECT_EQ(menu[6].toolTip, "Removes this saved entry. Files stay on disk.");
    EXPECT_EQ(projectMenu({"/w/here", timeAt(1), false}, true)[0].title, "Open Project");
}

TEST(LauncherText, SearchFieldCommands) {
    const auto down = searchFieldCommand(SearchCommand::moveDown, false, 3, std::nullopt);
    EXPECT_TRUE(down.handled);
    EXPECT_EQ(down.select, 0);
    EXPECT_TRUE(down.focusTable);
    // An existing selection is kept: row 2 stays selected and does not advance. Row 0 is chosen
    // only when nothing was selected.
    EXPECT_EQ(searchFieldCommand(SearchCommand::moveDown, false, 3, 2).select, 2);
    EXPECT_FALSE(searchFieldCommand(SearchCommand::moveDown, false, 0, std::nullopt).handled);
    EXPECT_TRUE(searchFieldCommand(SearchCommand::cancel, false, 0, std::nullopt).clearSearch);
    const auto enter = searchFieldCommand(SearchCommand::insertNewline, false, 2, std::nullopt);
    EXPECT_TRUE(enter.open);
    EXPECT_EQ(enter.select, 0);
    // With no rows there is nothing to open, so the key press is left unhandled, just as moving
    // down is.
    EXPECT_FALSE(searchFieldCommand(SearchCommand::insertNewline, false, 0, std::nullopt).handled);
    // The second argument set to true leaves the command alone, although the same cancel clears
    // the search when it is false.
    EXPECT_FALSE(searchFieldCommand(SearchCommand::cancel, true, 2, std::nullopt).handled);
}

} // namespace
