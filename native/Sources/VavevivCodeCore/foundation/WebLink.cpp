/*
 * Cuts an address text into scheme, user information, host, port and rest, and answers the policy
 * questions that build on that split. splitWebAddress does the cutting and refuses a text by
 * returning nothing; isHttpsOrLoopbackHttp and parseWebLink both start from its result, turn away
 * user information and then test the scheme. The host occurs in two forms: as written, with IPv6
 * brackets, which the loopback test takes, and the bare lower-case form of hostName for comparing
 * hosts. Nothing is kept between calls.
 */
#include "VavevivCodeCore/foundation/WebLink.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::uint32_t kMaxPort = 65535;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

// The bound is checked after each digit, so the value is at most 65535 before the next
// multiplication and the 32-bit sum cannot overflow, however many digits follow. "65535" is taken,
// "65536" fails at its last digit, and "00080" gives 80.
std::optional<std::uint16_t> decimalPort(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > kMaxPort) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<WebAddress> splitWebAddress(std::string_view text) {
    // What a strict parser would refuse or silently rewrite is refused here: spaces, controls,
    // non-ASCII bytes and backslashes, which some parsers read as "/".
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F && c != '\\';
    });
    if (!plain) return std::nullopt;
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto scheme = text.substr(0, separator);
    if (!validScheme(scheme)) return std::nullopt;
    WebAddress address;
    address.scheme = lowercased(scheme);
    const auto afterScheme = text.substr(separator + 3);
    // Without a path, query or fragment the search gives npos, the largest size, and the minimum
    // turns that into the end of the text. For "host:8443/x?y" after the scheme, the authority is
    // "host:8443" and the rest "/x?y".
    const auto authorityEnd = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
    auto authority = afterScheme.substr(0, authorityEnd);
    address.rest = std::string(afterScheme.substr(authorityEnd));
    // Only the authority is searched, so an "@" in a path or query is not taken for user
    // information. This step comes before the search for a port, which would otherwise cut
    // "user:word@host" at the first colon.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        // User information holds no "@" of its own; with two, readers disagree on the host.
        if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
        address.hasUserInfo = true;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // The bracketed form goes first because an IPv6 literal has colons of its own: "[::1]:8080"
    // gives the host "[::1]" and the port "8080". Without brackets the first colon cuts, so a bare
    // "::1" leaves an empty host and is refused below.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    // "host:" sets an empty port text, which decimalPort refuses, while "host" leaves the port
    // unset. No default port is filled in for a scheme.
    if (port) {
        address.port = decimalPort(*port);
        if (!address.port) return std::nullopt;
    }
    address.host = std::string(host);
    return address;
}

std::string WebAddress::hostName() const {
    std::string_view name = host;
    // The size is tested first because front and back need a non-empty view, and a WebAddress made
    // by hand can have an empty host.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    return lowercased(name);
}

bool WebAddress::isLoopback() const { return isLoopbackHost(host); }

bool isLoopbackHost(std::string_view host) {
    // Letter case is compared in ASCII only: a full case mapping would also take characters
    // from outside ASCII to these letters.
    constexpr std::string_view kLocalhost = "localhost";
    // The sizes are compared first because std::equal is given no end for its second range and
    // would read past the constant for a longer host.
    const bool localhost = host.size() == kLocalhost.size() &&
                           std::equal(host.begin(), host.end(), kLocalhost.begin(), [](char a, char b) {
                               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                           });
    return localhost || host == "127.0.0.1" || host == "[::1]";
}

bool isHttpsOrLoopbackHttp(std::string_view text) {
    const auto address = splitWebAddress(text);
    if (!address || address->hasUserInfo) return false;
    return address->scheme == "https" || (address->scheme == "http" && address->isLoopback());
}

std::optional<WebLink> parseWebLink(std::string_view text) {
    const auto address = splitWebAddress(text);
    if (!address || address->hasUserInfo) return std::nullopt;
    if (address->scheme != "http" && address->scheme != "https") return std::nullopt;
    // hostName takes the brackets off, so "[::1]" is stored as "::1", a form that isLoopbackHost
    // does not accept.
    return WebLink{address->scheme, address->hostName()};
}

bool isSafeWebLink(std::string_view text) { return parseWebLink(text).has_value(); }

} // namespace vaveviv::core
