// ctest-labels: s20
// The palette without its drawing: filtering, the selection that follows its entry, keys and
// the dismissal that comes before an entry runs.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/ActionPaletteModel.hpp"

namespace {

using vaveviv::core::ActionPaletteModel;
using vaveviv::core::Json;
using vaveviv::core::steppedRow;
using vaveviv::core::WorkspaceAction;

// Lists the titles in the order of the palette's rows, so a comparison checks the ranking as well
// as the filter.
std::vector<std::string> shown(const ActionPaletteModel& palette) {
    std::vector<std::string> out;
    for (const auto& action : palette.matches()) out.push_back(action.title);
    return out;
}

TEST(ActionPaletteModel, TheSelectedEntryStaysSelectedWhenItMovesAndTheFirstWhenItGoes) {
    ActionPaletteModel palette({{"Open Folder", "", {}, {}}, {"Show Recorded Runs", "", {}, {}}});
    EXPECT_EQ(palette.selectedRow(), 0);
    // Row 1 is "Show Recorded Runs". The palette holds on to this entry, not to the row number,
    // through the queries that follow.
    palette.select(1);
    palette.setQuery("o"); // "Open Folder" 600 now leads, "Show Recorded Runs" 200 follows
    EXPECT_EQ(shown(palette), (std::vector<std::string>{"Open Folder", "Show Recorded Runs"}));
    EXPECT_EQ(palette.selectedRow(), 1);
    palette.setQuery("s");
    EXPECT_EQ(shown(palette), std::vector<std::string>{"Show Recorded Runs"});
    EXPECT_EQ(palette.selectedRow(), 0) << "it moved up and stayed selected";
    palette.setQuery("open");
    EXPECT_EQ(palette.selectedRow(), 0) << "it dropped out: the first row";
    palette.setQuery("");
    EXPECT_EQ(shown(palette), (std::vector<std::string>{"Open Folder", "Show Recorded Runs"}))
        << "deleting the text restores the supplied order";
}

// The row is -1 when nothing is shown. Moving keeps it there, and choosing neither runs the entry
// nor dismisses the palette.
TEST(ActionPaletteModel, NoMatchesShowTheEmptyLabelAndKeysDoNothing) {
    int runs = 0;
    // The entry counts its runs, so a choice that slipped through to a filtered-out entry would
    // show.
    ActionPaletteModel palette({{"Stop", "", {}, [&] { ++runs; }}});
    palette.setQuery("zzz");
    EXPECT_TRUE(palette.emptyLabelShown());
    EXPECT_EQ(palette.selectedRow(), -1);
    palette.moveSelection(1);
    palette.choose();
    EXPECT_EQ(palette.selectedRow(), -1);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(palette.dismissed());
    EXPECT_TRUE(ActionPaletteModel({}).emptyLabelShown());
}

TEST(ActionPaletteModel, ArrowsClampAndStartAtTheFirstRow) {
    // The ends clamp instead of wrapping: from row 2 of 3, a step down stays at 2. With nothing
    // selected (-1), either direction lands on row 0. An empty list gives -1 whatever was selected
    // before.
    const struct {
        int selected, delta, count, expected;
    } rows[] = {{0, -1, 3, 0},  {2, 1, 3, 2},  {1, 1, 3, 2},   {1, -1, 3, 0},
                {-1, -1, 3, 0}, {-1, 1, 3, 0}, {-1, 1, 0, -1}, {0, 1, 0, -1}};
    for (const auto& row : rows)
        EXPECT_EQ(steppedRow(row.selected, row.delta, row.count), row.expected)
            << row.selected << " " << row.delta << " " << row.count;
}

TEST(ActionPaletteModel, ChoosingDismissesWithFocusFirstThenRunsOnce) {
    std::vector<std::string> events;
    ActionPaletteModel palette({{"First", "", {}, [&] { events.push_back("first"); }},
                                {"Second", "Ctrl+K", {}, [&] { events.push_back("second"); }}});
    // The callback and the entries write to one list, so the order of its elements proves that the
    // dismissal with focus restored comes before the entry's own work.
    palette.onDismiss = [&](bool restore) {
        events.push_back(restore ? "dismiss+focus" : "dismiss");
    };
    palette.moveSelection(1);
    palette.choose();
    // Once dismissed, the palette ignores further choices and moves: the log keeps its two events,
    // and the diagnostics below still report row 1.
    palette.choose();
    palette.moveSelection(-1);
    EXPECT_EQ(events, (std::vector<std::string>{"dismiss+focus", "second"}));
    EXPECT_FALSE(palette.dismiss(false)) << "only the first dismissal counts";
    EXPECT_EQ(palette.diagnostics(false), (Json{{"visible", false},
                                                {"query", ""},
                                                {"matches", {"First", "Second"}},
                                                {"selectedRow", 1}}));
}

} // namespace
