// ctest-labels: s23
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/WalkthroughTimeline.hpp"
#include "walkthrough/WalkthroughTestSupport.hpp"

namespace {

using vaveviv::core::WalkthroughActivity;
using vaveviv::core::WalkthroughFilter;
using vaveviv::core::WalkthroughTimeline;
using vaveviv::testing::activity;
using vaveviv::testing::ActivitySpec;

using Ids = std::vector<std::string>;
using Offsets = std::vector<std::size_t>;

// Applying a difference to `before` must give `after`.
Ids applied(const Ids& before, const Ids& after, const WalkthroughTimeline::Difference& diff) {
    // The removed offsets count positions in `before`, so every one is tested against the
    // untouched list. Erasing in place would shift the later offsets after the first removal.
    Ids kept;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::find(diff.removed.begin(), diff.removed.end(), i) == diff.removed.end())
            kept.push_back(before[i]);
    // The inserted offsets count positions in `after` and have to come in ascending order, because
    // each insertion relies on the list already matching `after` up to that point. From {a, b, c}
    // to {a, x, c}, dropping offset 1 leaves {a, c}, and putting after[1] at 1 gives {a, x, c}.
    // From {} to {a, b}, inserting offset 1 before offset 0 would step past the end of the list.
    for (const auto offset : diff.inserted)
        kept.insert(kept.begin() + static_cast<long>(offset), after[offset]);
    return kept;
}

// Each row pins the exact offsets as well as the round trip. The round trip alone would also
// accept a difference that removes everything and inserts it all again.
TEST(WalkthroughTimeline, DifferenceTurnsOneIdSequenceIntoTheOther) {
    struct Row {
        Ids before;
        Ids after;
        Offsets removed;
        Offsets inserted;
    };
    // The last row covers repeated ids: {a, a, b} loses offset 1, leaving {a, b}, and gains an "a"
    // at offset 2. Removing offset 0 instead would produce the same ids, so the row also settles
    // which of two equal entries goes.
    const std::vector<Row> rows = {
        {{}, {}, {}, {}},
        {{"a", "b"}, {"a", "b", "c"}, {}, {2}},
        {{"a", "b", "c"}, {"b", "c"}, {0}, {}},
        {{"a", "b", "c"}, {"a", "x", "c"}, {1}, {1}},
        {{"a", "b"}, {}, {0, 1}, {}},
        {{}, {"a", "b"}, {}, {0, 1}},
        {{"a", "a", "b"}, {"a", "b", "a"}, {1}, {2}},
    };
    for (const auto& row : rows) {
        const auto diff = WalkthroughTimeline::difference(row.before, row.after);
        EXPECT_EQ(diff.removed, row.removed);
        EXPECT_EQ(diff.inserted, row.inserted);
        EXPECT_EQ(applied(row.before, row.after, diff), row.after);
    }
}

// The offsets returned are positions in the second, newer list. An old row that has disappeared is
// not reported here; that is what `difference` covers.
TEST(WalkthroughTimeline, ChangedRowsAreNewOrDifferentOnes) {
    const auto a = activity({.id = "a", .sequence = 1});
    const auto b = activity({.id = "b", .sequence = 2});
    // Same id as `b` with another sequence and message, so a comparison by id alone would miss the
    // change.
    auto b2 = activity({.id = "b", .sequence = 3, .message = "Read more"});
    const auto c = activity({.id = "c", .sequence = 4});
    EXPECT_EQ(WalkthroughTimeline::changedRows({a, b}, {a, b}), Offsets{});
    EXPECT_EQ(WalkthroughTimeline::changedRows({a, b}, {a, b2}), Offsets{1});
    EXPECT_EQ(WalkthroughTimeline::changedRows({a, b}, {a, b, c}), Offsets{2});
    // With an id held twice, the later old row counts.
    EXPECT_EQ(WalkthroughTimeline::changedRows({b, b2}, {b2}), Offsets{});
}

