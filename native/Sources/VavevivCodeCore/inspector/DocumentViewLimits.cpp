/*
 * Static, stateless helpers that bound the document view's zoom and image sizes and format its
 * scale and page labels; step hands its result to clampZoom.
 */
#include "VavevivCodeCore/inspector/DocumentViewLimits.hpp"

#include <algorithm>
#include <cmath>

namespace vaveviv::core {

double DocumentViewLimits::clampZoom(double zoom) {
    // std::clamp would return a NaN unchanged, since its comparisons with NaN are false.
    if (std::isnan(zoom)) return 1;
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double DocumentViewLimits::step(double current, bool zoomIn) {
    return clampZoom(current * (zoomIn ? kZoomInFactor : kZoomOutFactor));
}

bool DocumentViewLimits::imageSizeAllowed(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
    // At height 30000 the quotient is 1666, so width 1666 passes and 1667 fails.
    return width <= kMaxImagePixels / height;
}

std::string DocumentViewLimits::scaleText(double zoom) {
    return std::to_string(static_cast<long long>(std::llround(zoom * 100))) + "%";
}

std::string DocumentViewLimits::positionText(int index, int count) {
    return "Page " + std::to_string(index + 1) + " of " + std::to_string(count);
}

} // namespace vaveviv::core
