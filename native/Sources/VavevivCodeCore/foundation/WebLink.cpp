#include "VavevivCodeCore/foundation/WebLink.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

std::optional<WebLink> parseWebLink(std::string_view text) {
    // What a strict parser would refuse or silently rewrite is refused here: spaces, controls,
    // non-ASCII bytes and backslashes, which some parsers read as "/".
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F && c != '\\';
    });
    if (!plain) return std::nullopt;
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    WebLink link{lowercased(text.substr(0, separator)), {}};
    if (link.scheme != "http" && link.scheme != "https") return std::nullopt;
    const auto rest = text.substr(separator + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    link.host = lowercased(host);
    return link;
}

bool isSafeWebLink(std::string_view text) { return parseWebLink(text).has_value(); }

} // namespace vaveviv::core
