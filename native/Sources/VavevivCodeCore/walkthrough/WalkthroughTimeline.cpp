/*
 * Turns a run's decoded activities into what a list shows, using pure functions that keep no state
 * between calls. Activities can pass through toldOnce, which drops finished calls covered by their
 * batch, and then through rows, which applies matches to each; rows does not call toldOnce itself.
 * To update a shown list, difference compares id sequences and reports rows that come or go, while
 * changedRows compares whole activities and reports rows whose content must be redrawn. The
 * remaining functions derive texts, row heights and scroll decisions from values the caller passes
 * in.
 */
#include "VavevivCodeCore/walkthrough/WalkthroughTimeline.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"

namespace vaveviv::core {

// The caption depends on runIsLive, so the same activity can match a search while its run is live
// and stop matching afterwards. Because the parts form one string, a term may also match across
// the end of one part and the start of the next.
std::string WalkthroughTimeline::haystack(const WalkthroughActivity& activity, bool runIsLive) {
    std::vector<std::string> parts = {activity.displayTitle(),
                                      activity.detail,
                                      activity.tool,
                                      std::string(activityKindLabel(activity.kind())),
                                      activity.caption(runIsLive),
                                      activity.preview ? activity.preview->text : std::string()};
    parts.insert(parts.end(), activity.files.begin(), activity.files.end());
    return joined(parts, " ");
}

bool WalkthroughTimeline::matches(const WalkthroughActivity& activity, WalkthroughFilter filter,
                                  std::string_view search, bool runIsLive) {
    // The kind filter is checked first, so a rejected activity never has its search text built. A
    // search of only white space trims to nothing and matches whatever the filter lets through.
    if (!includes(filter, activity)) return false;
    const auto term = trimWhiteSpace(search);
    return term.empty() || containsIgnoringCase(haystack(activity, runIsLive), term);
}

namespace {

// The batch a call's activity belongs to: the engine names a batch's calls "<batch>-call<n>".
std::optional<std::string_view> batchOfCall(std::string_view id) {
    // The last "-call" counts, so a batch id may contain that text itself: "b7-call2" gives "b7",
    // and "a-call1-call2" gives "a-call1". An id with nothing before the marker, or with anything
    // but digits after it, belongs to no batch. The returned view points into the id passed in.
    constexpr std::string_view kCall = "-call";
    const auto at = id.rfind(kCall);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const auto number = id.substr(at + kCall.size());
    if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return id.substr(0, at);
}

} // namespace

std::vector<WalkthroughActivity> WalkthroughTimeline::toldOnce(
    std::vector<WalkthroughActivity> all) {
    // Ended ids are gathered in a pass of their own because a call may stand before its batch in
    // the list. The set owns copies of the ids, since erasing moves the activities about and views
    // into them would not survive. It holds every ended id, batch or not; only those named by a
    // call's prefix matter.
    std::set<std::string, std::less<>> endedBatches;
    for (const auto& activity : all)
        if (!activity.isActive()) endedBatches.insert(activity.id);
    std::erase_if(all, [&](const WalkthroughActivity& activity) {
        // An active call stays even when its batch has already ended. A call whose batch is absent
        // from the list stays too, as nothing else would tell it.
        if (activity.isActive()) return false;
        const auto batch = batchOfCall(activity.id);
        return batch && endedBatches.contains(*batch);
    });
    return all;
}

std::vector<WalkthroughActivity> WalkthroughTimeline::rows(
    const std::vector<WalkthroughActivity>& all, WalkthroughFilter filter, std::string_view search,
    bool runIsLive) {
    std::vector<WalkthroughActivity> out;
    for (const auto& activity : all)
        if (matches(activity, filter, search, runIsLive)) out.push_back(activity);
    return out;
}

bool WalkthroughTimeline::filtering(WalkthroughFilter filter, std::string_view search) {
    return filter != WalkthroughFilter::all || !trimWhiteSpace(search).empty();
}

WalkthroughTimeline::Difference WalkthroughTimeline::difference(
    const std::vector<std::string>& before, const std::vector<std::string>& after) {
    // Lists hold at most a run's 120 retained activities, so the full table is small.
    const std::size_t n = before.size();
    const std::size_t m = after.size();
    // common[i][j] is the length of the longest common subsequence of before from i and after from
    // j. The extra row and column of zeros stand for an exhausted list, and filling from the end
    // means the cells each step reads are ready.
    std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = before[i] == after[j] ? common[i + 1][j + 1] + 1
                                                 : std::max(common[i + 1][j], common[i][j + 1]);
    Difference diff;
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks both lists from the front, keeping equal ids and otherwise taking the step that
    // preserves the longer common rest; a tie removes first. From {a, b, c} to {b, c, d}, offset 0
    // is removed, b and c stay, and offset 2 is inserted. An id that changes place can appear in
    // both lists.
    while (i < n || j < m) {
        if (i < n && j < m && before[i] == after[j]) {
            ++i;
            ++j;
        } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
            diff.removed.push_back(i++);
        } else {
            diff.inserted.push_back(j++);
        }
    }
    return diff;
}