TEST(WalkthroughTimeline, SearchLooksInFilesPreviewToolAndKindLabel) {
    const auto file = activity({.id = "f", .files = {"src/needle.ts"}});
    const auto preview = activity(
        {.id = "p", .itemType = "run_command", .previewKind = "output", .previewText = "HAYSTACK"});
    const auto check = activity({.id = "c", .phase = "verifying", .itemType = "workspace_check"});
    // The message contains the search word, yet this activity never appears in the results below,
    // not even for an empty search. Activities with the "turn" scope get no row in the timeline.
    const auto turn = activity({.id = "t", .message = "needle", .scope = "turn"});
    const std::vector<WalkthroughActivity> all = {file, preview, check, turn};
    // Runs the filter and search and reduces the rows to their ids, so the checks below compare
    // both which rows remain and their order.
    const auto ids = [&](std::string_view search, WalkthroughFilter filter) {
        return WalkthroughTimeline::ids(WalkthroughTimeline::rows(all, filter, search, false));
    };
    EXPECT_EQ(ids("needle", WalkthroughFilter::all), Ids{"f"});
    // The search text is trimmed and compared without regard to case: "  haystack \n" finds the
    // preview text "HAYSTACK".
    EXPECT_EQ(ids("  haystack \n", WalkthroughFilter::all), Ids{"p"});
    EXPECT_EQ(ids("Check", WalkthroughFilter::all), Ids{"c"});
    EXPECT_EQ(ids("run_command", WalkthroughFilter::all), Ids{"p"});
    // An empty search keeps the order of the input and drops only the turn.
    EXPECT_EQ(ids("", WalkthroughFilter::all), (Ids{"f", "p", "c"}));
    EXPECT_EQ(ids("", WalkthroughFilter::issues), Ids{});
    EXPECT_TRUE(WalkthroughTimeline::filtering(WalkthroughFilter::all, " x "));
    // Text that is blank after trimming does not count as a search, so nothing is being filtered.
    // A filter other than `all` counts by itself, as the next check shows with an empty text.
    EXPECT_FALSE(WalkthroughTimeline::filtering(WalkthroughFilter::all, " \n "));
    EXPECT_TRUE(WalkthroughTimeline::filtering(WalkthroughFilter::drafts, ""));
}

// The first flag outranks the other two: with all three set, the text about the filter is shown.
// With it off, the second flag chooses between the recorded-work texts and the introductory one,
// and the third tells waiting apart from nothing recorded.
TEST(WalkthroughTimeline, EmptyTexts) {
    EXPECT_EQ(WalkthroughTimeline::emptyText(true, true, true),
              "No matching activities. Clear the filter to see all recorded work.");
    EXPECT_EQ(WalkthroughTimeline::emptyText(false, true, true),
              "Waiting for the next recorded action…");
    EXPECT_EQ(WalkthroughTimeline::emptyText(false, true, false), "No tool activity was recorded.");
    EXPECT_EQ(WalkthroughTimeline::emptyText(false, false, false),
              "Your activity timeline will appear here.");
}

TEST(WalkthroughTimeline, CoverageLine) {
    const auto one = activity({.id = "a"});
    const auto two = activity({.id = "b", .sequence = 2});
    // Counts towards the recorded events but not towards the activities. {one, turn} with 2
    // recorded is therefore complete, and its line still says "1 recorded activity".
    const auto turn = activity({.id = "t", .sequence = 3, .scope = "turn"});
    struct Row {
        std::vector<WalkthroughActivity> all;
        std::size_t rows;
        std::int64_t recorded;
        std::optional<std::string> message;
        bool filtering;
        std::string text;
        bool partial;
    };
    // When filtering, the noun follows the total: "0 of 1 activity" but "1 of 2 activities". Two
    // loaded events against 9 recorded make the coverage partial, which adds the note about older
    // events. A message replaces the whole line, while the tooltip still reports the gap.
    const std::vector<Row> rows = {
        {{}, 0, 0, std::nullopt, false, "0 recorded activities", false},
        {{one, turn}, 1, 2, std::nullopt, false, "1 recorded activity", false},
        {{one, two, turn}, 2, 3, std::nullopt, false, "2 recorded activities", false},
        {{one, two}, 1, 2, std::nullopt, true, "1 of 2 activities", false},
        {{one}, 0, 1, std::nullopt, true, "0 of 1 activity", false},
        {{one, two},
         2,
         9,
         std::nullopt,
         false,
         "2 recorded activities · Older events not loaded",
         true},
        {{one, two},
         2,
         9,
         "Activity could not be loaded.",
         false,
         "Activity could not be loaded.",
         true},
    };
    for (const auto& row : rows) {
        const auto c = WalkthroughTimeline::coverage(row.all, row.rows, row.recorded, row.message,
                                                     row.filtering);
        EXPECT_EQ(c.text, row.text);
        EXPECT_EQ(c.clearFiltersVisible, row.filtering);
        // The tooltip gives the recorded count, turns included, rather than the number of rows, so
        // {one, turn} reads "2 recorded events" beside a line that says 1.
        std::string tooltip = std::to_string(row.recorded) +
                              " recorded events, including run status. Filters search loaded "
                              "activity only.";
        if (row.partial) tooltip += " Earlier events may no longer be retained.";
        EXPECT_EQ(c.tooltip, tooltip);
    }
}

