#include "VavevivCodeCore/project_run/PreviewAddress.hpp"

#include <array>

namespace vaveviv::core {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};
constexpr std::size_t kMaxPortDigits = 5;
constexpr long kMaxPort = 65535;

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isAddressHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, sub-delims, ":", "@", "/" and "?": what a path, query or fragment may hold
// besides escapes. "[" and "]" belong to the host only.
bool isTailCharacter(char c) {
    if (isAsciiLetterOrDigit(c)) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

bool validPort(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxPortDigits) return false;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= kMaxPort;
}

// Path, query and fragment: allowed characters, escapes of two hex digits, at most one "#".
bool validTail(std::string_view tail) {
    bool inFragment = false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '%') {
            if (i + 2 >= tail.size() || !isAddressHexDigit(tail[i + 1]) || !isAddressHexDigit(tail[i + 2]))
                return false;
            i += 2;
        } else if (c == '#') {
            if (inFragment) return false;
            inFragment = true;
        } else if (!isTailCharacter(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> previewURL(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail =
        authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    // The host is matched whole, so user information ("user@", "evil.com\@") never passes.
    std::string_view host = authority;
    std::optional<std::string_view> port;
    const std::size_t closing = authority.starts_with('[') ? authority.find(']') : 0;
    const std::size_t colon = authority.find(':', closing == std::string_view::npos ? 0 : closing);
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    bool loopback = false;
    for (const auto candidate : kLoopbackHosts) loopback = loopback || host == candidate;
    if (!loopback) return std::nullopt;
    if (port && !validPort(*port)) return std::nullopt;
    if (!validTail(tail)) return std::nullopt;
    return std::string(text);
}

} // namespace vaveviv::core
