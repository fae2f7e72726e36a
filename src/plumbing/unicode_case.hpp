#pragma once
// Full Unicode lower-casing (ICU, root locale). Most comparisons in the engine fold ASCII
// only; this is for the few that must treat every script alike.

#include <string>
#include <string_view>

namespace dz::plumbing::unicode_case {

// Lower-cases with full case mapping, independent of the user's locale: "ÀB" gives "àb"
// and "İ" gives "i̇" (two code points). ASCII text takes a fast path without ICU. Invalid
// UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view text);

} // namespace dz::plumbing::unicode_case
