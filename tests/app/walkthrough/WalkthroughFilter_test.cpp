// ctest-labels: s23
#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/WalkthroughFilter.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::WalkthroughActivity;
using vaveviv::core::WalkthroughFilter;

// Goes through the real parser, so the filter is tested on activities shaped like recorded ones.
// The result of parse is dereferenced unchecked, so each argument set must form a valid record.
// The scope defaults to "activity"; the last table row passes "turn" instead.
WalkthroughActivity toolActivity(const char* status, const char* tool, const char* id = "a1",
                                 const char* scope = "activity") {
    return *WalkthroughActivity::parse(Json{{"activityId", id},
                                            {"sequence", 1},
                                            {"phase", "thinking"},
                                            {"status", status},
                                            {"message", "m"},
                                            {"metadata", {{"itemType", tool}, {"scope", scope}}}});
}

// Pins both the titles and their order, and that each title maps back to its own filter.
TEST(WalkthroughFilter, RawValuesInOrder) {
    const char* titles[] = {"All activity", "Actions", "Drafts", "Agent updates", "Issues"};
    // Asserted, not expected, because the loop indexes both arrays with the same i.
    ASSERT_EQ(vaveviv::core::kAllWalkthroughFilters.size(), std::size(titles));
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        const auto filter = vaveviv::core::kAllWalkthroughFilters[i];
        EXPECT_EQ(rawValue(filter), titles[i]);
        EXPECT_EQ(vaveviv::core::walkthroughFilterFromRawValue(titles[i]), filter);
    }
    // The lookup is exact: a title in another case, or an empty one, gives no filter.
    EXPECT_FALSE(vaveviv::core::walkthroughFilterFromRawValue("all activity"));
    EXPECT_FALSE(vaveviv::core::walkthroughFilterFromRawValue(""));
}

// Issues is judged by status and the other groups by kind, so one activity can pass both: a failed
// read_file counts under actions and issues. The draft row is told by its id, since its tool is
// just "x".
TEST(WalkthroughFilter, WhichActivitiesPass) {
    using enum WalkthroughFilter;
    const struct {
        const char* name;
        WalkthroughActivity activity;
        bool all, actions, drafts, agentUpdates, issues;
    } cases[] = {
        {"action", toolActivity("completed", "read_file"), true, true, false, false, false},
        {"verification", toolActivity("completed", "workspace_check"), true, true, false, false,
         false},
        {"draft", toolActivity("completed", "x", "c:draft:1"), true, false, true, false, false},
        {"message", toolActivity("completed", "assistant_message"), true, false, false, true,
         false},
        {"failed action", toolActivity("failed", "read_file"), true, true, false, false, true},
        {"denied", toolActivity("denied", "run_command"), true, true, false, false, true},
        {"cancelled message", toolActivity("cancelled", "assistant_message"), true, false, false,
         true, true},
        {"turn scope passes nothing", toolActivity("failed", "assistant_message", "t", "turn"),
         false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Names the table row in a failure, as the five checks below are shared by all rows.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(includes(all, c.activity), c.all);
        EXPECT_EQ(includes(actions, c.activity), c.actions);
        EXPECT_EQ(includes(drafts, c.activity), c.drafts);
        EXPECT_EQ(includes(agentUpdates, c.activity), c.agentUpdates);
        EXPECT_EQ(includes(issues, c.activity), c.issues);
    }
}

} // namespace
