#include "VavevivCodeCore/workspace/WindowFit.hpp"

#include <algorithm>

namespace vaveviv::core {

WindowFit fitWindow(const FitRect& visible, const FitRect& frame, const FitSize& minimumSize,
                    std::optional<FitSize> desiredSize, double margin, bool center) {
    const double maxWidth = std::max(visible.width - margin, kFitFloorWidth);
    const double maxHeight = std::max(visible.height - margin, kFitFloorHeight);
    WindowFit fit;
    fit.minimumSize = minimumSize;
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
        x = std::max(visible.x, std::min(visible.x + visible.width - width, frame.x));
        y = std::max(visible.y, std::min(visible.y + visible.height - height, frame.y));
    }
    fit.frame = {x, y, width, height};
    return fit;
}

} // namespace vaveviv::core
