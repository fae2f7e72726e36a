// ctest-labels: s23
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"
#include "walkthrough/WalkthroughTestSupport.hpp"

namespace {

using vaveviv::core::ActivityPreviewFollower;
using vaveviv::core::ActivityRowContent;
using vaveviv::core::ActivityRowLink;
using vaveviv::core::ActivityTint;
using vaveviv::core::timestampMilliseconds;
using vaveviv::testing::activity;
using vaveviv::testing::ActivitySpec;

using Step = ActivityPreviewFollower::Step;
using Reaction = ActivityPreviewFollower::Reaction;

// The cast drops the decimals that std::to_string prints for a double, so 1700000000000.0 becomes
// "T1700000000000". A fixed form keeps the tooltip checks independent of time zone and locale.
std::string fakeTime(double ms) { return "T" + std::to_string(static_cast<long long>(ms)); }

// One instant is given in both units: 1700000000 is below ten billion, so it counts as seconds and
// is multiplied by 1000, while 1700000000000 passes through unchanged. Zero, negative, infinite
// and NaN inputs yield no value at all.
TEST(ActivityRow, TimestampsAreMillisecondsAboveTenBillionElseSeconds) {
    EXPECT_EQ(timestampMilliseconds(1700000000000.0), 1700000000000.0);
    EXPECT_EQ(timestampMilliseconds(1700000000.0), 1700000000000.0);
    EXPECT_FALSE(timestampMilliseconds(0));
    EXPECT_FALSE(timestampMilliseconds(-5));
    EXPECT_FALSE(timestampMilliseconds(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(timestampMilliseconds(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ActivityRow, CaptionTooltipTintsAndOverrides) {
    const auto a = activity({.id = "a",
                             .sequence = 4,
                             .status = "in_progress",
                             .timestamp = 1700000000,
                             .itemType = "read_file"});
    // The first flag expands the row and the third pauses it. The last one, when false, rewords
    // the caption and, as the links test shows, disables the links.
    auto row = ActivityRowContent::make(a, false, true, false, true, fakeTime);
    EXPECT_EQ(row.background, ActivityTint::teal);
    EXPECT_EQ(row.caption.rfind("Action · ", 0), 0U) << row.caption;
    // The activity holds seconds but the tooltip shows milliseconds, because the value is
    // converted before it reaches the formatter.
    EXPECT_EQ(row.captionTooltip,
              "Event #4 · read_file · " + a.caption(true) + " · T1700000000000");
    EXPECT_FALSE(row.detailVisible);
    EXPECT_TRUE(row.links.empty());
    EXPECT_EQ(row.disclosureSymbol, "chevron.right");
    EXPECT_EQ(row.disclosureAccessibility, "Expand Read a file");
    // Only the last flag differs from the first call, so the "Last recorded as" wording comes from
    // it alone.
    row = ActivityRowContent::make(a, false, true, false, false, fakeTime);
    EXPECT_EQ(row.caption, "Last recorded as in progress");
    row = ActivityRowContent::make(a, false, true, true, true, fakeTime);
    EXPECT_EQ(row.caption, "Paused for review");
    // Without a timestamp the tooltip falls back to fixed wording, even though a formatter was
    // passed.
    const auto undated = activity({.id = "b"});
    row = ActivityRowContent::make(undated, false, false, false, true, fakeTime);
    EXPECT_TRUE(row.captionTooltip.ends_with(" · Unknown time"));
}

// Only the detail text varies between the cases. When it equals the preview text the detail is
// hidden and the preview stays, so the same diff is not printed twice in an expanded row.
TEST(ActivityRow, ADiffThatIsBothDetailAndPreviewIsShownOnce) {
    const std::string diff = "--- a/notes/hello.txt\n+++ b/notes/hello.txt\n+hello\n";
    struct Case {
        const char* name;
        std::string detail;
        bool detailVisible;
    };
    const std::vector<Case> cases = {
        {"the detail is the preview's diff", diff, false},
        {"a detail of its own", "Wrote one file", true},
    };
    for (const auto& c : cases) {
        const auto a = activity({.id = "tools-r1",
                                 .phase = "tool",
                                 .message = "write_file notes/hello.txt (+1/-0, 3ms)",
                                 .detail = c.detail,
                                 .itemType = "tool",
                                 .previewKind = "diff",
                                 .previewText = diff});
        const auto row = ActivityRowContent::make(a, true, false, false, true, fakeTime);
        EXPECT_TRUE(row.previewVisible) << c.name;
        EXPECT_EQ(row.detailVisible, c.detailVisible) << c.name;
    }
}

// A failed or denied status gives orange. The remaining rows set no status and are tinted by what
// the activity is, from its preview kind or its item type.
TEST(ActivityRow, BackgroundTintByKindAndIssue) {
    struct Row {
        ActivitySpec spec;
        ActivityTint tint;
    };
    const std::vector<Row> rows = {
        {{.id = "a", .status = "failed"}, ActivityTint::orange},
        {{.id = "b", .status = "denied"}, ActivityTint::orange},
        {{.id = "c", .previewKind = "draft", .previewText = "x"}, ActivityTint::purple},
        {{.id = "d", .itemType = "assistant_message"}, ActivityTint::label},
        {{.id = "e", .itemType = "workspace_check"}, ActivityTint::teal},
    };
    for (const auto& row : rows)
        EXPECT_EQ(
            ActivityRowContent::make(activity(row.spec), false, false, false, true, {}).background,
            row.tint)
            << row.spec.id;
}

// Two files give two preview links, and the inspect link follows them, hence three links with the
// inspect link at index 2. The title is the last path component, while the tooltip keeps the whole
// path.
TEST(ActivityRow, LinksOfAnExpandedRow) {
    const auto files = activity({.id = "a",
                                 .files = {"src/app.ts", "README.md"},
                                 .previewKind = "diff",
                                 .previewText = "+x"});
    auto row = ActivityRowContent::make(files, true, false, false, true, {});
    ASSERT_EQ(row.links.size(), 3U);
    EXPECT_EQ(row.links[0], (ActivityRowLink{"app.ts", "src/app.ts", "doc.text",
                                             "Preview src/app.ts", false, true}));
    EXPECT_EQ(row.links[2].title, "Inspect run details");
    EXPECT_TRUE(row.links[2].inspect);
    EXPECT_TRUE(row.previewVisible);
    EXPECT_TRUE(row.copyEnabled);
    row = ActivityRowContent::make(files, true, false, false, false, {});
    for (const auto& link : row.links) EXPECT_FALSE(link.enabled);
    // A failed activity without files still offers the inspect link, but only while the row is
    // expanded.
    const auto issue = activity({.id = "b", .status = "failed"});
    row = ActivityRowContent::make(issue, true, false, false, true, {});
    ASSERT_EQ(row.links.size(), 1U);
    EXPECT_EQ(row.links[0].title, "Inspect run details");
    EXPECT_TRUE(ActivityRowContent::make(issue, false, false, false, true, {}).links.empty());
}

// The in_progress status matters: it is what makes the follower's label read "Latest output"
// rather than the wording for finished output. With `limited` left false, the copy button says
// "Copy excerpt" only when text is being held.
ActivitySpec output(const std::string& id, const std::string& text, bool limited = false) {
    return {.id = id,
            .status = "in_progress",
            .itemType = "run_command",
            .previewKind = "output",
            .previewText = text,
            .limited = limited};
}

// The second argument of configure is the text on display at that moment, so each call passes what
// the previous applied step would have shown.
TEST(ActivityPreviewFollower, FollowsUntilTheReaderScrollsUpThenHoldsNewText) {
    ActivityPreviewFollower f;
    auto plan = f.configure(activity(output("a", "one")), "", false);
    EXPECT_EQ(plan.step, Step::apply);
    EXPECT_TRUE(plan.follow);
    EXPECT_TRUE(plan.scrollToTop);
    // This is an update of the same activity, so the text is applied and followed without jumping
    // back to the top.
    plan = f.configure(activity(output("a", "one\ntwo")), "one", false);
    EXPECT_EQ(plan.step, Step::apply);
    EXPECT_TRUE(plan.follow);
    EXPECT_FALSE(plan.scrollToTop);
    EXPECT_EQ(f.controls(true, false).copyTitle, "Copy");
    EXPECT_FALSE(f.controls(true, false).followVisible);

    // The second flag says whether the view is at the end. Leaving the end stops following, and
    // repeating the same scroll below reports nothing, so the change is signalled once.
    EXPECT_EQ(f.scrolled(true, false, false), Reaction::stoppedFollowing);
    auto c = f.controls(true, false);
    EXPECT_EQ(c.label, "Reading earlier output");
    EXPECT_TRUE(c.followVisible);
    EXPECT_TRUE(c.copyIconOnly);
    EXPECT_EQ(f.scrolled(true, false, false), Reaction::none);

    // New text arriving while the reader is higher up is held, not applied. The display then lags
    // behind the activity, which is why the copy title changes to "Copy excerpt".
    plan = f.configure(activity(output("a", "one\ntwo\nthree")), "one\ntwo", false);
    EXPECT_EQ(plan.step, Step::hold);
    EXPECT_EQ(f.controls(true, false).copyTitle, "Copy excerpt");
    EXPECT_EQ(f.controls(true, false).copyTooltip,
              "Copy excerpt. Copies the displayed preview, including held text.");

    // Returning to the end releases the held text and resumes following in one reaction.
    EXPECT_EQ(f.scrolled(true, true, false), Reaction::applyFollowing);
    EXPECT_FALSE(f.holding());
    EXPECT_TRUE(f.following());
    EXPECT_EQ(f.controls(true, false).label, "Command · Latest output");
}

TEST(ActivityPreviewFollower, ASelectionHoldsAndClearingItAppliesTheNewest) {
    ActivityPreviewFollower f;
    f.configure(activity(output("a", "one")), "", false);
    EXPECT_EQ(f.selectionChanged(true), Reaction::inspect);
    auto plan = f.configure(activity(output("a", "two")), "one", true);
    EXPECT_EQ(plan.step, Step::hold);
    EXPECT_EQ(f.controls(true, true).label, "Selection held");
    EXPECT_TRUE(f.controls(true, true).followVisible);
    // Text "two" was held because of the selection, so clearing it has something to apply. The
    // second clearing finds no selection and nothing held, and gives no reaction.
    EXPECT_EQ(f.selectionChanged(false), Reaction::applyFollowing);
    EXPECT_FALSE(f.holding());
    EXPECT_EQ(f.selectionChanged(false), Reaction::none);
}

TEST(ActivityPreviewFollower, SameTextKeepsAndANewActivityStartsFresh) {
    ActivityPreviewFollower f;
    f.configure(activity(output("a", "one")), "", false);
    // Scrolling away first is what makes the next configure hold "two" while "one" stays on
    // display.
    f.scrolled(true, false, false);
    f.configure(activity(output("a", "two")), "one", false);
    ASSERT_TRUE(f.holding());
    EXPECT_EQ(f.configure(activity(output("a", "two")), "one", false).step, Step::hold);
    // The newest text equals the displayed text again, so there is nothing to apply and the step
    // is keep.
    EXPECT_EQ(f.configure(activity(output("a", "one")), "one", false).step, Step::keep);
    // A different activity id discards the held text and the stopped state, although the reader
    // had scrolled away in the previous activity.
    const auto plan = f.configure(activity(output("b", "other")), "one", false);
    EXPECT_EQ(plan.step, Step::apply);
    EXPECT_TRUE(plan.scrollToTop);
    EXPECT_TRUE(plan.follow);
    EXPECT_FALSE(f.holding());
    EXPECT_TRUE(f.followingOutput());
}

// Following applies to output previews only. For a diff the plan does not ask to follow, scrolling
// away gives no reaction and no follow button appears, yet following() stays true.
TEST(ActivityPreviewFollower, OtherKindsAlwaysCountAsFollowingAndLimitedSaysExcerpt) {
    ActivityPreviewFollower f;
    const auto diff =
        activity({.id = "d", .previewKind = "diff", .previewText = "+a", .limited = true});
    const auto plan = f.configure(diff, "", false);
    EXPECT_FALSE(plan.follow);
    EXPECT_EQ(f.scrolled(true, false, false), Reaction::none);
    EXPECT_TRUE(f.following());
    EXPECT_EQ(f.controls(true, false).copyTitle, "Copy excerpt");
    EXPECT_FALSE(f.controls(true, false).followVisible);
}

} // namespace
