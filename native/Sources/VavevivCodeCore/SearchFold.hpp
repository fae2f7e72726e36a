#pragma once
// Searching as a person expects: "é" finds "e", "Ａ" finds "a", case never matters. Both the
// query and the searched text are folded the same way before a plain substring test.

#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

// Compatibility decomposition (NFKD), non-spacing marks dropped, full case folding.
std::string searchFolded(std::string_view text);

// The folded query split at white space, empty pieces dropped.
std::vector<std::string> searchTokens(std::string_view query);

// Whether every token occurs in `foldedText` (already folded); true for no tokens.
bool containsEveryToken(std::string_view foldedText, const std::vector<std::string>& tokens);

} // namespace vaveviv::core