std::vector<std::string> WalkthroughTimeline::ids(
    const std::vector<WalkthroughActivity>& activities) {
    std::vector<std::string> out;
    out.reserve(activities.size());
    for (const auto& activity : activities) out.push_back(activity.id);
    return out;
}

std::vector<std::size_t> WalkthroughTimeline::changedRows(
    const std::vector<WalkthroughActivity>& before, const std::vector<WalkthroughActivity>& after) {
    // The keys are views into the ids of before, which outlives the map.
    std::map<std::string_view, const WalkthroughActivity*> old;
    for (const auto& activity : before) old[activity.id] = &activity;
    std::vector<std::size_t> out;
    for (std::size_t row = 0; row < after.size(); ++row) {
        const auto found = old.find(after[row].id);
        if (found == old.end() || !(*found->second == after[row])) out.push_back(row);
    }
    return out;
}

std::string WalkthroughTimeline::emptyText(bool filtering, bool runShown, bool runIsLive) {
    if (filtering) return "No matching activities. Clear the filter to see all recorded work.";
    if (runShown && runIsLive) return "Waiting for the next recorded action…";
    if (runShown) return "No tool activity was recorded.";
    return "Your activity timeline will appear here.";
}

WalkthroughTimeline::Coverage WalkthroughTimeline::coverage(
    const std::vector<WalkthroughActivity>& all, std::size_t rows, std::int64_t recordedCount,
    const std::optional<std::string>& loadMessage, bool filtering) {
    // Turn-scoped records are left out of the shown count but still count in all.size(), which is
    // what recordedCount is compared with. With 120 loaded, one of them turn-scoped, and 300
    // recorded, the text is "119 recorded activities · Older events not loaded".
    const auto n = std::ranges::count_if(all, [](const auto& a) { return a.scope != "turn"; });
    const std::string noun = n == 1 ? "activity" : "activities";
    const bool partial = static_cast<std::int64_t>(all.size()) < recordedCount;
    Coverage out;
    // A load message replaces the whole text, including the note on older events; the tooltip
    // still mentions them.
    if (loadMessage) {
        out.text = *loadMessage;
    } else {
        out.text = filtering ? formatInteger(static_cast<std::int64_t>(rows)) + " of " +
                                   formatInteger(n) + " " + noun
                             : formatInteger(n) + " recorded " + noun;
        if (partial) out.text += " · Older events not loaded";
    }
    out.tooltip = formatInteger(recordedCount) +
                  " recorded events, including run status. Filters search loaded activity only.";
    if (partial) out.tooltip += " Earlier events may no longer be retained.";
    out.clearFiltersVisible = filtering;
    return out;
}

double WalkthroughTimeline::rowHeight(const WalkthroughActivity* activity, bool expanded,
                                      double tableWidth, bool live, bool connected, bool paused,
                                      const TextMeasurer& measure) {
    if (activity == nullptr || !expanded) return ActivityRowMetrics::kCollapsedHeight;
    std::string text = activity->presentedDetail(live, connected, paused);
    // The placeholder is put in before measuring, so an expanded row without detail gets room for
    // that line. An empty measurer counts as a measured height of 0.
    if (text.empty()) text = ActivityRowMetrics::kNoDetail;
    const double measured =
        measure ? measure(text, ActivityRowMetrics::detailWidth(tableWidth)) : 0;
    return ActivityRowMetrics::expandedHeight(ActivityRowMetrics::detailHeight(measured),
                                              activityLinkCount(*activity),
                                              activity->preview.has_value());
}

bool WalkthroughTimeline::atBottom(double visibleBottom, double tableHeight) {
    // In a table 1000 high, a visible bottom of 965 still counts as the bottom, and 964 does not.
    return visibleBottom >= tableHeight - kBottomSlack;
}

bool WalkthroughTimeline::follows(bool selectingPreviewText, bool atBottom) {
    return !selectingPreviewText && atBottom;
}

double WalkthroughTimeline::latestOffset(double tableHeight, double visibleHeight) {
    // A table shorter than its viewport would give a negative offset, so it stays at 0.
    return std::max(0.0, tableHeight - visibleHeight);
}

} // namespace vaveviv::core
