// ctest-labels: s17
// Fitting a window to its screen's visible area.
#include <gtest/gtest.h>

#include "VavevivCodeCore/workspace/WindowFit.hpp"

namespace {

using namespace vaveviv::core;

// Checks the arithmetic that places a window on a screen. fitWindow limits a frame to the visible
// area less the margin, lowers the minimum size where the screen demands it, and either centres
// the frame or moves it back inside. cascadeWindow offsets a new window from the previous one,
// shrinks it if needed, and returns to the top left when the minimum no longer fits. The functions
// take plain values, so the cases do not depend on one another.
TEST(WindowFit, ShrinksToTheVisibleAreaLessOneMarginPerDimension) {
    const FitRect screen{0, 0, 1280, 800};
    struct Case {
        FitRect frame;
        FitSize expected;
    };
    const Case cases[] = {{{0, 0, 1500, 900}, {1256, 776}}, {{0, 0, 800, 600}, {800, 600}}};
    for (const auto& c : cases) {
        const auto fit = fitWindow(screen, c.frame, {720, 480}, std::nullopt, 24, true);
        EXPECT_EQ(fit.frame.width, c.expected.width);
        EXPECT_EQ(fit.frame.height, c.expected.height);
        EXPECT_EQ(fit.frame.x, 640 - c.expected.width / 2);
        EXPECT_EQ(fit.minimumSize, (FitSize{720, 480}));
    }
}

TEST(WindowFit, TinyScreenStillAllowsTheFloorAndLowersTheMinimum) {
    const auto fit = fitWindow({0, 0, 300, 200}, {0, 0, 1100, 740}, {720, 480}, std::nullopt, 24,
                               false);
    // Less the margin, the screen leaves 276 by 176. That is below the floor of 320 by 240, so the
    // floor wins for both the minimum and the frame, even though it exceeds the screen.
    EXPECT_EQ(fit.minimumSize, (FitSize{320, 240}));
    EXPECT_EQ(fit.frame.width, 320);
    EXPECT_EQ(fit.frame.height, 240);
}

TEST(WindowFit, WithoutCentringPullsTheOriginInsideOnlyAsFarAsNeeded) {
    const FitRect screen{0, 0, 1280, 800};
    const auto off = fitWindow(screen, {1000, 100, 600, 400}, {320, 240}, std::nullopt, 24, false);
    // The right edge would be at 1000 + 600 = 1600, so x moves to 1280 - 600 = 680. The bottom
    // edge at 500 already fits, so y stays. The margin limits the size here, not the position.
    EXPECT_EQ(off.frame, (FitRect{680, 100, 600, 400}));
    const auto inside = fitWindow(screen, {50, 60, 600, 400}, {320, 240}, std::nullopt, 24, false);
    EXPECT_EQ(inside.frame, (FitRect{50, 60, 600, 400}));
    const auto desired =
        fitWindow(screen, {50, 60, 600, 400}, {320, 240}, FitSize{2000, 300}, 24, false);
    // A desired size replaces that of the frame before the limit applies: 2000 is cut to 1280 - 24
    // = 1256, while 300 fits and is kept.
    EXPECT_EQ(desired.frame.width, 1256);
    EXPECT_EQ(desired.frame.height, 300);
}

TEST(WindowFit, ANewWindowCascadesFromTheOneBeforeAndStartsOverWhereItRunsOut) {
    const FitRect screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        FitRect previous;
        FitRect expected;
    };
    // Half the margin stays free on each side, so the usable edges are 1268 and 788. In the second
    // case the origin 424,274 leaves 844 by 514, still above the minimum. In the third, 624 leaves
    // 644, less than 720, so the window starts again at 12,12 in full size.
    const Case cases[] = {
        {"room to the right and below", {100, 80, 900, 600}, {124, 104, 900, 600}},
        {"smaller, down to the minimum", {400, 250, 900, 600}, {424, 274, 844, 514}},
        {"no room even at the minimum: the top left", {600, 330, 900, 600}, {12, 12, 900, 600}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cascadeWindow(screen, c.previous, {900, 600}, {720, 480}, 24, 24), c.expected)
            << c.name;
    // A screen too small for the minimum: the window takes what there is.
    EXPECT_EQ(cascadeWindow({0, 0, 600, 400}, {0, 0, 600, 400}, {900, 600}, {720, 480}, 24, 24),
              (FitRect{12, 12, 576, 376}));
}

} // namespace
