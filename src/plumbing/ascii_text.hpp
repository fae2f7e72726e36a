#pragma once
// ASCII-only case handling. Identifiers, model names and header-like texts compare with
// ASCII case folding alone; other letters stay as they are.

#include <string>
#include <string_view>

namespace dz::plumbing {

constexpr char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// At least one character, and only 0 to 9.
constexpr bool all_ascii_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_ascii_digit(c)) return false;
    return true;
}

// The text with A to Z turned into a to z.
std::string ascii_lower(std::string_view text);

// Whether part occurs in text, byte for byte.
constexpr bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Equal after ASCII case folding.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

} // namespace dz::plumbing
