#pragma once
// The one base64 codec (RFC 4648): the standard alphabet with padding for file contents
// and images, the URL-safe alphabet without padding for sign-in values and tokens, and one
// tolerant decoder for both.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dz::plumbing::base64 {

// Standard alphabet (A-Z a-z 0-9 + /), "=" padding to a multiple of 4 characters.
std::string encode(std::string_view bytes);
// `encode(bytes)` appended to `out`, without a string of its own.
void append_encoded(std::string& out, std::string_view bytes);
// URL-safe alphabet (A-Z a-z 0-9 - _), no padding. 32 bytes give 43 characters.
std::string encode_url(std::string_view bytes);
inline std::string encode_url(std::span<const std::uint8_t> bytes) {
    return encode_url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads both the URL-safe and the standard alphabet; padding and ASCII white space (not
// vertical tab) are tolerated, and the leftover bits of a short last group are ignored.
// The result holds raw bytes; an empty text gives an empty (present) result. None for any
// other character, or a last group of a single character.
std::optional<std::string> decode(std::string_view text);

} // namespace dz::plumbing::base64
