#pragma once
// The document view's bounds and texts: zoom steps and their limits, the largest image it
// decodes, and its page and scale labels.

#include <cstdint>
#include <string>
#include <string_view>

namespace vaveviv::core {

struct DocumentViewLimits {
    static constexpr double kMinZoom = 0.05;
    static constexpr double kMaxZoom = 20;
    static constexpr double kZoomInFactor = 1.2;
    static constexpr double kZoomOutFactor = 1 / 1.2;
    static constexpr std::int64_t kMaxImageSide = 100000;
    static constexpr std::int64_t kMaxImagePixels = 50000000;

    static constexpr std::string_view kImageFailed =
        "This image could not be opened or is too large to preview.";
    static constexpr std::string_view kPdfFailed = "This PDF could not be opened.";
    static constexpr std::string_view kKindFailed = "This document type cannot be previewed here.";

    // `zoom` kept within kMinZoom .. kMaxZoom (a value that is not a number becomes 1).
    static double clampZoom(double zoom);
    // One zoom step from `current`, in or out, within the bounds.
    static double step(double current, bool zoomIn);
    // Both sides 1 .. 100,000 and the width at most 50,000,000 / height (whole-number division).
    static bool imageSizeAllowed(std::int64_t width, std::int64_t height);
    // "120%": the zoom times 100, rounded to a whole number.
    static std::string scaleText(double zoom);
    // "Page 1 of 3" for the zero-based page `index` of `count`.
    static std::string positionText(int index, int count);
};

} // namespace vaveviv::core