TEST(WalkthroughTimeline, RowHeightsMatchTheCellLayout) {
    double measuredWidth = 0;
    std::string measuredText;
    // Stands in for text measurement. It keeps the arguments of its latest call and returns a
    // fractional height, so that rounding shows up in the sums below.
    const auto measure = [&](std::string_view text, double width) {
        measuredText = std::string(text);
        measuredWidth = width;
        return 31.2;
    };
    const auto three = activity(
        {.id = "a", .files = {"a", "b/c", "d"}, .previewKind = "output", .previewText = "x"});
    EXPECT_EQ(WalkthroughTimeline::rowHeight(&three, false, 400, false, true, false, measure), 58);
    EXPECT_EQ(WalkthroughTimeline::rowHeight(nullptr, true, 400, false, true, false, measure), 58);
    // The measured 31.2 is rounded up to 32. Four rows of 27 follow for three files and one more
    // link, and the total is 32 + 78 + 108 + 147 = 365.
    EXPECT_EQ(WalkthroughTimeline::rowHeight(&three, true, 400, false, true, false, measure),
              32 + 78 + 4 * 27 + 147);
    // This reads what the latest measurement left behind, so it has to follow the expanded call
    // directly. The text gets the row's width less 36: 400 - 36 = 364.
    EXPECT_EQ(measuredWidth, 364);
    // The activity has no detail, so the placeholder sentence is what gets measured and takes up
    // room.
    EXPECT_EQ(measuredText, "No additional detail was recorded.");
    // Only the width passed to `measure` matters here. 100 - 36 would give 64, but the text width
    // does not go below 90.
    WalkthroughTimeline::rowHeight(&three, true, 100, false, true, false, measure);
    EXPECT_EQ(measuredWidth, 90);
    // Capped at 64; an issue without files or preview has the one details link.
    const auto issue = activity({.id = "i", .status = "failed", .detail = "long"});
    const auto tall = [](std::string_view, double) { return 500.0; };
    EXPECT_EQ(WalkthroughTimeline::rowHeight(&issue, true, 400, false, true, false, tall),
              64 + 78 + 27);
}

TEST(WalkthroughTimeline, FollowsOnlyAtTheBottomAndNeverAwayFromASelection) {
    // The view still counts as being at the bottom within 35 of the end: 1000 - 965 = 35 passes,
    // 1000 - 964.5 = 35.5 does not.
    EXPECT_TRUE(WalkthroughTimeline::atBottom(965, 1000));
    EXPECT_FALSE(WalkthroughTimeline::atBottom(964.5, 1000));
    // The first argument is whether something is selected, the second whether the view is at the
    // bottom. A selection stops the following even at the bottom.
    EXPECT_TRUE(WalkthroughTimeline::follows(false, true));
    EXPECT_FALSE(WalkthroughTimeline::follows(true, true));
    EXPECT_FALSE(WalkthroughTimeline::follows(false, false));
    EXPECT_EQ(WalkthroughTimeline::latestOffset(1000, 300), 700);
    // Content shorter than the view would give 100 - 300 = -200, so the offset is held at 0.
    EXPECT_EQ(WalkthroughTimeline::latestOffset(100, 300), 0);
}

} // namespace
