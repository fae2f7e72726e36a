#pragma once
// The one check of outside web addresses before the desktop's default handler sees them. Text
// from a repository's remote configuration or from the engine may name a local file, a script
// scheme or a custom handler, or carry a token in its user information; only a plain http or
// https address with a host passes.

#include <optional>
#include <string>
#include <string_view>

namespace vaveviv::core {

struct WebLink {
    std::string scheme; // "http" or "https", lower case
    std::string host; // lower case, without brackets or port
};

// The scheme and host of `text` when it is "http://" or "https://" (any case), then a host
// (optionally with a numeric port), with no user information ("user:password@"), and holds no
// white space, control character, backslash or byte outside ASCII anywhere.
std::optional<WebLink> parseWebLink(std::string_view text);

// Whether `text` may be handed to the default browser (see parseWebLink).
bool isSafeWebLink(std::string_view text);

} // namespace vaveviv::core
