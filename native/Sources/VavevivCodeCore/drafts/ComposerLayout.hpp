#pragma once
// The instruction composer's size for its text: compact when empty, growing with the text up
// to a cap. The window measures the text and animates; the numbers are decided here.

#include <optional>
#include <string_view>

namespace vaveviv::core {

struct ComposerLayout {
    struct Insets {
        double top = 0;
        double left = 0;
        double bottom = 0;
        double right = 0;
        friend bool operator==(const Insets&, const Insets&) = default;
    };

    static constexpr double kEmptyHeight = 26;
    static constexpr double kMinHeight = 28;
    static constexpr double kMaxHeight = 160;
    static constexpr double kUnmeasuredHeight = 44;
    static constexpr double kTextPadding = 8;
    static constexpr double kTolerance = 0.5;
    static constexpr double kAnimationSeconds = 0.14;

    double textInsetHeight = 2; // the text container inset's height (its width is 0)
    double height = kEmptyHeight;
    double spacing = 4;
    Insets insets{6, 10, 6, 10};

    // The layout for `text`; `usedHeight` is the height the laid-out text uses, nothing when
    // the text view has no layout to measure.
    static ComposerLayout forText(std::string_view text, std::optional<double> usedHeight);

    // Whether this layout needs applying over a composer `currentHeight` high (nothing without
    // a height constraint) whose surface has `currentSpacing`. Height changes within half a
    // point are ignored so that typing on one line does no layout work; insets follow the
    // spacing and are not compared.
    bool changes(std::optional<double> currentHeight, double currentSpacing) const;

    friend bool operator==(const ComposerLayout&, const ComposerLayout&) = default;
};

} // namespace vaveviv::core
