#pragma once
// The rules of the walkthrough's activity list: which activities become rows under the kind
// filter and the search, how a new list differs from the shown one (so the table changes only
// what changed and the reader keeps their place), the empty and coverage texts, row heights,
// and when the list follows the newest row. Screen-free: text measuring is injected.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughFilter.hpp"

namespace vaveviv::core {

struct WalkthroughTimeline {
    // The list is at its bottom when its visible bottom is within this of the table's end.
    static constexpr double kBottomSlack = 35;

    // The height of `text` in the system font of size 12 wrapped at `width` points.
    using TextMeasurer = std::function<double(std::string_view text, double width)>;

    // The texts the search looks in, joined by single spaces.
    static std::string haystack(const WalkthroughActivity& activity, bool runIsLive);
    static bool matches(const WalkthroughActivity& activity, WalkthroughFilter filter,
                        std::string_view search, bool runIsLive);
    // A run's activities with each one told once: a call of a tool batch is an activity of its
    // own while it or its batch runs; once both have ended the batch's record ("write_file a.txt
    // (err, 2ms)") tells it, and the call's own activity is left out.
    static std::vector<WalkthroughActivity> toldOnce(std::vector<WalkthroughActivity> all);
    // The activities that become rows, in their order.
    static std::vector<WalkthroughActivity> rows(const std::vector<WalkthroughActivity>& all,
                                                 WalkthroughFilter filter, std::string_view search,
                                                 bool runIsLive);
    // Whether the search or the kind filter narrows the list.
    static bool filtering(WalkthroughFilter filter, std::string_view search);

    // The row changes that turn the id sequence `before` into `after`: removed offsets count in
    // `before`, inserted ones in `after`, both ascending. A longest common subsequence stays.
    struct Difference {
        std::vector<std::size_t> removed;
        std::vector<std::size_t> inserted;
        bool empty() const { return removed.empty() && inserted.empty(); }
    };
    static Difference difference(const std::vector<std::string>& before,
                                 const std::vector<std::string>& after);
    static std::vector<std::string> ids(const std::vector<WalkthroughActivity>& activities);

    // Offsets in `after` of rows that are new or differ in any field from the old row of the
    // same id (the later one when `before` held an id twice).
    static std::vector<std::size_t> changedRows(const std::vector<WalkthroughActivity>& before,
                                                const std::vector<WalkthroughActivity>& after);

    // What the empty list says.
    static std::string emptyText(bool filtering, bool runShown, bool runIsLive);

    struct Coverage {
        std::string text;
        std::string tooltip;
        bool clearFiltersVisible = false;
    };
    static Coverage coverage(const std::vector<WalkthroughActivity>& all, std::size_t rows,
                             std::int64_t recordedCount,
                             const std::optional<std::string>& loadMessage, bool filtering);

    // The height of a row; `activity` is null for a row outside the list.
    static double rowHeight(const WalkthroughActivity* activity, bool expanded, double tableWidth,
                            bool live, bool connected, bool paused, const TextMeasurer& measure);

    static bool atBottom(double visibleBottom, double tableHeight);
    // The reader selecting preview text is never scrolled away from it.
    static bool follows(bool selectingPreviewText, bool atBottom);
    // The scroll offset that shows the newest row.
    static double latestOffset(double tableHeight, double visibleHeight);
};

} // namespace vaveviv::core
