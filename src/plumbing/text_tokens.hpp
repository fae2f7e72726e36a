#pragma once
// Small text functions shared by the whole engine: character-safe slicing, secret
// previews, token budgets, unified diffs and base64.

#include <string>
#include <string_view>

namespace dz::plumbing::text_tokens {

// Masked form of a secret for display: "(empty)", "****" for up to 8 characters,
// otherwise the first 4 characters, "..." and the last 4. Counts characters, not bytes,
// so a multi-byte character is never cut.
std::string mask_secret_preview(std::string_view secret);

} // namespace dz::plumbing::text_tokens
