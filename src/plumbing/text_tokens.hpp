#pragma once
// Small text functions shared by the whole engine: character-safe slicing, secret
// previews and token budgets. All are pure and never fail; texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dz::plumbing::text_tokens {

// The bytes from `start` to `end`, with both offsets clamped to the text and moved onto
// character boundaries (the start forward, the end back, never before the start). Empty
// when the end comes before the start.
std::string_view slice_at_char_boundaries(std::string_view text, std::size_t start, std::size_t end);

// Masked form of a secret for display: "(empty)", "****" for up to 8 characters,
// otherwise the first 4 characters, "..." and the last 4. Counts characters, not bytes,
// so a multi-byte character is never cut.
std::string mask_secret_preview(std::string_view secret);

// Cuts a text to a budget of tokens, a token counting as 4 bytes. A longer text keeps its
// first (4 x budget - 15) bytes, backed off to a character boundary, and gets
// "...[truncated]"; budgets of 4 tokens or fewer keep that many times 4 characters with no
// marker.
std::string truncate_text_to_token_budget(std::string_view text, std::uint64_t budget);

} // namespace dz::plumbing::text_tokens
