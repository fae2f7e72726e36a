#pragma once
// Shared by the first-run screen tests: the terminal's colour switch and its escape byte.

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "ui/console.hpp"

namespace dz::testing {

// Starts every colour sequence the screens write.
inline const std::string kEsc = "\x1b";

// Colour switched on or off for the test's lifetime through the real environment, with the
// output streams taken for a terminal either way (a test's own output is a pipe).
struct Colour {
    ScopedEnv no_color;
    ScopedEnv term;
    dz::ui::console::ScopedTerminalPretence terminal{true};
    explicit Colour(bool on) {
        no_color.set("NO_COLOR", on ? std::nullopt : std::optional<std::string>("1"));
        term.set("TERM", on ? std::optional<std::string>("xterm") : std::nullopt);
    }
};

} // namespace dz::testing
