#pragma once
// Fitting a window to its screen, as arithmetic on rectangles in device-independent pixels, so
// that every window sizes itself the same way and the rule is tested without a display.

#include <optional>

namespace vaveviv::core {

struct FitSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const FitSize&, const FitSize&) = default;
};

struct FitRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const FitRect&, const FitRect&) = default;
};

struct WindowFit {
    FitRect frame;
    FitSize minimumSize;
    friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

inline constexpr double kFitFloorWidth = 320;
inline constexpr double kFitFloorHeight = 240;

// The frame and minimum size a window gets on a screen whose visible area is `visible`. The
// margin is taken once per dimension; the window never shrinks below 320 x 240 for it.
WindowFit fitWindow(const FitRect& visible, const FitRect& frame, const FitSize& minimumSize,
                    std::optional<FitSize> desiredSize, double margin, bool center);

// Where a window with no place of its own opens when another is open: its frame `step` right
// of and below `previous` (the frame of the window opened before it), `size` large where that
// leaves room and smaller down to `minimumSize` where it does not. Where even that does not
// fit inside `visible` less `margin`, it starts over at the visible area's top left corner.
FitRect cascadeWindow(const FitRect& visible, const FitRect& previous, const FitSize& size,
                      const FitSize& minimumSize, double step, double margin);

} // namespace vaveviv::core
