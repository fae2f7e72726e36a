/*
 * Two independent calculations on doubles. One reads a loosely typed JSON coordinate through
 * read_coordinate and then decides whether the number is a position to scale or a pixel value to
 * pass on. The other filters out unusable rectangles once, up front, and picks the method by how
 * many remain: a plain product for one, sum minus overlap for two, a strip sweep for more. The
 * helpers after the filter rely on it and do not check sizes again. No state is kept between
 * calls.
 */
#include "plumbing/spatial_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/number_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::spatial_geometry {

namespace {

// The sweep's tolerance for edges and interval joins; one and two rectangles are exact.
constexpr double kEpsilon = 1e-9;
constexpr double kNormalizedGrid = 1000.0;

// The number a coordinate holds before it is scaled; none when it cannot be read.
std::optional<double> read_coordinate(const nlohmann::json& value, double extent) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    std::string_view text = utf8::trim(value.get_ref<const std::string&>());
    if (text.ends_with('%')) {
        text.remove_suffix(1);
        const auto percent = parse_float_decimal(utf8::trim(text));
        if (!percent) return std::nullopt;
        return extent * (*percent / 100.0);
    }
    // The second trim lets "120 px" read as 120, since removing the suffix leaves a trailing
    // space.
    if (text.size() >= 2 && text.ends_with("px")) {
        text.remove_suffix(2);
        text = utf8::trim(text);
    }
    return parse_float_decimal(text);
}

// The product is tested as well as the sides, because two finite sides can overflow to infinity
// when multiplied, and two tiny positive ones can underflow to zero.
bool valid_rect(const RectF& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0 && std::isfinite(r.width * r.height) && r.width * r.height > 0;
}

double pair_overlap(const RectF& a, const RectF& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Rectangles that only touch give a width or height of 0 and so no overlap. Both must be
    // positive, as two negative gaps would multiply to a positive area.
    if (!(w > 0 && h > 0)) return 0.0;
    const double area = w * h;
    return std::isfinite(area) ? area : 0.0;
}

// Vertical strips between consecutive distinct edges; in each, the merged length of the
// intervals of the rectangles spanning the whole strip.
double sweep_area(const std::vector<RectF>& rects) {
    std::vector<double> edges;
    edges.reserve(rects.size() * 2);
    for (const auto& r : rects) {
        edges.push_back(r.x);
        edges.push_back(r.x + r.width);
    }
    std::sort(edges.begin(), edges.end());
    std::vector<double> kept;
    // Each edge is compared with the last one kept, not the last one seen, so a run of close edges
    // cannot collapse into one however far it stretches.
    for (const double e : edges)
        if (kept.empty() || std::abs(e - kept.back()) >= kEpsilon) kept.push_back(e);

    double total = 0.0;
    std::vector<std::pair<double, double>> intervals;
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        const double a = kept[i];
        const double b = kept[i + 1];
        if (b - a <= kEpsilon) continue;
        intervals.clear();
        // The tolerance is needed because a rectangle's own edge may have been dropped in favour
        // of a close neighbour.
        for (const auto& r : rects)
            if (r.x <= a + kEpsilon && r.x + r.width >= b - kEpsilon) intervals.emplace_back(r.y, r.y + r.height);
        if (intervals.empty()) continue;
        std::stable_sort(intervals.begin(), intervals.end(),
                         [](const auto& l, const auto& r) { return l.first < r.first; });
        double covered = 0.0;
        auto current = intervals.front();
        for (std::size_t k = 1; k < intervals.size(); ++k) {
            // With intervals 0..4, 2..6 and 8..9, the first two join into 0..6, the gap closes
            // that run with 6, and 8..9 adds 1 for a covered length of 7.
            if (intervals[k].first <= current.second + kEpsilon) {
                current.second = std::max(current.second, intervals[k].second);
            } else {
                covered += std::max(current.second - current.first, 0.0);
                current = intervals[k];
            }
        }
        // The last run has no later interval to close it, so it is added here.
        covered += std::max(current.second - current.first, 0.0);
        total += (b - a) * covered;
    }
    return std::max(total, 0.0);
}

} // namespace

double normalize_coordinate_value(const nlohmann::json* value, bool normalized_1000, double extent,
                                  double fallback) {
    if (value == nullptr) return fallback;
    const auto number = read_coordinate(*value, extent);
    if (!number || !std::isfinite(*number)) return fallback;
    const double v = *number;
    // With an extent of 800, a grid value of 500 gives 400. In the pixel case below, 0.5 gives 400
    // and exactly 1 means the full 800, not pixel 1.
    if (normalized_1000) return v > 0 && v <= kNormalizedGrid ? extent * v / kNormalizedGrid : v;
    return v > 0 && v <= 1 ? v * extent : v;
}

double calculate_rectangles_union_area(std::span<const RectF> rects) {
    std::vector<RectF> valid;
    for (const auto& r : rects)
        if (valid_rect(r)) valid.push_back(r);
    if (valid.empty()) return 0.0;
    if (valid.size() == 1) return valid[0].width * valid[0].height;
    if (valid.size() == 2) {
        // Two 10 by 10 rectangles shifted by 5 along x give 200 - 50 = 150.
        const double sum = valid[0].width * valid[0].height + valid[1].width * valid[1].height;
        return std::max(sum - pair_overlap(valid[0], valid[1]), 0.0);
    }
    return sweep_area(valid);
}

} // namespace dz::plumbing::spatial_geometry
