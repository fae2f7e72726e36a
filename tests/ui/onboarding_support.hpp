#pragma once
// Shared by the first-run screen tests: the terminal's colour switch and its escape byte.

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace dz::testing {

// Starts every colour sequence the screens write.
inline const std::string kEsc = "\x1b";

// Colour switched on or off for the test's lifetime through the real environment.
struct Colour {
    ScopedEnv no_color;
    ScopedEnv term;
    explicit Colour(bool on) {
        no_color.set("NO_COLOR", on ? std::nullopt : std::optional<std::string>("1"));
        term.set("TERM", on ? std::optional<std::string>("xterm") : std::nullopt);
    }
};

} // namespace dz::testing
