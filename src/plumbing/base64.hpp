#pragma once
// The one base64 codec (RFC 4648): the standard alphabet with padding for file contents
// and images, the URL-safe alphabet without padding for sign-in values and tokens.

#include <string>
#include <string_view>

namespace dz::plumbing::base64 {

// Standard alphabet (A-Z a-z 0-9 + /), "=" padding to a multiple of 4 characters.
std::string encode(std::string_view bytes);
// URL-safe alphabet (A-Z a-z 0-9 - _), no padding.
std::string encode_url(std::string_view bytes);

} // namespace dz::plumbing::base64
