#pragma once
// The one gate for addresses of a project's local preview: the browser, the clipboard and both
// in-app web views take only what passes it. On top of `splitWebAddress` and `isLoopbackHost`
// it compares exactly (a URL library lower-cases the scheme and host, so "HTTP://LOCALHOST/"
// would pass): the scheme is exactly "http" or "https", the host exactly "localhost",
// "127.0.0.1" or "[::1]", there is no user information, the port is an optional decimal number
// from 1, and the rest holds only characters that RFC 3986 allows, with well-formed escapes.

#include <optional>
#include <string>
#include <string_view>

namespace vaveviv::core {

// The address unchanged when it may be opened, else nothing.
std::optional<std::string> previewURL(std::string_view text);

} // namespace vaveviv::core
