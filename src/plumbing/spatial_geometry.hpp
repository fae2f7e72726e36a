#pragma once
// Geometry of spatial grounding: a coordinate read from loosely typed input onto one axis of
// the display, and the area a set of rectangles covers together.

#include <span>

#include <nlohmann/json.hpp>

namespace dz::plumbing::spatial_geometry {

// An axis-aligned rectangle in display pixels, fractions allowed.
struct RectF {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool operator==(const RectF&) const = default;
};

// One coordinate in display pixels along an axis of `extent` pixels. A number, or a text
// holding a number, "<n>px" or "<n>%" (a share of the extent). In the 0..1000 space a value
// in (0, 1000] is a position on that grid; in pixel space a value in (0, 1] is a share of the
// extent. Anything else unreadable or not finite gives the fallback; other values pass as they
// are, unrounded.
double normalize_coordinate_value(const nlohmann::json* value, bool normalized_1000, double extent,
                                  double fallback);

// The area covered by the union of the rectangles; rectangles with a size that is not
// finite and positive count for nothing. Never negative.
double calculate_rectangles_union_area(std::span<const RectF> rects);

} // namespace dz::plumbing::spatial_geometry
