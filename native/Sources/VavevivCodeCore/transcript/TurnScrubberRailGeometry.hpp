#pragma once
// Where the turn rail beside the transcript draws its dots, how large and in which colour, and
// which dot a pointer position picks. The rail's y axis points down: dot i sits at 12 + step × i,
// at most 24 apart, squeezed together when the rail is too short for that.

#include <cstddef>
#include <optional>
#include <vector>

#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/transcript/TurnScrubberRail.hpp"

namespace vaveviv::core {

struct RailPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const RailPoint&, const RailPoint&) = default;
};

struct TurnScrubberRailGeometry {
    static constexpr double kWidth = 18;
    static constexpr double kInset = 12;
    static constexpr double kMaxStep = 24;
    static constexpr double kHoverReach = 8; // a hover shows the preview within this distance
    static constexpr double kClickReach = 10; // a click selects within this one
    static constexpr std::size_t kMinimumTurns = 2; // fewer and the rail hides
    static constexpr double kLineAlpha = 0.4;

    // The dots' centres in a rail of `width` × `height`.
    static std::vector<RailPoint> dotCenters(std::size_t count, double width, double height);
    // The first dot (in list order) within `reach` of `point`.
    static std::optional<std::size_t> dotAt(const std::vector<RailPoint>& centers,
                                            RailPoint point, double reach);
    static double radius(const TurnScrubberRail::TurnItem& item, bool hovered);
    static ColorRole color(const TurnScrubberRail::TurnItem& item, bool hovered);
    static bool visible(std::size_t count) { return count >= kMinimumTurns; }
};

// Whether the reader of a scrolled list counts as at its bottom: the visible rectangle reaches
// within 35 of the document's end.
struct TranscriptScrollAnchor {
    static constexpr double kBottomDistance = 35;
    static bool atBottom(double visibleMaxY, double documentHeight) {
        return visibleMaxY >= documentHeight - kBottomDistance;
    }
};

} // namespace vaveviv::core
