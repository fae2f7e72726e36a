#pragma once
// Hidden code points that make text read differently to a person and to a model: zero-width
// characters, bidirectional embeddings, overrides and isolates, invisible operators and the
// byte-order mark. Text from skill, soul and rule files passes through here before the
// engine keeps it.

#include <string>
#include <string_view>

namespace dz::plumbing::vision_and_dom {

// Whether the code point is one of U+200B-U+200F, U+202A-U+202E, U+2060-U+2069, U+FEFF.
bool is_trojan_code_point(char32_t code_point);

// A copy of the text without those code points; every other character, and every byte that
// is not UTF-8, kept in order.
std::string sanitize_trojan_unicode(std::string_view text);

} // namespace dz::plumbing::vision_and_dom
