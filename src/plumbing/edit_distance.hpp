#pragma once
// Byte-wise edit distance behind every "did you mean" suggestion (file names, slash
// commands, command-line modes, provider names, tool aliases).

#include <cstddef>
#include <string_view>

namespace dz::plumbing {

// Number of single-byte insertions, deletions and substitutions that turn `a` into `b`.
// Bytes, not characters: a differing multi-byte UTF-8 character costs one edit per
// differing byte. Case is not folded; callers lower-case both sides when they want that.
std::size_t levenshtein_distance(std::string_view a, std::string_view b);

} // namespace dz::plumbing
