// ctest-labels: s19
// The composer's key decisions and its placeholder.
#include <gtest/gtest.h>

#include "VavevivCodeCore/drafts/ComposerKeys.hpp"

namespace {

using vaveviv::core::ComposerKeys;
using Key = ComposerKeys::Key;
using Action = ComposerKeys::Action;

// Each row is decided twice, without and with an input method composing. The expected action in
// the row holds only for the first; the second must give edit for all five rows, Return without
// Shift included.
TEST(ComposerKeys, ReturnSendsUnlessShiftOrComposing) {
    struct Case {
        Key key;
        bool shift;
        Action plain;
    };
    const Case cases[] = {
        {Key::returnKey, false, Action::submit},
        {Key::returnKey, true, Action::edit},
        {Key::keypadEnter, false, Action::edit},
        {Key::backtab, true, Action::stepPosture},
        {Key::other, false, Action::edit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposerKeys::decide(c.key, c.shift, false), c.plain)
            << static_cast<int>(c.key) << c.shift;
        EXPECT_EQ(ComposerKeys::decide(c.key, c.shift, true), Action::edit)
            << "an input method composing takes every key";
    }
}

TEST(ComposerKeys, PlaceholderByWidth) {
    // The two widths sit on either side of the switch: 429 still gets the short text, 430 is the
    // first to get the long one.
    EXPECT_EQ(ComposerKeys::placeholder(429), "Message ZIVI\u2026 (Ctrl+K \u00B7 /plan \u00B7 /btw)");
    EXPECT_EQ(ComposerKeys::placeholder(430),
              "Message ZIVI\u2026 (Shift+Tab posture \u00B7 Ctrl+K commands \u00B7 /plan \u00B7 "
              "/undo \u00B7 /btw)");
    // Of the three combinations tried, only true followed by false shows the placeholder.
    EXPECT_TRUE(ComposerKeys::showsPlaceholder(true, false));
    EXPECT_FALSE(ComposerKeys::showsPlaceholder(true, true));
    EXPECT_FALSE(ComposerKeys::showsPlaceholder(false, false));
}

} // namespace
