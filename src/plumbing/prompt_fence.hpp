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

} // namespace dz::plumbing
