// ctest-labels: s19
// The turn rail's dots: where, how large, which colour, and which one a pointer picks.
#include <gtest/gtest.h>

#include "VavevivCodeCore/transcript/TurnScrubberRailGeometry.hpp"

namespace {

using vaveviv::core::ColorRole;
using vaveviv::core::RailPoint;
using vaveviv::core::TranscriptScrollAnchor;
using vaveviv::core::TurnScrubberRail;
using Geometry = vaveviv::core::TurnScrubberRailGeometry;

// The gap is the smaller of 24 and the height less 12 at either end, shared among the gaps. Three
// dots in 600 could stand 288 apart, so 24 applies: 12, 36, 60. Forty in 300 share 300 - 24 = 276
// over 39 gaps, and the last lands on 288. The x is half the width of 18.
TEST(TurnScrubberRailGeometry, DotsStartTwelveBelowTheTopAtMostTwentyFourApart) {
    const auto three = Geometry::dotCenters(3, 18, 600);
    ASSERT_EQ(three.size(), 3U);
    EXPECT_EQ(three[0], (RailPoint{9, 12}));
    EXPECT_EQ(three[1], (RailPoint{9, 36}));
    EXPECT_EQ(three[2], (RailPoint{9, 60}));
    const auto forty = Geometry::dotCenters(40, 18, 300);
    EXPECT_DOUBLE_EQ(forty.front().y, 12);
    EXPECT_DOUBLE_EQ(forty.back().y, 288);
    EXPECT_DOUBLE_EQ(forty[1].y - forty[0].y, 276.0 / 39);
    EXPECT_TRUE(Geometry::dotCenters(0, 18, 300).empty());
    EXPECT_EQ(Geometry::dotCenters(1, 18, 300)[0].y, 12);
    // A single dot still has a centre, but the rail shows only from two turns on.
    EXPECT_FALSE(Geometry::visible(1));
    EXPECT_TRUE(Geometry::visible(2));
}

TEST(TurnScrubberRailGeometry, HoverAndClickReachAndTheEarlierDotWins) {
    // Two dots 10 apart: their 8-point hover circles overlap.
    const std::vector<RailPoint> centers{{9, 12}, {9, 22}};
    // The pointer is 5 from both centres, so both are in reach and the lower index is taken.
    EXPECT_EQ(Geometry::dotAt(centers, {9, 17}, Geometry::kHoverReach), 0U);
    const std::vector<RailPoint> one{{9, 12}};
    EXPECT_EQ(Geometry::dotAt(one, {9, 21}, Geometry::kClickReach), 0U) << "9 away selects";
    EXPECT_FALSE(Geometry::dotAt(one, {9, 21}, Geometry::kHoverReach)) << "but shows no hover";
    // The reach includes its edge: 8 away still hovers, 9 does not.
    EXPECT_EQ(Geometry::dotAt(one, {9, 20}, Geometry::kHoverReach), 0U);
    EXPECT_FALSE(Geometry::dotAt(one, {9, 23}, Geometry::kClickReach));
}

// An error colour outranks waiting for review, which outranks being active; each item sets two
// flags where it has to prove that. The second argument matters only to items without a stronger
// state: it lifts a plain dot from the tertiary to the secondary label colour, and widens the
// active one from 4 to 4.5.
TEST(TurnScrubberRailGeometry, ColoursAndRadii) {
    TurnScrubberRail::TurnItem failedWaiting;
    failedWaiting.isError = true;
    failedWaiting.isWaitingReview = true;
    EXPECT_EQ(Geometry::color(failedWaiting, false), ColorRole::systemRed);
    EXPECT_EQ(Geometry::radius(failedWaiting, false), 4);
    TurnScrubberRail::TurnItem waiting;
    waiting.isActive = true;
    waiting.isWaitingReview = true;
    EXPECT_EQ(Geometry::color(waiting, false), ColorRole::systemOrange);
    TurnScrubberRail::TurnItem active;
    active.isActive = true;
    EXPECT_EQ(Geometry::color(active, true), ColorRole::controlAccent);
    EXPECT_EQ(Geometry::radius(active, false), 4);
    EXPECT_EQ(Geometry::radius(active, true), 4.5);
    TurnScrubberRail::TurnItem plain;
    EXPECT_EQ(Geometry::color(plain, true), ColorRole::secondaryLabel);
    EXPECT_EQ(Geometry::color(plain, false), ColorRole::tertiaryLabel);
    EXPECT_EQ(Geometry::radius(plain, false), 3);
}

// The limit is inclusive: 1000 - 965 = 35 is at the bottom, 36 is not. An empty transcript has
// distance 0 and counts as being there.
TEST(TranscriptScrollAnchor, BottomWithinThirtyFive) {
    EXPECT_TRUE(TranscriptScrollAnchor::atBottom(965, 1000));
    EXPECT_FALSE(TranscriptScrollAnchor::atBottom(964, 1000));
    EXPECT_TRUE(TranscriptScrollAnchor::atBottom(0, 0));
}

} // namespace
