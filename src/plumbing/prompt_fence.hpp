#pragma once
// Escaping for text of doubtful origin that the engine places inside the prompt's tagged
// blocks (<available_skills>, <workspace_governance>, <upstream_handoff>, ...), so that the
// enclosed text can neither close its block nor open a new one.

#include <string>
#include <string_view>

namespace dz::plumbing {

// "&" becomes "&amp;", then "<" becomes "&lt;", then ">" becomes "&gt;". Quotes stay.
// Escaping "&" first keeps an entity already in the text from reading as a bracket.
std::string escape_angle_brackets(std::string_view text);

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
