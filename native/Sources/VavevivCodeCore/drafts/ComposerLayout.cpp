/*
 * Picks the composer's measurements from its text and tells whether they differ enough from those
 * on screen to apply.
 */
#include "VavevivCodeCore/drafts/ComposerLayout.hpp"

#include <algorithm>
#include <cmath>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

ComposerLayout ComposerLayout::forText(std::string_view text, std::optional<double> usedHeight) {
    ComposerLayout layout;
    if (trimWhiteSpace(text).empty()) return layout;
    layout.textInsetHeight = 4;
    layout.spacing = 7;
    // A used height of 40.3 gives 48.3 with padding, rounded up to 49; 200 is capped at 160.
    layout.insets = {9, 12, 9, 12};
    layout.height = usedHeight
                        ? std::clamp(std::ceil(*usedHeight + kTextPadding), kMinHeight, kMaxHeight)
                        : kUnmeasuredHeight;
    return layout;
}

bool ComposerLayout::changes(std::optional<double> currentHeight, double currentSpacing) const {
    // A missing height counts as close, leaving spacing to decide.
    const bool heightClose = !currentHeight || std::abs(*currentHeight - height) <= kTolerance;
    return !(heightClose && currentSpacing == spacing);
}

} // namespace vaveviv::core
