#pragma once
// The composer's decisions about keys and its placeholder, apart from the text widget: Return
// sends unless Shift is held or an input method is composing; Shift-Tab steps the posture
// outside composition; every other key edits the text.

#include <string_view>

namespace vaveviv::core {

struct ComposerKeys {
    enum class Key { returnKey, keypadEnter, backtab, other };
    enum class Action { submit, stepPosture, edit };

    // `composing`: an input method holds a non-empty preedit. Ctrl, Alt and Meta do not stop
    // Return from sending; the keypad's Enter is never intercepted.
    static Action decide(Key key, bool shift, bool composing);

    static constexpr double kWidePlaceholderWidth = 430;
    static constexpr std::string_view kShortPlaceholder =
        "Message ZIVI\u2026 (Ctrl+K \u00B7 /plan \u00B7 /btw)";
    static constexpr std::string_view kLongPlaceholder =
        "Message ZIVI\u2026 (Shift+Tab posture \u00B7 Ctrl+K commands \u00B7 /plan \u00B7 /undo "
        "\u00B7 /btw)";
    // The placeholder for a composer `width` wide.
    static std::string_view placeholder(double width) {
        return width < kWidePlaceholderWidth ? kShortPlaceholder : kLongPlaceholder;
    }
    // Whether the placeholder shows at all.
    static bool showsPlaceholder(bool textEmpty, bool composing) { return textEmpty && !composing; }
};

} // namespace vaveviv::core
