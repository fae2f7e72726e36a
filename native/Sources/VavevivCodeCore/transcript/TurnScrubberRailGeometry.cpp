/*
 * Computes the rail's dot positions, hit tests and styling as pure functions; dotAt works on the
 * list that dotCenters returns, so its result is also the dot's position in that list.
 */
#include "VavevivCodeCore/transcript/TurnScrubberRailGeometry.hpp"

#include <algorithm>

namespace vaveviv::core {

std::vector<RailPoint> TurnScrubberRailGeometry::dotCenters(std::size_t count, double width,
                                                            double height) {
    std::vector<RailPoint> centers;
    if (count == 0) return centers;
    // A single dot has no gap, so the divisor is held at 1. Six dots in a height of 124 get (124 -
    // 24) / 5 = 20 each; three in 300 would get 138 and are capped at 24.
    const double spacing = (height - 2 * kInset) / static_cast<double>(count > 1 ? count - 1 : 1);
    const double step = std::min(spacing, kMaxStep);
    centers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double y = kInset + step * static_cast<double>(i);
        // Limited to the bottom first, so a rail too short for its insets keeps the top one.
        centers.push_back({width / 2, std::max(std::min(y, height - kInset), kInset)});
    }
    return centers;
}

std::optional<std::size_t> TurnScrubberRailGeometry::dotAt(const std::vector<RailPoint>& centers,
                                                           RailPoint point, double reach) {
    // List order, not nearness, settles overlapping reaches. Squared distances avoid a root, and a
    // point exactly at `reach` counts.
    for (std::size_t i = 0; i < centers.size(); ++i) {
        const double dx = centers[i].x - point.x;
        const double dy = centers[i].y - point.y;
        if (dx * dx + dy * dy <= reach * reach) return i;
    }
    return std::nullopt;
}

double TurnScrubberRailGeometry::radius(const TurnScrubberRail::TurnItem& item, bool hovered) {
    if (hovered) return 4.5;
    // An error changes only the colour, not the size.
    return item.isActive || item.isWaitingReview ? 4 : 3;
}

ColorRole TurnScrubberRailGeometry::color(const TurnScrubberRail::TurnItem& item, bool hovered) {
    // Error outranks waiting, which outranks active; hovering recolours only a dot with none of
    // these flags.
    if (item.isError) return ColorRole::systemRed;
    if (item.isWaitingReview) return ColorRole::systemOrange;
    if (item.isActive) return ColorRole::controlAccent;
    return hovered ? ColorRole::secondaryLabel : ColorRole::tertiaryLabel;
}

} // namespace vaveviv::core
