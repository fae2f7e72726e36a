#pragma once
// Escaping for text placed inside the engine's angle-bracket blocks (tool output of unknown
// origin, workspace rules, skill names). Enclosed text must not be able to close its block or
// open a new one, so its angle brackets are written as entities.

#include <string>
#include <string_view>

namespace dz::plumbing {

// "&" becomes "&amp;" first, then "<" becomes "&lt;" and ">" becomes "&gt;". Quotes stay.
std::string escape_angle_brackets(std::string_view text);

// For a value written between double quotes inside a block's opening tag: the brackets as
// above, and every double quote as "&quot;".
std::string escape_fence_attribute(std::string_view text);

// The number of bytes `escape_angle_brackets` turns one character into: 5 for "&", 4 for
// "<" and ">", 1 for any other byte.
constexpr std::size_t escaped_byte_size(char c) {
    switch (c) {
    case '&': return 5;
    case '<':
    case '>': return 4;
    default: return 1;
    }
}

} // namespace dz::plumbing
