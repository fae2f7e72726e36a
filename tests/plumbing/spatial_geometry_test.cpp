// ctest-labels: s15
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/spatial_geometry.hpp"

namespace {

using nlohmann::json;
using dz::plumbing::spatial_geometry::calculate_rectangles_union_area;
using dz::plumbing::spatial_geometry::normalize_coordinate_value;
using dz::plumbing::spatial_geometry::RectF;

// Both constants feed the union area rows that must count for nothing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fallback passed in is -7, a value no other row expects, so a refused input can't be mistaken
// for a converted one. Without the grid, 0.25 is a share of the extent (0.25 * 800 = 200) and 2 is
// already a pixel. With it, 500 means 500 / 1000 * 900 = 450, while 1001 lies off the grid and
// passes through unchanged.
TEST(NormalizeCoordinate, ReadsNumbersTextsAndSharesPerSpace) {
    struct Case {
        std::optional<json> value;
        bool grid;
        double extent;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, false, 800, -7},          // no value: the fallback
        {json("  42px  "), false, 800, 42},
        {json(0.25), false, 800, 200},
        {json(1), false, 800, 800},              // 1 is the whole extent in pixel space
        {json("1"), false, 800, 800},
        {json("1px"), false, 800, 800},
        {json(2), false, 800, 2},
        {json(0), false, 800, 0},
        {json(-3), false, 800, -3},
        {json("abc"), false, 800, -7},
        {json("%"), false, 800, -7},
        {json("NaN"), false, 800, -7},
        {json("inf"), false, 800, -7},
        {json(""), false, 800, -7},
        {json(true), false, 800, -7},
        {json::array({1}), false, 800, -7},
        {json("50%"), false, 1440, 720},
        {json("50%"), true, 1440, 1036.8},       // 720 read again on the 0..1000 grid
        {json(500), true, 900, 450},
        {json(1000), true, 900, 900},
        {json(1001), true, 900, 1001},
        {json(0), true, 900, 0},
        {json(std::uint64_t{5}), false, 800, 5},
    };
    for (const auto& c : cases) {
        // A null pointer stands for a missing value. Otherwise the pointer refers to the json held
        // by the row, which outlives the call.
        const json* value = c.value ? &*c.value : nullptr;
        // The tolerance absorbs rounding: 720 / 1000 * 1440 = 1036.8 has no exact double.
        EXPECT_NEAR(normalize_coordinate_value(value, c.grid, c.extent, -7), c.expected, 1e-9)
            << (c.value ? c.value->dump() : "none") << " grid " << c.grid;
    }
}

// A rectangle is x, y, width and height: {5, 0, 10, 10} reaches x = 15, so with the first square
// it covers 150. Two squares shifted by 5 both ways share 25, giving 100 + 100 - 25 = 175, and
// repeating one adds nothing. A side that is zero, negative or not finite makes a rectangle count
// as 0 without spoiling the others.
TEST(UnionArea, CoversEachPointOnce) {
    struct Case {
        std::vector<RectF> rects;
        double area;
    };
    const Case cases[] = {
        {{}, 0},
        {{{0, 0, 10, 10}}, 100},
        {{{0, 0, 10, 10}, {0, 0, 10, 10}}, 100},
        {{{0, 0, 10, 10}, {20, 0, 10, 10}}, 200},
        {{{0, 0, 10, 10}, {5, 0, 10, 10}}, 150},
        {{{0, 0, 10, 10}, {10, 0, 10, 10}, {20, 0, 10, 10}}, 300},
        {{{0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 10, 10}}, 175},
        {{{0, 0, 10, 10}, {2, 2, 2, 2}, {20, 20, 1, 1}}, 101},
        {{{0, 0, 0, 10}, {0, 0, -5, 10}, {kNaN, 0, 10, 10}, {0, kInf, 10, 10}, {0, 0, 10, kInf}}, 0},
        {{{0, 0, 10, 10}, {0, 0, 0, 10}, {kNaN, 0, 10, 10}}, 100},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(calculate_rectangles_union_area(c.rects), c.area) << c.rects.size() << " rectangles";
}

} // namespace
