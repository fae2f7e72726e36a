/*
 * Window placement is worked out here from plain numbers, with no state kept between calls. Both
 * functions first find the room the visible area leaves after the margin, then cut the wanted size
 * to it, and only then choose a position, because the position depends on the final size.
 */
#include "VavevivCodeCore/workspace/WindowFit.hpp"

#include <algorithm>

namespace vaveviv::core {

WindowFit fitWindow(const FitRect& visible, const FitRect& frame, const FitSize& minimumSize,
                    std::optional<FitSize> desiredSize, double margin, bool center) {
    const double maxWidth = std::max(visible.width - margin, kFitFloorWidth);
    const double maxHeight = std::max(visible.height - margin, kFitFloorHeight);
    WindowFit fit;
    fit.minimumSize = minimumSize;
    // A minimum larger than the room is lowered to it: with 960 of width available, a minimum of
    // 1100 becomes 960.
    if (maxWidth < minimumSize.width || maxHeight < minimumSize.height) {
        fit.minimumSize = {std::min(maxWidth, minimumSize.width),
                           std::min(maxHeight, minimumSize.height)};
    }
    const auto wanted = desiredSize.value_or(FitSize{frame.width, frame.height});
    const double width = std::min(maxWidth, wanted.width);
    const double height = std::min(maxHeight, wanted.height);
    double x = 0;
    double y = 0;
    if (center) {
        x = visible.x + visible.width / 2 - width / 2;
        y = visible.y + visible.height / 2 - height / 2;
    } else {
        // The far edge is applied first and the near edge last, so a window larger than the
        // visible area keeps its top left corner in view.
        x = std::max(visible.x, std::min(visible.x + visible.width - width, frame.x));
        y = std::max(visible.y, std::min(visible.y + visible.height - height, frame.y));
    }
    fit.frame = {x, y, width, height};
    return fit;
}

FitRect cascadeWindow(const FitRect& visible, const FitRect& previous, const FitSize& size,
                      const FitSize& minimumSize, double step, double margin) {
    const double right = visible.x + visible.width - margin / 2;
    const double bottom = visible.y + visible.height - margin / 2;
    const auto placed = [&](double x, double y) -> std::optional<FitRect> {
        const double width = std::min(size.width, right - x);
        const double height = std::min(size.height, bottom - y);
        // With the right limit at 980, x at 630 leaves 350: enough for a minimum of 300, but one
        // of 400 gives up this place.
        if (width < minimumSize.width || height < minimumSize.height) return std::nullopt;
        return FitRect{x, y, width, height};
    };
    if (auto next = placed(previous.x + step, previous.y + step)) return *next;
    const double x = visible.x + margin / 2;
    const double y = visible.y + margin / 2;
    if (auto first = placed(x, y)) return *first;
    // Last resort: the corner is kept and the size may fall below the minimum.
    return {x, y, std::min(size.width, right - x), std::min(size.height, bottom - y)};
}

} // namespace vaveviv::core
