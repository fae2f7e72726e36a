// ctest-labels: s19
// Transcript rows: equality over every field, and the display role the two flags give.
#include <functional>

#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/TranscriptRow.hpp"
#include "transcript/TranscriptTestSupport.hpp"

namespace {

using vaveviv::testing::makeRow;

using vaveviv::core::TranscriptRole;
using vaveviv::core::TranscriptRow;

// Filled by position, so the values must stand in the order in which TranscriptRow declares its
// fields; a field added in the middle shifts the values after it. The optionals that the test
// below resets hold a value here, otherwise resetting them would change nothing.
TranscriptRow fullRow() {
    return TranscriptRow{"r1-diff-a1", "Diff · a.txt · (+1 / -0)", "body", true, false, "cp",
                         "evidence", false, "r1", "a1", "Open in Walkthrough", "+x\n",
                         "a.txt", "(+1 / -0)", true};
}

TEST(TranscriptRow, EveryFieldTakesPartInEquality) {
    // One entry per field, in the order of `fullRow`. Evidence has two, since an empty string and
    // no value must both differ from the filled one. A new field in TranscriptRow needs its own
    // entry here, as nothing in the test notices a missing one.
    const std::vector<std::pair<const char*, std::function<void(TranscriptRow&)>>> changes = {
        {"id", [](TranscriptRow& r) { r.id = "other"; }},
        {"title", [](TranscriptRow& r) { r.title += "!"; }},
        {"text", [](TranscriptRow& r) { r.text.clear(); }},
        {"activity", [](TranscriptRow& r) { r.activity = !r.activity; }},
        {"user", [](TranscriptRow& r) { r.user = !r.user; }},
        {"checkpoint", [](TranscriptRow& r) { r.checkpoint.reset(); }},
        {"evidence empty", [](TranscriptRow& r) { r.evidence = ""; }},
        {"evidence absent", [](TranscriptRow& r) { r.evidence.reset(); }},
        {"automatic", [](TranscriptRow& r) { r.automatic = !r.automatic; }},
        {"runID", [](TranscriptRow& r) { r.runID = "r2"; }},
        {"activityID", [](TranscriptRow& r) { r.activityID.reset(); }},
        {"actionTitle", [](TranscriptRow& r) { r.actionTitle.reset(); }},
        {"diffText", [](TranscriptRow& r) { r.diffText = "+y\n"; }},
        {"diffFile", [](TranscriptRow& r) { r.diffFile.reset(); }},
        {"diffStats", [](TranscriptRow& r) { r.diffStats = "(+2 / -0)"; }},
        {"diffLive", [](TranscriptRow& r) { r.diffLive = !r.diffLive; }},
    };
    // Without this check the loop would also pass if equality were false for any two rows.
    EXPECT_EQ(fullRow(), fullRow());
    for (const auto& [field, change] : changes) {
        // A fresh copy for each change keeps the changes apart, so a failure names the one field
        // that equality ignores.
        auto changed = fullRow();
        change(changed);
        EXPECT_NE(changed, fullRow()) << field;
    }
    // Two absent optionals are equal.
    auto a = makeRow("x", "", "", false, false, false);
    auto b = makeRow("x", "", "", false, false, false);
    EXPECT_EQ(a, b);
}

// With `user` set the role is user whether or not `activity` is set too. `automatic` does not
// decide the role: set alone, it leaves the row with the agent's, as if no flag were set.
TEST(TranscriptRow, UserFlagWinsThenActivityElseAgent) {
    struct Case {
        bool user;
        bool activity;
        bool automatic;
        TranscriptRole role;
        std::string_view name;
    };
    const Case cases[] = {
        {true, false, false, TranscriptRole::user, "user"},
        {true, true, false, TranscriptRole::user, "user"},
        {false, true, false, TranscriptRole::activity, "activity"},
        {false, false, false, TranscriptRole::agent, "agent"},
        // A repair instruction stands where the user's does but is the agent's.
        {false, false, true, TranscriptRole::agent, "agent"},
    };
    for (const auto& c : cases) {
        TranscriptRow row;
        row.user = c.user;
        row.activity = c.activity;
        row.automatic = c.automatic;
        EXPECT_EQ(row.role(), c.role) << c.user << c.activity << c.automatic;
        EXPECT_EQ(row.roleName(), c.name);
    }
}

} // namespace
